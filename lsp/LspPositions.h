#ifndef LSPPOSITIONS_H
#define LSPPOSITIONS_H

#include "LispRowCol.h"

#include <QByteArray>
#include <QVector>

namespace Lsp
{
    // The unit an editor counts characters of a line in.
    enum class Encoding { Utf16, Utf8 };

    // A place as an editor gives it: 0-based line and character offset within the line.
    struct Position
    {
        int line = 0;
        int character = 0;
        bool operator==(const Position& o) const { return line == o.line && character == o.character; }

        // Larger than any line count or line length of a file the server reads, and small
        // enough that arithmetic on it cannot overflow.
        static constexpr int maxPlace = 1 << 30;
        // The place a client sent, within 0 to maxPlace, before anything computes with it.
        Position clamped() const
        {
            Position p;
            p.line = qBound(0, line, maxPlace);
            p.character = qBound(0, character, maxPlace);
            return p;
        }
    };

    // Converts between the reader's rows and columns and an editor's lines and characters
    // for one file's bytes. Both end a line at CR, LF or CR LF, so rows are lines; but the
    // editor reads valid UTF-8 as such and every other byte as one character, while the
    // reader gives no column to the bytes it drops (controls, DEL and every byte from 128
    // up, except one right after "%", which stands for a space). Only the lines holding
    // such bytes are kept; the others convert by arithmetic.
    class LineMap
    {
    public:
        LineMap() = default;
        LineMap(const QByteArray& bytes, Encoding enc);

        // The editor's place of the reader's character at 'pos'; a column past the line's end
        // gives the line's end.
        Position toEditor(Lisp::RowCol pos) const;
        // The editor's place just after a token of 'len' reader characters at 'pos', past any
        // bytes dropped inside or right after it.
        Position endOf(Lisp::RowCol pos, int len) const;
        // Both ends of a token at once (one look-up of its line).
        void tokenRange(Lisp::RowCol pos, int len, Position* start, Position* end) const;
        // The reader's row and column at the editor's place; a place on a dropped byte gives
        // the column of the next character the reader sees.
        Lisp::RowCol toReader(const Position& p) const;
        // The byte offset in the file of the editor's place (for edits of a text).
        static int byteOffset(const QByteArray& bytes, const Position& p, Encoding enc);

        int lineCount() const { return d_lines; }

    private:
        // A line that holds a byte the reader drops or that is not ASCII. From each break's
        // reader column on (to the next break), the editor's units before a column are
        // column - 1 + offset; a break starts at every character after such bytes.
        struct Break
        {
            qint32 col;
            qint32 offset;
        };
        struct Special
        {
            QVector<Break> breaks;
            qint32 endCol = 1;   // the column after the line's last reader character
            qint32 endUnits = 0; // the line's length in units
            int unitsAt(int col) const;
            int columnAt(int units) const;
        };
        static Special makeSpecial(const char* begin, const char* end, Encoding enc);
        const Special* specialLine(int line) const;

        int d_lines = 1;
        QVector<int> d_specialLines;   // in order
        QVector<Special> d_special;    // of each of d_specialLines
    };

    // The length in editor units of the byte sequence starting at 'p' that forms one
    // character (valid UTF-8, else one byte), and its length in bytes in 'bytes'.
    int characterAt(const char* p, const char* end, Encoding enc, int* bytes);
}

#endif // LSPPOSITIONS_H
