// The language server as editors meet it: the built program started with pipes, spoken to
// in framed JSON-RPC messages over a small fixture project.
#include "LispLexer.h"
#include "LspServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace
{

// Drives the language server through Client, which frames JSON, writes it to the child's standard
// input and cuts the answers out of a growing buffer of its output. The tests built on Client each
// start their own process and, but for a first refused request in lifeCycle, call initialize()
// before asking anything. Messages that arrive while another is awaited go to two queues, so a
// test can read answers and notifications in another order than they came. Places are compared as
// short texts from rangeText and locationText, counted from 0. Two tests go without that process:
// commandLine uses a bare QProcess, and unknownNamesNotInterned runs Lsp::Server in the test
// itself.
QString fixtureDir()
{
    return QStringLiteral(PARENSCOPE_TEST_DATA "/lsp/proj");
}

// The fully encoded form matters because diagnosticsOf() compares URIs as plain strings: a path
// with a space has to be written with %20 on both sides to match.
QString uriOf(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// Line and character both count from 0. The unit of a character is the encoding agreed in
// initialize(): UTF-16 units by default, bytes in positionsUtf8().
QJsonObject pos(int line, int character)
{
    return QJsonObject { { "line", line }, { "character", character } };
}

// The parameters shared by the requests that ask about a place, such as definition, hover and
// signature help. Callers that ask for references insert a "context" member into the returned
// object.
QJsonObject at(const QString& path, int line, int character)
{
    return QJsonObject { { "textDocument", QJsonObject { { "uri", uriOf(path) } } },
                         { "position", pos(line, character) } };
}

// A range as "line:char-line:char", to compare in one step.
QString rangeText(const QJsonValue& range)
{
    // Missing members read as 0, so a value that is no range at all gives "0:0-0:0" and shows up
    // as a failed comparison, not as an error here.
    const QJsonObject s = range.toObject().value("start").toObject();
    const QJsonObject e = range.toObject().value("end").toObject();
    return QStringLiteral("%1:%2-%3:%4").arg(s.value("line").toInt()).arg(s.value("character").toInt())
        .arg(e.value("line").toInt()).arg(e.value("character").toInt());
}

// A location as "FILE line:char-line:char", the file by its name.
QString locationText(const QJsonValue& loc)
{
    // Only the file's name is kept, which makes expected values independent of where the fixtures
    // lie. Two files of the same name in different directories look alike in this text.
    const QString path = QUrl(loc.toObject().value("uri").toString()).toLocalFile();
    return QFileInfo(path).fileName() + QLatin1Char(' ') + rangeText(loc.toObject().value("range"));
}

// A null result has no array in it and gives an empty list, the same as an empty array does. A
// test that cares about the difference has to check isNull() itself, as definition() does.
QStringList locationTexts(const QJsonValue& locs)
{
    QStringList res;
    for (const QJsonValue& l : locs.toArray())
        res.append(locationText(l));
    return res;
}

// The server process and the client's side of the conversation.
class Client
{
public:
    // A failed QVERIFY returns from the test at once and may leave the server running. Killing it
    // here and waiting for its end keeps it from outliving the test, and keeps QProcess from being
    // destroyed with a live child.
    ~Client()
    {
        if (d_proc.state() != QProcess::NotRunning) {
            d_proc.kill();
            d_proc.waitForFinished(5000);
        }
    }

    // Has to succeed before anything is sent. The program's path is fixed when the test is
    // compiled; false means that it could not be started or was not up within ten seconds.
    bool start()
    {
        d_proc.start(QStringLiteral(PARENSCOPE_LSP), QStringList());
        return d_proc.waitForStarted(10000);
    }

    // Writes the bytes as they are, so that tests can send broken headers and bodies or several
    // messages in one piece. No event loop runs in these tests, so the wait is what pushes the
    // data into the pipe.
    void sendRaw(const QByteArray& bytes)
    {
        d_proc.write(bytes);
        d_proc.waitForBytesWritten(5000);
    }

    // The length counts the bytes of the UTF-8 body, not its characters. The body {"a":1} has 7
    // bytes and goes out as "Content-Length: 7", an empty line and the body, with no line end
    // after it.
    static QByteArray framed(const QJsonObject& msg)
    {
        const QByteArray body = QJsonDocument(msg).toJson(QJsonDocument::Compact);
        return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // Static and with the id given by the caller, so that a test can join several messages before
    // sending them, as cancel() does, or use an id outside the running count.
    static QJsonObject requestMessage(int id, const QString& method, const QJsonValue& params)
    {
        QJsonObject m { { "jsonrpc", "2.0" }, { "id", id }, { "method", method } };
        // An Undefined value stands for a message without parameters. Null would be a value of its
        // own and would go out as "params":null.
        if (!params.isUndefined())
            m.insert("params", params);
        return m;
    }

    // Without an id the server owes no answer, so the effect of a notification is checked through
    // a later request or through what the server publishes.
    static QJsonObject notificationMessage(const QString& method, const QJsonValue& params)
    {
        QJsonObject m { { "jsonrpc", "2.0" }, { "method", method } };
        if (!params.isUndefined())
            m.insert("params", params);
        return m;
    }

    // Returns the id at once without waiting for the answer; response() collects it later. That
    // lets a test close the input or send more while the request is still open.
    int request(const QString& method, const QJsonValue& params = QJsonValue(QJsonValue::Undefined))
    {
        const int id = d_nextId++;
        sendRaw(framed(requestMessage(id, method, params)));
        return id;
    }

    // There is nothing to wait for here. The tests rely on messages being handled in the order
    // sent: a request after a didOpen or didChange is expected to see the new text.
    void notify(const QString& method, const QJsonValue& params = QJsonValue(QJsonValue::Undefined))
    {
        sendRaw(framed(notificationMessage(method, params)));
    }

    // The next message from the server, or an empty object after the time-out.
    QJsonObject next(int timeoutMs = 20000)
    {
        // Measures the whole call, so a message that trickles in through many small reads still
        // has to be complete within timeoutMs.
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // Messages that response() put back are handed out before more output is read, which
            // keeps them in the order in which the server sent them.
            if (!d_pending.isEmpty())
                return d_pending.takeFirst();
            // The empty line that ends the header may not have arrived yet; then nothing is cut
            // from the buffer and the loop goes on to read more.
            const int headerEnd = d_buf.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                const QByteArray header = d_buf.left(headerEnd);
                const int colon = header.indexOf(':');
                // Everything after the first colon is taken as the number, so this works only
                // while the server's header is the single Content-Length line. A second header
                // field would make toInt() give 0.
                const int length = header.mid(colon + 1).trimmed().toInt();
                // The 4 is the length of the separator. For "Content-Length: 7" headerEnd is 17,
                // the body starts at byte 21, and the message is complete once the buffer holds 28
                // bytes.
                if (d_buf.size() >= headerEnd + 4 + length) {
                    const QByteArray body = d_buf.mid(headerEnd + 4, length);
                    // Only this message is removed. What follows it in the buffer may be the
                    // beginning of the next one and is needed by the next call.
                    d_buf.remove(0, headerEnd + 4 + length);
                    return QJsonDocument::fromJson(body).object();
                }
            }
            // The time left shrinks with each round, so repeated partial reads cannot stretch the
            // time-out.
            const int left = timeoutMs - int(clock.elapsed());
            // The buffer was looked at first, so complete messages already in it are still
            // delivered after the process has ended. The empty object is how callers recognise
            // that nothing more came.
            if (left <= 0 || d_proc.state() == QProcess::NotRunning)
                return QJsonObject();
            // One read may bring half a message or several. The bytes are just appended, and the
            // loop decides again whether a whole message is there.
            if (d_proc.waitForReadyRead(left))
                d_buf += d_proc.readAllStandardOutput();
        }
    }

    // The answer to request 'id'; the notifications that come first are kept.
    QJsonObject response(int id)
    {
        // Answers to other requests wait in this local list and not in d_pending: next() takes
        // from d_pending first and would hand the same message out again at once.
        QList<QJsonObject> skipped;
        QJsonObject res;
        for (;;) {
            const QJsonObject m = next();
            // A time-out or an ended server gives an empty result, in which neither "result" nor
            // "error" is found.
            if (m.isEmpty())
                break;
            // The server sends requests of its own, such as client/registerCapability, and their
            // ids may equal one of ours; the method tells them apart. The ids are compared as JSON
            // values, so the string "5" does not match the number 5.
            if (m.contains("id") && !m.contains("method") && m.value("id") == QJsonValue(id)) {
                res = m;
                break;
            }
            // Requests from the server carry a method too and land here with the notifications.
            // That is how watcherRegistration() can fetch one by its method name.
            if (m.contains("method"))
                d_notifications.append(m);
            else
                skipped.append(m);
        }
        // The skipped messages came before whatever is still queued, so they go in front, and a
        // later response() finds them in order of arrival.
        d_pending = skipped + d_pending;
        return res;
    }

    // Sends and waits in one step. An error answer or a time-out gives an Undefined value, for
    // which isNull() and isArray() are both false, so a check for null does not pass by accident.
    QJsonValue result(const QString& method, const QJsonValue& params)
    {
        const QJsonObject r = response(request(method, params));
        return r.value("result");
    }

    // The next notification with this method (kept ones first).
    QJsonObject notification(const QString& method)
    {
        // Searched from the oldest on, so repeated calls with the same method return the messages
        // in the order they came. The others stay where they are.
        for (int i = 0; i < d_notifications.size(); i++)
            if (d_notifications.at(i).value("method") == method)
                return d_notifications.takeAt(i);
        for (;;) {
            const QJsonObject m = next();
            if (m.isEmpty())
                return m;
            if (m.value("method") == method)
                return m;
            if (m.contains("method"))
                d_notifications.append(m);
            else
                d_pending.append(m);
        }
    }

    // The next diagnostics published for the document (the others kept).
    QJsonArray diagnosticsOf(const QString& uri)
    {
        // Publications for other documents are held here until the search is over. Put back at
        // once, they would be the first that notification() finds on the next round.
        QList<QJsonObject> others;
        QJsonArray res;
        for (;;) {
            const QJsonObject m = notification("textDocument/publishDiagnostics");
            if (m.isEmpty())
                break;
            const QJsonObject params = m.value("params").toObject();
            // Compared as text, so the caller's URI should come from uriOf().
            if (params.value("uri").toString() == uri) {
                // The result holds the list of one publication. An empty array comes back for an
                // empty list as well as after the time-out.
                res = params.value("diagnostics").toArray();
                break;
            }
            others.append(m);
        }
        // Put back in front, so that a later call for another document still gets its oldest
        // publication first. checkDiagnostics() depends on this when it asks for a second file.
        d_notifications = others + d_notifications;
        return res;
    }

    // Does the whole opening exchange and returns the full answer to initialize, in which tests
    // look up capabilities. With the default empty capabilities the server is left to its
    // defaults, among them positions in UTF-16 units.
    QJsonObject initialize(const QString& root, const QJsonObject& caps = QJsonObject(),
                           const QJsonObject& options = QJsonObject())
    {
        // A null processId tells the server that there is no parent process to watch, so its end
        // is decided by the messages and the pipe alone.
        QJsonObject params { { "processId", QJsonValue(QJsonValue::Null) },
                             { "rootUri", uriOf(root) },
                             { "capabilities", caps } };
        // Left out when empty, so most tests also cover a client that sends no options.
        if (!options.isEmpty())
            params.insert("initializationOptions", options);
        const QJsonObject r = response(request("initialize", params));
        // Sent only after the answer has come, the order the protocol asks for.
        notify("initialized", QJsonObject());
        return r;
    }

    // Waits for a server that has been told to end or has lost its input; it does not stop the
    // process itself. After a time-out *code is left untouched, so callers set it to -1 first. A
    // crash gives false even though a code was stored.
    bool finish(int* code)
    {
        if (!d_proc.waitForFinished(20000))
            return false;
        *code = d_proc.exitCode();
        return d_proc.exitStatus() == QProcess::NormalExit;
    }

    // For tests that need the process itself, to close its input or to see that it still runs
    // after bad data.
    QProcess& process() { return d_proc; }

private:
    // Belongs to this object alone; the destructor ends it if a test has not done so.
    QProcess d_proc;
    // Output not yet cut into messages. It may hold a part of one message or several whole ones,
    // and begins at a header.
    QByteArray d_buf;
    // Whole messages that next() hands out, oldest first, before it looks at d_buf.
    QList<QJsonObject> d_pending;
    // Messages with a method, the server's own requests included, that came while something else
    // was awaited. Only notification() takes from this list.
    QList<QJsonObject> d_notifications;
    // The first request of a Client gets 1. Tests that write ids by hand use numbers well above
    // the few requests made before them.
    int d_nextId = 1;
};

} // namespace

