// Positions between the reader's rows and columns and an editor's lines and characters.
#include "LspPositions.h"

#include <algorithm>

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

// The byte offsets within 'line' of the reader's characters: offsets[c - 1] is where the
// character of column c is, and the last entry is the line's length.
QVector<int> readerColumns(const QByteArray& line)
{
    QVector<int> offsets;
    offsets.reserve(line.size() + 1);
    char last = 0;
    for (int i = 0; i < line.size(); i++) {
        const uchar ch = uchar(line.at(i));
        if (isPlain(ch)) {
            offsets.append(i);
            last = char(ch);
        } else if (last == '%') {
            // a dropped byte after the escape is read as a space
            offsets.append(i);
            last = ' ';
        }
    }
    offsets.append(line.size());
    return offsets;
}

// The editor's character offset of byte 'off' of 'line'.
int unitsBefore(const QByteArray& line, int off, Encoding enc)
{
    const char* p = line.constData();
    const char* const end = p + off;
    const char* const lineEnd = line.constData() + line.size();
    int units = 0;
    while (p < end) {
        int n = 1;
        units += characterAt(p, lineEnd, enc, &n);
        p += n;
    }
    return units;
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

LineMap::LineMap(const QByteArray& bytes)
{
    const char* const begin = bytes.constData();
    const int n = bytes.size();
    int lineStart = 0;
    int line = 0;
    quint32 row = 1;
    bool special = false;
    bool crlf = false;
    QVector<quint32> rows;
    rows.append(1);
    for (int i = 0; i < n; i++) {
        const uchar ch = uchar(begin[i]);
        if (Q_LIKELY(isPlain(ch)))
            continue;
        if (ch != '\r' && ch != '\n') {
            special = true;
            continue;
        }
        if (special)
            d_special.insert(line, QByteArray(begin + lineStart, i - lineStart));
        special = false;
        if (ch == '\r' && i + 1 < n && begin[i + 1] == '\n') {
            // one line end for the editor, two rows for the reader
            i++;
            row++;
            crlf = true;
        }
        row++;
        line++;
        rows.append(row);
        lineStart = i + 1;
    }
    if (special)
        d_special.insert(line, QByteArray(begin + lineStart, n - lineStart));
    d_lines = line + 1;
    if (crlf)
        d_rows = rows;
    d_special.squeeze();
}

int LineMap::lineOfRow(quint32 row) const
{
    if (d_rows.isEmpty())
        return int(row) - 1;
    // the row of a CR LF pair's LF (an empty line for the reader) belongs to the line before
    const auto it = std::upper_bound(d_rows.cbegin(), d_rows.cend(), row);
    return int(it - d_rows.cbegin()) - 1;
}

quint32 LineMap::rowOfLine(int line) const
{
    if (d_rows.isEmpty())
        return quint32(line + 1);
    return d_rows.at(qBound(0, line, d_rows.size() - 1));
}

Position LineMap::toEditor(Lisp::RowCol pos, Encoding enc) const
{
    Position p;
    if (!pos.isValid())
        return p;
    p.line = qMax(0, lineOfRow(pos.row()));
    const auto sp = d_special.constFind(p.line);
    if (sp == d_special.constEnd()) {
        p.character = int(pos.col()) - 1;
        return p;
    }
    const QVector<int> cols = readerColumns(sp.value());
    const int c = qMin(int(pos.col()), cols.size());
    p.character = unitsBefore(sp.value(), cols.at(c - 1), enc);
    return p;
}

Position LineMap::endOf(Lisp::RowCol pos, int len, Encoding enc) const
{
    Position p;
    if (!pos.isValid())
        return p;
    p.line = qMax(0, lineOfRow(pos.row()));
    const auto sp = d_special.constFind(p.line);
    if (sp == d_special.constEnd()) {
        p.character = int(pos.col()) - 1 + len;
        return p;
    }
    const QVector<int> cols = readerColumns(sp.value());
    // the byte of the first reader character after the token, or the line's end
    const int c = qMin(int(pos.col()) + qMax(len, 0), cols.size());
    p.character = unitsBefore(sp.value(), cols.at(c - 1), enc);
    return p;
}

Lisp::RowCol LineMap::toReader(const Position& p, Encoding enc) const
{
    const int line = qBound(0, p.line, d_lines - 1);
    const quint32 row = rowOfLine(line);
    const int ch = qMax(0, p.character);
    const auto sp = d_special.constFind(line);
    if (sp == d_special.constEnd())
        return Lisp::RowCol(row, quint32(qMin(ch + 1, int(Lisp::RowCol::MaxCol))));
    const QByteArray& bytes = sp.value();
    const int off = byteOfUnits(bytes, ch, enc);
    const QVector<int> cols = readerColumns(bytes);
    const int col = int(std::lower_bound(cols.cbegin(), cols.cend(), off) - cols.cbegin()) + 1;
    return Lisp::RowCol(row, quint32(qMin(col, int(Lisp::RowCol::MaxCol))));
}

int LineMap::byteOffset(const QByteArray& bytes, const Position& p, Encoding enc)
{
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
    return start + byteOfUnits(line, qMax(0, p.character), enc);
}

qint64 LineMap::memoryUsed() const
{
    qint64 n = sizeof(*this) + qint64(d_rows.capacity()) * 4;
    for (auto i = d_special.cbegin(); i != d_special.cend(); ++i)
        n += i.value().capacity() + 32;
    return n + qint64(d_special.capacity()) * 8;
}

} // namespace Lsp
