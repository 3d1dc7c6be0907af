/*
 * Formats cross-reference records as bytes in one of three styles and pushes them to a C stream or
 * a spill function. A RecordWriter keeps the path set by beginFile, appends each record to the
 * buffer of its Output and then calls recordDone, which may empty that buffer. So the path must be
 * set before the records that carry it, and finish must follow the last record to close the JSON
 * array. Bytes formatted by another writer enter the same output through append.
 */
#include "XrefFormat.h"

#include <cstring>
#include "LispAssert.h"
#include "LispProject.h"

#include <QFile>
#include <QString>

namespace Xref
{

// Plain stretches are copied as one run, and 'from' marks where the next run begins. For a, tab, b
// the tab at index 1 copies the a, adds a backslash and a t, and moves 'from' to 2; the last
// append then copies the b.
void appendEscaped(QByteArray& out, const char* s, int len)
{
    int from = 0;
    for (int i = 0; i < len; i++) {
        const char c = s[i];
        if (c != '\t' && c != '\n' && c != '\\')
            continue;
        out.append(s + from, i - from);
        out.append('\\');
        out.append(c == '\t' ? 't' : c == '\n' ? 'n' : '\\');
        from = i + 1;
    }
    out.append(s + from, len - from);
}

// The length of the well-formed UTF-8 sequence starting at s[i] (bytes 128 and up),
// or 0 when the byte does not start one.
static int utf8Sequence(const uchar* s, int i, int len)
{
    const uchar b = s[i];
    int n;
    uchar lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0)
            lo = 0xA0; // overlong
        else if (b == 0xED)
            hi = 0x9F; // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0)
            lo = 0x90; // overlong
        else if (b == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else
        return 0;
    // A sequence cut off by the end of the input counts as malformed, and this check keeps the
    // reads below inside the array.
    if (i + n > len)
        return 0;
    if (s[i + 1] < lo || s[i + 1] > hi)
        return 0;
    for (int k = 2; k < n; k++)
        if (s[i + k] < 0x80 || s[i + k] > 0xBF)
            return 0;
    return n;
}

static void appendUnicodeEscape(QByteArray& out, uchar b)
{
    static const char s_hex[] = "0123456789abcdef";
    char esc[6] = { '\\', 'u', '0', '0', s_hex[b >> 4], s_hex[b & 15] };
    out.append(esc, 6);
}

void appendJsonString(QByteArray& out, const char* str, int len)
{
    const uchar* s = reinterpret_cast<const uchar*>(str);
    out.append('"');
    int from = 0; // start of the bytes not yet copied
    int i = 0;
    while (i < len) {
        const uchar b = s[i];
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            i++;
            continue;
        }
        // A well-formed sequence is only stepped over here and goes out with the next run copied.
        // Otherwise the byte falls through to the escapes below.
        if (b >= 0x80) {
            const int n = utf8Sequence(s, i, len);
            if (n > 0) {
                i += n;
                continue;
            }
        }
        out.append(str + from, i - from);
        switch (b) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default:
            appendUnicodeEscape(out, b);
            break;
        }
        i++;
        from = i;
    }
    out.append(str + from, len - from);
    out.append('"');
}

