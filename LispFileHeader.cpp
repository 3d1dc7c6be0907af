#include "LispFileHeader.h"

#include <QIODevice>
#include <QVarLengthArray>

#include <cstring>

using namespace Lisp;

namespace
{
    // The decoded text of the first bytes, one byte per character: printable bytes and white
    // space stay, CR becomes LF, every other byte is dropped (a space stands in for a byte
    // dropped right after "%"). The two arrows the display shows for "_" and "^" keep their
    // bytes here; no name looked for holds them.
    typedef QVarLengthArray<char, Lisp::FileHeader::HeadBytes> Text;

    void decodeHead(const char* bytes, int size, Text& out)
    {
        out.clear();
        out.reserve(size);
        for (int i = 0; i < size; i++) {
            const quint8 b = quint8(bytes[i]);
            if (b == '\r')
                out.append('\n');
            else if ((b >= 32 && b < 127) || (b >= 9 && b <= 13))
                out.append(char(b));
            else if (!out.isEmpty() && out.last() == '%')
                out.append(' ');
        }
    }

    bool isBlank(char ch)
    {
        return ch == ' ' || (ch >= '\t' && ch <= '\r');
    }

    bool sameAnyCase(const QByteArray& item, const char* word)
    {
        const uint len = uint(std::strlen(word));
        return uint(item.size()) == len && qstrnicmp(item.constData(), word, len) == 0;
    }

    bool endsName(char ch)
    {
        return ch == 0 || isBlank(ch) || ch == '(' || ch == ')' || ch == '"';
    }

    // The escape and the bar runs of the FILECREATED form, as the file's readtable has them.
    struct FormSyntax
    {
        char escape;
        bool bars; // "|...|" runs and ";" comments
    };
    const FormSyntax s_interlisp = { '%', false };
    const FormSyntax s_commonLisp = { '\\', true };

    // A cursor over the decoded text. Running into the end of the text sets 'ranOut': more
    // bytes of the file could change the answer.
    struct Scan
    {
        const char* p;
        int n;
        int i = 0;
        bool ranOut = false;

        explicit Scan(const Text& t) : p(t.constData()), n(t.size()) {}
        bool atEnd()
        {
            if (i < n)
                return false;
            ranOut = true;
            return true;
        }
        char peek() const { return i < n ? p[i] : 0; }
        void skipBlanks()
        {
            while (i < n && isBlank(p[i]))
                i++;
        }
        bool startsWith(const char* word) const
        {
            const int len = int(std::strlen(word));
            return n - i >= len && std::memcmp(p + i, word, size_t(len)) == 0;
        }
        bool startsWithAnyCase(const char* word) const
        {
            const int len = int(std::strlen(word));
            return n - i >= len && qstrnicmp(p + i, word, uint(len)) == 0;
        }
        bool take(const char* word)
        {
            if (!startsWith(word))
                return false;
            i += int(std::strlen(word));
            return true;
        }
        bool takeAnyCase(const char* word)
        {
            if (!startsWithAnyCase(word))
                return false;
            i += int(std::strlen(word));
            return true;
        }

        // A string from its opening quote through the closing one; false at the end. The
        // string's text lies at [*from, i - 1) after it.
        bool skipString(char escape, int* from = nullptr)
        {
            i++;
            if (from)
                *from = i;
            for (; i < n; i++) {
                if (p[i] == escape) {
                    i++;
                } else if (p[i] == '"') {
                    i++;
                    return true;
                }
            }
            ranOut = true;
            return false;
        }

        // A "|...|" run from its opening bar through the closing one; false at the end.
        bool skipBars(char escape)
        {
            for (i++; i < n; i++) {
                if (p[i] == escape) {
                    i++;
                } else if (p[i] == '|') {
                    i++;
                    return true;
                }
            }
            ranOut = true;
            return false;
        }

        // One list from its "(" through the ")" that closes it, with nested lists, strings,
        // escapes and bar runs as 'syntax' reads them. 'compiled' is set when a string in it
        // begins with "compiled on". False at the end of the text.
        bool skipList(const FormSyntax& syntax, bool* compiled = nullptr)
        {
            int depth = 0;
            while (!atEnd()) {
                const char ch = p[i];
                if (ch == syntax.escape) {
                    i += 2;
                } else if (ch == '"') {
                    int from = 0;
                    if (!skipString(syntax.escape, &from))
                        return false;
                    static const char s_compiled[] = "compiled on";
                    const int len = int(sizeof(s_compiled)) - 1;
                    if (compiled && i - 1 - from >= len && std::memcmp(p + from, s_compiled, size_t(len)) == 0) {
                        *compiled = true;
                        return true; // nothing further can change the answer
                    }
                } else if (syntax.bars && ch == '|') {
                    if (!skipBars(syntax.escape))
                        return false;
                } else if (syntax.bars && ch == ';') {
                    while (i < n && p[i] != '\n')
                        i++;
                } else {
                    i++;
                    if (ch == '(') {
                        depth++;
                    } else if (ch == ')' && --depth == 0) {
                        return true;
                    }
                }
            }
            return false;
        }
    };

