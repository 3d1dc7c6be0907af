// parenscope-xref: the project-wide cross-reference of the window, for terminals, editors
// and scripts. Collects and reads the sources exactly as the window does and prints the
// occurrences as file:row:col lines, tab-separated records or JSON.

#include "XrefChecks.h"
#include "XrefFormat.h"
#include "ParenscopeVersion.h"
#include "XrefQuery.h"

#include "LispChecks.h"
#include "LispLexer.h"
#include "LispProject.h"
#include "LispReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

const char* const s_usage =
    "usage: parenscope-xref [--json] [--jobs N] DIR ATOM...\n"
    "       parenscope-xref [--json] [--jobs N] --defs DIR [ATOM...]\n"
    "       parenscope-xref [--json] [--jobs N] --dump DIR\n"
    "       parenscope-xref [--json] [--jobs N] [-q] DIR --who SENTENCE\n"
    "       parenscope-xref [--json] [--jobs N] [-q] DIR --check [CATEGORY,...] [--system DIR]...\n";

const char* const s_help =
    "\n"
    "Cross-reference of the Interlisp project in the directory DIR. The source files are\n"
    "collected and read as Parenscope does: subdirectories first, then the files of the\n"
    "directory, names in order, except files with the suffix \"dump\". A file counts when\n"
    "its first characters are \"(FILECREATED\", or when a (DEFINE-FILE-INFO ...) header\n"
    "comes first and then the FILECREATED form of a source; compiled files (whose\n"
    "FILECREATED form says \"compiled on \") do not count. A file whose header names the\n"
    "readtable \"XCL\" is read with its Common Lisp syntax (\\ escapes, |...|, ; and #|...|#\n"
    "comments, brackets as plain characters); files with a header also read #\\x as one\n"
    "atom. CR, LF and CR LF each end one line.\n"
    "\n"
    "  DIR ATOM...          every occurrence of each ATOM, one line each:\n"
    "                         RELPATH:ROW:COL: KIND ATOM\n"
    "                       ATOM is matched case-sensitively as typed (no % escapes needed).\n"
    "  --defs DIR [ATOM...] only the definitions (kind func) of the ATOMs, or every\n"
    "                       definition of the project when no ATOM is given.\n"
    "  --dump DIR           the whole index, one tab-separated line per occurrence:\n"
    "                         RELPATH ROW COL LEN KIND ATOM\n"
    "                       and per read error: RELPATH ROW 0 0 error MESSAGE\n"
    "  --json               the same records as one JSON array of objects with the keys\n"
    "                       file, row, col, len, kind and atom (message for errors).\n"
    "  --who SENTENCE       a question about what the atoms mean, one of:\n"
    "SENTENCES"
    "                       answered by lines\n"
    "                         RELPATH:ROW:COL: RELATION ATOM in DEFINITION\n"
    "                       (\"at top level\" outside every definition), where RELATION\n"
    "                       is one of defines, calls, binds, sets, uses, quotes, other;\n"
    "                       WHERE IS gives RELPATH:ROW:COL: defines NAME as KIND, and\n"
    "                       SHOW PATHS one line per path, A -> B -> C. With --json, one\n"
    "                       array of objects (file, line, col, relation, atom, definition,\n"
    "                       kind, free, indirect; path for paths). Words in any case.\n"
    "  --check [CATEGORY,...]\n"
    "                       the checks' findings (all categories, or those named:\n"
    "CATEGORIES"
    "                       one line each, sorted by file and position:\n"
    "                         RELPATH:ROW:COL: SEVERITY: CATEGORY NAME, SENTENCE\n"
    "                       With --json, one array of objects (file, row, col, len,\n"
    "                       severity, category, atom, message). Exit status 1 when there\n"
    "                       are findings, 0 when none.\n"
    "  --system DIR         with --check: the definitions of the sources below DIR count\n"
    "                       as known to undefined-function and free-unbound (repeatable).\n"
    "  -q                   no read errors on standard error.\n"
    "  --jobs N             read the files on N threads (default: one per core, at most\n"
    "                       8); the output is the same for every N.\n"
    "  --help, -h           this text.\n"
    "  --                   ends the options (for an atom that begins with \"--\").\n"
    "\n"
    "RELPATH is relative to DIR; ROW and COL count from 1; LEN is the atom's length in the\n"
    "source, escape characters included. KIND is one of use, call, func, param, local, lhs.\n"
    "Lines come per file in collection order, by position within a file; a file's read\n"
    "error follows its occurrences. In the line forms, tab, line feed and backslash in\n"
    "names are written as \\t, \\n and \\\\. Without --dump, read errors are reported on\n"
    "standard error as RELPATH:ROW: error: MESSAGE.\n"
    "\n"
    "Exit status: 0 when at least one occurrence was written, 1 when none, 2 on a usage\n"
    "error, an unreadable DIR or a failed write.\n";

