// parenscope-bench: measures the program's own loader, parsing run, window slots and viewer
// on a project under the offscreen platform, and prints one line of key=value pairs per
// measurement (medians over repeats), so that two builds can be compared.
#include "BenchSupport.h"
#include "LspBench.h"
#include "LispLexer.h"
#include "LispOutlineDock.h"
#include "LispParenscope.h"
#include "LispProject.h"
#include "LispRelations.h"
#include "LispSymbolFinder.h"
#include "LispWhoDock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace {

int s_repeats = 5;

// The main window with its protected slots and indexes within reach of the measurements.
class BenchWindow : public Parenscope
{
    Q_OBJECT
public:
    // The offscreen screen measures 800 by 600, where the docks would leave the viewer a
    // quarter of that width and most cursor moves would scroll it sideways: the window gets
    // the size of a common desktop screen instead.
    BenchWindow()
    {
        showNormal();
        setGeometry(0, 0, 1600, 1000);
    }

    using Parenscope::showFile;
    using Parenscope::findListAt;
    using Parenscope::rereadFiles;
    using Parenscope::handleSymbolFinder;

    WhoDock* who() const { return d_who; }
    OutlineDock* outline() const { return d_outline; }
    SymbolFinder* finder() const { return d_finder; }

    QStringList& files() { return d_files; }
    Viewer* viewer() const { return d_view; }
    QTreeWidget* xrefTree() const { return d_xref; }
    QTreeWidget* propsTree() const { return d_props; }
    const QHash<const char*, QHash<QString, QList<Ref>>>& xrefs() const { return d_xrefs; }
    const QMap<QString, Value>& tops() const { return d_tops; }

    qint64 occurrenceCount() const
    {
        qint64 n = 0;
        for (auto a = d_xrefs.cbegin(); a != d_xrefs.cend(); ++a)
            for (auto f = a.value().cbegin(); f != a.value().cend(); ++f)
                n += f.value().size();
        return n;
    }
    qint64 propertyCount() const
    {
        qint64 n = 0;
        for (auto a = d_atomProps.cbegin(); a != d_atomProps.cend(); ++a)
            n += a.value().size();
        return n;
    }

public slots:
    // open() schedules the run half a second later by the slot's name, which finds this one
    // first: the benchmark calls the window's run itself, under the clock, and only once.
    void onRunParser() {}
};