// Qt Test runs the private slots as tests and pairs a slot whose name ends in _data with the one
// it is named after, once for each of its rows. Any other private slot added here would be run as
// a test as well; helpers belong in the plain private part.
class tst_Lsp : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void lifeCycle();
    void watcherRegistration();
    void exitWithoutShutdown();
    void endOfInput();
    void badInput_data();
    void badInput();
    void headerlessBody_data();
    void headerlessBody();
    void hugePositions_data();
    void hugePositions();
    void unknownNamesNotInterned_data();
    void unknownNamesNotInterned();
    void repeatedKeys_data();
    void repeatedKeys();
    void cancel();
    void positionsUtf16();
    void positionsUtf8();
    void positionsOfTheTextRead();
    void definition_data();
    void definition();
    void commonLispNames_data();
    void commonLispNames();
    void references();
    void documentHighlight();
    void documentSymbol();
    void workspaceSymbol_data();
    void workspaceSymbol();
    void hover();
    void hoverNamesWhere();
    void signatureHelp_data();
    void signatureHelp();
    void callHierarchy();
    void relations();
    void openChangeClose();
    void incrementalChange();
    void hostileDocument_data();
    void hostileDocument();
    void diagnostics();
    void diagnosticLikelyPlace_data();
    void diagnosticLikelyPlace();
    void checkDiagnostics_data();
    void checkDiagnostics();
    void saveAndWatchedFiles();
    void corpus();

private:
    // An ordinary member with an unusual name: the program's entry point comes from
    // QTEST_GUILESS_MAIN at the end.
    QString main() const { return fixtureDir() + "/MAIN"; }
    // Lies in a subdirectory, so finding it also shows that the server looks below the project's
    // root. In location texts it appears as plain "USES".
    QString uses() const { return fixtureDir() + "/sub/USES"; }
    QString encoded() const { return fixtureDir() + "/ENCODED"; }
};

// With these arguments the program is expected to end by itself, without being sent a message.
void tst_Lsp::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // in standard output, or standard error for errors
    QTest::newRow("help") << QStringList { "--help" } << 0 << "usage: parenscope-lsp";
    QTest::newRow("unknown argument") << QStringList { "--port=9" } << 2 << "unknown argument: --port=9";
}

// The expected code also picks the stream to look in: 0 reads standard output, anything else
// standard error. Only a part of the text is compared, so the wording around it can change.
void tst_Lsp::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, text);
    QProcess p;
    p.start(QStringLiteral(PARENSCOPE_LSP), args);
    // Also false when the program could not be started, so no separate wait for the start is
    // needed.
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), code);
    const QByteArray out = code == 0 ? p.readAllStandardOutput() : p.readAllStandardError();
    QVERIFY2(out.contains(text.toUtf8()), out.constData());
}

// Takes one process through its states in order: not initialized, serving, shut down, ended. The
// steps cannot be rearranged, since the expected answer to the same hover request depends on the
// state reached before it.
void tst_Lsp::lifeCycle()
{
    Client c;
    QVERIFY(c.start());
    // before initialize: -32002
    QJsonObject r = c.response(c.request("textDocument/hover", at(main(), 3, 1)));
    QCOMPARE(r.value("error").toObject().value("code").toInt(), -32002);

    r = c.initialize(fixtureDir());
    const QJsonObject caps = r.value("result").toObject().value("capabilities").toObject();
    // The client offered no encodings, so the server has to fall back to UTF-16, the protocol's
    // default.
    QCOMPARE(caps.value("positionEncoding").toString(), QStringLiteral("utf-16"));
    // toBool() is false for an object, so each of these has to be a plain true. The signature help
    // provider is an object and is checked in signatureHelp().
    for (const char* p : { "definitionProvider", "referencesProvider", "documentHighlightProvider",
                           "documentSymbolProvider", "workspaceSymbolProvider", "hoverProvider",
                           "callHierarchyProvider" })
        QVERIFY2(caps.value(p).toBool(), p);
    // The value 1 asks the editor to send the whole text with each change. Changes given by range
    // are accepted as well, which incrementalChange() tests.
    QCOMPARE(caps.value("textDocumentSync").toObject().value("change").toInt(), 1);
    QCOMPARE(r.value("result").toObject().value("serverInfo").toObject().value("name").toString(),
             QStringLiteral("parenscope-lsp"));

    // a second initialize is refused, the server goes on
    r = c.response(c.request("initialize", QJsonObject { { "capabilities", QJsonObject() } }));
    // -32600 is an invalid request. The definition request that follows shows that the refusal did
    // not end the session.
    QCOMPARE(r.value("error").toObject().value("code").toInt(), -32600);
    QVERIFY(c.result("textDocument/definition", at(uses(), 5, 5)).isArray());

    r = c.response(c.request("shutdown"));
    // The key has to be present with the value null. An error answer would have no "result" at
    // all.
    QVERIFY(r.contains("result"));
    QVERIFY(r.value("result").isNull());
    r = c.response(c.request("textDocument/hover", at(main(), 3, 1)));
    // The same request gave -32002 before initialize; after shutdown it is refused as invalid.
    QCOMPARE(r.value("error").toObject().value("code").toInt(), -32600);
    c.notify("exit");
    int code = -1;
    QVERIFY(c.finish(&code));
    // The code is 0 because shutdown came before exit. Without it the code is 1, as
    // exitWithoutShutdown() expects.
    QCOMPARE(code, 0);
}

// Declares that file watching can be registered dynamically and expects the server to make use of
// it. The definition request at the end shows that the server took the client's answer and went on
// serving.
void tst_Lsp::watcherRegistration()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir(), QJsonObject { { "workspace", QJsonObject { { "didChangeWatchedFiles",
        QJsonObject { { "dynamicRegistration", true } } } } } });
    // the server asks the editor to watch the files; the editor's answer is taken in silence
    const QJsonObject req = c.notification("client/registerCapability");
    // An id makes it a request, to which the client owes an answer.
    QVERIFY(req.contains("id"));
    const QJsonObject reg = req.value("params").toObject().value("registrations").toArray().at(0).toObject();
    QCOMPARE(reg.value("method").toString(), QStringLiteral("workspace/didChangeWatchedFiles"));
    // The server's id is sent back unchanged, whatever its type, and the message has no method,
    // since it is an answer.
    c.sendRaw(Client::framed(QJsonObject { { "jsonrpc", "2.0" }, { "id", req.value("id") },
                                           { "result", QJsonValue(QJsonValue::Null) } }));
    QCOMPARE(locationTexts(c.result("textDocument/definition", at(uses(), 5, 5))), QStringList { "MAIN 3:1-3:6" });
}

// The protocol wants a different exit code when exit comes without a shutdown before it, so an
// editor can tell an orderly end from a cut one.
void tst_Lsp::exitWithoutShutdown()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    c.notify("exit");
    int code = -1;
    QVERIFY(c.finish(&code));
    QCOMPARE(code, 1);
}

// The input is closed right after a request, with no exit message. The request must not be lost,
// and the end of the input must end the server.
void tst_Lsp::endOfInput()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    const int id = c.request("shutdown");
    // sendRaw() has already waited for the bytes to be written, so closing the pipe does not cut
    // the request off.
    c.process().closeWriteChannel();
    // what was sent is still answered, then the server ends
    QVERIFY(c.response(id).contains("result"));
    int code = -1;
    QVERIFY(c.finish(&code));
    // The code is 0 because shutdown had been asked for, although exit was not sent.
    QCOMPARE(code, 0);
}

