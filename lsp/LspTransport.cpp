// The framing of the protocol's messages: a header of lines, an empty line, the body.
#include "LspTransport.h"

namespace Lsp
{

namespace {

const char s_lengthName[] = "content-length";

// The end of the header that starts at 'from' (the offset past its empty line) and the
// offset where that empty line begins, or -1 when the header is not complete yet. Lines
// may end in CR LF or in a bare LF.
int headerEnd(const QByteArray& buf, int from, int* bodyStart)
{
    int line = from;
    for (;;) {
        const int lf = buf.indexOf('\n', line);
        if (lf < 0)
            return -1;
        const int len = lf - line - (lf > line && buf.at(lf - 1) == '\r' ? 1 : 0);
        if (len == 0) {
            *bodyStart = lf + 1;
            return line;
        }
        line = lf + 1;
    }
}

// Whether the line at 'at' starts like a JSON body rather than a header line.
bool startsBody(const QByteArray& buf, int at)
{
    while (at < buf.size() && (buf.at(at) == ' ' || buf.at(at) == '\t'))
        at++;
    return at < buf.size() && (buf.at(at) == '{' || buf.at(at) == '[');
}

bool startsWithName(const char* p, int len, const char* name)
{
    const int n = int(qstrlen(name));
    if (len < n)
        return false;
    return qstrnicmp(p, name, uint(n)) == 0;
}

} // namespace

FrameReader::Result FrameReader::next(QByteArray& body, QString& error)
{
    for (;;) {
        // blank lines between messages are passed over
        while (d_off < d_buf.size() && (d_buf.at(d_off) == '\r' || d_buf.at(d_off) == '\n'))
            d_off++;
        if (d_off >= d_buf.size()) {
            compact();
            return NeedMore;
        }
        if (startsBody(d_buf, d_off)) {
            // a body sent without its header: told at once, and passed over
            error = QStringLiteral("a body without a header");
            d_off++;
            skipToNextHeader();
            return BadHeader;
        }
        int bodyStart = 0;
        const int end = headerEnd(d_buf, d_off, &bodyStart);
        if (end < 0) {
            if (d_buf.size() - d_off > maxHeader) {
                error = QStringLiteral("header too long");
                d_off++;
                skipToNextHeader();
                return BadHeader;
            }
            compact();
            return NeedMore;
        }
        if (end - d_off > maxHeader) {
            error = QStringLiteral("header too long");
            d_off++;
            skipToNextHeader();
            return BadHeader;
        }
        qint64 length = -1;
        bool bad = false;
        for (int line = d_off; line < end && !bad;) {
            int lf = d_buf.indexOf('\n', line);
            const int next = lf + 1;
            if (lf > line && d_buf.at(lf - 1) == '\r')
                lf--;
            const char* p = d_buf.constData() + line;
            const int len = lf - line;
            const int colon = QByteArray::fromRawData(p, len).indexOf(':');
            if (startsBody(d_buf, line)) {
                // the body before it had no header, and this one is not its header
                error = QStringLiteral("a body without a header");
                d_off = line + 1;
                skipToNextHeader();
                return BadHeader;
            }
            if (colon <= 0) {
                error = QStringLiteral("header line without a name: %1")
                            .arg(QString::fromLatin1(p, qMin(len, 80)));
                bad = true;
            } else if (colon == int(sizeof(s_lengthName) - 1) && startsWithName(p, len, s_lengthName)) {
                bool ok = false;
                const QByteArray value = QByteArray(p + colon + 1, len - colon - 1).trimmed();
                length = value.toLongLong(&ok);
                if (!ok || length < 0 || length > maxBody || value.startsWith('+')) {
                    error = QStringLiteral("invalid Content-Length: %1").arg(QString::fromLatin1(value.left(40)));
                    bad = true;
                }
            }
            line = next;
        }
        if (!bad && length < 0) {
            error = QStringLiteral("header without Content-Length");
            bad = true;
        }
        if (bad) {
            // the next header may start inside this one, after a line of noise
            d_off++;
            skipToNextHeader();
            return BadHeader;
        }
        if (d_buf.size() - bodyStart < length) {
            compact();
            return NeedMore;
        }
        body = d_buf.mid(bodyStart, int(length));
        d_off = bodyStart + int(length);
        compact();
        return Message;
    }
}

// Past a header that could not be read, the body that may follow has no known length: the
// bytes up to the next "Content-Length" (wherever it stands, as a body ends without a line
// end) are dropped.
void FrameReader::skipToNextHeader()
{
    const int n = d_buf.size();
    const int nameLen = int(sizeof(s_lengthName) - 1);
    for (int i = d_off; i + nameLen <= n; i++) {
        if ((d_buf.at(i) == 'C' || d_buf.at(i) == 'c') && startsWithName(d_buf.constData() + i, n - i, s_lengthName)) {
            d_off = i;
            compact();
            return;
        }
    }
    // keep a tail that may be the start of the name
    d_off = qMax(d_off, n - nameLen + 1);
    compact();
}

void FrameReader::compact()
{
    if (d_off == 0)
        return;
    if (d_off >= d_buf.size())
        d_buf.clear();
    else if (d_off > 65536 || d_off * 2 > d_buf.size())
        d_buf.remove(0, d_off);
    else
        return;
    d_off = 0;
}

QByteArray frame(const QByteArray& body)
{
    QByteArray out;
    out.reserve(body.size() + 32);
    out += "Content-Length: ";
    out += QByteArray::number(body.size());
    out += "\r\n\r\n";
    out += body;
    return out;
}

} // namespace Lsp
