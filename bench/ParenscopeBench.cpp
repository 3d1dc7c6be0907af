// parenscope-bench: measures the program's own loader, parsing run, window slots and viewer
// on a project under the offscreen platform, and prints one line of key=value pairs per
// measurement (medians over repeats), so that two builds can be compared.
#include "BenchSupport.h"
#include "GraphBench.h"
#include "ChecksBench.h"
#include "LspBench.h"
#include "SearchBench.h"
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
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace {

int s_repeats = 5;
int s_jobs = -1; // the engine's threads for a run (--jobs); -1 leaves the engine's default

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
    using Parenscope::fillAtomsWhileMerging;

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

    int atomListCount() const { return d_atomList->count(); }
    bool logShown() const { return d_msgLog->isVisible(); }
    using Parenscope::clearIndexes;
    // The window's run now, without open's delay (after the collection when it is still
    // going); it runs on the window's worker thread, see waitIdle.
    void runNow() { Parenscope::onRunParser(); }
    // The event loop's turns until the window's collection, or its whole reading, ended.
    void waitCollected()
    {
        while (isCollecting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    void waitIdle()
    {
        while (isReading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // The window's own run after open's delay, for measuring what the user waits for.
    void runForReal(bool on) { d_runForReal = on; }
    bool ran() const { return d_ran; }

public slots:
    // open() schedules the run half a second later by the slot's name, which finds this one
    // first: the benchmark calls the engine's run itself, under the clock, and only once,
    // unless the window's run is what is measured.
    void onRunParser()
    {
        if (!d_runForReal)
            return;
        Parenscope::onRunParser();
        waitIdle();
        d_ran = true;
    }

private:
    bool d_runForReal = false;
    bool d_ran = false;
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
    w.waitCollected();
    for (int i = 1; i < dirs.size(); i++)
        w.files() += collectFiles(QDir(dirs.at(i)));
    t.collectMs = Bench::msSince(clock);
    clock.restart();
    // as the window's own sink, the Atoms list filled while the index is merged
    struct WindowRunSink : CountingSink
    {
        explicit WindowRunSink(BenchWindow& w) : window(w) {}
        void merging() override { window.fillAtomsWhileMerging(); }
        BenchWindow& window;
    } sink(w);
    if (s_jobs >= 0)
        w.project().setJobs(s_jobs);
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
    w.waitCollected();
}

QStringList absoluteDirs(const QStringList& dirs)
{
    QStringList res;
    for (const QString& d : dirs)
        res.append(absoluteDir(d));
    return res;
}

// Runs this program again with 'args' and returns the measurement lines it printed; each
// measurement then starts with a fresh process (its own peak memory, an empty symbol table).
// The children's lines are echoed only when 'echo' is set.
QList<QByteArray> runChild(const QStringList& args, bool echo = true)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList all = QStringList(args) << QStringLiteral("-r") << QString::number(s_repeats);
    if (s_jobs >= 0)
        all << QStringLiteral("--jobs") << QString::number(s_jobs);
    p.start(QCoreApplication::applicationFilePath(), all);
    QList<QByteArray> lines;
    if (!p.waitForStarted(-1))
        return lines;
    p.waitForFinished(-1);
    const QList<QByteArray> out = p.readAllStandardOutput().split('\n');
    for (const QByteArray& l : out) {
        if (l.startsWith("bench=")) {
            if (echo) {
                std::printf("%s\n", l.constData());
                std::fflush(stdout);
            }
            lines.append(l);
        }
    }
    return lines;
}

// The same child run once per repeat, each time a fresh process: its last line each time.
QList<QMap<QString, QString>> runFreshChildren(const QStringList& args)
{
    QList<QMap<QString, QString>> res;
    for (int r = 0; r < s_repeats; r++) {
        const QList<QByteArray> lines = runChild(args, false);
        if (!lines.isEmpty())
            res.append(Bench::parseLine(lines.last()));
    }
    return res;
}

QVector<double> valuesOf(const QList<QMap<QString, QString>>& lines, const QString& key)
{
    QVector<double> res;
    for (const auto& l : lines)
        if (l.contains(key))
            res.append(l.value(key).toDouble());
    return res;
}

// key=median and key_range=low..high of a value over the fresh processes.
void addSpread(Bench::Line& line, const char* key, const QVector<double>& values, int decimals = 2)
{
    if (values.isEmpty())
        return;
    line.add(key, Bench::median(values), decimals);
    const auto mm = std::minmax_element(values.cbegin(), values.cend());
    line.add(qPrintable(QStringLiteral("%1_range").arg(QLatin1String(key))),
             QStringLiteral("%1..%2").arg(*mm.first, 0, 'f', decimals).arg(*mm.second, 0, 'f', decimals));
}

// The ratio a / b of each process, over the processes.
QVector<double> ratiosOf(const QList<QMap<QString, QString>>& lines, const QString& a, const QString& b)
{
    QVector<double> res;
    for (const auto& l : lines) {
        const double d = l.value(b).toDouble();
        if (d > 0)
            res.append(l.value(a).toDouble() / d);
    }
    return res;
}

// One fresh process: the first open of 'dirs' (the headline), its peak memory, the floors of
// reading the same bytes, then the warm repeat of the same open and, when 'second' is given,
// the open of that other project after it.
int runLoadOnce(const QStringList& dirs, const QStringList& second, bool repeats)
{
    QTemporaryDir empty;
    BenchWindow w;
    settle();
    const qint64 baseRss = Bench::currentRssKb();
    Bench::resetPeakRss();

    Bench::messageCounts() = Bench::MessageCounts();
    const LoadTimes first = load(w, dirs);
    const Bench::MessageCounts counts = Bench::messageCounts();
    const qint64 peakRss = Bench::peakRssKb(); // one project loaded, nothing else yet
    const qint64 bytes = fileBytes(w.files());
    const int files = w.files().size();
    const int atoms = w.xrefs().size();
    const qint64 occurrences = w.occurrenceCount();
    const qint64 properties = w.propertyCount();
    const int symbols = Lisp::Lexer::getAllSymbols().size();
    qint64 readBytes = 0, plainBytes = 0;
    const double readMs = readPass(w.files(), &readBytes);
    const double plainMs = Bench::plainReadMs(w.files(), &plainBytes);

    Bench::Line line("load");
    line.add("files", files)
        .add("bytes", bytes)
        .add("jobs", w.project().jobs())
        .add("read_errors", counts.readErrors)
        .add("open_errors", counts.openErrors)
        .add("atoms", atoms)
        .add("symbols", symbols)
        .add("occurrences", occurrences)
        .add("properties", properties)
        .add("collect_ms", first.collectMs)
        .add("parse_ms", first.parseMs)
        .add("read_ms", readMs)
        .add("plain_read_ms", plainMs)
        .add("peak_rss_kb", peakRss)
        .add("base_rss_kb", baseRss);
    if (readBytes != bytes || plainBytes != bytes)
        line.add("read_bytes", readBytes).add("plain_read_bytes", plainBytes);
    if (counts.runs != 1)
        line.add("error", "runs-in-one-load");
    if (repeats) {
        unload(w, empty.path());
        line.add("warm_parse_ms", load(w, dirs).parseMs);
        if (!second.isEmpty()) {
            unload(w, empty.path());
            line.add("second_parse_ms", load(w, second).parseMs);
        }
    }
    line.print();
    return 0;
}

// One fresh process: from the window's open until its Atoms dock is filled, as the user
// waits for it, the half second before the run included.
int runWaitOnce(const QString& dir)
{
    if (s_jobs >= 0)
        QSettings().setValue(QStringLiteral("Parser/Jobs"), s_jobs);
    BenchWindow w;
    settle();
    QElapsedTimer clock;
    clock.start();
    w.runForReal(true);
    w.open(dir);
    while (!w.ran())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double filled = Bench::msSince(clock);
    settle();
    Bench::Line("wait")
        .add("files", w.files().size())
        .add("jobs", w.project().jobs())
        .add("atoms_listed", w.atomListCount())
        .add("open_to_atoms_ms", filled)
        .add("painted_ms", Bench::msSince(clock))
        .print();
    return 0;
}

// The longest time the event loop did not come round, by a timer that asks to be called
// every millisecond.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        d_timer.setTimerType(Qt::PreciseTimer);
        d_timer.setInterval(1);
        QObject::connect(&d_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        d_longestNs = 0;
        d_clock.start();
        d_last = 0;
        d_timer.start();
    }
    // The longest gap so far, the one up to now included.
    double stopMs()
    {
        tick();
        d_timer.stop();
        return double(d_longestNs) / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = d_clock.nsecsElapsed();
        d_longestNs = qMax(d_longestNs, now - d_last);
        d_last = now;
    }
    QTimer d_timer;
    QElapsedTimer d_clock;
    qint64 d_last = 0;
    qint64 d_longestNs = 0;
};

// One fresh process: DIR opened in the window after PREVIOUS was open and read, as the
// user opens it, with the window's own run but without open's delay before it.
int runOpenOnce(const QString& dir, const QString& previous)
{
    if (s_jobs >= 0)
        QSettings().setValue(QStringLiteral("Parser/Jobs"), s_jobs);
    int walked = 0;
    const double walk = Bench::walkMs(dir, &walked);
    BenchWindow w;
    settle();
    w.open(previous);
    w.runNow();
    w.waitIdle();
    settle();
    const int previousFiles = w.files().size();

    StallMeter stall;
    QElapsedTimer& clock = Bench::clock();
    qint64 t0 = 0, tReleased = 0, tOpened = 0, tRun = 0, tFilled = 0;
    bool done = false;
    // The window collects and runs on its worker thread and fills the docks in slices, the
    // event loop turning meanwhile: the run is asked for at once (it starts when the files
    // are collected, as it would after open's delay), and the times are those of the
    // window's signals.
    QObject::connect(&w, &Parenscope::sigCollected, &w, [&] { tRun = clock.nsecsElapsed(); });
    QObject::connect(&w, &Parenscope::sigRunDone, &w, [&] {
        tFilled = clock.nsecsElapsed();
        done = true;
    });
    QTimer::singleShot(0, &w, [&] {
        t0 = clock.nsecsElapsed();
        w.clearIndexes(); // what open() releases first, taken apart
        tReleased = clock.nsecsElapsed();
        w.open(dir);
        w.runNow();
        tOpened = clock.nsecsElapsed();
    });
    stall.start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double stallMs = stall.stopMs();
    const qint64 tDone = Bench::messageCounts().runDoneNs;
    const bool logShown = w.logShown();
    settle();
    const auto ms = [](qint64 a, qint64 b) { return double(b - a) / 1e6; };
    Bench::Line line("open-once");
    line.add("files", w.files().size())
        .add("bytes", fileBytes(w.files()))
        .add("jobs", w.project().jobs())
        .add("previous_files", previousFiles)
        .add("atoms_listed", w.atomListCount())
        .add("open_ms", ms(t0, tFilled))
        .add("walk_ms", walk)
        .add("walk_files", walked)
        .add("collect_ms", ms(tReleased, tRun))
        .add("parse_ms", tDone > tRun ? ms(tRun, tDone) : -1.0)
        .add("fill_ms", tDone > tRun ? ms(tDone, tFilled) : -1.0)
        .add("release_ms", ms(t0, tReleased))
        .add("responsive_ms", ms(t0, tOpened))
        .add("stall_ms", stallMs)
        .add("log_shown", logShown ? "yes" : "no");
    line.print();
    return 0;
}

int runOpenChild(const QStringList& args)
{
    if (args.size() != 2)
        return 2;
    return runOpenOnce(absoluteDir(args.at(0)), absoluteDir(args.at(1)));
}

// open DIR [--previous DIR2]: DIR opened after another project, each repeat in a fresh
// process; the other project is DIR2, or by default DIR itself (as F5 reads it again).
int runOpen(const QStringList& args)
{
    QString dir, previous;
    for (int i = 0; i < args.size(); i++) {
        if (args.at(i) == QLatin1String("--previous") && i + 1 < args.size())
            previous = absoluteDir(args.at(++i));
        else if (dir.isEmpty())
            dir = absoluteDir(args.at(i));
        else
            return 2;
    }
    if (dir.isEmpty())
        return 2;
    if (previous.isEmpty())
        previous = dir;
    const QList<QMap<QString, QString>> runs = runFreshChildren(QStringList() << QStringLiteral("open-once") << dir
                                                                                << previous);
    if (runs.isEmpty())
        return 1;
    const QMap<QString, QString>& one = runs.first();
    Bench::Line line("open");
    line.add("files", one.value("files"))
        .add("bytes", one.value("bytes"))
        .add("jobs", one.value("jobs"))
        .add("previous_files", one.value("previous_files"))
        .add("atoms_listed", one.value("atoms_listed"));
    for (const char* key : { "open_ms", "walk_ms", "collect_ms", "parse_ms", "fill_ms", "release_ms",
                             "responsive_ms", "stall_ms" })
        addSpread(line, key, valuesOf(runs, QLatin1String(key)));
    addSpread(line, "collect_per_walk", ratiosOf(runs, "collect_ms", "walk_ms"));
    line.add("log_shown", one.value("log_shown"));
    line.add("processes", runs.size());
    line.print();
    return 0;
}

// One fresh process: the bare walk of DIR, the engine's collection of it and the window's
// (its open without the run: collection, the log's lines, the source tree).
int runCollectOnce(const QString& dir)
{
    int walked = 0;
    const double walk = Bench::walkMs(dir, &walked);
    QElapsedTimer clock;
    clock.start();
    Lisp::ProjectSink quiet;
    const int engineFiles = collectFiles(QDir(dir), quiet).size();
    const double engine = Bench::msSince(clock);
    BenchWindow w;
    settle();
    clock.restart();
    w.open(dir);
    w.waitCollected();
    const double window = Bench::msSince(clock);
    Bench::Line("collect-once")
        .add("files", engineFiles)
        .add("window_files", w.files().size())
        .add("walk_files", walked)
        .add("walk_ms", walk)
        .add("engine_ms", engine)
        .add("window_ms", window)
        .print();
    return 0;
}

int runCollect(const QStringList& args)
{
    if (args.size() != 1)
        return 2;
    const QString dir = absoluteDir(args.first());
    const QList<QMap<QString, QString>> runs = runFreshChildren(QStringList() << QStringLiteral("collect-once") << dir);
    if (runs.isEmpty())
        return 1;
    Bench::Line line("collect");
    line.add("files", runs.first().value("files"))
        .add("walk_files", runs.first().value("walk_files"));
    for (const char* key : { "walk_ms", "engine_ms", "window_ms" })
        addSpread(line, key, valuesOf(runs, QLatin1String(key)));
    addSpread(line, "engine_per_walk", ratiosOf(runs, "engine_ms", "walk_ms"));
    addSpread(line, "window_per_walk", ratiosOf(runs, "window_ms", "walk_ms"));
    line.add("processes", runs.size());
    line.print();
    return 0;
}

// parse DIR...: every figure from fresh processes, one per repeat; the second project is a
// copy of the same files whose atoms are renamed, so that none of its names is known yet.
int runParse(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    const QStringList dirs = absoluteDirs(args);
    QTemporaryDir tmp;
    QStringList second;
    for (int i = 0; i < dirs.size(); i++) {
        const QString to = tmp.path() + QStringLiteral("/other%1").arg(i);
        if (!Bench::copyTree(dirs.at(i), to, "-K2")) {
            std::fprintf(stderr, "parenscope-bench: cannot copy %s\n", qPrintable(dirs.at(i)));
            return 1;
        }
        second.append(to);
    }
    const QList<QMap<QString, QString>> loads = runFreshChildren(QStringList() << QStringLiteral("load")
            << dirs << QStringLiteral("--second") << second);
    const QList<QMap<QString, QString>> waits = runFreshChildren(QStringList() << QStringLiteral("wait") << dirs.first());
    if (loads.isEmpty())
        return 1;
    const QMap<QString, QString>& one = loads.first();
    const qint64 bytes = one.value("bytes").toLongLong();
    QVector<double> mbps;
    for (double ms : valuesOf(loads, "parse_ms"))
        mbps.append(ms > 0 ? double(bytes) / 1e3 / ms : 0.0);
    QVector<double> perByte;
    for (double kb : valuesOf(loads, "peak_rss_kb"))
        perByte.append(bytes > 0 ? kb * 1024 / double(bytes) : 0.0);
    Bench::Line line("parse");
    line.add("dirs", dirs.size())
        .add("files", one.value("files"))
        .add("bytes", bytes)
        .add("jobs", one.value("jobs"))
        .add("read_errors", one.value("read_errors"))
        .add("open_errors", one.value("open_errors"))
        .add("atoms", one.value("atoms"))
        .add("symbols", one.value("symbols"))
        .add("occurrences", one.value("occurrences"))
        .add("properties", one.value("properties"));
    addSpread(line, "collect_ms", valuesOf(loads, "collect_ms"));
    addSpread(line, "parse_ms", valuesOf(loads, "parse_ms"));
    addSpread(line, "MBps", mbps, 1);
    addSpread(line, "warm_parse_ms", valuesOf(loads, "warm_parse_ms"));
    addSpread(line, "second_parse_ms", valuesOf(loads, "second_parse_ms"));
    addSpread(line, "read_ms", valuesOf(loads, "read_ms"));
    addSpread(line, "plain_read_ms", valuesOf(loads, "plain_read_ms"));
    addSpread(line, "ratio", ratiosOf(loads, "parse_ms", "plain_read_ms"), 1);
    addSpread(line, "ratio_qfile", ratiosOf(loads, "parse_ms", "read_ms"), 1);
    addSpread(line, "peak_rss_kb", valuesOf(loads, "peak_rss_kb"), 0);
    addSpread(line, "rss_per_byte", perByte);
    addSpread(line, "open_to_atoms_ms", valuesOf(waits, "open_to_atoms_ms"));
    line.add("processes", loads.size());
    for (const auto& l : loads)
        if (l.contains("error"))
            line.add("error", l.value("error"));
    line.print();
    return 0;
}

// The copies of 'dir' for a scale measurement, made once: plain ones, or ones whose atoms
// each copy renames by a suffix of its own (the first copy keeps the names).
QStringList makeCopies(const QString& dir, const QString& into, int copies, bool distinct)
{
    QStringList res;
    for (int i = 1; i <= copies; i++) {
        const QString to = into + QStringLiteral("/copy%1").arg(i);
        const QByteArray suffix = distinct && i > 1 ? QByteArray("-K") + QByteArray::number(i) : QByteArray();
        if (!Bench::copyTree(dir, to, suffix)) {
            std::fprintf(stderr, "parenscope-bench: cannot copy %s\n", qPrintable(dir));
            return QStringList();
        }
        res.append(to);
    }
    return res;
}

double ratioOf(const QMap<QString, QString>& a, const QMap<QString, QString>& b, const QString& key)
{
    const double d = b.value(key).toDouble();
    return d > 0 ? a.value(key).toDouble() / d : 0.0;
}

// One point of a scale series: the first open of the first n copies, medians over fresh
// processes.
QMap<QString, QString> scalePoint(const QStringList& copies, int n, bool distinct)
{
    const QList<QMap<QString, QString>> loads = runFreshChildren(QStringList() << QStringLiteral("load")
            << copies.mid(0, n) << QStringLiteral("--first-only"));
    Bench::Line line("scale");
    line.add("copies", n).add("atoms_differ", distinct ? "yes" : "no");
    if (!loads.isEmpty()) {
        const QMap<QString, QString>& one = loads.first();
        line.add("files", one.value("files"))
            .add("bytes", one.value("bytes"))
            .add("jobs", one.value("jobs"))
            .add("atoms", one.value("atoms"))
            .add("symbols", one.value("symbols"))
            .add("occurrences", one.value("occurrences"));
        addSpread(line, "parse_ms", valuesOf(loads, "parse_ms"));
        addSpread(line, "peak_rss_kb", valuesOf(loads, "peak_rss_kb"), 0);
        line.add("processes", loads.size());
    }
    line.print();
    QMap<QString, QString> res;
    res.insert("parse_ms", QString::number(Bench::median(valuesOf(loads, "parse_ms"))));
    res.insert("peak_rss_kb", QString::number(Bench::median(valuesOf(loads, "peak_rss_kb"))));
    return res;
}

// scale DIR: 1, 2, 4 and 8 plain copies, then 1, 2, 4, 8 and 16 copies whose atoms differ;
// the growth from one copy to eight of each kind.
struct ScaleGrowth
{
    double plainTime = 0, plainRss = 0, distinctTime = 0, distinctRss = 0, distinct16Ms = 0;
    bool known = false;
};

ScaleGrowth runScaleSeries(const QString& dir, const QList<int>& counts)
{
    ScaleGrowth g;
    const int most = *std::max_element(counts.cbegin(), counts.cend());
    for (bool distinct : { false, true }) {
        QTemporaryDir tmp;
        const QStringList copies = makeCopies(dir, tmp.path(), most, distinct);
        if (copies.isEmpty())
            return g;
        QMap<int, QMap<QString, QString>> points;
        for (int n : counts) {
            if (n > 8 && !distinct)
                continue; // the plain copies add nothing new beyond eight
            points.insert(n, scalePoint(copies, n, distinct));
        }
        if (points.contains(1) && points.contains(8)) {
            const double t = ratioOf(points.value(8), points.value(1), "parse_ms");
            const double m = ratioOf(points.value(8), points.value(1), "peak_rss_kb");
            Bench::Line("scale_growth")
                .add("atoms_differ", distinct ? "yes" : "no")
                .add("time_x8", t)
                .add("peak_rss_x8", m)
                .add("limit", 8.5)
                .print();
            (distinct ? g.distinctTime : g.plainTime) = t;
            (distinct ? g.distinctRss : g.plainRss) = m;
            g.known = true;
        }
        if (distinct && points.contains(16))
            g.distinct16Ms = points.value(16).value("parse_ms").toDouble();
    }
    return g;
}

int runScale(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    const QString dir = absoluteDir(args.first());
    QList<int> counts;
    for (int i = 1; i < args.size(); i++) {
        bool ok = false;
        const int n = args.at(i).toInt(&ok);
        if (!ok || n < 1)
            return 2;
        counts.append(n);
    }
    if (counts.isEmpty())
        counts = { 1, 2, 4, 8, 16 };
    runScaleSeries(dir, counts);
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

// load DIR... [--second DIR...] [--first-only] and wait DIR: the measurements of one fresh
// process, which parse and scale run once per repeat.
int runLoad(const QStringList& args)
{
    QStringList dirs, second;
    bool repeats = true;
    QStringList* into = &dirs;
    for (const QString& a : args) {
        if (a == QLatin1String("--second"))
            into = &second;
        else if (a == QLatin1String("--first-only"))
            repeats = false;
        else
            into->append(absoluteDir(a));
    }
    if (dirs.isEmpty())
        return 2;
    return runLoadOnce(dirs, second, repeats);
}

int runWait(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    return runWaitOnce(absoluteDir(args.first()));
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
    const ScaleGrowth scale = runScaleSeries(dir, { 1, 2, 4, 8 });
    QList<QMap<QString, QString>> nav;
    for (const char* cmd : { "who", "finder", "outline", "reread", "grep" })
        for (const QByteArray& l : runChild(QStringList() << QLatin1String(cmd) << dir))
            nav.append(Bench::parseLine(l));
    QList<QMap<QString, QString>> checked;
    for (const QByteArray& l : runChild(QStringList() << QStringLiteral("checks") << dir))
        checked.append(Bench::parseLine(l));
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
    // What one thread must reach; more threads must reach more.
    const bool oneThread = parse.value("jobs").toInt() == 1;
    bool ok = true;
    ok &= check("parse_MBps", parse.value("MBps").toDouble(), ">=", oneThread ? 180 : 500, parse.contains("MBps"));
    ok &= check("parse_plain_read_ratio", parse.value("ratio").toDouble(), "<=", 25, parse.contains("ratio"));
    ok &= check("peak_rss_per_source_byte", parse.value("rss_per_byte").toDouble(), "<=", 6,
                parse.contains("rss_per_byte"));
    ok &= check("scale_distinct_time_x8", scale.distinctTime, "<=", 8.5, scale.known);
    ok &= check("scale_distinct_peak_rss_x8", scale.distinctRss, "<=", 8.5, scale.known);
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
        else if (bench == QLatin1String("grep") && n.value("result") != QLatin1String("-"))
            ok &= check(qPrintable(QStringLiteral("grep_%1_ms").arg(n.value("word"))),
                        qMax(n.value("engine_ms").toDouble(), n.value("dock_all_ms").toDouble()), "<=", 100, true);
        else if (bench == QLatin1String("reread") && n.value("shown") == QLatin1String("no"))
            ok &= check("reread_one_file_ms", n.value("total_ms").toDouble(), "<=", 50, true);
    }
    for (const auto& c : qAsConst(checked)) {
        if (c.value("bench") == QLatin1String("checks"))
            ok &= check("checks_share_of_run", c.value("share").toDouble(), "<=", 0.15, true);
        else if (c.value("bench") == QLatin1String("recheck"))
            ok &= check(qPrintable(QStringLiteral("recheck_%1_ms").arg(c.value("file"))), c.value("total_ms").toDouble(),
                        "<=", 10, true);
    }
    ok &= check("relations_share_of_parse", relations.value("share").toDouble(), "<=", 0.5,
                relations.contains("share"));
    return ok ? 0 : 1;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: parenscope-bench [-r REPEATS] [--jobs N] [-v] COMMAND ARGS\n"
                 "  parse DIR...     first open in fresh processes (one per repeat), the warm\n"
                 "                   repeat, a second project, the read floors, open to Atoms\n"
                 "  xref DIR [ATOM...] cursor moves onto atoms (default: the most common,\n"
                 "                   COND, SETQ and a rare one)\n"
                 "  view FILE|DIR    showing a file (a directory's largest) fully highlighted\n"
                 "  scale DIR [N...] the run over N copies of DIR, plain and with atoms of their\n"
                 "                   own (default 1, 2, 4, 8, 16)\n"
                 "  who DIR [ATOM...] the Who dock filled and repainted (default: SETQ and a rare atom)\n"
                 "  finder DIR [WORD] each keystroke of WORD in the symbol finder (default getprop)\n"
                 "  outline DIR      the Outline dock of the largest file\n"
                 "  reread DIR       one changed file read again (a middle-sized one and the largest)\n"
                 "  relations DIR    the analysis of the atoms' meaning beside the parsing run\n"
                 "  all DIR          all of the above, each in its own process, with the targets\n"
                 "  open DIR [--previous DIR2] DIR opened in the window after another\n"
                 "                   project (DIR itself by default) in fresh\n"
                 "                   processes: open to Atoms, walk, collection, run, fill,\n"
                 "                   the release of the other, the longest stall\n"
                 "  collect DIR      a bare walk of DIR beside its collection, in the engine\n"
                 "                   and in the window, in fresh processes\n"
                 "  checks DIR...    the checks after the run (their share of it) and the\n"
                 "                   re-check after one file is replaced\n"
                 "  lsp DIR...       the language server on the project of the folders: initialize\n"
                 "                   to first answer, references to SETQ, a definition, memory\n"
                 "  graph DIR [NAME] the Graph dock at depth 2, request to picture, and the GUI\n"
                 "                   thread's longest stall while the layout runs (default: the\n"
                 "                   function with nearest to 100 callers)\n"
                 "  grep DIR... [-- WORD...] the text of every source searched for each WORD as a\n"
                 "                   whole atom (default SETQ, COND and a rare one): the engine\n"
                 "                   and the Search dock\n"
                 "  --jobs N         threads of the parsing run (default: cores, at most 8)\n");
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
        else if (a == QLatin1String("--jobs") && i + 1 < argc)
            s_jobs = qMax(0, QString::fromLocal8Bit(argv[++i]).toInt());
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
    else if (cmd == QLatin1String("load"))
        rc = runLoad(args);
    else if (cmd == QLatin1String("wait"))
        rc = runWait(args);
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
    else if (cmd == QLatin1String("open"))
        rc = runOpen(args);
    else if (cmd == QLatin1String("open-once"))
        rc = runOpenChild(args);
    else if (cmd == QLatin1String("collect"))
        rc = runCollect(args);
    else if (cmd == QLatin1String("collect-once"))
        rc = args.size() == 1 ? runCollectOnce(absoluteDir(args.first())) : 2;
    else if (cmd == QLatin1String("all"))
        rc = runAll(args);
    else if (cmd == QLatin1String("checks"))
        rc = Bench::runChecks(args, s_repeats, s_jobs);
    else if (cmd == QLatin1String("lsp"))
        rc = Bench::runLsp(args, s_repeats);
    else if (cmd == QLatin1String("graph"))
        rc = Bench::runGraph(args, s_repeats);
    else if (cmd == QLatin1String("grep"))
        rc = Bench::runGrep(args, s_repeats, s_jobs < 0 ? 0 : s_jobs);
    if (rc == 2)
        usage();
    return rc;
}

#include "ParenscopeBench.moc"