// Codes used: -32700 for text that cannot be read as a message, -32600 for JSON that is no valid
// request, -32601 for an unknown method and -32602 for wrong parameters. The id is expected back
// wherever a usable one could be read, otherwise null.
void tst_Lsp::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");      // the error's code, or 0 for a log message
    QTest::addColumn<QJsonValue>("id"); // the id the error answers

    // Frames raw bytes with a correct length. Client::framed() takes a JSON object and could not
    // produce the broken bodies needed here.
    auto frame = [](const QByteArray& body) {
        return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    const QJsonValue null(QJsonValue::Null);
    // Without a usable length the server cannot know where the body ends, so the {} behind the
    // header is stray data it has to get past.
    QTest::newRow("header without length") << QByteArray("Content-Type: x\r\n\r\n{}") << -32700 << null;
    QTest::newRow("length not a number") << QByteArray("Content-Length: abc\r\n\r\n{}") << -32700 << null;
    // The text shows an id of 3, but since the body as a whole does not parse, the answer has to
    // carry null.
    QTest::newRow("body not json") << frame("{\"jsonrpc\":\"2.0\",\"id\":3,") << -32700 << null;
    QTest::newRow("body an array") << frame("[1,2]") << -32600 << null;
    // The body is a readable object with a valid id, so the error has to repeat that id for the
    // client to match it to its request.
    QTest::newRow("request without method") << frame("{\"jsonrpc\":\"2.0\",\"id\":7}") << -32600 << QJsonValue(7);
    QTest::newRow("method not a string") << frame("{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":5}") << -32600 << QJsonValue(8);
    // An object is no legal id. It cannot be repeated in the answer, so null is expected there.
    QTest::newRow("id an object") << frame("{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"shutdown\"}") << -32600 << null;
    QTest::newRow("no jsonrpc") << frame("{\"id\":9,\"method\":\"shutdown\"}") << -32600 << QJsonValue(9);
    // The id is a string and has to come back as one; the comparison in badInput() covers the type
    // too.
    QTest::newRow("unknown method") << frame("{\"jsonrpc\":\"2.0\",\"id\":\"x1\",\"method\":\"no/such\"}") << -32601
                                    << QJsonValue("x1");
    QTest::newRow("position of wrong type")
        << frame("{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"textDocument/definition\",\"params\":"
                 "{\"textDocument\":{\"uri\":\"file:///x\"},\"position\":{\"line\":\"one\",\"character\":0}}}")
        << -32602 << QJsonValue(10);
    // The number is a valid integer but below the allowed range, which has to be refused like a
    // wrong type.
    QTest::newRow("negative character")
        << frame("{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"textDocument/hover\",\"params\":"
                 "{\"textDocument\":{\"uri\":\"file:///x\"},\"position\":{\"line\":0,\"character\":-1}}}")
        << -32602 << QJsonValue(11);
    QTest::newRow("params not an object")
        << frame("{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"textDocument/references\",\"params\":[1]}") << -32602
        << QJsonValue(12);
    QTest::newRow("uri not a string")
        << frame("{\"jsonrpc\":\"2.0\",\"id\":13,\"method\":\"textDocument/documentSymbol\",\"params\":"
                 "{\"textDocument\":{\"uri\":5}}}")
        << -32602 << QJsonValue(13);
    QTest::newRow("query not a string")
        << frame("{\"jsonrpc\":\"2.0\",\"id\":14,\"method\":\"workspace/symbol\",\"params\":{\"query\":[]}}")
        << -32602 << QJsonValue(14);
    QTest::newRow("body a number") << frame("42") << -32600 << null;
    QTest::newRow("body a string") << frame("\"shutdown\"") << -32600 << null;
    QTest::newRow("raw nul in a string")
        << frame(QByteArray("{\"jsonrpc\":\"2.0\",\"id\":15,\"method\":\"shut\0down\"}", 44)) << -32700 << null;
    // The byte \x01 stands raw in the string. JSON allows control characters in strings only in
    // escaped form, so the whole body counts as unreadable and the id 16 is not used.
    QTest::newRow("raw control in a string")
        << frame("{\"jsonrpc\":\"2.0\",\"id\":16,\"method\":\"workspace/symbol\",\"params\":{\"query\":\"a\x01\"}}")
        << -32700 << null;
    QTest::newRow("body without header") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":17,\"method\":\"shutdown\"}\r\n")
                                         << -32700 << null;
    // A notification gets no answer even when it is wrong, so the complaint is expected as a log
    // message instead.
    QTest::newRow("notification with bad params")
        << frame("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":5}}") << 0 << null;
    QTest::newRow("unknown notification")
        << frame("{\"jsonrpc\":\"2.0\",\"method\":\"no/such\",\"params\":{}}") << 0 << null;
}

// Sends one bad message to an initialized server, checks how it is reported, and then asks an
// ordinary question to see that the server has found the start of the next message.
void tst_Lsp::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(QJsonValue, id);
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    c.sendRaw(bytes);
    if (code != 0) {
        QJsonObject m;
        // Notifications may come before the answer and are passed over. A time-out gives an empty
        // object, which has no method and so ends the loop too.
        do
            m = c.next();
        while (m.contains("method"));
        QVERIFY2(!m.isEmpty(), "no answer");
        QCOMPARE(m.value("error").toObject().value("code").toInt(), code);
        QVERIFY(!m.value("error").toObject().value("message").toString().isEmpty());
        // Compares value and type, so the number 7 answered as the string "7" would fail.
        QCOMPARE(m.value("id"), id);
    } else {
        // wait for a log message that names the method
        QJsonObject m;
        // Log messages that begin with the program's name are passed over until another one comes.
        // The empty object of a time-out ends the loop as well and fails the next check.
        do
            m = c.notification("window/logMessage");
        while (!m.isEmpty() && m.value("params").toObject().value("message").toString().startsWith("parenscope-lsp:"));
        QVERIFY2(!m.isEmpty(), "no log message");
        // The rows have no column for the method's name, so the bytes that were sent decide which
        // of the two is expected.
        QVERIFY(m.value("params").toObject().value("message").toString().contains(
            bytes.contains("didOpen") ? "didOpen" : "no/such"));
    }
    // still serving
    const QJsonValue defs = c.result("textDocument/definition", at(uses(), 5, 5));
    QCOMPARE(locationTexts(defs), QStringList { "MAIN 3:1-3:6" });
    QCOMPARE(c.process().state(), QProcess::Running);
}

// The bodies are shutdown requests on purpose: if one were carried out, the requests after it
// would be refused with -32600, and the test would notice.
void tst_Lsp::headerlessBody_data()
{
    QTest::addColumn<QByteArray>("bytes"); // sent before a framed request

    QTest::newRow("object on its own line") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":40,\"method\":\"shutdown\"}\r\n");
    // With no line end, the next message's Content-Length stands on the same line as this body, so
    // skipping to the end of the line would lose that header.
    QTest::newRow("object right before the header") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":40,\"method\":\"shutdown\"}");
    QTest::newRow("array") << QByteArray("[{\"jsonrpc\":\"2.0\",\"id\":40,\"method\":\"shutdown\"}]\n");
}

void tst_Lsp::headerlessBody()
{
    // Answered with a parse error and passed over: the framed request after it is served,
    // and the body (a shutdown) is not.
    QFETCH(QByteArray, bytes);
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    c.sendRaw(bytes);
    // Sent before any answer is read, so its header follows the stray body in the stream.
    const int id = c.request("textDocument/definition", at(uses(), 5, 5));
    QJsonObject m;
    // Takes the first message that is not a notification, which also fixes the order: the parse
    // error has to come before the answer to the definition request.
    do
        m = c.next();
    while (m.contains("method"));
    QCOMPARE(m.value("error").toObject().value("code").toInt(), -32700);
    // The id 40 in the stray body must not be used; nothing may look as if that request had been
    // accepted.
    QCOMPARE(m.value("id"), QJsonValue(QJsonValue::Null));
    QCOMPARE(locationTexts(c.response(id).value("result")), QStringList { "MAIN 3:1-3:6" });
    // One more request, since a shutdown carried out late would show only here, as an error.
    const QJsonObject r = c.response(c.request("workspace/symbol", QJsonObject { { "query", "GREET" } }));
    QVERIFY(r.value("error").isUndefined());
    QCOMPARE(c.process().state(), QProcess::Running);
}

// Each method gets two rows: a line that exists with a character far past its end, and a line far
// past the end of the file.
void tst_Lsp::hugePositions_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("character");

    // The largest signed 32-bit number. Adding 1 to it in an int overflows, so code that turns a
    // position into an offset or an end has to limit it first.
    const int most = 2147483647;
    for (const char* m : { "textDocument/definition", "textDocument/hover", "textDocument/references",
                           "textDocument/documentHighlight", "textDocument/prepareCallHierarchy" }) {
        QTest::newRow(qPrintable(QStringLiteral("%1 character").arg(m))) << QString(m) << 4 << most;
        QTest::newRow(qPrintable(QStringLiteral("%1 line").arg(m))) << QString(m) << most << most;
    }
}

void tst_Lsp::hugePositions()
{
    // The largest numbers the protocol allows: an answer (of nothing, or at a line's end),
    // never an error or a crash.
    QFETCH(QString, method);
    QFETCH(int, line);
    QFETCH(int, character);
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    // Built at 0:0 for the sake of the document's URI; the position is replaced in the next step.
    QJsonObject params = at(uses(), 0, 0);
    params.insert("position", QJsonObject { { "line", line }, { "character", character } });
    // Needed by the references request; the other methods get it as an additional member.
    params.insert("context", QJsonObject { { "includeDeclaration", true } });
    // Null counts as an answer here: only the presence of "result" is checked, because what lies
    // at such a place differs from method to method.
    const QJsonObject r = c.response(c.request(method, params));
    QVERIFY2(r.contains("result"), qPrintable(QJsonDocument(r).toJson(QJsonDocument::Compact)));
    // an edit at the largest range of an open document
    const QString uri = uriOf(uses());
    c.notify("textDocument/didOpen", QJsonObject { { "textDocument", QJsonObject {
        { "uri", uri }, { "languageId", "interlisp" }, { "version", 1 }, { "text", "(A B)\n" } } } });
    // Start and end are the same point, far behind the one short line of the buffer, so the change
    // is an insertion outside the text.
    const QJsonObject far { { "line", line }, { "character", character } };
    c.notify("textDocument/didChange", QJsonObject {
        { "textDocument", QJsonObject { { "uri", uri }, { "version", 2 } } },
        { "contentChanges", QJsonArray { QJsonObject { { "range", QJsonObject { { "start", far }, { "end", far } } },
                                                      { "text", "(C)" } } } } });
    // The change is a notification and gets no answer. This request after it shows that the server
    // has handled it and is still alive.
    const QJsonObject h = c.response(c.request("textDocument/hover", params));
    QVERIFY(h.contains("result"));
    QCOMPARE(c.process().state(), QProcess::Running);
}

// In the bodies %1 is a running number that makes the names new in each round, and %2 is the
// request's id. Both are filled in by unknownNamesNotInterned().
void tst_Lsp::unknownNamesNotInterned_data()
{
    QTest::addColumn<QByteArray>("body");

    // The object's last brace is left out, so that a row can either close it or add a "data"
    // member first.
    const QByteArray item = "{\"name\":\"NEVERSEEN%1\",\"kind\":12,\"uri\":\"file:///none/MAIN\","
                            "\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":0,\"character\":1}},"
                            "\"selectionRange\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":0,\"character\":1}}";
    QTest::newRow("incoming calls by name")
        << "{\"jsonrpc\":\"2.0\",\"id\":%2,\"method\":\"callHierarchy/incomingCalls\",\"params\":{\"item\":" + item + "}}}";
    // Two unknown names at once, the item's name and the atom in its data. Neither may get into
    // the symbol table, whichever of them the server looks up.
    QTest::newRow("outgoing calls by the atom of the data")
        << "{\"jsonrpc\":\"2.0\",\"id\":%2,\"method\":\"callHierarchy/outgoingCalls\",\"params\":{\"item\":" + item
               + ",\"data\":{\"atom\":\"NEVERSEENDATA%1\"}}}}";
    // The query is free text from the client, which may be looked for but must not become a symbol
    // by that.
    QTest::newRow("workspace symbols")
        << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":%2,\"method\":\"workspace/symbol\",\"params\":{\"query\":\"NEVERSEEN%1\"}}");
}

