#ifndef MEDLEYHEAD_H
#define MEDLEYHEAD_H

// The tests' own account of what the first bytes of a file make of it, written apart from
// the program's, so that the two can be compared over whole trees.

#include <regex>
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
        static const std::regex header(
            "^\\(DEFINE-FILE-INFO(?=[\\s)\"])([^()]*)\\)\\s*\\(FILECREATED\\s+\"[^\"]*\"\\s*(\\(\\s*\"compiled on \")?");
        static const std::regex table("READTABLE\\s+\"([^\"]*)\"");
        const std::string text = shown(head, n);
        std::smatch m;
        if (!std::regex_search(text, m, header))
            return NotSource;
        std::smatch t;
        const std::string items = m[1].str();
        if (readTable && std::regex_search(items, t, table))
            *readTable = t[1].str();
        return m[2].matched ? Compiled : Source;
    }
}

#endif // MEDLEYHEAD_H
