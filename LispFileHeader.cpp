#include "LispFileHeader.h"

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

    // A cursor over the decoded text.
    struct Scan
    {
        const char* p;
        int n;
        int i = 0;

        Scan(const Text& t) : p(t.constData()), n(t.size()) {}
        bool atEnd() const { return i >= n; }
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
        bool take(const char* word)
        {
            if (!startsWith(word))
                return false;
            i += int(std::strlen(word));
            return true;
        }
        // A string from its opening quote through the closing one; false at the end.
        bool skipString()
        {
            for (i++; i < n; i++) {
                if (p[i] == '"') {
                    i++;
                    return true;
                }
            }
            return false;
        }
    };

    // The items of the header up to its closing ")", which the cursor passes. False when a
    // nested list or the end of the text comes first. The value of a READTABLE entry (the
    // key also written as a keyword, :READTABLE) is kept in 'readTable'.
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
            if (ch == '(')
                return false;
            if (ch == '"') {
                const int start = s.i + 1;
                if (!s.skipString())
                    return false;
                if (afterKey)
                    readTable = QByteArray(s.p + start, s.i - 1 - start);
                afterKey = false;
                continue;
            }
            const int start = s.i;
            while (!s.atEnd() && !isBlank(s.peek()) && s.peek() != '(' && s.peek() != ')' && s.peek() != '"')
                s.i++;
            const QByteArray item = QByteArray::fromRawData(s.p + start, s.i - start);
            afterKey = item == "READTABLE" || item == ":READTABLE";
        }
    }

    // After "(FILECREATED": a compiled file's form goes on with its date string and a list
    // that begins with the string "compiled on ".
    bool isCompiledForm(Scan s)
    {
        s.skipBlanks();
        if (s.peek() != '"' || !s.skipString())
            return false;
        s.skipBlanks();
        if (!s.take("("))
            return false;
        s.skipBlanks();
        return s.startsWith("\"compiled on \"");
    }
}

Syntax FileHeader::syntax() const
{
    if (kind == Other || kind == FileCreated)
        return Syntax::Interlisp;
    return readTable == "XCL" ? Syntax::CommonLisp : Syntax::InterlispFile;
}

FileHeader FileHeader::parse(const QByteArray& bytes)
{
    return parse(bytes.constData(), bytes.size());
}

FileHeader FileHeader::parse(const char* bytes, int size)
{
    FileHeader h;
    Text text;
    // the old form, tested on the first twenty bytes as it always was
    decodeHead(bytes, qMin(size, 20), text);
    if (Scan(text).startsWith("(FILECREATED")) {
        h.kind = FileCreated;
        return h;
    }
    // The text decodes the same way however far it goes, so a start that differs from the
    // header's name already is no header: the rest is not decoded.
    static const char s_define[] = "(DEFINE-FILE-INFO";
    if (std::memcmp(text.constData(), s_define, size_t(qMin(text.size(), int(sizeof(s_define) - 1)))) != 0)
        return h;
    decodeHead(bytes, qMin(size, int(HeadBytes)), text);
    Scan s(text);
    if (!s.take("(DEFINE-FILE-INFO"))
        return h;
    const char next = s.peek();
    if (next != 0 && !isBlank(next) && next != ')' && next != '"')
        return h; // a longer name
    QByteArray readTable;
    if (!readHeaderItems(s, readTable))
        return h;
    h.readTable = readTable;
    s.skipBlanks();
    if (!s.take("(FILECREATED"))
        h.kind = HeaderOnly;
    else
        h.kind = isCompiledForm(s) ? Compiled : DefineFileInfo;
    return h;
}