void tst_Lsp::unknownNamesNotInterned()
{
    // In this process, so that its symbol table can be looked at: names a client makes up
    // find nothing and are not added to it.
    QFETCH(QByteArray, body);
    QList<QJsonObject> answers;
    Lsp::Server::Options options;
    // No project is read from disk, so the symbol count is not disturbed by files and the made-up
    // names have nothing to match.
    options.useFileSystem = false;
    // Stands in for the pipe. The server passes framed bytes; the 4 skips the empty line after the
    // header, and one whole message is expected in each call.
    Lsp::Server server([&answers](const QByteArray& bytes) {
        answers.append(QJsonDocument::fromJson(bytes.mid(bytes.indexOf("\r\n\r\n") + 4)).object());
    }, options);
    // Feeds one message and then runs the server until it has neither work nor a wish for idle
    // time. After it returns, whatever the message caused, its answer included, is in answers.
    const auto send = [&server](const QByteArray& b) {
        const QByteArray framed = Client::framed(QJsonDocument::fromJson(b).object());
        server.receive(framed.constData(), framed.size());
        // Waiting work goes first and idle() is called only when there is none. Stopping before
        // both are false could leave an answer or later symbols behind.
        while (server.hasWork() || server.wantsIdle()) {
            if (server.hasWork())
                server.processNext();
            else
                server.idle();
        }
    };
    send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"capabilities\":{}}}");
    send("{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}");
    // Counted after the opening messages, so that symbols added by the start itself do not matter.
    const int before = Lisp::Lexer::getAllSymbols().size();
    for (int i = 0; i < 20; i++) {
        // arg() fills the lowest-numbered placeholder first, in all its places: for i = 3 the name
        // becomes NEVERSEEN3 and the id 13. The 10 keeps the ids apart from the 1 of initialize.
        const QByteArray b = QString::fromUtf8(body).arg(i).arg(i + 10).toUtf8();
        // Guards the test itself: a body with unbalanced braces would be sent as an empty object
        // and prove nothing.
        QVERIFY2(!QJsonDocument::fromJson(b).isNull(), b.constData());
        send(b);
        QVERIFY(!answers.isEmpty());
        // The answer is the last message the server wrote in this round.
        const QJsonObject a = answers.takeLast();
        QCOMPARE(a.value("id").toInt(), i + 10);
        QVERIFY2(a.value("result").isArray(), qPrintable(QJsonDocument(a).toJson(QJsonDocument::Compact)));
        // The empty array shows that the name was really looked up and not refused as an error.
        QCOMPARE(a.value("result").toArray().size(), 0);
    }
    // Twenty new names went through, so a single symbol more would mean that client text had been
    // interned.
    QCOMPARE(Lisp::Lexer::getAllSymbols().size(), before);
}

// Written as raw text because a QJsonObject holds a key only once and would drop the repetition
// before it is sent.
void tst_Lsp::repeatedKeys_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("query"); // the query the answer is for: the last one given

    QTest::newRow("object given twice")
        << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":50,\"method\":\"workspace/symbol\",\"params\":{\"query\":\"SHOUT\"},"
                      "\"params\":{\"query\":\"GREET\"}}")
        << "GREET";
    // The value to be given up is a nested one here, an array with an object and another array in
    // it, so all its parts have to be let go.
    QTest::newRow("array, then an object")
        << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":50,\"method\":\"workspace/symbol\",\"params\":[1,{\"a\":[2]}],"
                      "\"params\":{\"query\":\"GREET\"}}")
        << "GREET";
}

void tst_Lsp::repeatedKeys()
{
    // A key given twice counts with its last value; the server then ends cleanly, which a
    // sanitizer build checks for leaks.
    QFETCH(QByteArray, body);
    QFETCH(QString, query);
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    // The header is made by hand so that the body goes out byte for byte. The id 50 awaited below
    // stands in that body.
    c.sendRaw("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const QJsonObject r = c.response(50);
    QStringList names;
    for (const QJsonValue& v : r.value("result").toArray())
        names << v.toObject().value("name").toString();
    // The query GREET has to find GREET. Had the first value counted, the search would have been
    // for SHOUT or would have failed.
    QVERIFY2(names.contains(query), qPrintable(names.join(", ")));
    // An orderly end instead of the destructor's kill, since the checks a sanitizer makes at exit
    // need the process to finish by itself.
    QVERIFY(c.response(c.request("shutdown")).contains("result"));
    c.notify("exit");
    int code = -1;
    QVERIFY(c.finish(&code));
    QCOMPARE(code, 0);
}

// Covers both sides: a cancellation that comes in time and one that comes too late.
void tst_Lsp::cancel()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    // one write: the request and its cancellation arrive together, before it is handled
    const QByteArray both = Client::framed(Client::requestMessage(50, "textDocument/references", at(main(), 3, 1)))
        + Client::framed(Client::notificationMessage("$/cancelRequest", QJsonObject { { "id", 50 } }));
    c.sendRaw(both);
    QJsonObject r = c.response(50);
    // -32800 is the protocol's code for a cancelled request. A cancelled request still has to be
    // answered, otherwise the client would wait for it.
    QCOMPARE(r.value("error").toObject().value("code").toInt(), -32800);
    // a cancellation of a request already answered changes nothing
    const int id = c.request("textDocument/definition", at(uses(), 5, 5));
    QCOMPARE(locationTexts(c.response(id).value("result")), QStringList { "MAIN 3:1-3:6" });
    c.notify("$/cancelRequest", QJsonObject { { "id", id } });
    QVERIFY(c.result("workspace/symbol", QJsonObject { { "query", "GREET" } }).isArray());
}

// The fixture ENCODED ends its lines in CR LF, has a control
// byte before GREET on its sixth line and an e-acute in UTF-8 before SHOUT on its seventh.
void tst_Lsp::positionsUtf16()
{
    // The capabilities are left empty, so positions count UTF-16 units.
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    // GREET after the dropped byte: the editor counts the byte as a character
    QCOMPARE(locationTexts(c.result("textDocument/definition", at(encoded(), 5, 6))), QStringList { "MAIN 3:1-3:6" });
    // Character 11 is the place right behind GREET, which covers 6 to 10. A cursor at the end of a
    // name still counts as on it.
    QCOMPARE(locationTexts(c.result("textDocument/definition", at(encoded(), 5, 11))), QStringList { "MAIN 3:1-3:6" });
    QStringList refs = locationTexts(c.result("textDocument/references", at(main(), 3, 2)));
    QVERIFY2(refs.contains("ENCODED 5:6-5:11"), qPrintable(refs.join(", ")));
    // SHOUT after the e-acute: one UTF-16 unit for two bytes
    refs = locationTexts(c.result("textDocument/references", at(encoded(), 6, 12)));
    // CAF with its accent takes units 5 to 8, the space is unit 9 and SHOUT starts at 10. In bytes
    // it starts at 11, as positionsUtf8() expects.
    QVERIFY2(refs.contains("ENCODED 6:10-6:15"), qPrintable(refs.join(", ")));
    QVERIFY2(refs.contains("MAIN 6:5-6:10"), qPrintable(refs.join(", ")));
    // the e-acute belongs to the word CAF as the reader reads it
    const QJsonValue hl = c.result("textDocument/documentHighlight", at(encoded(), 6, 6));
    QCOMPARE(hl.toArray().size(), 1);
    // Four characters, four units: 5 to 9 with the end not included. If the accented letter were
    // left out of the word, the range would end at 8.
    QCOMPARE(rangeText(hl.toArray().at(0).toObject().value("range")), QStringLiteral("6:5-6:9"));
    // the function's range ends on the sixth row pair
    const QJsonArray syms = c.result("textDocument/documentSymbol",
                                     QJsonObject { { "textDocument", QJsonObject { { "uri", uriOf(encoded()) } } } }).toArray();
    QCOMPARE(syms.size(), 1);
    QCOMPARE(syms.at(0).toObject().value("name").toString(), QStringLiteral("WIDE"));
    // The selection covers the name alone, while the full range checked next begins one character
    // earlier, at the opening parenthesis.
    QCOMPARE(rangeText(syms.at(0).toObject().value("selectionRange")), QStringLiteral("3:1-3:5"));
    QCOMPARE(rangeText(syms.at(0).toObject().value("range")), QStringLiteral("3:0-6:20"));
}

void tst_Lsp::positionsUtf8()
{
    Client c;
    QVERIFY(c.start());
    // The client offers both encodings with UTF-8 first, and the server has to say in its answer
    // which one it took.
    const QJsonObject r = c.initialize(fixtureDir(), QJsonObject {
        { "general", QJsonObject { { "positionEncodings", QJsonArray { "utf-8", "utf-16" } } } } });
    QCOMPARE(r.value("result").toObject().value("capabilities").toObject().value("positionEncoding").toString(),
             QStringLiteral("utf-8"));
    // two bytes for the e-acute
    QStringList refs = locationTexts(c.result("textDocument/references", at(encoded(), 6, 11)));
    // The accented letter fills bytes 8 and 9, the space is byte 10 and SHOUT covers 11 to 16, one
    // more than in UTF-16 units.
    QVERIFY2(refs.contains("ENCODED 6:11-6:16"), qPrintable(refs.join(", ")));
    // inside the e-acute's bytes: the next character the reader sees, the space after CAF
    QCOMPARE(locationTexts(c.result("textDocument/definition", at(encoded(), 5, 6))), QStringList { "MAIN 3:1-3:6" });
}

void tst_Lsp::positionsOfTheTextRead()
{
    // The positions are those of the bytes the index was read from: a file changed on disk
    // without a notice keeps its lines as they were read, wide characters and all.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Works on copies, since one of the files is rewritten below and the fixture has to stay as it
    // is.
    for (const QString& name : { QStringLiteral("MAIN"), QStringLiteral("ENCODED") })
        QVERIFY(QFile::copy(fixtureDir() + "/" + name, tmp.path() + "/" + name));
    Client c;
    QVERIFY(c.start());
    c.initialize(tmp.path());
    const QString encodedCopy = tmp.path() + "/ENCODED";
    // Asked before the file changes, to fix the place that must stay the same afterwards.
    QStringList refs = locationTexts(c.result("textDocument/references", at(encodedCopy, 6, 12)));
    QVERIFY2(refs.contains("ENCODED 6:10-6:15"), qPrintable(refs.join(", ")));
    QFile f(encodedCopy);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    // three more e-acutes before SHOUT on its line, and the first line made longer
    bytes.replace("CAF\xc3\xa9", "CAF\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
    // Four bytes more on the first line move the byte offsets of everything behind it, while lines
    // and columns there stay. Stored offsets applied to the new bytes would give wrong places.
    bytes.replace("(FILECREATED", "\xc3\xa9\xc3\xa9(FILECREATED");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // The server was not told of the change, so it must still answer 6:10. Measured in the new
    // text, SHOUT would start at 6:13, behind three more letters.
    refs = locationTexts(c.result("textDocument/references", at(tmp.path() + "/MAIN", 6, 6)));
    QVERIFY2(refs.contains("ENCODED 6:10-6:15"), qPrintable(refs.join(", ")));
    QVERIFY2(refs.contains("MAIN 6:5-6:10"), qPrintable(refs.join(", ")));
}

// Places count from 0, and an empty expected list stands for a null result.
void tst_Lsp::definition_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("character");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("call in another file") << "sub/USES" << 5 << 5 << QStringList { "MAIN 3:1-3:6" };
    // The name covers characters 5 to 9 on that line, so 10 is the place just behind it, where an
    // editor's cursor stands after typing.
    QTest::newRow("end of the name") << "sub/USES" << 6 << 10 << QStringList { "MAIN 3:1-3:6" };
    QTest::newRow("the definition itself") << "MAIN" << 8 << 3 << QStringList { "MAIN 8:1-8:6" };
    // a variable's use goes to its definition
    QTest::newRow("variable") << "sub/USES" << 6 << 12 << QStringList { "MAIN 12:7-12:14" };
    // a call goes to the function only; the name in PUTPROPS to every definition of it
    QTest::newRow("property name") << "MAIN" << 13 << 11 << QStringList { "MAIN 3:1-3:6", "MAIN 13:10-13:15" };
    QTest::newRow("between atoms") << "MAIN" << 2 << 0 << QStringList();
    // The place is on a name, but one without a definition in the project, unlike the row before,
    // where there is no name at all.
    QTest::newRow("no definition") << "MAIN" << 10 << 6 << QStringList();
    QTest::newRow("unknown file") << "NONE" << 1 << 1 << QStringList();
}