// Lets pending layouts and repaints happen, as the event loop would right after a slot.
void settle()
{
    for (int i = 0; i < 3; i++) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

QString absoluteDir(const QString& dir)
{
    return QDir::cleanPath(QDir(dir).absolutePath());
}

qint64 fileBytes(const QStringList& files)
{
    qint64 n = 0;
    for (const QString& f : files)
        n += QFileInfo(f).size();
    return n;
}

// The baseline: only the bytes of the same files, read as the run opens them.
double readPass(const QStringList& files, qint64* bytes)
{
    QElapsedTimer clock;
    clock.start();
    qint64 n = 0;
    for (const QString& path : files) {
        QFile in(path);
        if (in.open(QIODevice::ReadOnly))
            n += in.readAll().size();
    }
    const double ms = Bench::msSince(clock);
    if (bytes)
        *bytes = n;
    return ms;
}

struct LoadTimes
{
    double collectMs = 0;
    double parseMs = 0;
};

// Counts what a run reports, as the window's log would show it.
class CountingSink : public Lisp::ProjectSink
{
public:
    void cannotOpen(const QString&) override { Bench::messageCounts().openErrors++; }
    void readError(const QString&, quint32, const QString&) override { Bench::messageCounts().readErrors++; }
    void runDone(int, qint64) override { Bench::messageCounts().runs++; }
};

// What the user's "open" costs: the window's open (collection and source tree), then the
// engine's parsing run and the window's fill from it, as the window's run does them. More
// directories than one are collected into the same file list.
LoadTimes load(BenchWindow& w, const QStringList& dirs)
{
    LoadTimes t;
    QElapsedTimer clock;
    clock.start();
    w.open(dirs.first());
    for (int i = 1; i < dirs.size(); i++)
        w.files() += collectFiles(QDir(dirs.at(i)));
    t.collectMs = Bench::msSince(clock);
    clock.restart();
    CountingSink sink;
    w.project().setFiles(w.files());
    w.project().run(sink);
    w.fillFromProject();
    t.parseMs = Bench::msSince(clock);
    return t;
}

// A project without files: opening it drops the indexes of the last load outside the clock.
void unload(BenchWindow& w, const QString& emptyDir)
{
    w.open(emptyDir);
}

// parse DIR... and scale DIR N: collection and parsing run, with the read baseline.
int measureLoad(const char* bench, const QStringList& dirs, int copies)
{
    QTemporaryDir empty;
    BenchWindow w;
    settle();
    const qint64 baseRss = Bench::currentRssKb();
    Bench::resetPeakRss();

    QVector<double> collect, parse, read;
    double firstParse = 0;
    qint64 peakRss = 0, bytes = 0, readBytes = 0;
    Bench::MessageCounts counts;
    for (int r = 0; r < s_repeats; r++) {
        if (r > 0)
            unload(w, empty.path());
        Bench::messageCounts() = Bench::MessageCounts();
        const LoadTimes t = load(w, dirs);
        counts = Bench::messageCounts();
        if (r == 0) {
            firstParse = t.parseMs;
            peakRss = Bench::peakRssKb(); // one project loaded, nothing else yet
            bytes = fileBytes(w.files());
        }
        collect.append(t.collectMs);
        parse.append(t.parseMs);
        read.append(readPass(w.files(), &readBytes));
    }
    if (counts.runs != 1)
        std::fprintf(stderr, "parenscope-bench: %d parsing runs in one load, expected 1\n", counts.runs);

    const double parseMs = Bench::median(parse);
    const double readMs = Bench::median(read);
    Bench::Line line(bench);
    if (copies > 0)
        line.add("copies", copies);
    else
        line.add("dirs", dirs.size());
    line.add("files", w.files().size())
        .add("bytes", bytes)
        .add("read_errors", counts.readErrors)
        .add("open_errors", counts.openErrors)
        .add("atoms", w.xrefs().size())
        .add("symbols", Lisp::Lexer::getAllSymbols().size())
        .add("occurrences", w.occurrenceCount())
        .add("properties", w.propertyCount())
        .add("collect_ms", Bench::median(collect))
        .add("parse_ms", parseMs)
        .add("first_parse_ms", firstParse)
        .add("MBps", parseMs > 0 ? double(bytes) / 1e3 / parseMs : 0.0, 1)
        .add("read_ms", readMs)
        .add("ratio", readMs > 0 ? parseMs / readMs : 0.0, 1)
        .add("peak_rss_kb", peakRss)
        .add("base_rss_kb", baseRss)
        .add("load_rss_kb", peakRss - baseRss)
        .add("rss_per_byte", bytes > 0 ? double(peakRss) * 1024 / double(bytes) : 0.0)
        .add("repeats", s_repeats);
    if (readBytes != bytes)
        line.add("read_bytes", readBytes);
    line.print();
    return 0;
}

int runParse(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    QStringList dirs;
    for (const QString& d : args)
        dirs.append(absoluteDir(d));
    return measureLoad("parse", dirs, 0);
}

int runScaleOnce(const QString& dir, int copies)
{
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    for (int i = 1; i <= copies; i++) {
        if (!Bench::copyTree(dir, tmp.path() + QStringLiteral("/copy%1").arg(i))) {
            std::fprintf(stderr, "parenscope-bench: cannot copy %s\n", qPrintable(dir));
            return 1;
        }
    }
    return measureLoad("scale", QStringList(tmp.path()), copies);
}

// Runs this program again with 'args' and returns the measurement lines it printed; each
// measurement then starts with a fresh process (its own peak memory, an empty symbol table).
QList<QByteArray> runChild(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            QStringList(args) << QStringLiteral("-r") << QString::number(s_repeats));
    QList<QByteArray> lines;
    if (!p.waitForStarted(-1))
        return lines;
    p.waitForFinished(-1);
    const QList<QByteArray> out = p.readAllStandardOutput().split('\n');
    for (const QByteArray& l : out) {
        if (l.startsWith("bench=")) {
            std::printf("%s\n", l.constData());
            std::fflush(stdout);
            lines.append(l);
        }
    }
    return lines;
}

double ratioOf(const QMap<QString, QString>& a, const QMap<QString, QString>& b, const QString& key)
{
    const double d = b.value(key).toDouble();
    return d > 0 ? a.value(key).toDouble() / d : 0.0;
}

QList<QMap<QString, QString>> runScaleSeries(const QString& dir)
{
    QList<QMap<QString, QString>> res;
    for (int n : { 1, 2, 4, 8 }) {
        const QList<QByteArray> lines = runChild(QStringList() << QStringLiteral("scale") << dir << QString::number(n));
        if (!lines.isEmpty())
            res.append(Bench::parseLine(lines.last()));
    }
    if (res.size() == 4) {
        const QMap<QString, QString>& one = res.first();
        const QMap<QString, QString>& eight = res.last();
        Bench::Line("scale_growth")
            .add("time_x8", ratioOf(eight, one, QStringLiteral("parse_ms")))
            .add("peak_rss_x8", ratioOf(eight, one, QStringLiteral("peak_rss_kb")))
            .add("load_rss_x8", ratioOf(eight, one, QStringLiteral("load_rss_kb")))
            .add("limit", 9)
            .print();
    }
    return res;
}