void appendNumber(QByteArray& out, quint32 n)
{
    // Digits fill the array from its end, and ten are enough for 4294967295. 305 puts 5, 0 and 3
    // at indexes 9, 8 and 7, so three bytes are appended from index 7. The body runs once even for
    // 0, which gives one digit.
    char tmp[10];
    int i = sizeof(tmp);
    do {
        tmp[--i] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    out.append(tmp + i, int(sizeof(tmp)) - i);
}

Output::Output(FILE* out) : d_out(out), d_failed(false)
{
    // The size is checked only after a whole record, so the buffer can pass FlushSize; the extra
    // 4096 bytes take a small overshoot without growing.
    if (d_out)
        d_buf.reserve(FlushSize + 4096);
}

Output::~Output()
{
    // The stream is flushed but not closed, so it must still be open when the Output is destroyed.
    flush();
}

bool Output::flush()
{
    if (!d_out)
        return true;
    // A failure is final: later calls write nothing but still empty the buffer, so it doesn't pile
    // up.
    if (!d_buf.isEmpty() && !d_failed) {
        if (std::fwrite(d_buf.constData(), 1, size_t(d_buf.size()), d_out) != size_t(d_buf.size()))
            d_failed = true;
    }
    // The reserved capacity stays, so the buffer is allocated once.
    d_buf.resize(0);
    // fwrite may only have filled the C library's own buffer, so a write error can first show
    // here.
    if (!d_failed && std::fflush(d_out) != 0)
        d_failed = true;
    return !d_failed;
}

RecordWriter::RecordWriter(Output& out, Style style)
    : d_out(out), d_style(style), d_occurrences(0), d_opened(false)
{
}

void RecordWriter::beginFile(const QString& relPath)
{
    d_path.clear();
    if (d_style == Json) {
        const QByteArray utf8 = relPath.toUtf8();
        appendJsonString(d_path, utf8.constData(), utf8.size());
    } else {
        // The file system's own bytes, so that editors find the file again.
        const QByteArray bytes = QFile::encodeName(relPath);
        appendEscaped(d_path, bytes.constData(), bytes.size());
    }
}

// The separator goes in front of a record because the writer can't know which record is the last.
// The caller adds the remaining fields and the closing brace.
void RecordWriter::beginJsonRecord()
{
    QByteArray& b = d_out.buffer();
    b.append(d_opened ? ",\n{\"file\":" : "[\n{\"file\":");
    d_opened = true;
    b.append(d_path);
}

void RecordWriter::occurrence(quint32 row, quint32 col, quint16 len, quint8 kind, const char* name, int nameLen)
{
    QByteArray& b = d_out.buffer();
    d_occurrences++;
    switch (d_style) {
    case Grep:
        b.append(d_path);
        b.append(':');
        appendNumber(b, row);
        b.append(':');
        appendNumber(b, col);
        b.append(": ", 2);
        b.append(Lisp::refKindName(kind));
        b.append(' ');
        appendEscaped(b, name, nameLen);
        b.append('\n');
        break;
    case Tsv:
        b.append(d_path);
        b.append('\t');
        appendNumber(b, row);
        b.append('\t');
        appendNumber(b, col);
        b.append('\t');
        appendNumber(b, len);
        b.append('\t');
        b.append(Lisp::refKindName(kind));
        b.append('\t');
        appendEscaped(b, name, nameLen);
        b.append('\n');
        break;
    case Json:
        beginJsonRecord();
        b.append(",\"row\":");
        appendNumber(b, row);
        b.append(",\"col\":");
        appendNumber(b, col);
        b.append(",\"len\":");
        appendNumber(b, len);
        b.append(",\"kind\":\"");
        b.append(Lisp::refKindName(kind));
        b.append("\",\"atom\":");
        appendJsonString(b, name, nameLen);
        b.append('}');
        break;
    }
    // Called only once the record is complete, so a flushed or spilled piece ends at a record
    // boundary. In JSON, 'append' relies on that to find the separator at the start of a piece.
    d_out.recordDone();
}

// Error records don't raise the occurrence count.
void RecordWriter::error(quint32 row, const QByteArray& message)
{
    QByteArray& b = d_out.buffer();
    switch (d_style) {
    case Grep:
        b.append(d_path);
        b.append(':');
        appendNumber(b, row);
        b.append(": error: ");
        appendEscaped(b, message.constData(), message.size());
        b.append('\n');
        break;
    case Tsv:
        b.append(d_path);
        b.append('\t');
        appendNumber(b, row);
        // Column and length are written as 0 to keep the six fields of an occurrence line.
        b.append("\t0\t0\terror\t");
        appendEscaped(b, message.constData(), message.size());
        b.append('\n');
        break;
    case Json:
        beginJsonRecord();
        b.append(",\"row\":");
        appendNumber(b, row);
        b.append(",\"col\":0,\"len\":0,\"kind\":\"error\",\"message\":");
        appendJsonString(b, message.constData(), message.size());
        b.append('}');
        break;
    }
    d_out.recordDone();
}

void RecordWriter::definition(quint32 row, quint32 col, const char* kind, const char* name, int nameLen)
{
    QByteArray& b = d_out.buffer();
    d_occurrences++;
    if (d_style == Json) {
        beginJsonRecord();
        b.append(",\"row\":");
        appendNumber(b, row);
        b.append(",\"col\":");
        appendNumber(b, col);
        b.append(",\"kind\":");
        appendJsonString(b, kind, int(std::strlen(kind)));
        b.append(",\"name\":");
        appendJsonString(b, name, nameLen);
        b.append('}');
    } else {
        b.append(d_path);
        b.append('\t');
        appendNumber(b, row);
        b.append('\t');
        appendNumber(b, col);
        b.append('\t');
        b.append(kind);
        b.append('\t');
        appendEscaped(b, name, nameLen);
        b.append('\n');
    }
    d_out.recordDone();
}

// ParallelFormat::write passes a file's pieces with a count of 0 and then its total with empty
// bytes, so the count is added before the empty check.
void RecordWriter::append(const QByteArray& records, quint64 occurrences)
{
    d_occurrences += occurrences;
    if (records.isEmpty())
        return;
    if (d_style == Json && !d_opened) {
        // the first record opens the array where the other writer wrote the separator
        LISP_ASSERT_X(records.startsWith(','), "RecordWriter::append", "records of a writer that continues");
        d_out.buffer().append('[');
        d_out.append(records.mid(1));
    } else {
        d_out.append(records);
    }
    d_opened = true;
}

void RecordWriter::finish()
{
    if (d_style != Json)
        return;
    // If no record came, the opening bracket is still due, and the result is an empty array.
    d_out.buffer().append(d_opened ? "\n]\n" : "[\n]\n");
    d_opened = true;
}

} // namespace Xref
