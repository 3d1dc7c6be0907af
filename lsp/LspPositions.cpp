// Positions between the reader's rows and columns and an editor's lines and characters.
#include "LspPositions.h"

#include <algorithm>
#include <cstring>

namespace Lsp
{

namespace {

// Bytes the reader delivers as characters of a line: tab, vertical tab, form feed and
// printable ASCII. CR and LF end lines; everything else is dropped (or special to a line).
inline bool isPlain(uchar ch)
{
    return (ch >= 32 && ch <= 126) || ch == 9 || ch == 11 || ch == 12;
}

inline bool isContinuation(uchar ch)
{
    return (ch & 0xC0) == 0x80;
}

// The byte offset in 'line' of the editor's character offset 'ch' (the line's length past
// its end; a place inside a character gives that character's first byte).
int byteOfUnits(const QByteArray& line, int ch, Encoding enc)
{
    const char* const begin = line.constData();
    const char* p = begin;
    const char* const end = begin + line.size();
    int units = 0;
    while (p < end) {
        int n = 1;
        const int u = characterAt(p, end, enc, &n);
        if (units + u > ch)
            break;
        units += u;
        p += n;
    }
    return int(p - begin);
}

} // namespace

int characterAt(const char* p, const char* end, Encoding enc, int* bytes)
{
    const uchar c = uchar(*p);
    int n = 0;
    uchar lo = 0x80, hi = 0xBF; // the range of the second byte
    if (c < 0x80)
        n = 1;
    else if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    }
    bool valid = n > 0 && end - p >= n;
    if (valid && n > 1) {
        const uchar c1 = uchar(p[1]);
        valid = c1 >= lo && c1 <= hi;
        for (int i = 2; valid && i < n; i++)
            valid = isContinuation(uchar(p[i]));
    }
    if (!valid) {
        *bytes = 1;
        return 1;
    }
    *bytes = n;
    if (enc == Encoding::Utf8)
        return n;
    return n == 4 ? 2 : 1;
}