int runScale(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    const QString dir = absoluteDir(args.first());
    if (args.size() > 1) {
        bool ok = false;
        const int n = args.at(1).toInt(&ok);
        if (!ok || n < 1)
            return 2;
        return runScaleOnce(dir, n);
    }
    runScaleSeries(dir);
    return 0;
}

// A name that prints cleanly on one line.
bool plainName(const QByteArray& name)
{
    if (name.size() < 4 || !(name.at(0) >= 'A' && name.at(0) <= 'Z'))
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    return true;
}

// Whether the cursor can stand on the single occurrence of 'name': the occurrence lies in
// a form that was kept (a read error drops the form it stopped in, not its records) and at
// its recorded column in the text the viewer shows (dropped bytes shift a line's columns).
bool showsAt(BenchWindow& w, const QByteArray& name)
{
    const QByteArray sym = Lisp::Lexer::getSymbol(name);
    const auto entry = w.xrefs().constFind(sym.constData());
    if (entry == w.xrefs().constEnd() || entry.value().isEmpty())
        return false;
    const QString path = entry.value().cbegin().key();
    const Lisp::Reader::Ref r = entry.value().cbegin().value().value(0);
    const QPair<Lisp::Reader::List*, int> at = w.findListAt(path, r.pos.row(), r.pos.col());
    if (at.first == nullptr || at.second < 0 || at.first->elements.at(at.second).type() != Lisp::Reader::Value::Atom
            || at.first->elements.at(at.second).getAtom() != sym.constData())
        return false;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = decode(in.readAll()).split(QLatin1Char('\n'));
    const QString line = lines.value(int(r.pos.row()) - 1);
    return line.midRef(int(r.pos.col()) - 1, name.size()) == QLatin1String(name);
}

// The time of a cursor move to (row, col), both 1-based: the window's onCursor with
// findListAt, showAtom, the Xref rows, the marks and the Properties (*sync), then the
// layouts and repaints that follow in the event loop (the result).
double timedMove(Parenscope::Viewer* view, const Lisp::RowCol& to, double* sync)
{
    QElapsedTimer clock;
    clock.start();
    view->setCursorPosition(int(to.row()) - 1, int(to.col()) - 1, false);
    *sync = Bench::msSince(clock);
    settle();
    return Bench::msSince(clock);
}

// A place near (row, col) that is on no atom: the nearest such column left of it on the
// same line (so that the move needs no horizontal scrolling either), else the start of that
// line or of a neighbouring one.
Lisp::RowCol offAtom(BenchWindow& w, const QString& path, quint32 row, quint32 col)
{
    for (quint32 c = col; c-- > 1;) {
        if (w.findListAt(path, row, c).second == -1)
            return Lisp::RowCol(row, c);
    }
    for (quint32 r : { row, row - 1, row + 1, row - 2, row + 2 }) {
        if (r == 0)
            continue;
        if (w.findListAt(path, r, 1).second == -1)
            return Lisp::RowCol(r, 1);
    }
    return Lisp::RowCol(1, 1);
}

