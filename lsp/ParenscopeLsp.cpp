// parenscope-lsp: the project's index for any editor, as a language server on standard
// input and output.
#include "LspServer.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Qt is built without frame pointers, so the fast unwinder stops inside it and a leak's
// stack names no Qt function; the slow one sees through, so that scripts/lsan.supp can name
// exactly the frame of Qt's JSON parser. Only the server, which parses what clients send.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif

namespace
{

const char* const s_help =
    "usage: parenscope-lsp [--stdio]\n"
    "\n"
    "A language server for Interlisp sources: speaks the Language Server Protocol on\n"
    "standard input and output. The workspace folders (or the root) the editor names in\n"
    "'initialize' are the project; its files are collected and read as Parenscope does.\n"
    "Log lines go to standard error.\n";

bool writeAll(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Nothing but messages may reach standard output; Qt's own lines go to standard error.
void handleMessage(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtDebugMsg)
        return;
    std::fprintf(stderr, "parenscope-lsp: %s\n", msg.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(s_help, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--stdio") != 0) {
            std::fprintf(stderr, "parenscope-lsp: unknown argument: %s\n", argv[i]);
            std::fputs(s_help, stderr);
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parenscope-lsp"));
    qInstallMessageHandler(handleMessage);
    // a client gone away makes writes fail, not the process die
    ::signal(SIGPIPE, SIG_IGN);

    bool outputOk = true;
    // Made on the heap to be left to the system at exit: see endWithProcess.
    Lsp::Server* const owned = new Lsp::Server([&outputOk](const QByteArray& bytes) {
        if (outputOk)
            outputOk = writeAll(bytes);
    });
    Lsp::Server& server = *owned;
    static char buf[65536];
    int reads = 0;
    while (!server.exitRequested() && outputOk) {
        // the input that has arrived is taken before the next message is handled, so that a
        // cancellation reaches a request still waiting; but a client that never stops
        // writing still gets answers
        pollfd in { STDIN_FILENO, POLLIN, 0 };
        const bool busy = server.hasWork() || server.wantsIdle();
        const int ready = reads >= 64 && server.hasWork() ? 0 : ::poll(&in, 1, busy ? 0 : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            server.endOfInput();
            break;
        }
        if (ready > 0) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                server.endOfInput();
                break;
            }
            server.receive(buf, int(n));
            reads++;
            continue;
        }
        reads = 0;
        if (server.hasWork())
            server.processNext();
        else
            server.idle();
    }
    const int code = server.exitCode();
    // Every answer is written (writeAll writes through). The index is not released: the
    // system frees the process's memory at once, where releasing it node by node takes
    // longer than reading it did; builds that look for leaks release it.
#ifdef PARENSCOPE_RELEASE_AT_EXIT
    delete owned;
#endif
    return code;
}
