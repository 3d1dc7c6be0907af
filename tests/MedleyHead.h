#ifndef MEDLEYHEAD_H
#define MEDLEYHEAD_H

// The tests' own account of what the first bytes of a file make of it, written apart from
// the program's, so that the two can be compared over whole trees.

#include <QRegularExpression>
#include <QString>

#include <string>

namespace MedleyHead
{
    enum Kind { NotSource, Source, Compiled };

    // The first bytes as decode shows them (CR a line end, the arrows left out).
    inline std::string shown(const char* head, size_t n)
    {
        std::string out;
        for (size_t i = 0; i < n; i++) {
            const unsigned char ch = static_cast<unsigned char>(head[i]);
            if ((ch >= 32 && ch <= 126) || (ch >= 9 && ch <= 13))
                out += char(ch == '_' || ch == '^' ? '?' : ch == 13 ? '\n' : ch);
            else if (!out.empty() && out.back() == '%')
                out += ' ';
        }
        return out;
    }

    // 'head' holds up to the first 4096 bytes of a file; 'readTable' gets the name the
    // header gives its readtable.
    inline Kind kindOf(const char* head, size_t n, std::string* readTable = nullptr)
    {
        if (shown(head, n < 20 ? n : 20).compare(0, 12, "(FILECREATED") == 0)
            return Source;
        static const QRegularExpression header(QStringLiteral(
            "^\\(DEFINE-FILE-INFO(?=[\\s)\"])([^()]*)\\)\\s*\\(FILECREATED\\s+\"[^\"]*\"\\s*(\\(\\s*\"compiled on \")?"));
        static const QRegularExpression table(QStringLiteral("READTABLE\\s+\"([^\"]*)\""));
        const std::string text = shown(head, n);
        const QRegularExpressionMatch m = header.match(QString::fromLatin1(text.data(), int(text.size())));
        if (!m.hasMatch())
            return NotSource;
        if (readTable) {
            const QRegularExpressionMatch t = table.match(m.captured(1));
            if (t.hasMatch())
                *readTable = t.captured(1).toStdString();
        }
        return m.capturedStart(2) >= 0 ? Compiled : Source;
    }
}

#endif // MEDLEYHEAD_H