void tst_Lsp::definition()
{
    QFETCH(QString, file);
    QFETCH(int, line);
    QFETCH(int, character);
    QFETCH(QStringList, expected);
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    const QJsonValue res = c.result("textDocument/definition", at(fixtureDir() + "/" + file, line, character));
    // locationTexts() gives an empty list for null as well as for an empty array, so null is
    // checked here separately.
    if (expected.isEmpty())
        QVERIFY(res.isNull());
    QCOMPARE(locationTexts(res), expected);
}

// In a Common Lisp file written in lower case, a place on a name as written finds the
// name in capitals, and its occurrences where the text has it in lower case.
void tst_Lsp::commonLispNames_data()
{
    // Both rows expect the same list: the answer depends on the name, not on which of its
    // occurrences or letters the cursor stands on.
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("character");
    QTest::addColumn<QStringList>("expected");
    // lines 21 to 24 (from 1) are "           (plotprop plot 'no...)"
    const QStringList plotprop { "PLOTBOXPATCH-CUT 20:12-20:20", "PLOTBOXPATCH-CUT 21:12-21:20",
                                 "PLOTBOXPATCH-CUT 22:12-22:20", "PLOTBOXPATCH-CUT 23:12-23:20" };
    QTest::newRow("start of the name") << 20 << 12 << plotprop;
    QTest::newRow("inside the name on another line") << 23 << 17 << plotprop;
}

void tst_Lsp::commonLispNames()
{
    QFETCH(int, line);
    QFETCH(int, character);
    QFETCH(QStringList, expected);
    // A project of its own, with real sources, in place of the small fixture the other tests
    // share.
    const QString dir = QStringLiteral(PARENSCOPE_TEST_DATA "/xref/medley");
    Client c;
    QVERIFY(c.start());
    c.initialize(dir);
    QJsonObject params = at(dir + "/PLOTBOXPATCH-CUT", line, character);
    params.insert("context", QJsonObject { { "includeDeclaration", true } });
    QCOMPARE(locationTexts(c.result("textDocument/references", params)), expected);
}

// Checks the complete lists and their order, with and without declarations, for a function, a
// variable and a name that occurs once.
void tst_Lsp::references()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    QJsonObject params = at(uses(), 6, 6);
    params.insert("context", QJsonObject { { "includeDeclaration", true } });
    // files in collection order: sub/USES, then ENCODED and MAIN
    const QStringList all { "USES 5:5-5:10", "USES 6:5-6:10", "ENCODED 5:6-5:11", "MAIN 3:1-3:6", "MAIN 13:10-13:15" };
    QCOMPARE(locationTexts(c.result("textDocument/references", params)), all);
    params.insert("context", QJsonObject { { "includeDeclaration", false } });
    // without the definitions: the function's and the property's
    QStringList noDecl = all;
    // GREET has two defining places in MAIN, as a function and as a property name. With
    // includeDeclaration false both have to go, and only the uses remain.
    noDecl.removeAll("MAIN 3:1-3:6");
    noDecl.removeAll("MAIN 13:10-13:15");
    QCOMPARE(locationTexts(c.result("textDocument/references", params)), noDecl);
    // a variable's definition by RPAQQ is its declaration
    params = at(main(), 12, 8);
    params.insert("context", QJsonObject { { "includeDeclaration", false } });
    // MAIN 12:7-12:14, where RPAQQ gives the variable its value, is missing from the list. The
    // place where it is set at 5:10 stays, since setting does not declare.
    QCOMPARE(locationTexts(c.result("textDocument/references", params)),
             (QStringList { "USES 6:11-6:18", "MAIN 5:10-5:17", "MAIN 5:24-5:31" }));
    // an atom nothing refers to twice
    QCOMPARE(locationTexts(c.result("textDocument/references", at(uses(), 5, 20))), QStringList { "USES 5:18-5:23" });
}

void tst_Lsp::documentHighlight()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    // Gives each highlight as its range and its kind, where 2 is a read and 3 a write. The list is
    // not sorted, so the order of the server's answer is checked too.
    const auto highlights = [&c](const QString& path, int line, int character) {
        QStringList got;
        for (const QJsonValue& h : c.result("textDocument/documentHighlight", at(path, line, character)).toArray())
            got.append(rangeText(h.toObject().value("range")) + " " + QString::number(h.toObject().value("kind").toInt()));
        return got;
    };
    // COUNTER set by SETQ (write), read in ADD1's argument, given its value by RPAQQ (write)
    QCOMPARE(highlights(main(), 5, 12), (QStringList { "5:10-5:17 3", "5:24-5:31 2", "12:7-12:14 3" }));
    // WHO bound by the lambda list, read in the call
    QCOMPARE(highlights(main(), 4, 12), (QStringList { "4:11-4:14 3", "6:11-6:14 2" }));
    QVERIFY(c.result("textDocument/documentHighlight", at(main(), 2, 0)).toArray().isEmpty());
}

void tst_Lsp::documentSymbol()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    const QJsonArray syms = c.result("textDocument/documentSymbol",
                                     QJsonObject { { "textDocument", QJsonObject { { "uri", uriOf(main()) } } } }).toArray();
    QStringList got;
    // Name and kind in one text. The kinds are the protocol's numbers: 12 function, 13 variable, 7
    // property, 23 struct and, for the children below, 8 field.
    for (const QJsonValue& s : syms)
        got.append(s.toObject().value("name").toString() + " " + QString::number(s.toObject().value("kind").toInt()));
    // functions, the variable, the property, the record with its fields
    QCOMPARE(got, (QStringList { "GREET 12", "SHOUT 12", "COUNTER 13", "GREET 7", "POINT 23" }));
    // Index 4 is the record POINT, the last of the five symbols just compared. Its fields are
    // nested in it and do not appear in the outer list.
    const QJsonArray fields = syms.at(4).toObject().value("children").toArray();
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(0).toObject().value("name").toString(), QStringLiteral("PX"));
    QCOMPARE(fields.at(1).toObject().value("kind").toInt(), 8);
    QCOMPARE(rangeText(fields.at(1).toObject().value("selectionRange")), QStringLiteral("14:18-14:20"));
    const QJsonObject greet = syms.at(0).toObject();
    // The selection is the name, the range the whole definition from its opening parenthesis, so
    // the first always lies within the second.
    QCOMPARE(rangeText(greet.value("selectionRange")), QStringLiteral("3:1-3:6"));
    QCOMPARE(rangeText(greet.value("range")), QStringLiteral("3:0-6:17"));
}

// The rows go from the strictest kind of match to the loosest. CLR finds CALLER because its
// letters occur there in that order, with others between them.
void tst_Lsp::workspaceSymbol_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("first");
    QTest::newRow("exact") << "SHOUT" << QStringList { "SHOUT" };
    QTest::newRow("prefix, case ignored") << "gr" << QStringList { "GREET" };
    QTest::newRow("substring") << "IDE" << QStringList { "WIDE" };
    QTest::newRow("subsequence") << "CLR" << QStringList { "CALLER" };
    QTest::newRow("nothing") << "QQQ" << QStringList();
}

void tst_Lsp::workspaceSymbol()
{
    QFETCH(QString, query);
    QFETCH(QStringList, first);
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    const QJsonArray res = c.result("workspace/symbol", QJsonObject { { "query", query } }).toArray();
    QStringList names;
    for (const QJsonValue& s : res)
        names.append(s.toObject().value("name").toString());
    // Only as many names as the row lists are compared, so weaker matches may follow the best
    // ones.
    QCOMPARE(names.mid(0, first.size()), first);
    if (!first.isEmpty()) {
        const QJsonObject s = res.at(0).toObject();
        QVERIFY(s.value("location").toObject().value("uri").toString().startsWith("file://"));
        // The best match in these rows is a function, kind 12. GREET is also a property, so this
        // fixes that the function comes first.
        QCOMPARE(s.value("kind").toInt(), 12);
    }
}

void tst_Lsp::hover()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    const QJsonObject h = c.result("textDocument/hover", at(uses(), 5, 6)).toObject();
    QCOMPARE(h.value("contents").toObject().value("kind").toString(), QStringLiteral("markdown"));
    const QString md = h.value("contents").toObject().value("value").toString();
    // the signature line, the comment, where it is defined
    QVERIFY2(md.startsWith("```lisp\n(GREET WHO)\n```\n\nSays hello to WHO, and counts.\n\n"
                           "function in `MAIN` line 4 · LAMBDA\n"), qPrintable(md));
    // The three calls are those that relations() lists for GREET: SETQ, ADD1 and SHOUT.
    QVERIFY2(md.contains("calls 3"), qPrintable(md));
    QVERIFY2(md.contains("DOC"), qPrintable(md));
    QVERIFY2(md.contains("says hello"), qPrintable(md));
    // The range is that of the name under the cursor in USES, not that of its definition in MAIN.
    QCOMPARE(rangeText(h.value("range")), QStringLiteral("5:5-5:10"));
    QVERIFY(c.result("textDocument/hover", at(uses(), 2, 0)).isNull());
}