LineMap::LineMap(const QByteArray& bytes, Encoding enc)
{
    const char* const begin = bytes.constData();
    const int n = bytes.size();
    int lineStart = 0;
    int line = 0;
    bool inSpecial = false;
    for (int i = 0; i < n; i++) {
        // eight bytes at a time while none is below the space or above the tilde
        while (i + 8 <= n) {
            quint64 w;
            std::memcpy(&w, begin + i, 8);
            const quint64 low = (w - 0x2020202020202020ull) & ~w & 0x8080808080808080ull;
            const quint64 high = ((w + 0x0101010101010101ull) | w) & 0x8080808080808080ull;
            if (low | high)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const uchar ch = uchar(begin[i]);
        if (Q_LIKELY(isPlain(ch)))
            continue;
        if (ch != '\r' && ch != '\n') {
            inSpecial = true;
            continue;
        }
        if (inSpecial) {
            d_specialLines.append(line);
            d_special.append(makeSpecial(begin + lineStart, begin + i, enc));
        }
        inSpecial = false;
        if (ch == '\r' && i + 1 < n && begin[i + 1] == '\n')
            i++; // one line end
        line++;
        lineStart = i + 1;
    }
    if (inSpecial) {
        d_specialLines.append(line);
        d_special.append(makeSpecial(begin + lineStart, begin + n, enc));
    }
    d_lines = line + 1;
    d_specialLines.squeeze();
    d_special.squeeze();
}

LineMap::Special LineMap::makeSpecial(const char* begin, const char* end, Encoding enc)
{
    Special sp;
    char last = 0;
    int col = 1, units = 0, offset = -1;
    for (const char* p = begin; p < end;) {
        const uchar ch = uchar(*p);
        const bool plain = isPlain(ch);
        // a dropped byte right after the escape is read as a space
        if (plain || last == '%') {
            if (units - (col - 1) != offset) {
                offset = units - (col - 1);
                sp.breaks.append(Break { col, offset });
            }
            col++;
            last = plain ? char(ch) : ' ';
        }
        if (plain) {
            units++;
            p++;
        } else {
            int len = 1;
            units += characterAt(p, end, enc, &len);
            p += len;
        }
    }
    sp.endCol = col;
    sp.endUnits = units;
    sp.breaks.squeeze();
    return sp;
}

int LineMap::Special::unitsAt(int col) const
{
    if (col >= endCol || breaks.isEmpty())
        return endUnits;
    const auto it = std::upper_bound(breaks.cbegin(), breaks.cend(), col,
                                     [](int c, const Break& b) { return c < b.col; });
    if (it == breaks.cbegin())
        return 0;
    return col - 1 + (it - 1)->offset;
}

int LineMap::Special::columnAt(int u) const
{
    if (u >= endUnits || breaks.isEmpty())
        return endCol;
    // the last break that starts at or before the place
    const auto it = std::upper_bound(breaks.cbegin(), breaks.cend(), u,
                                     [](int x, const Break& b) { return x < b.col - 1 + b.offset; });
    if (it == breaks.cbegin())
        return breaks.first().col;
    int col = u - (it - 1)->offset + 1;
    // inside bytes the reader drops: the next character it reads
    if (it != breaks.cend() && col >= it->col)
        col = it->col;
    return qMin(col, endCol);
}

const LineMap::Special* LineMap::specialLine(int line) const
{
    const auto it = std::lower_bound(d_specialLines.cbegin(), d_specialLines.cend(), line);
    if (it == d_specialLines.cend() || *it != line)
        return nullptr;
    return &d_special.at(int(it - d_specialLines.cbegin()));
}

Position LineMap::toEditor(Lisp::RowCol pos) const
{
    Position start, end;
    tokenRange(pos, 0, &start, &end);
    return start;
}

Position LineMap::endOf(Lisp::RowCol pos, int len) const
{
    Position start, end;
    tokenRange(pos, len, &start, &end);
    return end;
}

void LineMap::tokenRange(Lisp::RowCol pos, int len, Position* start, Position* end) const
{
    if (!pos.isValid()) {
        *start = *end = Position();
        return;
    }
    start->line = end->line = int(pos.row()) - 1;
    const Special* sp = specialLine(start->line);
    if (sp == nullptr) {
        start->character = int(pos.col()) - 1;
        end->character = start->character + qMax(len, 0);
        return;
    }
    start->character = sp->unitsAt(int(pos.col()));
    // at the first reader character after the token, or the line's end
    end->character = sp->unitsAt(int(pos.col()) + qMax(len, 0));
}

Lisp::RowCol LineMap::toReader(const Position& place) const
{
    const Position p = place.clamped();
    const int line = qBound(0, p.line, d_lines - 1);
    const quint32 row = quint32(line + 1);
    const int ch = p.character;
    const Special* sp = specialLine(line);
    if (sp == nullptr)
        return Lisp::RowCol(row, quint32(qMin(ch + 1, int(Lisp::RowCol::MaxCol))));
    // the first reader character at or after the place; past the end, the line's end
    const int col = sp->columnAt(ch);
    return Lisp::RowCol(row, quint32(qMin(col, int(Lisp::RowCol::MaxCol))));
}

int LineMap::byteOffset(const QByteArray& bytes, const Position& place, Encoding enc)
{
    const Position p = place.clamped();
    int start = 0;
    const int n = bytes.size();
    for (int line = 0; line < p.line; line++) {
        int i = start;
        while (i < n && bytes.at(i) != '\r' && bytes.at(i) != '\n')
            i++;
        if (i >= n)
            return n;
        i += (bytes.at(i) == '\r' && i + 1 < n && bytes.at(i + 1) == '\n') ? 2 : 1;
        start = i;
    }
    int end = start;
    while (end < n && bytes.at(end) != '\r' && bytes.at(end) != '\n')
        end++;
    const QByteArray line = QByteArray::fromRawData(bytes.constData() + start, end - start);
    return start + byteOfUnits(line, p.character, enc);
}

} // namespace Lsp
