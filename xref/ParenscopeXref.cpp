// parenscope-xref: the project-wide cross-reference of the window, for terminals, editors
// and scripts. Collects and reads the sources exactly as the window does and prints the
// occurrences as file:row:col lines, tab-separated records or JSON.

#include "XrefFiles.h"
#include "XrefChecks.h"
#include "XrefFormat.h"
#include "ParenscopeVersion.h"
#include "XrefQuery.h"

#include "LispCallGraph.h"
#include "LispGraphviz.h"
#include "LispChecks.h"
#include "LispLexer.h"
#include "LispProject.h"
#include "LispReader.h"
#include "LispRelations.h"
#include "LispTextSearch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QVector>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <memory>

namespace
{

// Goes to standard error after a usage error and to standard output with --help. The forms listed
// here have to match what parseArgs accepts, since nothing ties the two together.
const char* const s_usage =
    "usage: parenscope-xref [--json] [--jobs N] DIR ATOM...\n"
    "       parenscope-xref [--json] [--jobs N] --defs DIR [ATOM...]\n"
    "       parenscope-xref [--json] [--jobs N] --dump DIR\n"
    "       parenscope-xref [--json] [--jobs N] [-q] DIR --definitions\n"
    "       parenscope-xref [--json] [--jobs N] [-q] DIR --who SENTENCE\n"
    "       parenscope-xref [--json] [--jobs N] [-q] DIR --who -\n"
    "       parenscope-xref [--json] [--jobs N] [--regex] [--ignore-case] [--whole-atoms]\n"
    "                       DIR --grep PATTERN\n"
    "       parenscope-xref [--jobs N] [-q] DIR --graph NAME [--depth N]\n"
    "                       [--callers|--callees|--both] [--format dot|svg|json]\n"
    "       parenscope-xref [--json] [--jobs N] [-q] DIR --check [CATEGORY,...] [--system DIR]...\n";

// The words SENTENCES and CATEGORIES in capitals are placeholders that main replaces before
// printing. The replacement hits every occurrence, so neither word may appear elsewhere in the
// text. Their literals carry no line feed because the inserted text brings its own line ends. The
// text holds a percent sign, so it must go through fputs and not serve as a printf format.
const char* const s_help =
    "\n"
    "Cross-reference of the Interlisp project in the directory DIR. The source files are\n"
    "collected and read as Parenscope does: subdirectories first, then the files of the\n"
    "directory, names in order, except files with the suffix \"dump\". A file counts when\n"
    "its first characters are \"(FILECREATED\", or when a (DEFINE-FILE-INFO ...) header\n"
    "comes first and then a FILECREATED form (in any case, with or without IL: or\n"
    "INTERLISP:); compiled files, whose FILECREATED form says \"compiled on\", do not\n"
    "count, with a header or without. A file whose header names the readtable \"XCL\" or\n"
    "\"LISP\" is read with its Common Lisp syntax (\\ escapes, |...|, ; and #|...|#\n"
    "comments, brackets as plain characters, names in capitals unless escaped); files\n"
    "with a header also read #\\x as one atom. \"(*\" opens a comment only when the \"*\"\n"
    "stands alone or a digit follows it. CR, LF and CR LF each end one line.\n"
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
    "                       kind, free, indirect; path for paths). Words in any case; a\n"
    "                       \"?\" alone at the end is punctuation, one on a name (MOVD?)\n"
    "                       part of it.\n"
    "  --who -              the sentences from standard input, one per line, each answered\n"
    "                       in turn after one read of DIR; blank lines are passed over.\n"
    "                       With --json, one JSON array per line of input, on one line\n"
    "                       ({\"error\":...} for a line that is no question).\n"
    "  --definitions        every definition of every kind, one tab-separated line each:\n"
    "                         RELPATH ROW COL KIND NAME\n"
    "                       files in collection order, by position within a file; with\n"
    "                       --json one array of objects (file, row, col, kind, name).\n"
    "  --grep PATTERN       the text of every source as the window shows it (\"_\" and\n"
    "                       \"^\" as arrows, control bytes dropped), one line per match:\n"
    "                         RELPATH:ROW:COL: LINE\n"
    "                       PATTERN is literal text (\"_\" and \"^\" find the arrows),\n"
    "                       matched with the case as typed; with --regex a regular\n"
    "                       expression (Perl's syntax; ^ and $ at line ends), with\n"
    "                       --ignore-case in any case, with --whole-atoms only where the\n"
    "                       match is a whole atom. The files are not parsed. With --json,\n"
    "                       one array of objects (file, line, col, len, text).\n"
    "  --graph NAME         the calls around the definition of NAME as a graph: its\n"
    "                       callers up to the depth above it, its callees below, one\n"
    "                       node per definition (a name not defined in the project is a\n"
    "                       leaf), special forms left out, at most 150 nodes (a level\n"
    "                       past it shows the nodes with the most calls and one \"+N\n"
    "                       more\" node). Written as Graphviz DOT (the default), as SVG\n"
    "                       laid out by Graphviz's dot, or as JSON: {\"nodes\": [{id,\n"
    "                       name, kind, file, row, level, calls}], \"edges\": [{from, to,\n"
    "                       indirect, calls}]}, from and to being node ids, kind one of\n"
    "                       function, macro, variable, record, field, property, system,\n"
    "                       more; indirect calls (APPLY, FUNCALL, MAPC of a quoted name,\n"
    "                       FUNCTION) are dashed edges.\n"
    "  --depth N            levels of callers and of callees, 1 to 10 (default 2).\n"
    "  --callers, --callees, --both\n"
    "                       which side of the graph (default both).\n"
    "  --format F           dot, svg or json (--json stands for --format json).\n"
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
    "                       8; an N above the number of cores counts as that number);\n"
    "                       the output is the same for every N.\n"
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
    "A file of DIR that cannot be opened is named on standard error (\"cannot open file\n"
    "for reading\"), and the others are read.\n"
    "\n"
    "Exit status: 0 when at least one occurrence was written and every file could be\n"
    "read, 1 when none was written or a file could not be read, 2 on a usage error, an\n"
    "unreadable DIR, a failed write or a line of --who - that is no question.\n"
    "With --graph: 0 when the graph was written, 1 when NAME is neither defined nor called\n"
    "in the project.\n";

// Standard output carries only records: the loader's debug lines are dropped, warnings
// and errors go to standard error.
void handleMessage(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    // Returning here drops the message; Qt prints nothing itself once a handler is installed.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    // Critical and fatal messages both come out as "error". For a fatal one Qt ends the process
    // after the handler returns.
    const char* level = type == QtWarningMsg ? "warning" : "error";
    // The message is passed as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    std::fprintf(stderr, "parenscope-xref: %s: %s\n", level, msg.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Returns the exit status 2, so that main can report and leave in one statement. With an empty arg
// the colon and the quoted word are left out.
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

// Filled once by parseArgs and then passed on as const or read by main. Names, patterns and paths
// stay as the raw bytes of the command line; each use converts them as it needs, a path with
// decodeName, the grep pattern with fromLocal8Bit.
struct Options
{
    bool defs = false;
    bool dump = false;
    bool json = false;
    bool help = false;
    int jobs = 0; // threads of the run; 0 for the engine's default
    bool quiet = false;
    bool who = false;
    bool definitions = false;
    bool check = false;
    // The comma-separated list as typed, or empty when --check came without one. parseArgs may
    // store a list it has not validated, so main parses it before use.
    QByteArray categories;
    QList<QByteArray> system;
    // A lone "-" means that the questions come from standard input.
    QByteArray sentence;
    bool graph = false;
    QByteArray graphName;
    int depth = 0;            // 0 when not given
    QByteArray side;          // "--callers", "--callees", "--both" or empty
    QByteArray format;        // as given to --format, or empty
    bool grep = false;
    bool regex = false;
    bool ignoreCase = false;
    bool wholeAtoms = false;
    QByteArray pattern;
    QByteArray dir;
    QList<QByteArray> atoms;
};

// Returns an empty string when the arguments are sound, else the reason.
const char* parseArgs(const QList<QByteArray>& args, Options& o, QByteArray& culprit)
{
    // Parsing goes in two stages. The loop takes the arguments in order and stops at the first one
    // that is malformed by itself; the rules on combinations follow after it, because options may
    // come in any order and a conflict is known only at the end. culprit is set where there is a
    // particular word to quote in the message.
    bool options = true;
    bool haveDir = false;
    // Starts at 1 because args[0] is the program's name.
    for (int i = 1; i < args.size(); i++) {
        const QByteArray& a = args[i];
        // Once this has cleared the flag, later words are positional whatever they begin with. In
        // "DIR -- --FOO" the atom is "--FOO", and a second "--" would be taken as an atom too.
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
            else if (a == "--definitions")
                o.definitions = true;
            else if (a == "--who") {
                // The bound is tested before args[++i] reads the value. The value is then taken
                // whatever it looks like, so "--who -" stores "-", and a value that begins with
                // "--" is not mistaken for an option.
                if (i + 1 >= args.size()) {
                    culprit = a;
                    return "option needs a SENTENCE";
                }
                o.who = true;
                o.sentence = args[++i];
            }
            else if (a == "--graph") {
                if (i + 1 >= args.size()) {
                    culprit = a;
                    return "option needs a NAME";
                }
                o.graph = true;
                o.graphName = args[++i];
            } else if (a == "--depth") {
                // A missing value becomes an empty array, which toInt refuses, so absence and bad
                // numbers share one error path. The message quotes the value if there is one, else
                // the option: "--depth 12" names 12, a final "--depth" names --depth.
                const QByteArray n = i + 1 < args.size() ? args[++i] : QByteArray();
                bool ok = false;
                o.depth = n.toInt(&ok);
                // Refusing 0 keeps 0 free to mean "not given", which the check for --graph and the
                // default in writeGraph both rely on.
                if (!ok || o.depth < 1 || o.depth > 10) {
                    culprit = n.isEmpty() ? a : n;
                    return "--depth needs a number from 1 to 10";
                }
            } else if (a == "--callers" || a == "--callees" || a == "--both") {
                // Repeating the same side is accepted; a different second one is an error, so the
                // order of the options cannot decide the result silently.
                if (!o.side.isEmpty() && o.side != a) {
                    culprit = a;
                    return "--callers, --callees and --both exclude each other";
                }
                o.side = a;
            } else if (a == "--format") {
                const QByteArray f = i + 1 < args.size() ? args[++i] : QByteArray();
                if (f != "dot" && f != "svg" && f != "json") {
                    culprit = f.isEmpty() ? a : f;
                    return "--format needs dot, svg or json";
                }
                o.format = f;
            }
            else if (a == "--grep") {
                if (i + 1 >= args.size()) {
                    culprit = a;
                    return "option needs a PATTERN";
                }
                o.grep = true;
                o.pattern = args[++i];
            }
            else if (a == "--regex")
                o.regex = true;
            else if (a == "--ignore-case")
                o.ignoreCase = true;
            else if (a == "--whole-atoms")
                o.wholeAtoms = true;
            else if (a == "--check" || a.startsWith("--check=")) {
                // The list after --check is optional, which makes the next word ambiguous: it may
                // be categories or DIR. It is consumed only if parseCategories accepts it;
                // otherwise i stays put and the loop handles that word on its next turn, as an
                // option or a positional argument. The "=" form leaves no doubt, so its text is
                // stored without a test and main reports a bad name.
                o.check = true;
                // Both are scratch results of the trial parse. main parses the stored list again
                // to get the selection it uses.
                QVector<bool> wanted;
                QByteArray unknown;
                // The 8 is the length of "--check=", so "--check=a,b" leaves "a,b".
                if (a != "--check")
                    o.categories = a.mid(8);
                else if (i + 1 < args.size() && Xref::parseCategories(args[i + 1], wanted, unknown))
                    o.categories = args[++i];
            } else if (a == "--system") {
                if (i + 1 >= args.size()) {
                    culprit = a;
                    return "option needs a DIR";
                }
                // Appends, so that the option can be repeated, where a repeated --who or --grep
                // replaces the earlier value.
                o.system.append(args[++i]);
            }
            else if (a == "--jobs" || a.startsWith("--jobs=")) {
                // Both spellings end up in n: "--jobs 4" takes the next argument, and "--jobs=4"
                // drops the 7 characters of "--jobs=". A missing value gives an empty n and fails
                // the test below.
                const QByteArray n = a == "--jobs" ? (i + 1 < args.size() ? args[++i] : QByteArray()) : a.mid(7);
                bool ok = false;
                o.jobs = n.toInt(&ok);
                // Zero is refused here so that a 0 in o.jobs can only mean that the option was not
                // given. It then passes through the qMin in main unchanged and selects the
                // engine's default.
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
        // The two short options are matched exactly. Other words with a single dash, such as "-"
        // or "-FOO", fall through and count as DIR or an atom.
        if (options && a == "-h") {
            o.help = true;
            continue;
        }
        if (options && a == "-q") {
            o.quiet = true;
            continue;
        }
        // The first positional word is DIR and the rest are atoms, wherever options stand between
        // them: "DIR --json FOO" and "--json DIR FOO" mean the same.
        if (!haveDir) {
            o.dir = a;
            haveDir = true;
        } else
            o.atoms.append(a);
    }
    // Comes before the checks on combinations, so that "--help" works without a DIR. Errors found
    // inside the loop still win over it.
    if (o.help)
        return "";
    // From here on the mode switches are checked against each other. Each mode is tested against
    // those handled before it, so a new mode has to be added to the later tests as well, and to
    // the final one for a missing ATOM.
    if (o.defs && o.dump)
        return "--defs and --dump exclude each other";
    if (o.who && (o.defs || o.dump))
        return "--who excludes --defs and --dump";
    if (o.definitions && (o.defs || o.dump || o.who))
        return "--definitions excludes --defs, --dump and --who";
    if (o.definitions && !o.atoms.isEmpty()) {
        culprit = o.atoms.first();
        return "--definitions takes no ATOM";
    }
    if (o.grep && (o.defs || o.dump || o.who || o.definitions))
        return "--grep excludes --defs, --dump, --definitions and --who";
    // These three only modify --grep. They are refused without it, so that a user does not believe
    // they had an effect on another mode.
    if (!o.grep && (o.regex || o.ignoreCase || o.wholeAtoms))
        return "--regex, --ignore-case and --whole-atoms go with --grep";
    if (o.grep && !o.atoms.isEmpty()) {
        culprit = o.atoms.first();
        return "--grep takes no ATOM";
    }
    if (o.who && !o.atoms.isEmpty()) {
        culprit = o.atoms.first();
        return "--who takes no ATOM";
    }
    // Works because the loop lets through neither a depth of 0 nor an empty format; a value that
    // is set therefore means that the option was given.
    if (!o.graph && (o.depth || !o.side.isEmpty() || !o.format.isEmpty()))
        return "--depth, --callers, --callees, --both and --format go with --graph";
    if (o.graph && (o.defs || o.dump || o.who || o.definitions || o.grep))
        return "--graph excludes --defs, --dump, --definitions, --grep and --who";
    if (o.graph && !o.atoms.isEmpty()) {
        culprit = o.atoms.first();
        return "--graph takes no ATOM";
    }
    // --json together with "--format json" asks for the same thing twice and is accepted; with dot
    // or svg it is a contradiction.
    if (o.graph && o.json && !o.format.isEmpty() && o.format != "json")
        return "--json and --format exclude each other";
    if (o.graph && o.graphName.isEmpty())
        return "--graph needs a NAME";
    if (o.check && (o.defs || o.dump || o.who || o.definitions || o.grep || o.graph))
        return "--check excludes --defs, --dump, --definitions, --grep, --graph and --who";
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
    // With no mode switch the run looks up atoms, so it needs at least one. --defs is exempt
    // because without atoms it lists the definitions of the whole project.
    if (!o.dump && !o.defs && !o.who && !o.definitions && !o.grep && !o.graph && !o.check && o.atoms.isEmpty())
        return "no ATOM given";
    return "";
}

// The run's reports on standard error: files that cannot be opened and, unless they go
// into the dump, read errors, each named by its path relative to the project.
class XrefSink : public Lisp::ProjectSink
{
public:
    // errors may be null, which silences read errors but not the reports of files that cannot be
    // opened. A writer passed here should write to errOut, since that is the output readError
    // flushes. The sink owns none of the three, so they must outlive it.
    XrefSink(const QDir& dir, Xref::RecordWriter* errors, Xref::Output& errOut)
        : d_dir(dir), d_errors(errors), d_errOut(errOut) {}

    // Whether it could be a source, or what it holds: unknown, so the answer is incomplete.
    void unreadable(const QString& path) override { cannotOpen(path); }
    void cannotOpen(const QString& path) override
    {
        // The name is turned back into the bytes of the file system's encoding, so that it can be
        // matched with the file on disk.
        std::fprintf(stderr, "parenscope-xref: %s: cannot open file for reading\n",
                     QFile::encodeName(d_dir.relativeFilePath(path)).constData());
        std::fflush(stderr);
        // Counted even with -q or --dump. main turns a count above zero into exit status 1 for
        // lookups, --defs, --dump, --definitions and a single --who question, even when records
        // were written.
        d_unreadFiles++;
    }
    // The files that could not be read, at collection or in the run.
    int unreadFiles() const { return d_unreadFiles; }
    void readError(const QString& path, quint32 row, const QString& message) override
    {
        if (d_errors == nullptr)
            return;
        // The writer needs the file before the error, because error() is given just the row and
        // the message.
        d_errors->beginFile(d_dir.relativeFilePath(path));
        d_errors->error(row, message.toUtf8());
        // Flushed after each error, so that reports appear while the run goes on and keep their
        // order with the lines cannotOpen prints directly to stderr.
        d_errOut.flush();
    }

private:
    const QDir& d_dir;
    // Not owned. Null when main wants no read errors on standard error.
    Xref::RecordWriter* d_errors;
    Xref::Output& d_errOut;
    int d_unreadFiles = 0;
};

// The graph of --graph on standard output.
int writeGraph(const Options& opt, const Lisp::Project& project, const QDir& dir)
{
    // The graph is computed first, then turned into text in one of three formats and written in
    // one piece. A name unknown to the project still gets its output; only the exit status tells
    // the difference.
    Lisp::CallGraphOptions g;
    g.depth = opt.depth > 0 ? opt.depth : 2;
    g.direction = opt.side == "--callers" ? Lisp::CallDirection::Callers
            : opt.side == "--callees" ? Lisp::CallDirection::Callees : Lisp::CallDirection::Both;
    // The typed name is made canonical once, and the same pointer serves both the graph and the
    // lookups in the relations below.
    const char* name = Lisp::canonicalAtom(opt.graphName);
    const Lisp::CallGraph graph = Lisp::callGraph(project.relations(), name, g);
    const Lisp::Relations& rel = project.relations();
    // A name that is called but not defined here counts as known. With two calls and no definition
    // the status is 0; with neither it is 1.
    const bool known = !rel.definitions(name).isEmpty() || rel.count(name, Lisp::Relation::Calls) > 0;
    // An explicit --format comes first, then --json, then the default. parseArgs has already
    // refused a --json that contradicts the format.
    const QByteArray format = !opt.format.isEmpty() ? opt.format : opt.json ? QByteArray("json") : QByteArray("dot");
    QByteArray out;
    if (format == "json") {
        // JSON gives each file as a path relative to DIR, for programs that want to open it. The
        // DOT text below shows just the file's name, shortened by cutAtLastBang.
        out = Lisp::callGraphJson(graph, [&dir](const QString& f) { return dir.relativeFilePath(f); });
    } else {
        const QByteArray dot = Lisp::callGraphDot(graph, [](const QString& f) { return cutAtLastBang(QFileInfo(f).fileName()); });
        if (format == "svg") {
            QString error;
            // SVG is made from the DOT text built above, so both formats show the same graph. An
            // empty result is the sign of failure, with the reason in error; nothing has been
            // written to standard output by then.
            out = Lisp::Graphviz::renderSvg(dot, &error);
            if (out.isEmpty()) {
                std::fprintf(stderr, "parenscope-xref: %s\n", error.toLocal8Bit().constData());
                return 2;
            }
        } else {
            out = dot;
        }
    }
    // Both tests are needed: fwrite may accept the bytes into stdio's buffer, and a full disk or
    // closed pipe then shows up in fflush.
    if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size()) || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "parenscope-xref: cannot write the output\n");
        return 2;
    }
    return known ? 0 : 1;
}

