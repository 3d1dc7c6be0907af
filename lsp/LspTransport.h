#ifndef LSPTRANSPORT_H
#define LSPTRANSPORT_H

#include <QByteArray>
#include <QString>

namespace Lsp
{
    // Cuts a byte stream into the bodies of messages framed by a header of "Name: value"
    // lines ending in an empty line, of which only Content-Length counts. Bytes are fed as
    // they arrive; a message is handed out once its whole body is there.
    class FrameReader
    {
    public:
        enum Result { NeedMore, Message, BadHeader };

        // Headers longer than this, or bodies larger than maxBody, count as malformed.
        static const int maxHeader = 8192;
        static const qint64 maxBody = 256 * 1024 * 1024;

        void append(const QByteArray& bytes) { d_buf.append(bytes); }
        void append(const char* data, int len) { d_buf.append(data, len); }
        // The next message's body in 'body', or why the header could not be read in
        // 'error'. After a bad header the reader skips to the next "Content-Length" and
        // goes on from there.
        Result next(QByteArray& body, QString& error);
        bool isEmpty() const { return d_off >= d_buf.size(); }

    private:
        void compact();
        void skipToNextHeader();

        QByteArray d_buf;
        int d_off = 0;
    };

    // A body with its header, ready to be written.
    QByteArray frame(const QByteArray& body);
}

#endif // LSPTRANSPORT_H
