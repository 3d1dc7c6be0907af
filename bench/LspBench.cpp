// The language server measured as an editor meets it: the built program on pipes.
#include "LspBench.h"

#include "BenchSupport.h"
#include "LispProject.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <functional>

namespace Bench
{

namespace {

QString uriOf(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// The server and the client's end of the pipes.
class LspProcess
{
public:
    // Ends the server in the protocol's order, shutdown before exit, without reading the answer to
    // shutdown. In runLsp's repeat loop this runs at the end of each pass, after the last clock
    // was read, so the time to stop is in no figure.
    ~LspProcess()
    {
        if (d_proc.state() != QProcess::NotRunning) {
            send(QJsonObject { { "jsonrpc", "2.0" }, { "id", d_next++ }, { "method", "shutdown" } });
            send(QJsonObject { { "jsonrpc", "2.0" }, { "method", "exit" } });
            if (!d_proc.waitForFinished(10000))
                d_proc.kill();
            // Collects the process after a kill, so that QProcess is not destroyed while its child
            // still runs. It returns at once when the server has already ended.
            d_proc.waitForFinished(5000);
        }
    }

    bool start()
    {
        // The server's error output goes straight to the benchmark's own, which leaves standard
        // output with protocol messages alone for response() to parse.
        d_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        d_proc.start(QStringLiteral(PARENSCOPE_LSP), QStringList());
        return d_proc.waitForStarted(10000);
    }

    void send(const QJsonObject& msg)
    {
        // Content-Length counts the bytes of the UTF-8 body, not its characters, so the size is
        // taken from the serialised array: {"id":1} is announced as 8.
        const QByteArray body = QJsonDocument(msg).toJson(QJsonDocument::Compact);
        d_proc.write("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // No event loop turns here, and QProcess holds written bytes back until one does or a wait
        // function is called.
        d_proc.waitForBytesWritten(10000);
    }

    // Sends without waiting and returns the id to hand to response(). There is one clock for all
    // requests, so each answer must be fetched before the next request is sent, or lastMs() would
    // count from the wrong start.
    int request(const QString& method, const QJsonValue& params)
    {
        // Started before the message is built, so the time includes serialising and writing it.
        d_clock.start();
        const int id = d_next++;
        send(QJsonObject { { "jsonrpc", "2.0" }, { "id", id }, { "method", method }, { "params", params } });
        return id;
    }

    // The answer to 'id' (notifications in between are passed over).
    QJsonObject response(int id)
    {
        // The buffer is examined before waiting, because an earlier read may have brought more
        // than one message. Only when no whole message is there does the loop block for more
        // bytes.
        for (;;) {
            const int end = d_buf.indexOf("\r\n\r\n");
            if (end >= 0) {
                // Relies on Content-Length being the sole header. For "Content-Length: 52" the
                // colon is at 14 and the blank line's mark at 18, so " 52" is cut out and trimmed;
                // the body starts at 22 and the message is whole at 74 bytes.
                const int colon = d_buf.indexOf(':');
                const int length = d_buf.mid(colon + 1, end - colon - 1).trimmed().toInt();
                if (d_buf.size() >= end + 4 + length) {
                    // Set for passed-over messages too, but the awaited answer is the last one
                    // read, so its time is what remains.
                    d_lastMs = msSince(d_clock);
                    const QJsonObject m = QJsonDocument::fromJson(d_buf.mid(end + 4, length)).object();
                    // Removed before the id is looked at, so that a message passed over does not
                    // come up again.
                    d_buf.remove(0, end + 4 + length);
                    // A request from the server may carry the same id number; having a "method"
                    // tells it from an answer.
                    if (!m.contains("method") && m.value("id") == QJsonValue(id))
                        return m;
                    // Goes back to the buffer rather than to the wait: the answer may already be
                    // in it, and waiting for further bytes would then block for nothing.
                    continue;
                }
            }
            // The limit holds for each wait for new bytes, not for the whole answer. On a timeout,
            // or when the server has ended, the caller gets an empty object, whose "result" reads
            // as an empty array or string.
            if (!d_proc.waitForReadyRead(120000))
                return QJsonObject();
            d_buf += d_proc.readAllStandardOutput();
        }
    }

    // Returns only when the server has replied, and sends the initialized notification after that
    // reply, as the protocol orders it. Other requests must come after this call.
    QJsonObject initialize(const QStringList& dirs)
    {
        QJsonArray folders;
        for (const QString& d : dirs)
            folders.append(QJsonObject { { "uri", uriOf(d) }, { "name", QFileInfo(d).fileName() } });
        const QJsonObject r = response(request("initialize", QJsonObject {
            { "processId", QJsonValue(QJsonValue::Null) }, { "capabilities", QJsonObject() },
            { "workspaceFolders", folders } }));
        send(QJsonObject { { "jsonrpc", "2.0" }, { "method", "initialized" }, { "params", QJsonObject() } });
        return r;
    }

    qint64 pid() const { return d_proc.processId(); }
    // From the last request sent until its answer had arrived whole, before it was parsed.
    double lastMs() const { return d_lastMs; }

private:
    QElapsedTimer d_clock;
    double d_lastMs = 0;
    QProcess d_proc;
    // Bytes received and not yet consumed: part of a message, or several of them.
    QByteArray d_buf;
    int d_next = 1;
};

// A status figure of a process in kB, from /proc/PID/status.
qint64 statusKb(qint64 pid, const char* key)
{
    // Gives 0 when the file cannot be opened or lacks the key. The key includes its colon: for
    // "VmRSS:" the line "VmRSS:   5120 kB" is trimmed to "5120 kB" and yields 5120.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Line and character both count from 0, as the protocol does and as findSetq returns them.
QJsonObject textPosition(const QString& path, int line, int character)
{
    return QJsonObject { { "textDocument", QJsonObject { { "uri", uriOf(path) } } },
                         { "position", QJsonObject { { "line", line }, { "character", character } } } };
}

// The first "(SETQ " of the project on a line of plain ASCII: the file and its line and
// character as an editor counts them.
bool findSetq(const QStringList& dirs, QString* file, int* line, int* character)
{
    for (const QString& d : dirs) {
        for (const QString& f : collectFiles(QDir(d))) {
            QFile in(f);
            if (!in.open(QIODevice::ReadOnly))
                continue;
            QByteArray bytes = in.readAll();
            // The pair is replaced before the single carriage return; the other way round each
            // CRLF would become two line ends and the line numbers would double.
            bytes.replace("\r\n", "\n");
            bytes.replace('\r', '\n');
            const QList<QByteArray> lines = bytes.split('\n');
            for (int i = 0; i < lines.size(); i++) {
                const int c = lines.at(i).indexOf("(SETQ ");
                if (c < 0)
                    continue;
                // Only bytes from 32 to 126 pass, so one byte is one character and the byte offset
                // is also the editor's column. A line with a tab or an accented letter is passed
                // over.
                bool plain = true;
                for (const char ch : lines.at(i))
                    plain = plain && uchar(ch) >= 32 && uchar(ch) < 127;
                if (plain) {
                    *file = f;
                    *line = i;
                    *character = c + 1;
                    // With "(SETQ " found at column 2 the character is 3, on the S and not on the
                    // parenthesis. The outputs are written only here, so they keep the caller's
                    // values when false is returned.
                    return true;
                }
            }
        }
    }
    return false;
}

// The median time from a request until its answer has arrived (parsing it is the client's).
double timed(int repeats, LspProcess& p, const std::function<void()>& run)
{
    // The callback has to fetch the answer itself, since lastMs() is read right after it returns.
    QVector<double> ms;
    for (int r = 0; r < repeats; r++) {
        run();
        ms.append(p.lastMs());
    }
    return median(ms);
}

// A value equal to the target counts as met. The line is not printed here, so that the caller can
// add more to it.
void addTarget(Line& line, double value, double target)
{
    line.add("target_ms", target, 0).add("met", value <= target ? "yes" : "no");
}

} // namespace

int runLsp(const QStringList& args, int repeats)
{
    QStringList dirs;
    for (const QString& a : args)
        dirs.append(QFileInfo(a).absoluteFilePath());
    // main prints the usage text for a result of 2.
    if (dirs.isEmpty())
        return 2;
    QString setqFile;
    int setqLine = 0, setqChar = 0;
    // Searched before a server starts, so reading the sources falls under no clock.
    const bool haveSetq = findSetq(dirs, &setqFile, &setqLine, &setqChar);

    // from initialize to the first answer that needs the index, a new server each time; then
    // at once the first references to SETQ, whose places need every file's position table
    QVector<double> firsts, replies, firstRefs;
    for (int r = 0; r < repeats; r++) {
        LspProcess p;
        if (!p.start())
            return 1;
        // Started once the process is running, so launching it is not counted.
        QElapsedTimer clock;
        clock.start();
        p.initialize(dirs);
        replies.append(msSince(clock));
        p.response(p.request("workspace/symbol", QJsonObject { { "query", "SETQ" } }));
        // Read from the same clock as the reply to initialize, so it includes that time: a reply
        // after 40 ms and symbols 300 ms later give 340.
        firsts.append(msSince(clock));
        if (haveSetq) {
            QJsonObject params = textPosition(setqFile, setqLine, setqChar);
            params.insert("context", QJsonObject { { "includeDeclaration", true } });
            clock.restart();
            p.response(p.request("textDocument/references", params));
            firstRefs.append(msSince(clock));
        }
    }
    Line init("lsp_init");
    init.add("folders", dirs.size())
        .add("initialize_ms", median(replies))
        .add("first_answer_ms", median(firsts));
    addTarget(init, median(firsts), 1000);
    init.add("repeats", repeats).print();
    if (!firstRefs.isEmpty()) {
        Line first("lsp_first_references");
        first.add("atom", "SETQ").add("ms", median(firstRefs), 3);
        addTarget(first, median(firstRefs), 15);
        first.add("repeats", repeats).print();
    }

    // One server serves all the measurements from here on, so their order matters: what an earlier
    // query made it load is still there for a later one.
    LspProcess p;
    if (!p.start())
        return 1;
    p.initialize(dirs);
    // The answer is thrown away; waiting for it makes sure the index is loaded before the memory
    // is read.
    p.response(p.request("workspace/symbol", QJsonObject { { "query", "" } }));
    const qint64 pid = p.pid();
    Line mem("lsp_memory");
    mem.add("rss_kb", statusKb(pid, "VmRSS:")).add("peak_rss_kb", statusKb(pid, "VmHWM:")).print();

    if (haveSetq) {
        QJsonObject params = textPosition(setqFile, setqLine, setqChar);
        params.insert("context", QJsonObject { { "includeDeclaration", true } });
        int count = 0;
        const double ms = timed(repeats, p, [&]() {
            count = p.response(p.request("textDocument/references", params)).value("result").toArray().size();
        });
        Line refs("lsp_references");
        refs.add("atom", "SETQ").add("file", QFileInfo(setqFile).fileName()).add("locations", count).add("ms", ms, 3);
        addTarget(refs, ms, 20);
        refs.add("repeats", repeats).print();
    }

    // a definition request on a call of a function the project defines
    const QJsonArray syms = p.response(p.request("workspace/symbol", QJsonObject { { "query", "" } }))
                                .value("result").toArray();
    // Tries the functions in the server's order until one has a use, measures on that one and
    // stops.
    for (const QJsonValue& s : syms) {
        // a function with a plain name of some length
        const QString name = s.toObject().value("name").toString();
        // 12 is the protocol's symbol kind for a function. The length is tested before the first
        // letter is read, so an empty name is never indexed.
        if (s.toObject().value("kind").toInt() != 12 || name.size() < 4 || !name.at(0).isLetter())
            continue;
        const QJsonObject loc = s.toObject().value("location").toObject();
        QJsonObject params { { "textDocument", QJsonObject { { "uri", loc.value("uri") } } },
                             { "position", loc.value("range").toObject().value("start") },
                             { "context", QJsonObject { { "includeDeclaration", false } } } };
        // Asked at the definition's own place with declarations left out, so an empty answer means
        // nothing refers to the function and the next one is tried.
        const QJsonArray uses = p.response(p.request("textDocument/references", params)).value("result").toArray();
        if (uses.isEmpty())
            continue;
        // The middle use: of 5 it is index 2, of 1 it is index 0.
        const QJsonObject use = uses.at(uses.size() / 2).toObject();
        const QJsonObject at { { "textDocument", QJsonObject { { "uri", use.value("uri") } } },
                               { "position", use.value("range").toObject().value("start") } };
        int found = 0;
        const double ms = timed(repeats, p, [&]() {
            found = p.response(p.request("textDocument/definition", at)).value("result").toArray().size();
        });
        Line def("lsp_definition");
        def.add("atom", s.toObject().value("name").toString()).add("definitions", found).add("ms", ms, 3);
        addTarget(def, ms, 20);
        def.add("repeats", repeats).print();

        // hover on the call and signature help after its head; the first request also
        // reads and decodes the defining file, the median is the answer from then on
        QElapsedTimer first;
        first.start();
        QString text = p.response(p.request("textDocument/hover", at)).value("result").toObject()
                           .value("contents").toObject().value("value").toString();
        // Taken from a clock of its own that also covers parsing the answer, unlike the repeats,
        // which use lastMs().
        const double hoverFirst = msSince(first);
        const double hoverMs = timed(repeats, p, [&]() {
            text = p.response(p.request("textDocument/hover", at)).value("result").toObject()
                       .value("contents").toObject().value("value").toString();
        });
        Line hover("lsp_hover");
        hover.add("atom", name).add("signature", text.startsWith("```") ? "yes" : "no")
            .add("first_ms", hoverFirst, 3).add("ms", hoverMs, 3);
        addTarget(hover, hoverMs, 5);
        hover.add("repeats", repeats).print();

        QJsonObject inCall = at;
        QJsonObject position = use.value("range").toObject().value("end").toObject();
        // The range's end lies just behind the name, and one more steps over the separator: in
        // "(FOO X)" the name ends at 4 and the position asked is 5, inside the argument list.
        position.insert("character", position.value("character").toInt() + 1);
        inCall.insert("position", position);
        QString label;
        const double helpMs = timed(repeats, p, [&]() {
            // Without signatures at(0) gives an undefined value, which turns into an empty label
            // and is printed as "none".
            label = p.response(p.request("textDocument/signatureHelp", inCall)).value("result").toObject()
                        .value("signatures").toArray().at(0).toObject().value("label").toString();
        });
        Line help("lsp_signature_help");
        help.add("atom", name).add("label", label.isEmpty() ? QStringLiteral("none") : label.left(40))
            .add("ms", helpMs, 3);
        addTarget(help, helpMs, 5);
        help.add("repeats", repeats).print();
        break;
    }
    // hover on a function of the largest file, whose text is read and decoded first
    QJsonObject largest;
    qint64 largestSize = -1;
    for (const QJsonValue& s : syms) {
        if (s.toObject().value("kind").toInt() != 12)
            continue;
        const QJsonObject loc = s.toObject().value("location").toObject();
        const qint64 size = QFileInfo(QUrl(loc.value("uri").toString()).toLocalFile()).size();
        // Strictly greater, so the first function listed for the largest file is kept.
        if (size > largestSize) {
            largestSize = size;
            largest = QJsonObject { { "textDocument", QJsonObject { { "uri", loc.value("uri") } } },
                                    { "position", loc.value("range").toObject().value("start") } };
        }
    }
    if (largestSize > 0) {
        QElapsedTimer first;
        first.start();
        p.response(p.request("textDocument/hover", largest));
        const double cold = msSince(first);
        const double warm = timed(repeats, p, [&]() { p.response(p.request("textDocument/hover", largest)); });
        Line big("lsp_hover_largest_file");
        big.add("bytes", largestSize).add("first_ms", cold, 3).add("ms", warm, 3);
        // Judged by the first hover, which bears the cost of reading the file, whereas lsp_hover
        // is judged by its median.
        addTarget(big, cold, 5);
        big.add("repeats", repeats).print();
    }

    // with every file's position table made
    Line after("lsp_memory_after_queries");
    // The same keys as lsp_memory from the same process, so the two lines show what the queries
    // added.
    after.add("rss_kb", statusKb(pid, "VmRSS:")).add("peak_rss_kb", statusKb(pid, "VmHWM:")).print();
    return 0;
}

} // namespace Bench