// --who -: the sentences of standard input, one per line, each answered as it comes, so
// that a script may ask, read the answer and ask again.
int answerInput(const Lisp::Project& project, const QDir& dir, bool json, Xref::Output& out)
{
    int answers = 0;
    bool unknown = false;
    // getline allocates this buffer, enlarges it when a line needs more room and reuses it on the
    // next turn. It must be released with free on every way out of the function.
    char* line = nullptr;
    size_t size = 0;
    ssize_t n;
    while ((n = getline(&line, &size, stdin)) >= 0) {
        QByteArray sentence(line, int(n));
        // getline keeps the line end. Both characters are removed, so that input with CR LF gives
        // the same sentence as input with LF.
        while (sentence.endsWith('\n') || sentence.endsWith('\r'))
            sentence.chop(1);
        // A blank line yields no output, not even an empty array, so a script has to match answers
        // to its nonblank lines.
        if (sentence.trimmed().isEmpty())
            continue;
        const Xref::Query q = Xref::parseQuery(sentence);
        QByteArray& b = out.buffer();
        // A bad question does not stop the loop; it is remembered for the exit status. With --json
        // it still gets one line of output, so that questions and answers stay in step.
        if (q.kind == Xref::Query::Invalid) {
            unknown = true;
            std::fprintf(stderr, "parenscope-xref: unknown question: %s\n", sentence.constData());
            if (json) {
                b += "{\"error\":\"unknown question\",\"sentence\":";
                Xref::appendJsonString(b, sentence.constData(), sentence.size());
                b += "}\n";
            }
        } else {
            bool cut = false;
            // Marks where this answer begins in the buffer, so that the rewriting below touches
            // nothing that stands before it.
            const int from = b.size();
            answers += Xref::answerQuery(q, project.relations(), dir, json, b, &cut);
            if (json) {
                // the array on one line: its strings hold no line feed of their own
                QByteArray one = b.mid(from);
                // The answer is taken back out of the buffer, stripped of its line feeds and put
                // in again with a single one at the end. A reader can then take one line as one
                // complete JSON value.
                b.truncate(from);
                b += one.replace('\n', QByteArray());
                b += '\n';
            }
            if (cut)
                std::fprintf(stderr, "parenscope-xref: only the first %d paths are shown\n", int(Xref::MaxPaths));
        }
        // Flushed after each sentence: a script that waits for the answer before it asks again
        // would otherwise hang, with both sides waiting. After a failed write no more input is
        // read.
        if (!out.flush()) {
            std::free(line);
            std::fprintf(stderr, "parenscope-xref: cannot write the output\n");
            return 2;
        }
    }
    std::free(line);
    // One unknown question outweighs the rest: two answered sentences and one bad one give 2, not
    // 0.
    if (unknown)
        return 2;
    return answers > 0 ? 0 : 1;
}