// Two definitions of one name in files of the same name can only be told apart by their paths. The
// second file is given to the server just as an open buffer.
void tst_Lsp::hoverNamesWhere()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    // a second MAIN in another directory: both are named by their paths in the project
    const QString other = fixtureDir() + "/other/MAIN";
    const QString text = "(FILECREATED \"1-Jan-90 00:00:00\" MAIN)\n(DEFINEQ\n(GREET (LAMBDA (A B) A))\n)\nSTOP\n";
    c.notify("textDocument/didOpen", QJsonObject { { "textDocument", QJsonObject {
        { "uri", uriOf(other) }, { "languageId", "interlisp" }, { "version", 1 }, { "text", text } } } });
    const QString md = c.result("textDocument/hover", at(uses(), 5, 6)).toObject().value("contents").toObject()
                           .value("value").toString();
    // Both definitions appear in one hover, each with its own argument list.
    QVERIFY2(md.contains("```lisp\n(GREET WHO)\n```") && md.contains("```lisp\n(GREET A B)\n```"), qPrintable(md));
    QVERIFY2(md.contains("function in `MAIN` line 4"), qPrintable(md));
    QVERIFY2(md.contains("function in `other/MAIN` line 3"), qPrintable(md));
    QStringList containers;
    // The query also finds names that merely resemble it, so only exact ones are kept.
    for (const QJsonValue& s : c.result("workspace/symbol", QJsonObject { { "query", "GREET" } }).toArray())
        if (s.toObject().value("name").toString() == QLatin1String("GREET"))
            containers.append(s.toObject().value("containerName").toString());
    // Which of the equal names comes first is not the point here, so the containers are put in a
    // fixed order before comparing.
    containers.sort();
    // the function and the property in MAIN, the function in other/MAIN
    QCOMPARE(containers, (QStringList { "MAIN", "MAIN", "other/MAIN" }));
    // a name of its own again once it is closed
    c.notify("textDocument/didClose", QJsonObject { { "textDocument", QJsonObject { { "uri", uriOf(other) } } } });
    const QString after = c.result("textDocument/hover", at(uses(), 5, 6)).toObject().value("contents").toObject()
                              .value("value").toString();
    // Closing the buffer has to take its definition away again, from the text as well as from the
    // index.
    QVERIFY2(after.contains("function in `MAIN` line 4") && !after.contains("other/MAIN"), qPrintable(after));
}

void tst_Lsp::signatureHelp_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("character");
    QTest::addColumn<QString>("label");  // empty: no help
    QTest::addColumn<int>("active");     // the parameters' count when none is active

    // typed into an open buffer: the last form is not closed
    QTest::newRow("before the first argument") << 4 << 11 << "(GREET WHO)" << 0;
    // On the function's name no argument is being written. Each signature here has one parameter,
    // so 1 points past the last and stands for none.
    QTest::newRow("on the head") << 4 << 8 << "(GREET WHO)" << 1;
    QTest::newRow("nested call") << 4 << 18 << "(SHOUT X)" << 0;
    // Character 20 is just behind the nested form's closing parenthesis, so the cursor belongs to
    // GREET again, still at its first argument.
    QTest::newRow("right after a nested call") << 4 << 20 << "(GREET WHO)" << 0;
    // Behind Y the cursor is at a second argument, for which GREET has no parameter.
    QTest::newRow("after the last argument") << 4 << 22 << "(GREET WHO)" << 1;
    // A space after the 1 has ended the first argument, so this place belongs to a second. One
    // character earlier, in the next row, the cursor still touches the 1.
    QTest::newRow("after the last, unclosed") << 5 << 13 << "(SHOUT X)" << 1;
    QTest::newRow("in an atom of the argument") << 5 << 12 << "(SHOUT X)" << 0;
    QTest::newRow("no definition") << 1 << 4 << "" << 0;
    // Inside the date string of the first line; parentheses and names around a string must not
    // bring up help in it.
    QTest::newRow("in a string") << 0 << 16 << "" << 0;
}

void tst_Lsp::signatureHelp()
{
    QFETCH(int, line);
    QFETCH(int, character);
    QFETCH(QString, label);
    QFETCH(int, active);
    Client c;
    QVERIFY(c.start());
    const QJsonObject init = c.initialize(fixtureDir());
    const QJsonObject provider = init.value("result").toObject().value("capabilities").toObject().value("signatureHelpProvider").toObject();
    // The characters after which the editor asks by itself: one opens a form, the other starts the
    // next argument.
    QCOMPARE(provider.value("triggerCharacters").toArray(), (QJsonArray { "(", " " }));
    const QString text = "(FILECREATED \"1-Jan-90 00:00:00\" USES)\n(DEFINEQ\n(TRY\n  (LAMBDA NIL\n"
                         "    (GREET (SHOUT X) Y)\n    (SHOUT 1 ";
    // Opened under the URI of USES, so the buffer takes that file's place, while GREET and SHOUT
    // are still defined by MAIN.
    c.notify("textDocument/didOpen", QJsonObject { { "textDocument", QJsonObject {
        { "uri", uriOf(uses()) }, { "languageId", "interlisp" }, { "version", 1 }, { "text", text } } } });
    const QJsonValue help = c.result("textDocument/signatureHelp", at(uses(), line, character));
    // No help means null, not an object with an empty list of signatures.
    if (label.isEmpty()) {
        QVERIFY2(help.isNull(), qPrintable(QJsonDocument(help.toObject()).toJson()));
        return;
    }
    const QJsonArray sigs = help.toObject().value("signatures").toArray();
    QCOMPARE(sigs.size(), 1);
    const QJsonObject sig = sigs.at(0).toObject();
    QCOMPARE(sig.value("label").toString(), label);
    QCOMPARE(sig.value("activeParameter").toInt(), active);
    // The active parameter is given in the signature and again beside the list, and the two have
    // to agree.
    QCOMPARE(help.toObject().value("activeParameter").toInt(), active);
    // each parameter's label is its place in the signature line
    const QJsonArray params = sig.value("parameters").toArray();
    QCOMPARE(params.size(), 1);
    const QJsonArray span = params.at(0).toObject().value("label").toArray();
    // The label is a pair of offsets into the signature line, the end not included. Seven
    // characters are skipped because both names have five letters, with a parenthesis before and a
    // space behind: "(GREET WHO)" gives mid(7, 3), which is WHO.
    QCOMPARE(label.mid(span.at(0).toInt(), span.at(1).toInt() - span.at(0).toInt()), label.mid(7, label.size() - 8));
}

void tst_Lsp::callHierarchy()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    // Asked at a call in USES, the item has to describe the definition in MAIN.
    const QJsonArray items = c.result("textDocument/prepareCallHierarchy", at(uses(), 5, 6)).toArray();
    QCOMPARE(items.size(), 1);
    // The item is passed back to the server just as it came, as an editor does, with whatever data
    // the server put into it.
    const QJsonObject greet = items.at(0).toObject();
    QCOMPARE(greet.value("name").toString(), QStringLiteral("GREET"));
    QCOMPARE(rangeText(greet.value("selectionRange")), QStringLiteral("3:1-3:6"));
    QVERIFY(greet.value("uri").toString().endsWith("/MAIN"));
    QVERIFY(c.result("textDocument/prepareCallHierarchy", at(main(), 2, 0)).isNull());
    // who calls GREET: CALLER twice, WIDE once
    QStringList in;
    // One entry for each calling function, with all its call places in fromRanges. CALLER
    // therefore appears once with two ranges.
    for (const QJsonValue& v : c.result("callHierarchy/incomingCalls", QJsonObject { { "item", greet } }).toArray()) {
        QStringList ranges;
        for (const QJsonValue& r : v.toObject().value("fromRanges").toArray())
            ranges.append(rangeText(r));
        in.append(v.toObject().value("from").toObject().value("name").toString() + " " + ranges.join(" "));
    }
    QCOMPARE(in, (QStringList { "CALLER 5:5-5:10 6:5-6:10", "WIDE 5:6-5:11" }));
    // what GREET calls: SHOUT is defined in the project, ADD1 is not
    QHash<QString, QString> out;
    for (const QJsonValue& v : c.result("callHierarchy/outgoingCalls", QJsonObject { { "item", greet } }).toArray()) {
        const QJsonObject to = v.toObject().value("to").toObject();
        // A small location is put together from the item's URI and selection, so that
        // locationText() can be used for it.
        out.insert(to.value("name").toString(), locationText(QJsonObject { { "uri", to.value("uri") },
                                                                          { "range", to.value("selectionRange") } }));
    }
    QCOMPARE(out.value("SHOUT"), QStringLiteral("MAIN 8:1-8:6"));
    // A function without a definition in the project is still listed among the calls.
    QVERIFY2(out.contains("ADD1"), qPrintable(QStringList(out.keys()).join(", ")));
    // An item that is no object has to be refused as a wrong parameter instead of giving an empty
    // list.
    const QJsonObject r = c.response(c.request("callHierarchy/incomingCalls", QJsonObject { { "item", 3 } }));
    QCOMPARE(r.value("error").toObject().value("code").toInt(), -32602);
}

// Tests the server's own method beyond the standard protocol, which gives all that is known of a
// name in groups.
void tst_Lsp::relations()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    const QJsonObject r = c.result("parenscope/relations", at(uses(), 5, 6)).toObject();
    QCOMPARE(r.value("atom").toString(), QStringLiteral("GREET"));
    QStringList groups;
    for (const QJsonValue& g : r.value("groups").toArray()) {
        QStringList items;
        for (const QJsonValue& i : g.toObject().value("items").toArray())
            items.append(i.toObject().value("in").toString() + "@" + locationText(i.toObject().value("location")));
        // The count is the server's own number, set beside the items so that the two can be
        // compared. For callers it counts functions: 2, although there are three call places.
        groups.append(g.toObject().value("group").toString() + " " + QString::number(g.toObject().value("count").toInt())
                      + ": " + items.join(", "));
    }
    // the Who dock's groups: GREET defined as a function and given a property, called by
    // CALLER twice and WIDE once, calling SHOUT (defined) and SETQ and ADD1 (not), and
    // neither bound, set, used nor quoted
    QCOMPARE(groups, (QStringList {
        "definitions 2: function@MAIN 3:1-3:6, property@MAIN 13:10-13:15",
        "callers 2: CALLER@USES 5:5-5:10, WIDE@ENCODED 5:6-5:11",
        "calls 3: SETQ@MAIN 5:5-5:9, ADD1@MAIN 5:19-5:23, SHOUT@MAIN 8:1-8:6",
        "binds 0: ", "sets 0: ", "uses 0: ", "quoted 0: " }));
    const QJsonArray callers = r.value("groups").toArray().at(1).toObject().value("items").toArray();
    // An item shows only its first place; the list of sites holds all of them. Index 1 is the
    // group of callers.
    QCOMPARE(locationTexts(callers.at(0).toObject().value("sites")), (QStringList { "USES 5:5-5:10", "USES 6:5-6:10" }));
    // a variable: set in GREET, defined by RPAQQ, used in CALLER
    const QJsonObject v = c.result("parenscope/relations", at(main(), 12, 8)).toObject();
    QStringList counts;
    for (const QJsonValue& g : v.value("groups").toArray())
        counts.append(g.toObject().value("group").toString() + " " + QString::number(g.toObject().value("count").toInt()));
    QCOMPARE(counts, (QStringList { "definitions 1", "callers 0", "calls 0", "binds 0", "sets 1", "uses 2", "quoted 0" }));
    // Where there is no name the result is null, not an object with empty groups.
    QVERIFY(c.result("parenscope/relations", at(uses(), 2, 0)).isNull());
}