// Standard output carries only records: the loader's debug lines are dropped, warnings
// and errors go to standard error.
void handleMessage(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    const char* level = type == QtWarningMsg ? "warning" : "error";
    std::fprintf(stderr, "parenscope-xref: %s: %s\n", level, msg.toLocal8Bit().constData());
    std::fflush(stderr);
}

int usageError(const char* what, const QByteArray& arg = QByteArray())
{
    if (arg.isEmpty())
        std::fprintf(stderr, "parenscope-xref: %s\n", what);
    else
        std::fprintf(stderr, "parenscope-xref: %s: %s\n", what, arg.constData());
    std::fputs(s_usage, stderr);
    std::fputs("Try 'parenscope-xref --help' for more information.\n", stderr);
    return 2;
}

struct Options
{
    bool defs = false;
    bool dump = false;
    bool json = false;
    bool help = false;
    int jobs = 0; // threads of the run; 0 for the engine's default
    bool quiet = false;
    bool who = false;
    bool check = false;
    QByteArray categories;
    QList<QByteArray> system;
    QByteArray sentence;
    QByteArray dir;
    QList<QByteArray> atoms;
};

// Returns an empty string when the arguments are sound, else the reason.
const char* parseArgs(const QList<QByteArray>& args, Options& o, QByteArray& culprit)
{
    bool options = true;
    bool haveDir = false;
    for (int i = 1; i < args.size(); i++) {
        const QByteArray& a = args[i];
        if (options && a == "--") {
            options = false;
            continue;
        }
        if (options && a.startsWith("--")) {
            if (a == "--defs")
                o.defs = true;
            else if (a == "--dump")
                o.dump = true;
            else if (a == "--json")
                o.json = true;
            else if (a == "--help")
                o.help = true;
            else if (a == "--who") {
                if (i + 1 >= args.size()) {
                    culprit = a;
                    return "option needs a SENTENCE";
                }
                o.who = true;
                o.sentence = args[++i];
            }
            else if (a == "--check" || a.startsWith("--check=")) {
                o.check = true;
                QVector<bool> wanted;
                QByteArray unknown;
                if (a != "--check")
                    o.categories = a.mid(8);
                else if (i + 1 < args.size() && Xref::parseCategories(args[i + 1], wanted, unknown))
                    o.categories = args[++i];
            } else if (a == "--system") {
                if (i + 1 >= args.size()) {
                    culprit = a;
                    return "option needs a DIR";
                }
                o.system.append(args[++i]);
            }
            else if (a == "--jobs" || a.startsWith("--jobs=")) {
                const QByteArray n = a == "--jobs" ? (i + 1 < args.size() ? args[++i] : QByteArray()) : a.mid(7);
                bool ok = false;
                o.jobs = n.toInt(&ok);
                if (!ok || o.jobs < 1) {
                    culprit = n.isEmpty() ? a : n;
                    return "--jobs needs a number of threads from 1";
                }
            } else {
                culprit = a;
                return "unknown option";
            }
            continue;
        }
        if (options && a == "-h") {
            o.help = true;
            continue;
        }
        if (options && a == "-q") {
            o.quiet = true;
            continue;
        }
        if (!haveDir) {
            o.dir = a;
            haveDir = true;
        } else
            o.atoms.append(a);
    }
    if (o.help)
        return "";
    if (o.defs && o.dump)
        return "--defs and --dump exclude each other";
    if (o.who && (o.defs || o.dump))
        return "--who excludes --defs and --dump";
    if (o.who && !o.atoms.isEmpty()) {
        culprit = o.atoms.first();
        return "--who takes no ATOM";
    }
    if (o.check && (o.defs || o.dump || o.who))
        return "--check excludes --defs, --dump and --who";
    if (o.check && !o.atoms.isEmpty()) {
        culprit = o.atoms.first();
        return "--check takes no ATOM";
    }
    if (!o.system.isEmpty() && !o.check)
        return "--system needs --check";
    if (!haveDir || o.dir.isEmpty())
        return "no directory given";
    if (o.dump && !o.atoms.isEmpty())
        return "--dump takes no ATOM";
    if (!o.dump && !o.defs && !o.who && !o.check && o.atoms.isEmpty())
        return "no ATOM given";
    return "";
}