// --grep: the matches of every source, in collection order.
int grep(const Options& opt, const QDir& dir)
{
    Lisp::TextSearch::Options so;
    so.pattern = QString::fromLocal8Bit(opt.pattern);
    so.regex = opt.regex;
    so.ignoreCase = opt.ignoreCase;
    so.wholeAtoms = opt.wholeAtoms;
    const Lisp::TextSearch search(so);
    // A pattern that does not compile is caught before the directory is scanned and before the "["
    // of the JSON form is written.
    if (!search.isValid()) {
        std::fprintf(stderr, "parenscope-xref: bad pattern: %s: %s\n", opt.pattern.constData(),
                     search.errorString().toLocal8Bit().constData());
        return 2;
    }
    Lisp::ProjectSink quiet;
    const QStringList files = collectFiles(dir, quiet);
    Xref::Output out(stdout);
    QByteArray& buf = out.buffer();
    // Tells whether a record has been written yet, across all files. It chooses the separator in
    // front of a JSON object and the closing form of the array.
    bool first = true;
    if (opt.json)
        buf += '[';
    // The callback gets the matches of one file at a time and writes them to buf. It changes buf
    // and first without a lock, so its calls must not overlap, whatever number of threads does the
    // searching.
    const int found = search.searchFiles(files, opt.jobs, [&](const Lisp::TextSearch::FileMatches& m) {
        const QByteArray rel = dir.relativeFilePath(m.path).toUtf8();
        // Returning leaves the callback for this file only; the search goes on with the others.
        if (!m.readable) {
            std::fprintf(stderr, "parenscope-xref: %s: cannot open file for reading\n", rel.constData());
            return;
        }
        for (const Lisp::TextSearch::Match& x : m.matches) {
            const QByteArray text = x.line.toUtf8();
            if (opt.json) {
                // The separator goes before a record, since nobody knows here whether another will
                // follow. Two matches give "[", newline, object, comma, newline, object, and the
                // closing line adds newline and "]".
                buf += first ? "\n{\"file\":" : ",\n{\"file\":";
                Xref::appendJsonString(buf, rel.constData(), rel.size());
                buf += ",\"line\":";
                Xref::appendNumber(buf, x.row);
                buf += ",\"col\":";
                Xref::appendNumber(buf, x.col);
                buf += ",\"len\":";
                Xref::appendNumber(buf, quint32(x.length));
                buf += ",\"text\":";
                Xref::appendJsonString(buf, text.constData(), text.size());
                buf += '}';
            } else {
                // Path and text are escaped, so that a tab or line feed inside them cannot break
                // the rule of one match per line.
                Xref::appendEscaped(buf, rel.constData(), rel.size());
                buf += ':';
                Xref::appendNumber(buf, x.row);
                buf += ':';
                Xref::appendNumber(buf, x.col);
                buf += ": ";
                Xref::appendEscaped(buf, text.constData(), text.size());
                buf += '\n';
            }
            first = false;
            // Called when the record is complete in the buffer, so that the output is not cut in
            // the middle of one.
            out.recordDone();
        }
    });
    // Without a match the result is "[]" on one line, which is still a valid array.
    if (opt.json)
        buf += first ? "]\n" : "\n]\n";
    if (!out.flush()) {
        std::fprintf(stderr, "parenscope-xref: cannot write the output\n");
        return 2;
    }
    return found > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // The arguments' own bytes: atom names are matched byte for byte.
    QList<QByteArray> args;
    // Copied before QCoreApplication is built, because its constructor may remove arguments it
    // recognises from argc and argv.
    for (int i = 0; i < argc; i++)
        args.append(QByteArray(argv[i]));

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parenscope-xref"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARENSCOPE_VERSION));
    // Installed before the project is read, so that the loader's messages already go through the
    // filter.
    qInstallMessageHandler(handleMessage);

    Options opt;
    QByteArray culprit;
    const char* problem = parseArgs(args, opt, culprit);
    // An empty string means that the arguments are sound, so looking at the first character is
    // enough.
    if (*problem)
        return usageError(problem, culprit);
    Xref::Query query;
    const bool fromInput = opt.who && opt.sentence == "-";
    // A single question is parsed before DIR is read, so that a mistake in it is reported at once
    // and not after a long run. Questions from standard input are parsed one by one in
    // answerInput.
    if (opt.who && !fromInput) {
        query = Xref::parseQuery(opt.sentence);
        if (query.kind == Xref::Query::Invalid) {
            std::fprintf(stderr, "parenscope-xref: unknown question: %s\nThe questions are:\n%s",
                         opt.sentence.constData(), Xref::querySentences());
            std::fputs(s_usage, stderr);
            return 2;
        }
    }
    // Asked-for help goes to standard output and ends with 0, unlike the usage text after an
    // error. The lists of questions and categories come from the code that implements them, so the
    // help follows when they change.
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
    // On a directory the execute permission is the right to reach the files in it. Without it the
    // names might be listed but the files could not be opened.
    if (!dirInfo.isDir() || !dirInfo.isReadable() || !dirInfo.isExecutable()) {
        std::fprintf(stderr, "parenscope-xref: cannot read directory %s\n", opt.dir.constData());
        return 2;
    }
    const QDir dir(dirPath);
    // Leaves before a Project exists, because the text search works on the files themselves and
    // needs no index.
    if (opt.grep)
        return grep(opt, dir);
    // Validated before the project is read, so that a misspelt category fails quickly. culprit was
    // left empty by parseArgs and now receives the unknown name.
    QVector<bool> categories;
    if (opt.check && !Xref::parseCategories(opt.categories, categories, culprit))
        return usageError("unknown check", culprit);
    QStringList systemDirs;
    // The system directories get the same test as DIR, also ahead of the reading. One that cannot
    // be read ends the run, since ignoring it would turn its definitions into false findings.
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
        // The pointer is kept after sym is gone, so it relies on the lexer's table keeping the
        // interned bytes alive. Interning also makes the comparison of addresses in contains
        // enough to drop duplicates: "FOO FOO" gives one entry.
        const QByteArray sym = Lisp::Lexer::getSymbol(a);
        if (!sym.isEmpty() && !wanted.contains(sym.constData()))
            wanted.append(sym.constData());
    }
    // False for --dump and for --defs without atoms, which take everything. "--defs DIR" runs
    // without a filter, "--defs DIR FOO" with one. This cannot be read off an empty wanted,
    // because a filter that ended up empty must match nothing.
    const bool filterAtoms = !opt.dump && !(opt.defs && opt.atoms.isEmpty());

    Xref::Output out(stdout);
    // --json wins over --dump in the choice of format; --dump still decides below which records
    // are included.
    Xref::RecordWriter records(out, opt.json ? Xref::RecordWriter::Json
                               : opt.dump ? Xref::RecordWriter::Tsv : Xref::RecordWriter::Grep);
    Xref::Output errOut(stderr);
    // Read errors on standard error keep the line form even when the records are JSON.
    Xref::RecordWriter errors(errOut, Xref::RecordWriter::Grep);

    // With --dump the read errors become records of the index through which.errors, so reporting
    // them here too would show them twice.
    XrefSink sink(dir, opt.dump || opt.quiet ? nullptr : &errors, errOut);
    // The output is flushed before every return below; the index is then left to the
    // system, which frees it faster than its release would (endWithProcess).
    struct EndWithProcess
    {
        // Held by a local object, so that every return of main below hands the project to
        // endWithProcess. Locals are destroyed in reverse order, which puts this before the
        // outputs and the sink declared above.
        std::unique_ptr<Lisp::Project> project { new Lisp::Project };
        ~EndWithProcess() { Lisp::endWithProcess(std::move(project)); }
    } owner;
    Lisp::Project& project = *owner.project;
    // More threads than cores only take memory and turns.
    project.setJobs(qMin(opt.jobs, qMax(1, QThread::idealThreadCount())));
    // The files have to be set before run reads them. Both steps report to the same sink, so its
    // count covers failures at collection and at reading.
    project.setFiles(collectFiles(dir, sink));
    project.run(sink);

    if (opt.check) {
        Lisp::Checks checks;
        // The known definitions must be in place before run, since the findings are worked out
        // there.
        if (!systemDirs.isEmpty())
            checks.setKnown(Lisp::Checks::systemSources(systemDirs, opt.jobs));
        checks.run(project, opt.jobs);
        // The chosen categories are applied here, when the findings are written; run itself is not
        // told of them. n counts what was written, so findings outside the selection do not affect
        // the exit status.
        const int n = Xref::appendFindings(out.buffer(), checks.findings(), categories, dir, opt.json);
        if (!out.flush()) {
            std::fprintf(stderr, "parenscope-xref: cannot write the output\n");
            return 2;
        }
        // The other way round from the modes below: 1 means that something was found, as a script
        // that runs the checks as a test expects.
        return n > 0 ? 1 : 0;
    }

    if (opt.graph)
        return writeGraph(opt, project, dir);

    // The project has been read once by now, and all sentences are answered from the same
    // relations.
    if (fromInput)
        return answerInput(project, dir, opt.json, out);
    if (opt.definitions) {
        // A writer of its own, because the line form of this mode is tab-separated, where records
        // would use the file:row:col form.
        Xref::RecordWriter defs(out, opt.json ? Xref::RecordWriter::Json : Xref::RecordWriter::Tsv);
        Xref::FileSelection which;
        which.definitions = true;
        Xref::writeFileRecords(project, dir, which, defs, project.jobs());
        // finish comes before the flush, so that whatever it adds to end the output is still
        // written and checked.
        defs.finish();
        if (!out.flush()) {
            std::fprintf(stderr, "parenscope-xref: cannot write the output\n");
            return 2;
        }
        return defs.occurrences() > 0 && sink.unreadFiles() == 0 ? 0 : 1;
    }
    if (opt.who) {
        // Two separate limits: cut says that more paths were found than are shown, stopped that
        // the search gave up before it had looked everywhere. Each gets its own note on standard
        // error, which keeps standard output to the answer.
        bool cut = false, stopped = false;
        const int answers = Xref::answerQuery(query, project.relations(), dir, opt.json, out.buffer(), &cut, &stopped);
        if (cut)
            std::fprintf(stderr, "parenscope-xref: only the first %d paths are shown\n", int(Xref::MaxPaths));
        if (stopped)
            std::fprintf(stderr, "parenscope-xref: the search for paths ended after %lld steps; more paths may exist\n",
                         static_cast<long long>(Lisp::Relations::DefaultPathSteps));
        if (!out.flush()) {
            std::fprintf(stderr, "parenscope-xref: cannot write the output\n");
            return 2;
        }
        return answers > 0 && sink.unreadFiles() == 0 ? 0 : 1;
    }

    // What is left are the plain lookup, --defs and --dump. They share one call and differ in this
    // selection and in the writer's format.
    Xref::FileSelection which;
    which.defs = opt.defs;
    which.errors = opt.dump;
    // Null means no filter at all, which is different from a pointer to an empty list.
    which.atoms = filterAtoms ? &wanted : nullptr;
    Xref::writeFileRecords(project, dir, which, records, project.jobs());
    records.finish();
    if (!out.flush()) {
        std::fprintf(stderr, "parenscope-xref: cannot write the output\n");
        return 2;
    }
    // Records may have been written and the status still be 1: a file that could not be read might
    // have held more occurrences, so the answer is not known to be complete.
    return records.occurrences() > 0 && sink.unreadFiles() == 0 ? 0 : 1;
}