// Cursor moves onto an occurrence of 'name', in the file with the most of them: from another
// occurrence of it (the rows of the atom are cleared and filled again) and from a place off
// atoms just before it on its line (the rows were cleared on the way there). Both places lie
// close to the occurrence, so that the moves need no scrolling, as moves within a screen.
void measureCursorMove(BenchWindow& w, const QByteArray& name, const char* rank)
{
    Bench::Line line("xref");
    line.add("atom", QString::fromUtf8(name)).add("rank", rank);
    const QByteArray sym = Lisp::Lexer::getSymbol(name);
    const auto entry = w.xrefs().constFind(sym.constData());
    if (entry == w.xrefs().constEnd()) {
        line.add("occurrences", 0).add("error", "no-occurrence").print();
        return;
    }
    const QHash<QString, QList<Lisp::Reader::Ref>>& files = entry.value();
    QStringList paths = files.keys();
    std::sort(paths.begin(), paths.end());
    qint64 total = 0;
    QString shown;
    for (const QString& p : qAsConst(paths)) {
        total += files.value(p).size();
        if (shown.isEmpty() || files.value(p).size() > files.value(shown).size())
            shown = p;
    }
    const QList<Lisp::Reader::Ref> refs = files.value(shown);
    // Two occurrences close to each other, the pair nearest to the middle of the file's.
    int best = 0;
    for (int i = 1; i + 1 < refs.size(); i++) {
        const quint32 gap = refs.at(i + 1).pos.row() - refs.at(i).pos.row();
        const quint32 bestGap = refs.at(best + 1).pos.row() - refs.at(best).pos.row();
        if (gap < bestGap || (gap == bestGap && qAbs(i - refs.size() / 2) < qAbs(best - refs.size() / 2)))
            best = i;
    }
    const bool hasOther = refs.size() > 1;
    const Lisp::Reader::Ref target = refs.at(hasOther ? best + 1 : 0);
    const Lisp::Reader::Ref other = refs.at(best);

    Parenscope::Viewer* view = w.viewer();
    w.showFile(shown);
    const Lisp::RowCol off = offAtom(w, shown, target.pos.row(), target.pos.col());
    view->setCursorPosition(int(target.pos.row()) - 1, int(target.pos.col()) - 1, true);
    settle();

    QVector<double> moves, totals, offMoves, offTotals;
    int rows = 0;
    bool current = false;
    for (int r = 0; r < s_repeats; r++) {
        double sync = 0;
        if (hasOther) {
            view->setCursorPosition(int(other.pos.row()) - 1, int(other.pos.col()) - 1, false);
            settle();
            totals.append(timedMove(view, target.pos, &sync));
            moves.append(sync);
        }
        view->setCursorPosition(int(off.row()) - 1, int(off.col()) - 1, false);
        settle();
        offTotals.append(timedMove(view, target.pos, &sync));
        offMoves.append(sync);
        rows = w.xrefTree()->topLevelItemCount();
        current = w.xrefTree()->currentItem() != nullptr;
    }
    if (!hasOther) {
        moves = offMoves;
        totals = offTotals;
    }
    line.add("occurrences", total)
        .add("files", paths.size())
        .add("shown", QFileInfo(shown).fileName())
        .add("shown_occurrences", refs.size())
        .add("rows", rows)
        .add("current_row", current ? "yes" : "no")
        .add("props", w.propsTree()->topLevelItemCount())
        .add("from", hasOther ? "occurrence" : "off-atom")
        .add("move_ms", Bench::median(moves), 3)
        .add("total_ms", Bench::median(totals), 3)
        .add("max_ms", *std::max_element(totals.cbegin(), totals.cend()), 3)
        .add("from_off_move_ms", Bench::median(offMoves), 3)
        .add("from_off_total_ms", Bench::median(offTotals), 3)
        .add("repeats", s_repeats);
    if (rows != total)
        line.add("error", "rows-differ");
    line.print();
}

int runXref(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    BenchWindow w;
    settle();
    load(w, QStringList(absoluteDir(args.first())));
    settle();

    struct Probe
    {
        QByteArray name;
        const char* rank;
    };
    QList<Probe> atoms;
    for (int i = 1; i < args.size(); i++)
        atoms.append(Probe { args.at(i).toUtf8(), "given" });
    if (atoms.isEmpty()) {
        // The most common atom of the project, two common ones, and the first plain name,
        // in name order, that occurs once and shows where it was read.
        const char* common = nullptr;
        qint64 most = -1;
        QList<QByteArray> once;
        for (auto a = w.xrefs().cbegin(); a != w.xrefs().cend(); ++a) {
            qint64 n = 0;
            for (auto f = a.value().cbegin(); f != a.value().cend(); ++f)
                n += f.value().size();
            if (n > most) {
                most = n;
                common = a.key();
            }
            if (n == 1 && plainName(QByteArray(a.key())))
                once.append(QByteArray(a.key()));
        }
        std::sort(once.begin(), once.end());
        if (common)
            atoms.append(Probe { QByteArray(common), "most-common" });
        for (const char* name : { "COND", "SETQ" })
            if (!common || qstrcmp(common, name) != 0)
                atoms.append(Probe { QByteArray(name), "common" });
        for (const QByteArray& name : qAsConst(once)) {
            if (showsAt(w, name)) {
                atoms.append(Probe { name, "rare" });
                break;
            }
        }
    }
    for (const Probe& a : qAsConst(atoms))
        measureCursorMove(w, a.name, a.rank);
    return 0;
}

int highlightedLines(const QTextDocument* doc)
{
    int n = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (b.userState() != -1)
            n++;
    return n;
}

