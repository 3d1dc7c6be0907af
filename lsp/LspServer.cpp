// The language server: JSON-RPC messages in, the life cycle, the documents and the places
// in them; the requests are in LspRequests.cpp.
#include "LspServer.h"

#include "LspJson.h"

#include "LispFileHeader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

#include <mutex>

#ifndef PARENSCOPE_VERSION
// Used when the build defines no PARENSCOPE_VERSION; the value is reported to the client as the
// version in serverInfo in the answer to initialize.
#define PARENSCOPE_VERSION "0"
#endif

namespace Lsp
{

using namespace Json;

namespace {

// What a parsing run reports, kept for the summary.
class CountingSink : public Lisp::ProjectSink
{
public:
    // Only the number of errors is kept; path, row and text are dropped. ensureLoaded() puts the
    // number in its log line, while reindex() and reindexFromDisk() make a sink only because
    // replaceFile() wants one.
    void readError(const QString&, quint32, const QString&) override { errors++; }
    int errors = 0;
};

} // namespace

Server::Server(Writer out) : Server(out, Options()) {}

// Nothing is read or sent here. The file tree is first touched in ensureLoaded(), after initialize
// has set the roots, and d_out is later called with one complete framed message at a time.
Server::Server(Writer out, const Options& options) : d_out(out), d_options(options) {}

Server::~Server() = default;

// ---- the message stream ----------------------------------------------------------------

void Server::receive(const char* data, int len)
{
    // The bytes may come in any pieces: half a header, or several messages at once. The frame
    // reader holds the rest until more arrives, and this method only queues; nothing is answered
    // before processNext() is called.
    d_frames.append(data, len);
    QByteArray body;
    QString error;
    // Draws every complete message out of the buffer, since one read can carry several. A bad
    // header does not end the loop: its error is queued and the messages behind it are still
    // taken, which relies on next() moving past the header it rejected.
    for (;;) {
        const FrameReader::Result r = d_frames.next(body, error);
        if (r == FrameReader::NeedMore)
            break;
        if (r == FrameReader::BadHeader)
            enqueueError(QJsonValue(QJsonValue::Null), ParseError, QStringLiteral("malformed header: %1").arg(error));
        else
            enqueue(body);
    }
}

// A message that is answered with an error when its turn comes, in the order it came.
void Server::enqueueError(const QJsonValue& id, int code, const QString& text)
{
    // The error waits in the queue instead of being sent at once, so that it cannot overtake the
    // answers to messages received before it. handle() sees the code other than 0 and answers
    // without looking at a method.
    Message m;
    m.id = id;
    m.error = code;
    m.errorText = text;
    d_queue.append(m);
}

// Checks one body and queues it as a message, or queues the error it is to be answered with. The
// checks run from the outside in: JSON, object, id, method, version. Until the id is known to be
// usable, errors are answered with a null id.
void Server::enqueue(const QByteArray& body)
{
    const QJsonValue null(QJsonValue::Null);
    // The parser takes control characters in strings as they stand; JSON has them escaped.
    const int control = Json::rawControlInString(body);
    if (control >= 0) {
        enqueueError(null, ParseError, QStringLiteral("the body is not JSON: a control character in a string at offset %1")
                                           .arg(control));
        return;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
    if (pe.error != QJsonParseError::NoError) {
        // The parser takes only objects and arrays; another value is JSON, but no message.
        if (Json::isSingleValue(body)) {
            enqueueError(null, InvalidRequest, QStringLiteral("a message must be a JSON object"));
            return;
        }
        enqueueError(null, ParseError, QStringLiteral("the body is not JSON: %1 at offset %2")
                                           .arg(pe.errorString()).arg(pe.offset));
        return;
    }
    // An array is valid JSON and gets past the parser, so a batch of messages ends here with
    // InvalidRequest and none of its elements is run.
    if (!doc.isObject()) {
        enqueueError(null, InvalidRequest, QStringLiteral("a message must be a JSON object"));
        return;
    }
    const QJsonObject o = doc.object();
    const bool hasId = o.contains(QStringLiteral("id"));
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue method = o.value(QStringLiteral("method"));
    // The id is checked before the method, because the errors further down send it back to the
    // client. An id of another type, such as an object or true, cannot be used for that, so this
    // error carries null.
    if (hasId && !id.isDouble() && !id.isString() && !id.isNull()) {
        enqueueError(null, InvalidRequest, QStringLiteral("'id' must be a number or a string"));
        return;
    }
    // an invalid message is answered with its id, or with null when it has none
    const QJsonValue answerTo = hasId ? id : null;
    // Without a method the message is either an answer or broken. The server does send a request,
    // client/registerCapability, and does not use what comes back, so an answer with an id and a
    // result or error is dropped silently.
    if (method.isUndefined()) {
        // a client's answer to a request of ours
        if (hasId && (o.contains(QStringLiteral("result")) || o.contains(QStringLiteral("error"))))
            return;
        enqueueError(answerTo, InvalidRequest, QStringLiteral("a request must have a method"));
        return;
    }
    if (!method.isString()) {
        enqueueError(answerTo, InvalidRequest, QStringLiteral("'method' must be a string"));
        return;
    }
    if (o.value(QStringLiteral("jsonrpc")) != QJsonValue(QStringLiteral("2.0"))) {
        enqueueError(answerTo, InvalidRequest, QStringLiteral("'jsonrpc' must be \"2.0\""));
        return;
    }
    // The id is set only when the message has one, even if it is null: that is how isRequest() can
    // tell a request from a notification. Missing params stay undefined and are refused later by
    // the isObject() tests.
    Message m;
    if (hasId)
        m.id = id;
    m.method = method.toString();
    m.params = o.value(QStringLiteral("params"));
    if (m.method == QLatin1String("$/cancelRequest") && !hasId) {
        // reaches the request while it still waits; one already answered stays answered
        const QJsonValue target = m.params.toObject().value(QStringLiteral("id"));
        // Handled on arrival and not queued, since in its turn it would come after the request it
        // is meant to stop. The request is marked, not removed, because the client still needs an
        // answer for its id. With requests 4, 5 and 6 waiting and a cancel for 5, the answers are
        // 4, RequestCancelled for 5, then 6. A message that already carries an error keeps it.
        for (Message& q : d_queue) {
            if (q.isRequest() && q.error == 0 && q.id == target) {
                q.error = RequestCancelled;
                q.errorText = QStringLiteral("request cancelled");
            }
        }
        return;
    }
    d_queue.append(m);
}

// Takes one message per call, so the caller can receive further input between two messages and a
// cancel among it still finds its request in the queue. An empty queue is no error.
void Server::processNext()
{
    if (d_queue.isEmpty())
        return;
    // The message is taken off the queue before it is handled, so from here on a cancel no longer
    // reaches it.
    const Message m = d_queue.takeFirst();
    handle(m);
}

// Works off what was received before the input closed, so that requests already sent still get
// their answers. An exit among the messages stops the loop and leaves the rest unanswered. d_exit
// is set in either case, as no further message can come.
void Server::endOfInput()
{
    while (!d_queue.isEmpty() && !d_exit)
        processNext();
    d_exit = true;
}

// Does one piece of work per call and returns, so that waiting input is not held up for long:
// first the whole load, then one position table at a time. Before initialize and after shutdown it
// does nothing.
void Server::idle()
{
    if (d_state != Running)
        return;
    if (!d_loaded) {
        ensureLoaded();
    } else if (!d_unmapped.isEmpty()) {
        // made ahead of the requests that need them; lineMap() makes any still missing
        lineMap(d_unmapped.takeLast());
    }
}

// Decides by the kind of message and the state. Errors prepared while queueing come first,
// whatever the state; then notifications, which get no answer; then requests, which get exactly
// one, either from the state tests or from handleRequest().
void Server::handle(const Message& m)
{
    if (m.error != 0) {
        if (m.isRequest())
            respondError(m.id, m.error, m.errorText);
        else
            logMessage(MtWarning, m.errorText);
        return;
    }
    if (!m.isRequest()) {
        handleNotification(m);
        return;
    }
    // Only initialize may pass before the server is initialized. Every other request needs the
    // roots and the position encoding, which are set there.
    if (d_state == Uninitialized && m.method != QLatin1String("initialize")) {
        respondError(m.id, ServerNotInitialized, QStringLiteral("the server is not initialized"));
        return;
    }
    // After shutdown every request is refused, a second shutdown and initialize included. Of the
    // notifications only exit still has an effect.
    if (d_state == ShutDown) {
        respondError(m.id, InvalidRequest, QStringLiteral("the server is shut down"));
        return;
    }
    respond(m.id, handleRequest(m));
}

// A notification has no id to answer to, so what goes wrong in a handler comes back as a text and
// is sent to the client as a log message; an empty text means success.
void Server::handleNotification(const Message& m)
{
    // Tested before the state, because exit must work at any time, also before initialize and
    // after shutdown.
    if (m.method == QLatin1String("exit")) {
        d_exit = true;
        return;
    }
    if (d_state != Running)
        return; // dropped before initialize and after shutdown
    typedef QString (Server::*Handler)(const QJsonObject&);
    static const QHash<QString, Handler> s_handlers = {
        { QStringLiteral("textDocument/didOpen"), &Server::didOpen },
        { QStringLiteral("textDocument/didChange"), &Server::didChange },
        { QStringLiteral("textDocument/didClose"), &Server::didClose },
        { QStringLiteral("textDocument/didSave"), &Server::didSave },
        { QStringLiteral("workspace/didChangeWatchedFiles"), &Server::didChangeWatchedFiles },
    };
    if (m.method == QLatin1String("initialized")) {
        // Asks the client to report file changes, but only if it said in initialize that it takes
        // such a registration. The pattern covers all files; reindexFromDisk() sorts out those
        // that are no source files. The counter in the id keeps the server's own requests apart
        // from one another.
        if (d_watchRegistration) {
            QJsonObject watcher { { QStringLiteral("globPattern"), QStringLiteral("**/*") } };
            QJsonObject options { { QStringLiteral("watchers"), QJsonArray { watcher } } };
            QJsonObject reg { { QStringLiteral("id"), QStringLiteral("parenscope-watch") },
                              { QStringLiteral("method"), QStringLiteral("workspace/didChangeWatchedFiles") },
                              { QStringLiteral("registerOptions"), options } };
            send(QJsonObject { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
                               { QStringLiteral("id"), QStringLiteral("parenscope-%1").arg(d_nextRequestId++) },
                               { QStringLiteral("method"), QStringLiteral("client/registerCapability") },
                               { QStringLiteral("params"), QJsonObject { { QStringLiteral("registrations"),
                                                                          QJsonArray { reg } } } } });
        }
        return;
    }
    // what clients tell that the index does not depend on
    static const QSet<QString> s_ignored = {
        QStringLiteral("workspace/didChangeConfiguration"),
        QStringLiteral("workspace/didChangeWorkspaceFolders"),
        QStringLiteral("textDocument/willSave"),
        QStringLiteral("window/workDoneProgress/cancel"),
    };
    const auto h = s_handlers.constFind(m.method);
    if (h == s_handlers.constEnd()) {
        // Names starting with "$/" are optional in the protocol and may be ignored without a word.
        // Other unknown names are logged, so that a client expecting an effect can be traced.
        if (!m.method.startsWith(QLatin1String("$/")) && !s_ignored.contains(m.method))
            logMessage(MtWarning, QStringLiteral("unknown notification: %1").arg(m.method));
        return;
    }
    if (!m.params.isObject()) {
        logMessage(MtWarning, QStringLiteral("%1: the params must be an object").arg(m.method));
        return;
    }
    // The load must come before the handler: a document opened first would be put into the project
    // by reindex(), and setFiles() in the load would then set the file list without regard to it.
    ensureLoaded();
    const QString err = (this->*h.value())(m.params.toObject());
    if (!err.isEmpty())
        logMessage(MtWarning, QStringLiteral("%1: %2").arg(m.method, err));
}

// Looks up the handler and returns its reply; sending is left to respond(). initialize and
// shutdown stand outside the table because they change the state and must not start the load.
Server::Reply Server::handleRequest(const Message& m)
{
    typedef Reply (Server::*Handler)(const QJsonObject&);
    static const QHash<QString, Handler> s_handlers = {
        { QStringLiteral("textDocument/definition"), &Server::definition },
        { QStringLiteral("textDocument/references"), &Server::references },
        { QStringLiteral("textDocument/documentHighlight"), &Server::documentHighlight },
        { QStringLiteral("textDocument/documentSymbol"), &Server::documentSymbol },
        { QStringLiteral("workspace/symbol"), &Server::workspaceSymbol },
        { QStringLiteral("textDocument/hover"), &Server::hover },
        { QStringLiteral("textDocument/signatureHelp"), &Server::signatureHelp },
        { QStringLiteral("parenscope/relations"), &Server::relations },
        { QStringLiteral("textDocument/prepareCallHierarchy"), &Server::prepareCallHierarchy },
        { QStringLiteral("callHierarchy/incomingCalls"), &Server::incomingCalls },
        { QStringLiteral("callHierarchy/outgoingCalls"), &Server::outgoingCalls },
    };
    Reply r;
    if (m.method == QLatin1String("initialize")) {
        // A second initialize would change the roots and the encoding under tables already made
        // with the old ones, so it is refused. One that failed leaves the state Uninitialized, and
        // the client may try again.
        if (d_state != Uninitialized) {
            r.error = InvalidRequest;
            r.errorText = QStringLiteral("initialize was already received");
            return r;
        }
        if (!m.params.isObject()) {
            r.error = InvalidParams;
            r.errorText = QStringLiteral("the params must be an object");
            return r;
        }
        return initialize(m.params.toObject());
    }
    if (m.method == QLatin1String("shutdown")) {
        d_shutdown = true;
        d_state = ShutDown;
        r.value = QJsonValue(QJsonValue::Null);
        return r;
    }
    const auto h = s_handlers.constFind(m.method);
    if (h == s_handlers.constEnd()) {
        r.error = MethodNotFound;
        r.errorText = QStringLiteral("unknown method: %1").arg(m.method);
        return r;
    }
    if (!m.params.isObject()) {
        r.error = InvalidParams;
        r.errorText = QStringLiteral("the params must be an object");
        return r;
    }
    // Whichever request comes first pays for reading the project if idle() has not done it yet. It
    // stands after the checks, so an unknown method or bad params do not start it.
    ensureLoaded();
    return (this->*h.value())(m.params.toObject());
}

void Server::send(const QJsonObject& msg)
{
    d_out(frame(QJsonDocument(msg).toJson(QJsonDocument::Compact)));
}

// Sends a reply in one of three forms: an error, a value built as JSON objects, or raw, a result
// already written as JSON text. An empty raw means that value is the result, so a handler using
// raw has to write at least "[]" or "null".
void Server::respond(const QJsonValue& id, const Reply& r)
{
    if (r.error != 0) {
        respondError(id, r.error, r.errorText);
        return;
    }
    if (r.raw.isEmpty()) {
        send(QJsonObject { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
                           { QStringLiteral("id"), id },
                           { QStringLiteral("result"), r.value } });
        return;
    }
    // QJsonDocument takes only an array or object at the top, so the id is wrapped in an array and
    // the brackets are cut off again: 7 becomes "[7]" and then "7". A string id gets its quotes
    // and escapes the same way.
    QByteArray idJson = QJsonDocument(QJsonArray { id }).toJson(QJsonDocument::Compact);
    idJson = idJson.mid(1, idJson.size() - 2);
    // framed in one buffer: a long result is copied once
    static const char s_head[] = "{\"jsonrpc\":\"2.0\",\"id\":";
    static const char s_result[] = ",\"result\":";
    // Counts the body alone, as Content-Length requires; sizeof takes in the closing zero of each
    // literal, hence the - 1, and the last 1 is the closing brace. With id 7 and raw "[]" this is
    // 22 + 1 + 10 + 2 + 1 = 36. Any change to the pieces appended below must be made here too, or
    // the client loses its place in the stream.
    const int length = int(sizeof(s_head) - 1) + idJson.size() + int(sizeof(s_result) - 1) + r.raw.size() + 1;
    QByteArray msg;
    // The 32 extra bytes hold the header: 16 for the name with its colon and space, at most 10
    // digits and 4 for the line ends, 30 in all, so the buffer does not grow while it is filled.
    msg.reserve(length + 32);
    msg += "Content-Length: ";
    msg += QByteArray::number(length);
    msg += "\r\n\r\n";
    msg += s_head;
    msg += idJson;
    msg += s_result;
    msg += r.raw;
    msg += '}';
    d_out(msg);
}

void Server::respondError(const QJsonValue& id, int code, const QString& text)
{
    send(QJsonObject { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
                       { QStringLiteral("id"), id },
                       { QStringLiteral("error"), QJsonObject { { QStringLiteral("code"), code },
                                                                { QStringLiteral("message"), text } } } });
}

void Server::logMessage(int type, const QString& text)
{
    send(QJsonObject { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
                       { QStringLiteral("method"), QStringLiteral("window/logMessage") },
                       { QStringLiteral("params"), QJsonObject { { QStringLiteral("type"), type },
                                                                 { QStringLiteral("message"), text } } } });
}

// ---- life cycle ---------------------------------------------------------------------------

Server::Reply Server::initialize(const QJsonObject& params)
{
    Reply r;
    QStringList roots;
    const QJsonValue folders = params.value(QStringLiteral("workspaceFolders"));
    const QJsonValue rootUri = params.value(QStringLiteral("rootUri"));
    const QJsonValue rootPath = params.value(QStringLiteral("rootPath"));
    // The roots come from the first source that gives any: workspaceFolders, then rootUri, then
    // rootPath. A null or empty folder list falls through to rootUri. A folder without a uri fails
    // the whole request instead of being left out unnoticed.
    if (folders.isArray()) {
        for (const QJsonValue& f : folders.toArray()) {
            const QString uri = f.toObject().value(QStringLiteral("uri")).toString();
            if (uri.isEmpty()) {
                r.error = InvalidParams;
                r.errorText = QStringLiteral("a workspace folder needs a 'uri'");
                return r;
            }
            roots.append(pathOf(uri));
        }
    } else if (!folders.isUndefined() && !folders.isNull()) {
        r.error = InvalidParams;
        r.errorText = QStringLiteral("'workspaceFolders' must be an array or null");
        return r;
    }
    if (roots.isEmpty() && rootUri.isString()) {
        roots.append(pathOf(rootUri.toString()));
    } else if (!rootUri.isUndefined() && !rootUri.isNull() && !rootUri.isString()) {
        r.error = InvalidParams;
        r.errorText = QStringLiteral("'rootUri' must be a string or null");
        return r;
    }
    if (roots.isEmpty() && rootPath.isString() && !rootPath.toString().isEmpty())
        roots.append(QDir::cleanPath(rootPath.toString()));
    d_roots = roots;
    // directories whose definitions count as known to the checks (paths or file URIs)
    const QJsonValue system = params.value(QStringLiteral("initializationOptions")).toObject()
                                  .value(QStringLiteral("systemSources"));
    if (!system.isUndefined() && !system.isNull() && !system.isArray()) {
        r.error = InvalidParams;
        r.errorText = QStringLiteral("'initializationOptions.systemSources' must be an array of directories");
        return r;
    }
    // Cleared first, since an earlier initialize that failed halfway through this list may have
    // left entries behind.
    d_systemSources.clear();
    for (const QJsonValue& dir : system.toArray()) {
        if (!dir.isString()) {
            r.error = InvalidParams;
            r.errorText = QStringLiteral("'initializationOptions.systemSources' must be an array of directories");
            return r;
        }
        const QString d = dir.toString();
        d_systemSources.append(d.startsWith(QLatin1String("file:")) ? pathOf(d) : QDir::cleanPath(d));
    }

    const QJsonObject caps = params.value(QStringLiteral("capabilities")).toObject();
    const QJsonArray encodings = caps.value(QStringLiteral("general")).toObject()
                                     .value(QStringLiteral("positionEncodings")).toArray();
    // UTF-8 is taken whenever the client offers it, wherever it stands in the list; otherwise
    // UTF-16, the protocol's default, which every client must support. All tables in d_lineMaps
    // are made with this encoding, so it must be settled before the first one and not change
    // afterwards.
    d_encoding = encodings.contains(QJsonValue(QStringLiteral("utf-8"))) ? Encoding::Utf8 : Encoding::Utf16;
    d_relatedInformation = caps.value(QStringLiteral("textDocument")).toObject()
                               .value(QStringLiteral("publishDiagnostics")).toObject()
                               .value(QStringLiteral("relatedInformation")).toBool();
    d_watchRegistration = caps.value(QStringLiteral("workspace")).toObject()
                              .value(QStringLiteral("didChangeWatchedFiles")).toObject()
                              .value(QStringLiteral("dynamicRegistration")).toBool();

    // The change kind 1 asks for the full text with every change. didChange() nevertheless accepts
    // changes with a range too.
    QJsonObject sync { { QStringLiteral("openClose"), true },
                       { QStringLiteral("change"), 1 },
                       { QStringLiteral("save"), QJsonObject { { QStringLiteral("includeText"), false } } } };
    QJsonObject capabilities {
        { QStringLiteral("positionEncoding"), d_encoding == Encoding::Utf8 ? QStringLiteral("utf-8") : QStringLiteral("utf-16") },
        { QStringLiteral("textDocumentSync"), sync },
        { QStringLiteral("definitionProvider"), true },
        { QStringLiteral("referencesProvider"), true },
        { QStringLiteral("documentHighlightProvider"), true },
        { QStringLiteral("documentSymbolProvider"), true },
        { QStringLiteral("workspaceSymbolProvider"), true },
        { QStringLiteral("hoverProvider"), true },
        { QStringLiteral("signatureHelpProvider"),
          QJsonObject { { QStringLiteral("triggerCharacters"), QJsonArray { QStringLiteral("("), QStringLiteral(" ") } } } },
        { QStringLiteral("callHierarchyProvider"), true },
    };
    r.value = QJsonObject {
        { QStringLiteral("capabilities"), capabilities },
        { QStringLiteral("serverInfo"), QJsonObject { { QStringLiteral("name"), QStringLiteral("parenscope-lsp") },
                                                      { QStringLiteral("version"), QStringLiteral(PARENSCOPE_VERSION) } } },
    };
    // Set last, once nothing can fail any more; from here on idle() may start the load and
    // notifications are acted on.
    d_state = Running;
    return r;
}

// Reads and indexes the whole project once, makes the position tables, runs the checks and
// publishes their findings. It may be called freely: a flag ends later calls at once, and before
// initialize it does nothing, so the roots are known by the time it works.
void Server::ensureLoaded()
{
    if (d_loaded || d_state == Uninitialized)
        return;
    d_loaded = true;
    QElapsedTimer clock;
    clock.start();
    CountingSink sink;
    QStringList files;
    if (d_options.useFileSystem) {
        for (const QString& root : qAsConst(d_roots)) {
            // A root that is missing, is a plain file or is no local path simply adds no files;
            // the others are still read.
            if (root.isEmpty() || !QFileInfo(root).isDir())
                continue;
            // Roots may lie within one another, as with /a and /a/b, and then a file is found
            // twice. The test keeps it in the list once.
            for (const QString& f : collectFiles(QDir(root), sink))
                if (!files.contains(f))
                    files.append(f);
        }
    }
    d_project.setFiles(files);
    // The position tables are made on the run's threads from the bytes they read, so that
    // no file is read again for them.
    std::mutex lock;
    QHash<QString, LineMap> maps;
    maps.reserve(files.size());
    // A copy for the hook, which runs on other threads and so need not reach into the server
    // object.
    const Encoding encoding = d_encoding;
    d_project.setReadHook([&lock, &maps, encoding](const QString& path, const QByteArray& bytes) {
        // The table is built before the lock is taken. Only the insert into the shared hash has to
        // wait for other threads; with the lock one line higher the tables would be built one
        // after the other.
        LineMap map(bytes, encoding);
        const std::lock_guard<std::mutex> guard(lock);
        maps.insert(path, std::move(map));
    });
    d_project.run(sink);
    // The hook holds references to lock and maps, which end with this function. Left in place, it
    // would write to dead variables at the next read.
    d_project.setReadHook(Lisp::Project::ReadHook());
    // an open document keeps the table of its text
    for (auto m = maps.begin(); m != maps.end(); ++m)
        if (!d_lineMaps.contains(m.key()))
            d_lineMaps.insert(m.key(), std::move(m.value()));
    // those of files the run could not read are made while no request waits
    d_unmapped.clear();
    for (const QString& f : qAsConst(files))
        if (!d_lineMaps.contains(f))
            d_unmapped.append(f);
    logMessage(MtInfo, QStringLiteral("parenscope-lsp: %1 files read in %2 ms, %3 with read errors")
                           .arg(files.size()).arg(clock.elapsed()).arg(sink.errors));
    // The known definitions must be set before the checks run, because the run below already
    // judges the project by them.
    if (d_options.useFileSystem && !d_systemSources.isEmpty())
        d_checks.setKnown(Lisp::Checks::systemSources(d_systemSources));
    d_checks.run(d_project);
    // The first findings for files that are not open. An open document gets its diagnostics from
    // recheck() when it is reindexed.
    for (const QString& f : d_checks.files())
        if (!d_documents.contains(f))
            publishDiagnostics(f);
}

// ---- documents ----------------------------------------------------------------------------

QString Server::didOpen(const QJsonObject& params)
{
    QJsonObject td;
    QString err, uri, text;
    if (!getObject(params, "textDocument", &td, &err) || !getString(td, "uri", &uri, &err)
        || !getString(td, "text", &text, &err))
        return err;
    const QString path = pathOf(uri);
    Document& doc = d_documents[path];
    doc.uri = uri;
    doc.text = text.toUtf8();
    doc.version = td.value(QStringLiteral("version")).toInt();
    reindex(path);
    return QString();
}

QString Server::didChange(const QJsonObject& params)
{
    QJsonObject td;
    QString err, uri;
    if (!getObject(params, "textDocument", &td, &err) || !getString(td, "uri", &uri, &err))
        return err;
    const QJsonValue changes = params.value(QStringLiteral("contentChanges"));
    if (!changes.isArray())
        return QStringLiteral("'contentChanges' must be an array");
    const QString path = pathOf(uri);
    auto doc = d_documents.find(path);
    if (doc == d_documents.end())
        return QStringLiteral("the document is not open: %1").arg(uri);
    // The changes are applied to a copy and stored only after the last one succeeded. If one is
    // malformed, the document and the index stay as they were, instead of holding half the edit.
    QByteArray text = doc.value().text;
    for (const QJsonValue& c : changes.toArray()) {
        QString newText;
        const QJsonObject change = c.toObject();
        if (!getString(change, "text", &newText, &err))
            return err;
        if (!change.contains(QStringLiteral("range"))) {
            text = newText.toUtf8();
            continue;
        }
        QJsonObject range, start, end;
        Position s, e;
        if (!getObject(change, "range", &range, &err) || !getObject(range, "start", &start, &err)
            || !getObject(range, "end", &end, &err) || !getInt(start, "line", &s.line, &err)
            || !getInt(start, "character", &s.character, &err) || !getInt(end, "line", &e.line, &err)
            || !getInt(end, "character", &e.character, &err))
            return err;
        s = s.clamped();
        e = e.clamped();
        const int from = LineMap::byteOffset(text, s, d_encoding);
        // Keeps the length from falling below zero. If the end lies before the start, to equals
        // from, and the new text is inserted at the start with nothing removed.
        const int to = qMax(from, LineMap::byteOffset(text, e, d_encoding));
        text.replace(from, to - from, newText.toUtf8());
    }
    doc.value().text = text;
    doc.value().version = td.value(QStringLiteral("version")).toInt();
    reindex(path);
    return QString();
}

QString Server::didClose(const QJsonObject& params)
{
    QJsonObject td;
    QString err, uri;
    if (!getObject(params, "textDocument", &td, &err) || !getString(td, "uri", &uri, &err))
        return err;
    const QString path = pathOf(uri);
    // The document is removed before the file is read again, because recheck(),
    // publishDiagnostics() and uriOf() all tell open from closed by d_documents. What was typed
    // but not saved leaves the index here.
    if (d_documents.remove(path) == 0)
        return QStringLiteral("the document is not open: %1").arg(uri);
    reindexFromDisk(path);
    send(QJsonObject { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
                       { QStringLiteral("method"), QStringLiteral("textDocument/publishDiagnostics") },
                       { QStringLiteral("params"), QJsonObject { { QStringLiteral("uri"), uri },
                                                                 { QStringLiteral("diagnostics"), QJsonArray() } } } });
    return QString();
}

QString Server::didSave(const QJsonObject& params)
{
    QJsonObject td;
    QString err, uri;
    if (!getObject(params, "textDocument", &td, &err) || !getString(td, "uri", &uri, &err))
        return err;
    const QString path = pathOf(uri);
    auto doc = d_documents.find(path);
    // initialize asks for saves without the text, so it is normally absent and the file is read
    // instead. If that cannot be read, the buffer stays as it is and is indexed again.
    const QJsonValue text = params.value(QStringLiteral("text"));
    if (doc != d_documents.end()) {
        if (text.isString()) {
            doc.value().text = text.toString().toUtf8();
        } else {
            // the saved file is what the buffer now holds
            QFile in(path);
            if (d_options.useFileSystem && in.open(QIODevice::ReadOnly))
                doc.value().text = in.readAll();
        }
        reindex(path);
    } else {
        reindexFromDisk(path);
    }
    return QString();
}

QString Server::didChangeWatchedFiles(const QJsonObject& params)
{
    const QJsonValue changes = params.value(QStringLiteral("changes"));
    if (!changes.isArray())
        return QStringLiteral("'changes' must be an array");
    QString err;
    // The kind of change is not looked at: reindexFromDisk() finds out by opening the file whether
    // it was created, changed or deleted. An entry without a uri ends the loop, with the entries
    // before it already done.
    for (const QJsonValue& c : changes.toArray()) {
        QString uri;
        if (!getString(c.toObject(), "uri", &uri, &err))
            return err;
        const QString path = pathOf(uri);
        // an open document's buffer stands for the file until it is closed
        if (!d_documents.contains(path))
            reindexFromDisk(path);
    }
    return QString();
}

// Brings everything derived from an open document's text up to date. The index, the position table
// and the source text must come from the same bytes, or places found in the index would be turned
// into wrong editor positions. The recheck comes last because it publishes ranges through the new
// table.
void Server::reindex(const QString& path)
{
    const auto doc = d_documents.constFind(path);
    if (doc == d_documents.constEnd()) {
        reindexFromDisk(path);
        return;
    }
    CountingSink sink;
    d_project.replaceFile(path, doc.value().text, sink);
    d_lineMaps.insert(path, LineMap(doc.value().text, d_encoding));
    d_sources.setText(path, doc.value().text);
    recheck(path);
}

// The same for a file that is not open, with the disk deciding. If it can be read and is a source
// file, it is replaced or added; otherwise it leaves the project. So a document that is no source
// file is in the index only while it is open.
void Server::reindexFromDisk(const QString& path)
{
    // Drops the text held for this path first, which may be that of a buffer just closed.
    d_sources.forget(path);
    CountingSink sink;
    QFile in(path);
    if (d_options.useFileSystem && isSourceFile(path) && in.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = in.readAll();
        d_project.replaceFile(path, bytes, sink);
        d_lineMaps.insert(path, LineMap(bytes, d_encoding));
    } else if (d_project.files().contains(path)) {
        d_project.removeFile(path);
        d_lineMaps.remove(path);
    }
    recheck(path);
}

void Server::recheck(const QString& path)
{
    // Before the load there is nothing to compare with; ensureLoaded() runs the checks over the
    // whole project anyway.
    if (!d_loaded)
        return;
    const QStringList changed = d_checks.update(d_project, path);
    // A change in one file can alter findings in others, for instance where a definition goes
    // away, and update() names the files concerned. An open document is published even if it is
    // not among them, because its reader error may have come or gone without any change in the
    // findings.
    if (d_documents.contains(path) || changed.contains(path))
        publishDiagnostics(path);
    for (const QString& f : changed)
        if (f != path)
            publishDiagnostics(f);
}

// Sends the complete list for one file. A client replaces the old list by the new one, so an empty
// list is sent as well: it is what removes diagnostics that no longer hold. Reader errors are
// reported only for open documents, findings for any file.
void Server::publishDiagnostics(const QString& path)
{
    const auto doc = d_documents.constFind(path);
    QJsonArray diagnostics;
    const Lisp::Project::FileError e = d_project.error(path);
    if (doc != d_documents.constEnd() && e.isError()) {
        // The diagnostic covers the first character of the construct where the mistake
        // probably is, with the place where the reader stopped as related information; a
        // client that cannot show that gets the reader's place, the message naming both.
        const Lisp::RowCol stopped = e.pos.isValid() ? e.pos : Lisp::RowCol(qMax(e.row, 1u), 1);
        QJsonObject diagnostic { { QStringLiteral("severity"), 1 },
                                 { QStringLiteral("source"), QStringLiteral("parenscope") },
                                 { QStringLiteral("message"), e.describe() } };
        if (e.likely.isValid() && e.likely.pos != stopped && d_relatedInformation) {
            diagnostic.insert(QStringLiteral("range"), range(path, e.likely.pos, 1));
            const QJsonObject there { { QStringLiteral("uri"), doc.value().uri },
                                      { QStringLiteral("range"), range(path, stopped, 0) } };
            diagnostic.insert(QStringLiteral("relatedInformation"),
                              QJsonArray { QJsonObject { { QStringLiteral("location"), there },
                                                         { QStringLiteral("message"),
                                                           QStringLiteral("the reader stopped here: %1").arg(e.message) } } });
        } else {
            diagnostic.insert(QStringLiteral("range"), range(path, stopped, 0));
        }
        diagnostics.append(diagnostic);
    }
    // the checks' findings: the category as the code; information, warning, error as 3, 2, 1
    for (const Lisp::Finding& f : d_checks.fileFindings(path))
        diagnostics.append(QJsonObject {
            { QStringLiteral("range"), range(path, f.pos, f.len) },
            { QStringLiteral("severity"), f.severity == Lisp::Severity::Error ? 1
                                          : f.severity == Lisp::Severity::Warning ? 2 : 3 },
            { QStringLiteral("code"), QLatin1String(Lisp::Checks::row(f.category).name) },
            { QStringLiteral("source"), QStringLiteral("parenscope") },
            { QStringLiteral("message"), f.message } });
    send(QJsonObject { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
                       { QStringLiteral("method"), QStringLiteral("textDocument/publishDiagnostics") },
                       { QStringLiteral("params"), QJsonObject { { QStringLiteral("uri"), doc != d_documents.constEnd() ? doc.value().uri : uriOf(path) },
                                                                 { QStringLiteral("diagnostics"), diagnostics } } } });
}

// ---- places -------------------------------------------------------------------------------

bool Server::documentPath(const QJsonObject& params, QString* path, QString* err) const
{
    QJsonObject td;
    QString uri;
    if (!getObject(params, "textDocument", &td, err) || !getString(td, "uri", &uri, err))
        return false;
    *path = pathOf(uri);
    return true;
}

bool Server::position(const QJsonObject& params, Position* pos, QString* err) const
{
    QJsonObject p;
    if (!getObject(params, "position", &p, err) || !getInt(p, "line", &pos->line, err)
        || !getInt(p, "character", &pos->character, err))
        return false;
    *pos = pos->clamped();
    return true;
}

// Finds the atom under an editor position, or returns null if the file is not in the project or no
// list element is there. where and len may be null. where is left untouched if the element has no
// recorded position, so a caller should give it a starting value.
const char* Server::atomAt(const QString& path, const Position& p, Lisp::RowCol* where, int* len)
{
    // Tested before lineMap(), which would otherwise read the file and keep a table for any path a
    // client names.
    if (!d_project.tops().contains(path))
        return nullptr;
    const Lisp::RowCol rc = lineMap(path).toReader(p);
    const QPair<Lisp::Reader::List*, int> at = d_project.findListAt(path, rc.row(), rc.col());
    if (at.first == nullptr || at.second < 0)
        return nullptr;
    const Lisp::Reader::Value& v = at.first->elements.at(at.second);
    if (where != nullptr && at.second < at.first->elementPositions.size())
        *where = at.first->elementPositions.at(at.second);
    if (len != nullptr)
        *len = v.atomLength(true);
    return v.getAtom();
}

// Returns the table for a path and makes it on first use, from the buffer if the document is open,
// else from disk. A file that cannot be read gets the table of an empty text, which stays until
// the next reindex. The reference points into d_lineMaps, so it must not be kept across a reindex
// or removal of that file.
const LineMap& Server::lineMap(const QString& path)
{
    auto it = d_lineMaps.find(path);
    if (it != d_lineMaps.end())
        return it.value();
    const auto doc = d_documents.constFind(path);
    QByteArray bytes;
    if (doc != d_documents.constEnd()) {
        bytes = doc.value().text;
    } else if (d_options.useFileSystem) {
        QFile in(path);
        if (in.open(QIODevice::ReadOnly))
            bytes = in.readAll();
    }
    return d_lineMaps.insert(path, LineMap(bytes, d_encoding)).value();
}

// The reverse of pathOf(). An open document gives back the very URI the client sent, since clients
// compare these as text. Others are built once and kept in d_uris, because a long answer asks for
// the same few files over and over.
QString Server::uriOf(const QString& path)
{
    const auto doc = d_documents.constFind(path);
    if (doc != d_documents.constEnd())
        return doc.value().uri;
    auto it = d_uris.find(path);
    if (it == d_uris.end()) {
        // What is no absolute path came from pathOf() as an unchanged URI, such as
        // untitled:Untitled-1, and goes back as it is.
        const QString uri = QDir::isAbsolutePath(path) ? QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) : path;
        it = d_uris.insert(path, uri);
    }
    return it.value();
}

QString Server::pathOf(const QString& uri) const
{
    const QUrl url(uri);
    if (url.isLocalFile())
        return QDir::cleanPath(url.toLocalFile());
    return uri;
}

QString Server::displayName(const QString& path)
{
    // the names follow the project's files, which documents opened outside it join
    if (d_namedFiles != d_project.files()) {
        d_namedFiles = d_project.files();
        d_names.setFiles(d_namedFiles, d_roots);
    }
    return d_names.name(path);
}

QJsonObject Server::range(const QString& path, Lisp::RowCol pos, int len)
{
    Position start, end;
    lineMap(path).tokenRange(pos, len, &start, &end);
    return QJsonObject { { QStringLiteral("start"), jsonPosition(start) },
                         { QStringLiteral("end"), jsonPosition(end) } };
}

// The range of a whole form rather than of one token. An editor's end is exclusive, so it is taken
// one character past the position in end, which takes in the closing character itself.
QJsonObject Server::formRange(const QString& path, Lisp::RowCol start, Lisp::RowCol end)
{
    const LineMap& lm = lineMap(path);
    return QJsonObject { { QStringLiteral("start"), jsonPosition(lm.toEditor(start)) },
                         { QStringLiteral("end"), jsonPosition(lm.endOf(end, 1)) } };
}

QJsonObject Server::location(const QString& path, Lisp::RowCol pos, int len)
{
    return QJsonObject { { QStringLiteral("uri"), uriOf(path) }, { QStringLiteral("range"), range(path, pos, len) } };
}

// Writes the same range as range() does, but as text for a raw reply, without building JSON
// objects. The caller passes the table, so it is looked up once per file and not once per place.
void Server::writeRange(QByteArray& out, const LineMap& lm, Lisp::RowCol pos, int len) const
{
    Position start, end;
    lm.tokenRange(pos, len, &start, &end);
    // composed on the stack and appended at once: this runs for every place of a long answer
    char buf[128];
    char* p = buf;
    const auto text = [&p](const char* s) {
        while (*s)
            *p++ = *s++;
    };
    // The digits come out last one first and are then copied backwards: 305 is stored as 5, 0, 3
    // and written as 305. The do loop runs at least once, so 0 gives "0"; a negative number is
    // written as 0.
    const auto number = [&p](int v) {
        char digits[12];
        int n = 0;
        unsigned int u = v < 0 ? 0u : unsigned(v);
        do {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u != 0);
        while (n > 0)
            *p++ = digits[--n];
    };
    text("{\"start\":{\"line\":");
    number(start.line);
    text(",\"character\":");
    number(start.character);
    text("},\"end\":{\"line\":");
    number(end.line);
    text(",\"character\":");
    number(end.character);
    text("}}");
    out.append(buf, int(p - buf));
}

} // namespace Lsp
