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

    // The offset just past the list that opens at 'from', or npos when the text ends first.
    // Strings and escaped characters hide parentheses; with 'bars' so do "|...|" runs.
    inline size_t listEnd(const std::string& t, size_t from, char escape, bool bars)
    {
        int depth = 0;
        char closing = 0; // the quote or bar that ends the run we are in
        for (size_t i = from; i < t.size(); i++) {
            const char c = t[i];
            if (c == escape) {
                i++;
            } else if (closing) {
                if (c == closing)
                    closing = 0;
            } else if (c == '"' || (bars && c == '|')) {
                closing = c;
            } else if (c == '(') {
                depth++;
            } else if (c == ')' && --depth == 0) {
                return i + 1;
            }
        }
        return std::string::npos;
    }

    // 'head' holds the first bytes of a file (64 KiB do for every header of the trees);
    // 'readTable' gets the name the header gives its readtable.
    inline Kind kindOf(const char* head, size_t n, std::string* readTable = nullptr)
    {
        const std::string text = shown(head, n);
        size_t form = 0;
        char escape = '%';
        bool bars = false;
        const bool old = shown(head, n < 20 ? n : 20).compare(0, 12, "(FILECREATED") == 0;
        if (!old) {
            static const QRegularExpression start(QStringLiteral("^\\(DEFINE-FILE-INFO[\\s)\"(]"));
            if (!start.match(QString::fromLatin1(text.data(), int(qMin(text.size(), size_t(40))))).hasMatch())
                return NotSource;
            const size_t end = listEnd(text, 0, '%', false);
            if (end == std::string::npos)
                return NotSource;
            const QString header = QString::fromLatin1(text.data(), int(end));
            static const QRegularExpression table(QStringLiteral("(?:^|[\\s(]):?READTABLE\\s+\"([^\"]*)\""),
                                                  QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch t = table.match(header);
            const QString name = t.hasMatch() ? t.captured(1).toUpper() : QString();
            if (readTable)
                *readTable = name.toStdString();
            if (name == QLatin1String("XCL") || name == QLatin1String("LISP")) {
                escape = '\\';
                bars = true;
            }
            form = text.find_first_not_of(" \t\n\v\f", end);
            if (form == std::string::npos)
                return NotSource;
            static const QRegularExpression created(QStringLiteral("^\\((?:IL:|INTERLISP:)?FILECREATED[\\s()\"]"),
                                                    QRegularExpression::CaseInsensitiveOption);
            if (!created.match(QString::fromLatin1(text.data() + form, int(qMin(text.size() - form, size_t(40))))).hasMatch())
                return NotSource;
        }
        const size_t end = listEnd(text, form, escape, bars);
        const std::string created = text.substr(form, end == std::string::npos ? std::string::npos : end - form);
        return created.find("\"compiled on") != std::string::npos ? Compiled : Source;
    }
}

#endif // MEDLEYHEAD_H