// view FILE: showing a file in the viewer with all of its lines highlighted. Given a
// directory, its largest source file is shown.
int runView(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    QString path = QFileInfo(args.first()).absoluteFilePath();
    if (QFileInfo(path).isDir()) {
        const QStringList files = collectFiles(QDir(path));
        if (files.isEmpty())
            return 1;
        path = *std::max_element(files.cbegin(), files.cend(), [](const QString& a, const QString& b) {
            return QFileInfo(a).size() < QFileInfo(b).size();
        });
    }
    BenchWindow w;
    settle();
    Parenscope::Viewer* view = w.viewer();
    QTextDocument* doc = view->document();

    QVector<double> shows, totals;
    int lines = 0, highlighted = 0, chars = 0;
    for (int r = 0; r < s_repeats; r++) {
        view->clear();
        settle();
        QElapsedTimer clock;
        clock.start();
        w.showFile(path);
        shows.append(Bench::msSince(clock));
        // Colouring that the highlighter left for later counts as part of showing the file.
        lines = doc->blockCount();
        for (int spin = 0; spin < 1000 && highlightedLines(doc) < lines; spin++)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        settle();
        totals.append(Bench::msSince(clock));
        highlighted = highlightedLines(doc);
        chars = doc->characterCount();
    }
    Bench::Line line("view");
    line.add("file", QFileInfo(path).fileName())
        .add("bytes", QFileInfo(path).size())
        .add("lines", lines)
        .add("chars", chars)
        .add("highlighted_lines", highlighted)
        .add("show_ms", Bench::median(shows))
        .add("total_ms", Bench::median(totals))
        .add("repeats", s_repeats);
    if (highlighted != lines)
        line.add("error", "not-all-highlighted");
    line.print();
    return 0;
}

// The project's largest source file, and one of the middle size.
QPair<QString, QString> largestAndMedian(const QStringList& files)
{
    QStringList bySize = files;
    std::sort(bySize.begin(), bySize.end(),
              [](const QString& a, const QString& b) { return QFileInfo(a).size() < QFileInfo(b).size(); });
    if (bySize.isEmpty())
        return qMakePair(QString(), QString());
    return qMakePair(bySize.last(), bySize.at(bySize.size() / 2));
}

// who DIR [ATOM...]: the Who dock filled for an atom and repainted (default: SETQ and a
// rare atom, the first plain name in name order that occurs once).
int runWho(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    BenchWindow w;
    settle();
    load(w, QStringList(absoluteDir(args.first())));
    w.showFile(largestAndMedian(w.files()).second);
    settle();
    QList<QPair<QByteArray, const char*>> atoms;
    for (int i = 1; i < args.size(); i++)
        atoms.append(QPair<QByteArray, const char*>(args.at(i).toUtf8(), "given"));
    if (atoms.isEmpty()) {
        atoms.append(QPair<QByteArray, const char*>(QByteArray("SETQ"), "common"));
        QList<QByteArray> once;
        for (auto a = w.xrefs().cbegin(); a != w.xrefs().cend(); ++a) {
            if (a.value().size() != 1 || a.value().cbegin().value().size() != 1 || !plainName(QByteArray(a.key())))
                continue;
            once.append(QByteArray(a.key()));
        }
        std::sort(once.begin(), once.end());
        // Preferably one with a definition, so that a group has a row.
        const Lisp::Relations& rel = w.project().relations();
        const auto defined = std::find_if(once.cbegin(), once.cend(), [&rel](const QByteArray& n) {
            return !rel.definitions(Lisp::Lexer::getSymbol(n).constData()).isEmpty();
        });
        if (defined != once.cend())
            atoms.append(QPair<QByteArray, const char*>(*defined, "rare"));
        else if (!once.isEmpty())
            atoms.append(QPair<QByteArray, const char*>(once.first(), "rare"));
    }
    const Lisp::Relations& rel = w.project().relations();
    for (const auto& a : qAsConst(atoms)) {
        const char* atom = Lisp::Lexer::getSymbol(a.first).constData();
        QVector<double> fills, totals;
        for (int r = 0; r < s_repeats; r++) {
            w.who()->setAtom(nullptr, nullptr);
            settle();
            QElapsedTimer clock;
            clock.start();
            w.who()->setAtom(atom, &rel);
            fills.append(Bench::msSince(clock));
            settle();
            totals.append(Bench::msSince(clock));
        }
        Bench::Line line("who");
        line.add("atom", QString::fromUtf8(a.first)).add("rank", a.second);
        for (int g = 0; g < WhoModel::GroupCount; g++) {
            static const char* const keys[] = { "definitions", "callers", "calls", "binds", "sets", "uses", "quoted" };
            line.add(keys[g], w.who()->model()->groupCount(WhoModel::Group(g)));
        }
        line.add("fill_ms", Bench::median(fills), 3)
            .add("total_ms", Bench::median(totals), 3)
            .add("max_ms", *std::max_element(totals.cbegin(), totals.cend()), 3)
            .add("repeats", s_repeats)
            .print();
    }
    return 0;
}