// Follows one document through opening, a full change and closing, and checks after each step that
// the index follows the buffer and, in the end, the file on disk again.
void tst_Lsp::openChangeClose()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    const QString text = "(FILECREATED \"1-Jan-90 00:00:00\" USES)\n(DEFINEQ\n\n(NEWFN\n  (LAMBDA NIL\n    (SHOUT 1)))\n)\nSTOP\n";
    c.notify("textDocument/didOpen", QJsonObject { { "textDocument", QJsonObject {
        { "uri", uriOf(uses()) }, { "languageId", "interlisp" }, { "version", 1 }, { "text", text } } } });
    // the buffer stands for the file: CALLER is gone, NEWFN is there
    QCOMPARE(locationTexts(c.result("textDocument/definition", at(uses(), 5, 6))), QStringList { "MAIN 8:1-8:6" });
    QStringList names;
    for (const QJsonValue& s : c.result("workspace/symbol", QJsonObject { { "query", "NEWFN" } }).toArray())
        names.append(locationText(s.toObject().value("location")));
    // NEWFN stands on the fourth line of the text, behind a parenthesis, hence 3:1.
    QCOMPARE(names, QStringList { "USES 3:1-3:6" });
    // CALLER is still in the file on disk. Finding nothing shows that the buffer replaces the
    // file's entries and is not added to them.
    QVERIFY(c.result("workspace/symbol", QJsonObject { { "query", "CALLER" } }).toArray().isEmpty());

    // a full change moves it
    c.notify("textDocument/didChange", QJsonObject {
        { "textDocument", QJsonObject { { "uri", uriOf(uses()) }, { "version", 2 } } },
        { "contentChanges", QJsonArray { QJsonObject { { "text", "\n\n" + text } } } } });
    names.clear();
    for (const QJsonValue& s : c.result("workspace/symbol", QJsonObject { { "query", "NEWFN" } }).toArray())
        names.append(locationText(s.toObject().value("location")));
    QCOMPARE(names, QStringList { "USES 5:1-5:6" });

    // closed: the file on disk again
    c.notify("textDocument/didClose", QJsonObject { { "textDocument", QJsonObject { { "uri", uriOf(uses()) } } } });
    QVERIFY(c.result("workspace/symbol", QJsonObject { { "query", "NEWFN" } }).toArray().isEmpty());
    // The same place was on SHOUT in the buffer and is on GREET in the file, so the answer tells
    // which of the two texts is being used.
    QCOMPARE(locationTexts(c.result("textDocument/definition", at(uses(), 5, 6))), QStringList { "MAIN 3:1-3:6" });
}

// Changes a part of an open document by a range, on a line where the editor's characters and the
// text the reader sees differ by a control byte.
void tst_Lsp::incrementalChange()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    QFile f(encoded());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The text goes out with its CR LF line ends and its control byte, as an editor that keeps
    // them would send it.
    const QString text = QString::fromUtf8(f.readAll());
    c.notify("textDocument/didOpen", QJsonObject { { "textDocument", QJsonObject {
        { "uri", uriOf(encoded()) }, { "languageId", "interlisp" }, { "version", 1 }, { "text", text } } } });
    // GREET after the control byte becomes SHOUT: a range given in UTF-16 units
    const QJsonObject range { { "start", pos(5, 6) }, { "end", pos(5, 11) } };
    c.notify("textDocument/didChange", QJsonObject {
        { "textDocument", QJsonObject { { "uri", uriOf(encoded()) }, { "version", 2 } } },
        { "contentChanges", QJsonArray { QJsonObject { { "range", range }, { "text", "SHOUT" } } } } });
    const QStringList refs = locationTexts(c.result("textDocument/references", at(main(), 8, 2)));
    QVERIFY2(refs.contains("ENCODED 5:6-5:11"), qPrintable(refs.join(", ")));
    // The occurrence on the next line was there before the change and has to keep its place.
    QVERIFY2(refs.contains("ENCODED 6:10-6:15"), qPrintable(refs.join(", ")));
}

void tst_Lsp::hostileDocument_data()
{
    QTest::addColumn<QString>("text");
    // Entries without a name, in brackets and in parentheses, and a definition form nested in a
    // function, where code that takes an entry's first element finds none.
    QTest::newRow("empty defineq entries") << "(FILECREATED \"x\" USES)\n(DEFINEQ\n[]\n( )\n(G (LAMBDA NIL (DEFINEQ ()))))\nSTOP\n";
    // The text ends with all its lists open, so the reader reaches the end in the middle of a
    // nested form.
    QTest::newRow("unbalanced") << "(FILECREATED \"x\" USES)\n(DEFINEQ (((((\n";
    // No form at all, only control bytes and a mixture of CR, LF and CR LF line ends.
    QTest::newRow("control bytes only") << QString::fromLatin1("\x01\x02\x7f\n\r\r\n");
}

// Whatever a buffer holds, the server reads it and goes on answering.
void tst_Lsp::hostileDocument()
{
    QFETCH(QString, text);
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    c.notify("textDocument/didOpen", QJsonObject { { "textDocument", QJsonObject {
        { "uri", uriOf(uses()) }, { "languageId", "interlisp" }, { "version", 1 }, { "text", text } } } });
    // Only the type is checked: the symbols found may be few or none, but the answer has to be a
    // list and no error.
    QVERIFY(c.result("textDocument/documentSymbol",
                     QJsonObject { { "textDocument", QJsonObject { { "uri", uriOf(uses()) } } } }).isArray());
    // The other files of the project have to stay indexed whatever this buffer holds.
    QCOMPARE(locationTexts(c.result("textDocument/definition", at(main(), 8, 2))), QStringList { "MAIN 8:1-8:6" });
    QCOMPARE(c.process().state(), QProcess::Running);
}

void tst_Lsp::diagnostics()
{
    Client c;
    QVERIFY(c.start());
    c.initialize(fixtureDir());
    const QString broken = "(FILECREATED \"x\" USES)\n(DEFINEQ\n(F (LAMBDA NIL \"open string\n";
    c.notify("textDocument/didOpen", QJsonObject { { "textDocument", QJsonObject {
        { "uri", uriOf(uses()) }, { "languageId", "interlisp" }, { "version", 1 }, { "text", broken } } } });
    QJsonArray list = c.diagnosticsOf(uriOf(uses()));
    QCOMPARE(list.size(), 1);
    QVERIFY(!list.at(0).toObject().value("message").toString().isEmpty());
    QCOMPARE(list.at(0).toObject().value("range").toObject().value("start").toObject().value("line").toInt(), 2);
    c.notify("textDocument/didClose", QJsonObject { { "textDocument", QJsonObject { { "uri", uriOf(uses()) } } } });
    // Diagnostics stay in the editor until they are replaced, so after closing an empty list has
    // to be published for the document, whose file on disk is read again.
    QVERIFY(c.diagnosticsOf(uriOf(uses())).isEmpty());
}

// The checks' findings as diagnostics: published for every file with findings once the
// project is read, then again for the files whose findings a change of another file
// changes; the system sources named in initializationOptions count as known.
void tst_Lsp::checkDiagnostics_data()
{
    // Tells whether the test names the system sources. The texts in the lists are those made by
    // the warnings lambda in checkDiagnostics(), with places counted from 0.
    QTest::addColumn<bool>("system");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    const QString missing = "7:5 2 undefined-function MISSING.FN, called in CALLER";
    // Functions that only the system sources define. They are reported when the project stands
    // alone and are absent in the second row.
    const QStringList system { "11:5 2 undefined-function STR.LENGTH, called in CALLER",
                               "12:5 2 undefined-function SYS.FN, called in CALLER" };
    const QString unused = "16:11 2 bound-unused UNUSED.LOCAL, bound in BINDER and not used in its scope";
    // These concern bindings within one function, which the change of the other file does not
    // touch, so they are in all four lists.
    const QStringList inner { "26:35 2 bound-unused IGNORED, bound in ORDINARY and not used in its scope",
                              "27:17 2 bound-unused B, bound in ORDINARY and not used in its scope" };
    // The change removes two warnings, the missing function and the unused variable. The others
    // stay, in the order of their lines.
    QTest::newRow("alone") << false << (QStringList { missing } + system + QStringList { unused } + inner)
                           << system + inner;
    QTest::newRow("with system sources") << true << (QStringList { missing, unused } + inner) << inner;
}

void tst_Lsp::checkDiagnostics()
{
    QFETCH(bool, system);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    const QString root = QStringLiteral(PARENSCOPE_TEST_DATA "/checks/proj");
    const QString planted = root + "/PLANTED", other = root + "/OTHER";
    Client c;
    QVERIFY(c.start());
    // Left empty in the first row; initialize() then sends no initializationOptions at all.
    QJsonObject options;
    if (system)
        options.insert("systemSources", QJsonArray { QStringLiteral(PARENSCOPE_TEST_DATA "/checks/system") });
    c.initialize(root, QJsonObject(), options);
    // the warnings about calls and bindings, as LINE:CHAR SEVERITY CODE MESSAGE
    const auto warnings = [](const QJsonArray& list) {
        QStringList out;
        for (const QJsonValue& v : list) {
            const QJsonObject d = v.toObject();
            const QJsonObject start = d.value("range").toObject().value("start").toObject();
            // Keeps warnings from the server's checks, severity 2, of the two kinds this test is
            // about. Findings of other kinds can be added to the fixture without changing the
            // expected lists.
            if (d.value("source") != QLatin1String("parenscope") || d.value("severity").toInt() != 2)
                continue;
            const QString code = d.value("code").toString();
            if (code != "undefined-function" && code != "bound-unused")
                continue;
            // Code and message are filled in by one arg() call, so a percent sign with a digit in
            // the code would not be taken for the message's placeholder.
            out.append(QStringLiteral("%1:%2 %3 %4 %5").arg(start.value("line").toInt()).arg(start.value("character").toInt())
                           .arg(d.value("severity").toInt()).arg(code, d.value("message").toString()));
        }
        return out;
    };
    // No document has been opened yet: the findings are published by the server itself once it has
    // read the project.
    QCOMPARE(warnings(c.diagnosticsOf(uriOf(planted))), before);
    // another file defines the missing function and uses the unused variable freely
    QFile in(other);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // Changes only the buffer's text, not the file. The replaced pieces have to occur in OTHER, or
    // the text stays as it was and the second comparison fails.
    const QString text = QString::fromUtf8(in.readAll())
                             .replace("(CAR Z)", "(CAR Z UNUSED.LOCAL)")
                             .replace("STOP", "(DEFINEQ (MISSING.FN (LAMBDA NIL NIL)))\nSTOP");
    c.notify("textDocument/didOpen", QJsonObject { { "textDocument", QJsonObject {
        { "uri", uriOf(other) }, { "languageId", "interlisp" }, { "version", 1 }, { "text", text } } } });
    // The first publication for PLANTED was used up above, so this waits for a new one, although
    // only OTHER was opened.
    QCOMPARE(warnings(c.diagnosticsOf(uriOf(planted))), after);
    // the information about the function defined in both files
    const QJsonArray mine = c.diagnosticsOf(uriOf(other));
    QCOMPARE(mine.size(), 1);
    QCOMPARE(mine.at(0).toObject().value("code").toString(), QStringLiteral("defined-again"));
    // Severity 3 is information: a name defined in two files is worth a note but is no warning.
    QCOMPARE(mine.at(0).toObject().value("severity").toInt(), 3);
}