// One occurrence as collected from a file's cross-reference table.
struct Occurrence
{
    quint32 key; // row and column in one word, ordered like the position
    quint16 len;
    quint8 kind;
    const char* name;
    int nameLen;
};

// Reading order is position order. Tokens can only share a position when it was held at
// the largest row or column; the name then keeps the order the same from run to run.
bool before(const Occurrence& a, const Occurrence& b)
{
    if (a.key != b.key)
        return a.key < b.key;
    return a.name != b.name && std::strcmp(a.name, b.name) < 0;
}

// The run's reports on standard error: files that cannot be opened and, unless they go
// into the dump, read errors, each named by its path relative to the project.
class XrefSink : public Lisp::ProjectSink
{
public:
    XrefSink(const QDir& dir, Xref::RecordWriter* errors, Xref::Output& errOut)
        : d_dir(dir), d_errors(errors), d_errOut(errOut) {}

    void cannotOpen(const QString& path) override
    {
        std::fprintf(stderr, "parenscope-xref: %s: cannot open file for reading\n",
                     QFile::encodeName(d_dir.relativeFilePath(path)).constData());
    }
    void readError(const QString& path, quint32 row, const QString& message) override
    {
        if (d_errors == nullptr)
            return;
        d_errors->beginFile(d_dir.relativeFilePath(path));
        d_errors->error(row, message.toUtf8());
        d_errOut.flush();
    }

private:
    const QDir& d_dir;
    Xref::RecordWriter* d_errors;
    Xref::Output& d_errOut;
};

} // namespace