    // The items of the header up to its closing ")", which the cursor passes; nested lists
    // (a DEFPACKAGE, a comment) are passed whole. False when the end of the text comes first.
    // The value of a READTABLE entry (the key in any case, also as the keyword :READTABLE) is
    // kept in 'readTable'.
    bool readHeaderItems(Scan& s, QByteArray& readTable)
    {
        bool afterKey = false;
        for (;;) {
            s.skipBlanks();
            if (s.atEnd())
                return false;
            const char ch = s.peek();
            if (ch == ')') {
                s.i++;
                return true;
            }
            if (ch == '(') {
                if (!s.skipList(s_interlisp))
                    return false;
                afterKey = false;
                continue;
            }
            if (ch == '"') {
                int from = 0;
                if (!s.skipString(s_interlisp.escape, &from))
                    return false;
                if (afterKey)
                    readTable = QByteArray(s.p + from, s.i - 1 - from);
                afterKey = false;
                continue;
            }
            const int start = s.i;
            while (!endsName(s.peek())) {
                if (s.peek() == s_interlisp.escape)
                    s.i++;
                s.i++;
            }
            s.i = qMin(s.i, s.n);
            const QByteArray item = QByteArray::fromRawData(s.p + start, s.i - start);
            if (afterKey)
                readTable = item;
            afterKey = !afterKey && (sameAnyCase(item, "READTABLE") || sameAnyCase(item, ":READTABLE"));
        }
    }

    // At the "(" of a FILECREATED form, in any case and with or without the package
    // prefix IL: or INTERLISP:.
    bool atFileCreated(const Scan& s)
    {
        if (s.peek() != '(')
            return false;
        Scan name = s;
        name.i++;
        if (!name.takeAnyCase("IL:"))
            name.takeAnyCase("INTERLISP:");
        return name.takeAnyCase("FILECREATED") && endsName(name.peek());
    }

    // The kind of a file whose FILECREATED form begins at the cursor.
    FileHeader::Kind formKind(Scan& s, const FormSyntax& syntax, FileHeader::Kind source)
    {
        bool compiled = false;
        s.skipList(syntax, &compiled);
        return compiled ? FileHeader::Compiled : source;
    }

    // The header of the decoded text; 'ranOut' tells that the text ended before the answer
    // was sure.
    FileHeader parseText(const char* bytes, int size, bool* ranOut)
    {
        FileHeader h;
        *ranOut = false;
        Text text;
        // the old start, tested on the first twenty bytes as it always was
        decodeHead(bytes, qMin(size, 20), text);
        if (Scan(text).startsWith("(FILECREATED")) {
            decodeHead(bytes, qMin(size, int(FileHeader::MaxHeadBytes)), text);
            Scan s(text);
            h.kind = formKind(s, s_interlisp, FileHeader::FileCreated);
            *ranOut = s.ranOut && h.kind != FileHeader::Compiled;
            return h;
        }
        // The text decodes the same way however far it goes, so a start that differs from the
        // header's name already is no header: the rest is not decoded.
        static const char s_define[] = "(DEFINE-FILE-INFO";
        if (std::memcmp(text.constData(), s_define, size_t(qMin(text.size(), int(sizeof(s_define) - 1)))) != 0)
            return h;
        decodeHead(bytes, qMin(size, int(FileHeader::MaxHeadBytes)), text);
        Scan s(text);
        if (!s.take("(DEFINE-FILE-INFO")) {
            // too short to tell yet
            *ranOut = s.n < int(sizeof("(DEFINE-FILE-INFO")) - 1
                    && std::memcmp(s.p, "(DEFINE-FILE-INFO", size_t(s.n)) == 0;
            return h;
        }
        if (s.atEnd() || !endsName(s.peek())) {
            *ranOut = s.ranOut;
            return h; // a longer name
        }
        QByteArray readTable;
        if (!readHeaderItems(s, readTable)) {
            *ranOut = true;
            return h;
        }
        h.readTable = readTable;
        s.skipBlanks();
        if (s.atEnd() || (s.n - s.i < int(sizeof("(INTERLISP:FILECREATED")) && !atFileCreated(s))) {
            // the text ends within the name of the form that follows
            h.kind = FileHeader::HeaderOnly;
            *ranOut = true;
            if (!s.atEnd() && s.peek() != '(')
                *ranOut = false;
            return h;
        }
        if (!atFileCreated(s)) {
            h.kind = FileHeader::HeaderOnly;
            return h;
        }
        h.kind = FileHeader::DefineFileInfo;
        h.kind = formKind(s, h.syntax() == Syntax::CommonLisp ? s_commonLisp : s_interlisp, h.kind);
        *ranOut = s.ranOut && h.kind != FileHeader::Compiled;
        return h;
    }
}

Syntax FileHeader::syntax() const
{
    if (kind == Other || kind == FileCreated)
        return Syntax::Interlisp;
    // the Common Lisp readtables; INTERLISP, OLD-INTERLISP-FILE and the rest are Interlisp's
    if (sameAnyCase(readTable, "XCL") || sameAnyCase(readTable, "LISP"))
        return Syntax::CommonLisp;
    return Syntax::InterlispFile;
}

FileHeader FileHeader::parse(const QByteArray& bytes)
{
    return parse(bytes.constData(), bytes.size());
}

FileHeader FileHeader::parse(const char* bytes, int size)
{
    bool ranOut = false;
    return parseText(bytes, size, &ranOut);
}

FileHeader FileHeader::read(QIODevice& in)
{
    int want = HeadBytes;
    for (;;) {
        const QByteArray bytes = in.peek(want);
        bool ranOut = false;
        const FileHeader h = parseText(bytes.constData(), bytes.size(), &ranOut);
        // the device has no more, or the header is longer than any header is
        if (!ranOut || bytes.size() < want || want >= MaxHeadBytes)
            return h;
        want = qMin(want * 2, int(MaxHeadBytes));
    }
}