// A read error's diagnostic lies where the mistake probably is, the reader's place beside it
// as related information; without that capability it lies at the reader's place.
void tst_Lsp::diagnosticLikelyPlace_data()
{
    QTest::addColumn<bool>("related");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("relatedRange");
    // The message checked below names 6:17, counted from 1, which is 5:16 in the protocol's count.
    // The reader's own place is a point, with start and end the same.
    QTest::newRow("client shows related information") << true << "5:16-5:17" << "13:12-13:12";
    QTest::newRow("client without related information") << false << "13:12-13:12" << "";
}

void tst_Lsp::diagnosticLikelyPlace()
{
    QFETCH(bool, related);
    QFETCH(QString, range);
    QFETCH(QString, relatedRange);
    // Hides the function of the same name above and takes the range as an object instead of a JSON
    // value.
    const auto rangeText = [](const QJsonObject& r) {
        const QJsonObject s = r.value("start").toObject(), e = r.value("end").toObject();
        return QString("%1:%2-%3:%4").arg(s.value("line").toInt()).arg(s.value("character").toInt())
                .arg(e.value("line").toInt()).arg(e.value("character").toInt());
    };
    // Only the text of this file is used. It is opened under the URI of USES, so the places refer
    // to the buffer.
    QFile stray(QStringLiteral(PARENSCOPE_TEST_DATA "/errorplace/STRAY"));
    QVERIFY(stray.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(stray.readAll());
    Client c;
    QVERIFY(c.start());
    // The capability comes from the row, so both kinds of client run through the same steps.
    c.initialize(fixtureDir(), QJsonObject { { "textDocument", QJsonObject { { "publishDiagnostics",
                               QJsonObject { { "relatedInformation", related } } } } } });
    c.notify("textDocument/didOpen", QJsonObject { { "textDocument", QJsonObject {
        { "uri", uriOf(uses()) }, { "languageId", "interlisp" }, { "version", 1 }, { "text", text } } } });
    // the read error among the document's diagnostics: the checks' findings carry a code
    QJsonArray list;
    for (const QJsonValue& v : c.diagnosticsOf(uriOf(uses())))
        if (!v.toObject().contains("code"))
            list.append(v);
    QCOMPARE(list.size(), 1);
    const QJsonObject d = list.at(0).toObject();
    // The same text is expected in both rows: a client that cannot show the related place still
    // learns the likely one from the message.
    QCOMPARE(d.value("message").toString(),
             QString("unterminated string; probably the string that begins at 6:17 is not closed"));
    QCOMPARE(rangeText(d.value("range").toObject()), range);
    const QJsonArray info = d.value("relatedInformation").toArray();
    // Without the capability nothing may be sent as related information, as such a client would
    // not know what to do with it.
    QCOMPARE(info.size(), relatedRange.isEmpty() ? 0 : 1);
    if (!relatedRange.isEmpty()) {
        const QJsonObject loc = info.at(0).toObject().value("location").toObject();
        // The reader's place lies in the same document as the diagnostic.
        QCOMPARE(loc.value("uri").toString(), uriOf(uses()));
        QCOMPARE(rangeText(loc.value("range").toObject()), relatedRange);
        QCOMPARE(info.at(0).toObject().value("message").toString(), QString("the reader stopped here: unterminated string"));
    }
}

void tst_Lsp::saveAndWatchedFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path();
    // The fixture is copied because files are written and removed below.
    QVERIFY(QFile::copy(main(), root + "/MAIN"));
    // True only when all the bytes were taken. The file is closed as the lambda returns, so the
    // text is on disk before the server is told of it.
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    };
    Client c;
    QVERIFY(c.start());
    c.initialize(root);
    // where the best match for the name is defined
    const auto symbol = [&c](const char* name) {
        const QJsonArray res = c.result("workspace/symbol", QJsonObject { { "query", name } }).toArray();
        if (res.isEmpty() || res.at(0).toObject().value("name") != QLatin1String(name))
            return QStringList();
        return QStringList { locationText(res.at(0).toObject().value("location")) };
    };
    QCOMPARE(symbol("SHOUT"), QStringList { "MAIN 8:1-8:6" });

    // a new file on disk, announced by the editor's watcher
    const QString added = root + "/ADDED";
    // The name LATE stands on the third line behind a parenthesis, which gives 2:1-2:5.
    QVERIFY(write(added, "(FILECREATED \"x\" ADDED)\n(DEFINEQ\n(LATE (LAMBDA NIL 1))\n)\nSTOP\n"));
    // The type tells what happened to the file: 1 created, 2 changed, 3 deleted.
    c.notify("workspace/didChangeWatchedFiles", QJsonObject { { "changes", QJsonArray {
        QJsonObject { { "uri", uriOf(added) }, { "type", 1 } } } } });
    QCOMPARE(symbol("LATE"), QStringList { "ADDED 2:1-2:5" });
    // Removed before the server is told, so that it finds the file gone when it looks.
    QVERIFY(QFile::remove(added));
    c.notify("workspace/didChangeWatchedFiles", QJsonObject { { "changes", QJsonArray {
        QJsonObject { { "uri", uriOf(added) }, { "type", 3 } } } } });
    QCOMPARE(symbol("LATE"), QStringList());

    // saved: the index takes the file as written
    const QString path = root + "/MAIN";
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray old = f.readAll();
    f.close();
    c.notify("textDocument/didOpen", QJsonObject { { "textDocument", QJsonObject {
        { "uri", uriOf(path) }, { "languageId", "interlisp" }, { "version", 1 }, { "text", QString::fromUtf8(old) } } } });
    // a line more after the first, which must stay "(FILECREATED"
    const int firstEnd = old.indexOf('\n') + 1;
    QVERIFY(write(path, old.left(firstEnd) + "\n" + old.mid(firstEnd)));
    c.notify("textDocument/didSave", QJsonObject { { "textDocument", QJsonObject { { "uri", uriOf(path) } } } });
    QCOMPARE(symbol("SHOUT"), QStringList { "MAIN 9:1-9:6" });
    // a file changed on disk while it is open keeps the buffer's text
    QVERIFY(write(path, old.left(firstEnd) + "\n\n" + old.mid(firstEnd)));
    c.notify("workspace/didChangeWatchedFiles", QJsonObject { { "changes", QJsonArray {
        QJsonObject { { "uri", uriOf(path) }, { "type", 2 } } } } });
    QCOMPARE(symbol("SHOUT"), QStringList { "MAIN 9:1-9:6" });
    c.notify("textDocument/didClose", QJsonObject { { "textDocument", QJsonObject { { "uri", uriOf(path) } } } });
    // After closing, the file on disk counts again, and its two additional lines move SHOUT from 8
    // to 10.
    QCOMPARE(symbol("SHOUT"), QStringList { "MAIN 10:1-10:6" });
}

// The editor's text of a file: lines split at CR, LF and CR LF, UTF-8 read as such.
QStringList editorLines(const QString& path)
{
    // A file that cannot be opened gives no lines, and a comparison with any place in it then
    // fails in the caller.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringList();
    const QByteArray bytes = f.readAll();
    // with the length: the QByteArray overload stops at a zero byte
    QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    // The pairs have to be joined first. If single CRs were replaced before, CR LF would become
    // two line ends and all later line numbers would be too high.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

void tst_Lsp::corpus()
{
    // A large collection kept outside the test's own data; where it is missing, the test is
    // skipped and does not fail.
    const QString dir = QStringLiteral(PARENSCOPE_SHARED_DIR "/bench/medley");
    if (!QFileInfo(dir).isDir())
        QSKIP("../shared/bench/medley is not here");
    // a SETQ on a line of plain ASCII, found in the text
    const QString start = dir + "/lispusers/EXAMINEDEFS";
    const QStringList lines = editorLines(start);
    // A line of -1 means that nothing has been found yet; it also keeps the loop running and stops
    // it at the first hit.
    int line = -1, character = -1;
    for (int i = 0; i < lines.size() && line < 0; i++) {
        const int c = lines.at(i).indexOf(QLatin1String("(SETQ "));
        // Starts as true only if the line has the text at all. Then one character outside 32 to
        // 126, a tab included, rules the line out, so that its characters and bytes are the same
        // in number.
        bool plain = c >= 0;
        for (const QChar ch : lines.at(i))
            plain = plain && ch.unicode() >= 32 && ch.unicode() < 127;
        if (plain) {
            line = i;
            // One further than the match, to stand on the S and not on the parenthesis.
            character = c + 1;
        }
    }
    if (line < 0)
        QSKIP("no SETQ in EXAMINEDEFS");
    Client c;
    QVERIFY(c.start());
    c.initialize(dir);
    QJsonObject params = at(start, line, character);
    params.insert("context", QJsonObject { { "includeDeclaration", true } });
    const QJsonArray refs = c.result("textDocument/references", params).toArray();
    // A lower limit, not an exact number: it shows that the search went through the whole
    // collection and not only the first file.
    QVERIFY(refs.size() > 1000);
    // every one points at SETQ in the file's text as an editor reads it, but on lines too
    // long for the reader's columns
    QHash<QString, QStringList> texts;
    int checked = 0;
    for (const QJsonValue& r : refs) {
        const QString path = QUrl(r.toObject().value("uri").toString()).toLocalFile();
        if (!texts.contains(path))
            texts.insert(path, editorLines(path));
        const QJsonObject s = r.toObject().value("range").toObject().value("start").toObject();
        const int ch = s.value("character").toInt();
        if (ch >= 4094)
            continue;
        // value() gives an empty string for a line or file that does not exist, so a wrong place
        // fails the next check instead of reading outside the list.
        const QString text = texts.value(path).value(s.value("line").toInt());
        QVERIFY2(text.mid(ch, 4) == QLatin1String("SETQ"),
                 qPrintable(QStringLiteral("%1:%2:%3: %4").arg(path).arg(s.value("line").toInt()).arg(ch).arg(text.left(200))));
        checked++;
    }
    // Makes sure that the places left out above were not most of them and that the comparison was
    // really made.
    QVERIFY(checked > 1000);
}

// Makes the entry point with a QCoreApplication, so no display is needed. The moc file has to be
// included here because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_Lsp)
#include "tst_lsp.moc"
