// The language server's message stream: whatever bytes arrive, every message the server
// writes is framed, is a JSON-RPC 2.0 object, and answers with a result or one of the
// protocol's error codes; the server keeps serving until "exit". The input's first byte
// picks the size of the pieces it arrives in and whether an initialize comes first; the
// project is only what the input opens as documents.
#include "FuzzSupport.h"

#include "LspServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace
{
    QByteArray framed(const QByteArray& body)
    {
        return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    void checkMessage(const QByteArray& bytes)
    {
        static const QSet<int> s_codes { -32700, -32600, -32601, -32602, -32002, -32800 };
        const int end = bytes.indexOf("\r\n\r\n");
        FUZZ_CHECK(bytes.startsWith("Content-Length: ") && end > 0);
        bool ok = false;
        const int length = bytes.mid(16, end - 16).toInt(&ok);
        FUZZ_CHECK(ok && length == bytes.size() - end - 4);
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes.mid(end + 4), &pe);
        FUZZ_CHECK(pe.error == QJsonParseError::NoError && doc.isObject());
        const QJsonObject o = doc.object();
        FUZZ_CHECK(o.value(QStringLiteral("jsonrpc")) == QJsonValue(QStringLiteral("2.0")));
        if (o.contains(QStringLiteral("method")))
            return; // a notification or a request of the server's
        FUZZ_CHECK(o.contains(QStringLiteral("id")));
        FUZZ_CHECK(o.contains(QStringLiteral("result")) != o.contains(QStringLiteral("error")));
        if (o.contains(QStringLiteral("error")))
            FUZZ_CHECK(s_codes.contains(o.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt()));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int chunk = 1 + (data[0] & 0x3f) * 7;
    const bool initialize = (data[0] & 0x40) == 0;
    QByteArray stream;
    if (initialize)
        stream = framed("{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"capabilities\":"
                        "{\"general\":{\"positionEncodings\":[\"utf-8\"]}}}}")
            + framed("{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}");
    stream.append(reinterpret_cast<const char*>(data) + 1, int(size) - 1);

    Lsp::Server::Options options;
    options.useFileSystem = false;
    Lsp::Server server([](const QByteArray& bytes) { checkMessage(bytes); }, options);
    for (int i = 0; i < stream.size() && !server.exitRequested(); i += chunk) {
        server.receive(stream.constData() + i, qMin(chunk, stream.size() - i));
        while (server.hasWork() && !server.exitRequested())
            server.processNext();
        server.idle();
    }
    server.endOfInput();
    FUZZ_CHECK(server.exitRequested());
    return 0;
}