int main(int argc, char* argv[])
{
    // The arguments' own bytes: atom names are matched byte for byte.
    QList<QByteArray> args;
    for (int i = 0; i < argc; i++)
        args.append(QByteArray(argv[i]));

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parenscope-xref"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARENSCOPE_VERSION));
    qInstallMessageHandler(handleMessage);

    Options opt;
    QByteArray culprit;
    const char* problem = parseArgs(args, opt, culprit);
    if (*problem)
        return usageError(problem, culprit);
    Xref::Query query;
    if (opt.who) {
        query = Xref::parseQuery(opt.sentence);
        if (query.kind == Xref::Query::Invalid) {
            std::fprintf(stderr, "parenscope-xref: unknown question: %s\nThe questions are:\n%s",
                         opt.sentence.constData(), Xref::querySentences());
            std::fputs(s_usage, stderr);
            return 2;
        }
    }
    if (opt.help) {
        std::fputs(s_usage, stdout);
        QByteArray categories;
        for (int c = 0; c < Lisp::Checks::CategoryCount; c++)
            categories += QByteArray("                         ") + Lisp::Checks::row(c).name + '\n';
        std::fputs(QByteArray(s_help).replace("SENTENCES", Xref::querySentences())
                       .replace("CATEGORIES", categories).constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }

    const QString dirPath = QFile::decodeName(opt.dir);
    const QFileInfo dirInfo(dirPath);
    if (!dirInfo.isDir() || !dirInfo.isReadable() || !dirInfo.isExecutable()) {
        std::fprintf(stderr, "parenscope-xref: cannot read directory %s\n", opt.dir.constData());
        return 2;
    }
    const QDir dir(dirPath);
    QVector<bool> categories;
    if (opt.check && !Xref::parseCategories(opt.categories, categories, culprit))
        return usageError("unknown check", culprit);
    QStringList systemDirs;
    for (const QByteArray& s : qAsConst(opt.system)) {
        const QFileInfo info(QFile::decodeName(s));
        if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
            std::fprintf(stderr, "parenscope-xref: cannot read directory %s\n", s.constData());
            return 2;
        }
        systemDirs.append(info.filePath());
    }

    // Interning the query names gives the addresses the reader's tables are keyed on.
    QVector<const char*> wanted;
    for (const QByteArray& a : qAsConst(opt.atoms)) {
        const QByteArray sym = Lisp::Lexer::getSymbol(a);
        if (!sym.isEmpty() && !wanted.contains(sym.constData()))
            wanted.append(sym.constData());
    }
    const bool filterAtoms = !opt.dump && !(opt.defs && opt.atoms.isEmpty());

    Xref::Output out(stdout);
    Xref::RecordWriter records(out, opt.json ? Xref::RecordWriter::Json
                               : opt.dump ? Xref::RecordWriter::Tsv : Xref::RecordWriter::Grep);
    Xref::Output errOut(stderr);
    Xref::RecordWriter errors(errOut, Xref::RecordWriter::Grep);

    XrefSink sink(dir, opt.dump || opt.quiet ? nullptr : &errors, errOut);
    Lisp::Project project;
    project.setJobs(opt.jobs);
    project.setFiles(collectFiles(dir, sink));
    project.run(sink);

    if (opt.check) {
        Lisp::Checks checks;
        if (!systemDirs.isEmpty())
            checks.setKnown(Lisp::Checks::systemSources(systemDirs, opt.jobs));
        checks.run(project, opt.jobs);
        const int n = Xref::appendFindings(out.buffer(), checks.findings(), categories, dir, opt.json);
        if (!out.flush()) {
            std::fprintf(stderr, "parenscope-xref: cannot write the output\n");
            return 2;
        }
        return n > 0 ? 1 : 0;
    }

    if (opt.who) {
        bool cut = false;
        const int answers = Xref::answerQuery(query, project.relations(), dir, opt.json, out.buffer(), &cut);
        if (cut)
            std::fprintf(stderr, "parenscope-xref: only the first %d paths are shown\n", int(Xref::MaxPaths));
        if (!out.flush()) {
            std::fprintf(stderr, "parenscope-xref: cannot write the output\n");
            return 2;
        }
        return answers > 0 ? 0 : 1;
    }

    QVector<Occurrence> occ;
    for (const QString& path : project.files()) {
        occ.clear();
        const QVector<const char*> atoms = filterAtoms ? wanted : project.fileAtoms(path);
        for (const char* name : atoms) {
            const QList<Lisp::Reader::Ref> refs = project.xrefs().value(name).value(path);
            const int nameLen = int(std::strlen(name));
            for (const Lisp::Reader::Ref& r : refs) {
                if (opt.defs && r.kind != Lisp::Reader::Ref::Func)
                    continue;
                occ.append({ (r.pos.row() << Lisp::RowCol::ColBits) | r.pos.col(), r.len, r.kind,
                             name, nameLen });
            }
        }
        std::stable_sort(occ.begin(), occ.end(), before);

        const QString rel = dir.relativeFilePath(path);
        if (!occ.isEmpty())
            records.beginFile(rel);
        for (const Occurrence& o : qAsConst(occ))
            records.occurrence(o.key >> Lisp::RowCol::ColBits, o.key & Lisp::RowCol::MaxCol,
                               o.len, o.kind, o.name, o.nameLen);
        const Lisp::Project::FileError error = project.error(path);
        if (opt.dump && error.isError()) {
            records.beginFile(rel);
            records.error(error.row, error.message.toUtf8());
        }
        if (out.failed())
            break;
    }
    records.finish();
    if (!out.flush()) {
        std::fprintf(stderr, "parenscope-xref: cannot write the output\n");
        return 2;
    }
    return records.occurrences() > 0 ? 0 : 1;
}