// finder DIR [WORD]: each keystroke of WORD (default "getprop") typed into the symbol
// finder over every atom of the project, with the list repainted.
int runFinder(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    BenchWindow w;
    settle();
    load(w, QStringList(absoluteDir(args.first())));
    settle();
    const QString word = args.value(1, QStringLiteral("getprop"));
    QElapsedTimer clock;
    clock.start();
    w.handleSymbolFinder(); // makes the list of names once per run
    settle();
    const double openMs = Bench::msSince(clock);
    SymbolFinder* f = w.finder();
    QVector<double> keys;
    int rows = 0;
    for (int r = 0; r < s_repeats; r++) {
        f->edit()->clear();
        settle();
        for (int i = 1; i <= word.size(); i++) {
            clock.restart();
            f->edit()->setText(word.left(i));
            settle();
            keys.append(Bench::msSince(clock));
        }
        rows = f->model()->rowCount();
    }
    const QString first = rows > 0 ? f->list()->model()->index(0, 0).data().toString() : QString();
    f->hide();
    Bench::Line("finder")
        .add("word", word)
        .add("candidates", w.xrefs().size())
        .add("rows", rows)
        .add("first", first)
        .add("open_ms", openMs, 3)
        .add("key_ms", Bench::median(keys), 3)
        .add("max_key_ms", *std::max_element(keys.cbegin(), keys.cend()), 3)
        .add("repeats", s_repeats)
        .print();
    return 0;
}

// outline DIR: the Outline dock of the largest file, filled and repainted.
int runOutline(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    BenchWindow w;
    settle();
    load(w, QStringList(absoluteDir(args.first())));
    settle();
    const QString largest = largestAndMedian(w.files()).first;
    const Lisp::Relations& rel = w.project().relations();
    QVector<double> fills, totals;
    for (int r = 0; r < s_repeats; r++) {
        w.outline()->reset();
        settle();
        QElapsedTimer clock;
        clock.start();
        w.outline()->setFile(largest, &rel);
        fills.append(Bench::msSince(clock));
        settle();
        totals.append(Bench::msSince(clock));
    }
    Bench::Line("outline")
        .add("file", QFileInfo(largest).fileName())
        .add("bytes", QFileInfo(largest).size())
        .add("definitions", w.outline()->model()->rowCount())
        .add("fill_ms", Bench::median(fills), 3)
        .add("total_ms", Bench::median(totals), 3)
        .add("max_ms", *std::max_element(totals.cbegin(), totals.cend()), 3)
        .add("repeats", s_repeats)
        .print();
    return 0;
}

// relations DIR: the engine's parsing run, which includes the analysis of what the atoms
// mean, and that analysis alone over the same forms, with the memory it holds and the cost
// of two questions.
int runRelations(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    const QString dir = absoluteDir(args.first());
    Lisp::Project project;
    project.setFiles(collectFiles(QDir(dir)));
    CountingSink sink;
    QVector<double> runs, analyses, callers, paths;
    qint64 rssKb = 0, heldKb = 0;
    int callerCount = 0, pathCount = 0;
    for (int r = 0; r < s_repeats; r++) {
        QElapsedTimer clock;
        clock.start();
        project.run(sink);
        runs.append(Bench::msSince(clock));

        // the second copy's growth of the resident set, the first time only: later copies
        // reuse what the one before freed
        const qint64 before = Bench::currentRssKb();
        {
            Lisp::Relations rel;
            clock.restart();
            rel.setFileOrder(project.files());
            for (auto t = project.tops().cbegin(); t != project.tops().cend(); ++t)
                rel.setFile(t.key(), t.value());
            analyses.append(Bench::msSince(clock));
            if (r == 0)
                rssKb = Bench::currentRssKb() - before;
            heldKb = rel.memoryUsed() / 1024;
        }
        const Lisp::Relations& rel = project.relations();
        const char* setq = Lisp::canonicalAtom(QByteArray("SETQ"));
        clock.restart();
        callerCount = rel.callers(setq).size();
        callers.append(Bench::msSince(clock));
        // the paths three calls down from the function that calls the most others
        const char* from = nullptr;
        int most = -1;
        for (const char* a : rel.definedAtoms()) {
            const int n = rel.callees(a).size();
            if (n > most) {
                most = n;
                from = a;
            }
        }
        clock.restart();
        pathCount = from ? rel.paths(from, nullptr, 3).size() : 0;
        paths.append(Bench::msSince(clock));
    }
    const double runMs = Bench::median(runs);
    const double analysisMs = Bench::median(analyses);
    const double parseMs = runMs - analysisMs;
    const Lisp::Relations& rel = project.relations();
    qint64 occurrences = 0;
    for (int k = 0; k < Lisp::RelationCount; k++)
        occurrences += rel.relationCount(Lisp::Relation(k));
    qint64 definitions = 0;
    for (int k = 0; k < Lisp::DefKindCount; k++)
        definitions += rel.definitionCount(Lisp::DefKind(k));
    Bench::Line("relations")
        .add("files", project.files().size())
        .add("occurrences", occurrences)
        .add("definitions", definitions)
        .add("run_ms", runMs)
        .add("analysis_ms", analysisMs)
        .add("parse_only_ms", parseMs)
        .add("share", parseMs > 0 ? analysisMs / parseMs : 0.0)
        .add("held_kb", heldKb)
        .add("rss_kb", rssKb)
        .add("bytes_per_occurrence", occurrences > 0 ? double(heldKb) * 1024 / double(occurrences) : 0.0, 1)
        .add("setq_callers", callerCount)
        .add("setq_callers_ms", Bench::median(callers))
        .add("paths", pathCount)
        .add("paths_ms", Bench::median(paths))
        .add("repeats", s_repeats)
        .print();
    return 0;
}

// reread DIR: one file of the project read again as after a change on disk, with the
// window brought up to date (indexes, docks, the shown file); a file of the middle size
// and the largest.
int runReread(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    BenchWindow w;
    settle();
    load(w, QStringList(absoluteDir(args.first())));
    const QPair<QString, QString> files = largestAndMedian(w.files());
    w.showFile(files.first);
    settle();
    for (const QString& file : { files.second, files.first }) {
        QVector<double> totals;
        for (int r = 0; r < s_repeats; r++) {
            QElapsedTimer clock;
            clock.start();
            w.rereadFiles(QStringList(file), QStringList());
            settle();
            totals.append(Bench::msSince(clock));
        }
        Bench::Line("reread")
            .add("file", QFileInfo(file).fileName())
            .add("bytes", QFileInfo(file).size())
            .add("shown", file == files.first ? "yes" : "no")
            .add("total_ms", Bench::median(totals), 3)
            .add("max_ms", *std::max_element(totals.cbegin(), totals.cend()), 3)
            .add("repeats", s_repeats)
            .print();
    }
    return 0;
}

// all DIR: every measurement, each in its own process, then the targets checked.
int runAll(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    const QString dir = absoluteDir(args.first());
    QList<QMap<QString, QString>> xrefs;
    QMap<QString, QString> parse, view;
    const QList<QByteArray> p = runChild(QStringList() << QStringLiteral("parse") << dir);
    if (!p.isEmpty())
        parse = Bench::parseLine(p.last());
    for (const QByteArray& l : runChild(QStringList() << QStringLiteral("xref") << dir))
        xrefs.append(Bench::parseLine(l));
    const QList<QByteArray> v = runChild(QStringList() << QStringLiteral("view") << dir);
    if (!v.isEmpty())
        view = Bench::parseLine(v.last());
    const QList<QMap<QString, QString>> scale = runScaleSeries(dir);
    QList<QMap<QString, QString>> nav;
    for (const char* cmd : { "who", "finder", "outline", "reread" })
        for (const QByteArray& l : runChild(QStringList() << QLatin1String(cmd) << dir))
            nav.append(Bench::parseLine(l));
    QMap<QString, QString> relations;
    const QList<QByteArray> rl = runChild(QStringList() << QStringLiteral("relations") << dir);
    if (!rl.isEmpty())
        relations = Bench::parseLine(rl.last());

    auto check = [](const char* target, double value, const char* op, double limit, bool known) {
        const bool pass = known && (op[0] == '>' ? value >= limit : value <= limit);
        Bench::Line("check")
            .add("target", target)
            .add("value", known ? QString::number(value, 'f', 2) : QStringLiteral("none"))
            .add("limit", QString::fromLatin1(op) + QString::number(limit))
            .add("result", pass ? "pass" : "fail")
            .print();
        return pass;
    };
    bool ok = true;
    ok &= check("parse_MBps", parse.value("MBps").toDouble(), ">=", 100, parse.contains("MBps"));
    ok &= check("parse_read_ratio", parse.value("ratio").toDouble(), "<=", 20, parse.contains("ratio"));
    ok &= check("peak_rss_per_source_byte", parse.value("rss_per_byte").toDouble(), "<=", 10,
                parse.contains("rss_per_byte"));
    const bool scaled = scale.size() == 4;
    ok &= check("scale_time_x8", scaled ? ratioOf(scale.last(), scale.first(), "parse_ms") : 0, "<=", 9, scaled);
    ok &= check("scale_peak_rss_x8", scaled ? ratioOf(scale.last(), scale.first(), "peak_rss_kb") : 0, "<=", 9,
                scaled);
    for (const auto& x : qAsConst(xrefs)) {
        const QString rank = x.value("rank");
        if (rank == QLatin1String("most-common") || rank == QLatin1String("common"))
            ok &= check(qPrintable(QStringLiteral("xref_%1_ms").arg(x.value("atom"))), x.value("total_ms").toDouble(),
                        "<=", 30, x.contains("total_ms"));
        else if (rank == QLatin1String("rare"))
            ok &= check(qPrintable(QStringLiteral("xref_rare_%1_ms").arg(x.value("atom"))),
                        x.value("total_ms").toDouble(), "<=", 2, x.contains("total_ms"));
    }
    ok &= check("view_largest_ms", view.value("total_ms").toDouble(), "<=", 150, view.contains("total_ms"));
    for (const auto& n : qAsConst(nav)) {
        const QString bench = n.value("bench");
        if (bench == QLatin1String("who"))
            ok &= check(qPrintable(QStringLiteral("who_%1_ms").arg(n.value("atom"))), n.value("total_ms").toDouble(), "<=",
                        n.value("rank") == QLatin1String("rare") ? 2 : 30, true);
        else if (bench == QLatin1String("finder"))
            ok &= check("finder_key_ms", n.value("max_key_ms").toDouble(), "<=", 30, true);
        else if (bench == QLatin1String("outline"))
            ok &= check("outline_largest_ms", n.value("total_ms").toDouble(), "<=", 10, true);
        else if (bench == QLatin1String("reread") && n.value("shown") == QLatin1String("no"))
            ok &= check("reread_one_file_ms", n.value("total_ms").toDouble(), "<=", 50, true);
    }
    ok &= check("relations_share_of_parse", relations.value("share").toDouble(), "<=", 0.5,
                relations.contains("share"));
    return ok ? 0 : 1;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: parenscope-bench [-r REPEATS] [-v] COMMAND ARGS\n"
                 "  parse DIR...     collection and parsing run, with the read baseline\n"
                 "  xref DIR [ATOM...] cursor moves onto atoms (default: the most common,\n"
                 "                   COND, SETQ and a rare one)\n"
                 "  view FILE|DIR    showing a file (a directory's largest) fully highlighted\n"
                 "  scale DIR [N]    the run over N copies of DIR (default 1, 2, 4, 8)\n"
                 "  who DIR [ATOM...] the Who dock filled and repainted (default: SETQ and a rare atom)\n"
                 "  finder DIR [WORD] each keystroke of WORD in the symbol finder (default getprop)\n"
                 "  outline DIR      the Outline dock of the largest file\n"
                 "  reread DIR       one changed file read again (a middle-sized one and the largest)\n"
                 "  relations DIR    the analysis of the atoms' meaning beside the parsing run\n"
                 "  all DIR          all of the above, each in its own process, with the targets\n"
                 "  lsp DIR...       the language server on the project of the folders: initialize\n"
                 "                   to first answer, references to SETQ, a definition, memory\n");
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true); // the user's settings stay untouched

    QStringList args;
    bool verbose = false;
    for (int i = 1; i < argc; i++) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if ((a == QLatin1String("-r") || a == QLatin1String("--repeats")) && i + 1 < argc)
            s_repeats = qMax(1, QString::fromLocal8Bit(argv[++i]).toInt());
        else if (a == QLatin1String("-v"))
            verbose = true;
        else
            args.append(a);
    }
    Bench::installQuietHandler(verbose);

    QApplication app(argc, argv);
    setupApplication(app);

    if (args.isEmpty()) {
        usage();
        return 2;
    }
    const QString cmd = args.takeFirst();
    int rc = 2;
    if (cmd == QLatin1String("parse"))
        rc = runParse(args);
    else if (cmd == QLatin1String("xref"))
        rc = runXref(args);
    else if (cmd == QLatin1String("view"))
        rc = runView(args);
    else if (cmd == QLatin1String("scale"))
        rc = runScale(args);
    else if (cmd == QLatin1String("who"))
        rc = runWho(args);
    else if (cmd == QLatin1String("finder"))
        rc = runFinder(args);
    else if (cmd == QLatin1String("outline"))
        rc = runOutline(args);
    else if (cmd == QLatin1String("reread"))
        rc = runReread(args);
    else if (cmd == QLatin1String("relations"))
        rc = runRelations(args);
    else if (cmd == QLatin1String("all"))
        rc = runAll(args);
    else if (cmd == QLatin1String("lsp"))
        rc = Bench::runLsp(args, s_repeats);
    if (rc == 2)
        usage();
    return rc;
}

#include "ParenscopeBench.moc"
