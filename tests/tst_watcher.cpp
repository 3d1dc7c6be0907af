// The window following a project's tree as it changes on disk: changes while files are read,
// new directories, files that stop or start being sources, symbolic links, the limit of
// watched files, and a long run of random changes. Each case drives the real window on a
// copy of a small tree and ends by comparing the window with a fresh window over the tree.
#include "LispParenscope.h"
#include "LispLexer.h"
#include "LispProjectWatcher.h"
#include "WindowAccess.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include <unistd.h>

namespace {

// Checks that a window kept up to date by watches ends in the same state as one that reads the
// same tree from scratch. A case changes files on disk while a WatchWindow is open on them, lets
// settle() turn the event loop until the window is idle, then looks up single facts in its index.
// Most cases finish in compareWithFresh(), which sets a Snapshot of the long-lived window against
// one from freshRun(). The last case does the same after some hundred steps of RandomChanges made
// on a second thread, so the window must take changes while it is reading.
class WatchWindow : public WindowAccess
{
public:
    using Parenscope::d_changeTimer;
    using Parenscope::d_counts;
    using Parenscope::d_project;
    using Parenscope::d_reading;
    using Parenscope::d_runPending;
    using Parenscope::d_watch;
    using Parenscope::handleReload;

    // Runs at the start of a file's reading, which lets a test change the disk at that very
    // moment. Set it before open() to catch the first run, or after settle() to catch only later
    // re-reads.
    std::function<void(const QString&)> onReading;

    // Looks for the line in the whole log, so it stays true after the first run. The tests use it
    // only to wait for that run; later ones are awaited with settle().
    bool parsed() const { return d_msgLog->toPlainText().contains(QLatin1String("INF: parsed ")); }
    // A change passes through several stages, and the window is idle only when none of them holds
    // anything: changes noted by the watcher, the running timer, a pending run and files being
    // read. Leaving one out would let settle() return halfway.
    bool busy() const
    {
        return d_runPending || d_reading > 0 || d_changeTimer->isActive() || d_watch->hasChanges();
    }

protected:
    void readingFile(const QString& path) override
    {
        // Calling an empty std::function throws, and the hook is empty in fresh windows and in
        // most cases.
        if (onReading)
            onReading(path);
    }
};

// What the window shows of a project, with paths relative to its root: the files in order,
// the source tree, every file's forms, every occurrence, and the counts of the status bar.
struct Snapshot
{
    // Kept in the window's own order, so a file inserted at the wrong place makes two snapshots
    // differ.
    QStringList files;
    QStringList tree;
    QStringList tops;
    // One line per atom and file, such as "FOO NEW 3:5/2/3" for row 3, column 5, kind 2 and length
    // 3. Further references in the same file follow on the same line in their stored order.
    QStringList xrefs;
    // Only the text before the first semicolon. This also drops the note about watched files,
    // which a fresh window without the small limit of beyondTheLimit() would not show.
    QString counts;

    bool operator==(const Snapshot& o) const
    {
        return files == o.files && tree == o.tree && tops == o.tops && xrefs == o.xrefs && counts == o.counts;
    }
};

// The slash is part of the test: with root "/t/tree", "/t/tree/lib/GAMMA" becomes "lib/GAMMA",
// while "/t/tree2/X" and the root itself come back unchanged.
QString relative(const QString& root, const QString& path)
{
    return path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size() + 1) : path;
}

// Reads the window's containers directly, so call it only when no run is under way: after
// settle(), or right after runNow().
Snapshot snapshot(WatchWindow* w, const QString& root)
{
    Snapshot s;
    for (const QString& f : qAsConst(w->d_files))
        s.files << relative(root, f);
    for (QTreeWidgetItemIterator it(w->d_tree); *it; ++it)
        s.tree << (*it)->text(0) + QLatin1Char(' ') + relative(root, (*it)->data(0, Qt::UserRole).toString());
    for (auto t = w->d_tops.cbegin(); t != w->d_tops.cend(); ++t) {
        QString text;
        QTextStream out(&text);
        t.value().print(out, 0);
        out.flush();
        s.tops << relative(root, t.key()) + QLatin1String(": ") + text;
    }
    for (auto a = w->d_xrefs.cbegin(); a != w->d_xrefs.cend(); ++a) {
        for (auto f = a.value().cbegin(); f != a.value().cend(); ++f) {
            QString line = QString::fromUtf8(a.key()) + QLatin1Char(' ') + relative(root, f.key());
            for (const Lisp::Reader::Ref& r : f.value())
                line += QStringLiteral(" %1:%2/%3/%4").arg(r.pos.row()).arg(r.pos.col()).arg(r.kind).arg(r.len);
            s.xrefs << line;
        }
    }
    // Sorted so that the comparison does not depend on the order in which the nested containers
    // are walked.
    s.xrefs.sort();
    // The time of the reading differs from run to run.
    s.counts = w->d_counts->text().section(QLatin1Char(';'), 0, 0);
    return s;
}

// Waits until the window has taken every change and stays idle for a while.
bool settle(WatchWindow* w, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    // Counts idle polls in a row, and one busy poll starts it again. A single idle poll proves
    // little, because a change on disk may not have been reported yet; three of them mean about
    // 150 ms of quiet.
    int quiet = 0;
    while (clock.elapsed() < timeoutMs) {
        // Waiting here runs the event loop, without which neither the watcher's notices nor the
        // window's timers would be delivered.
        QTest::qWait(50);
        quiet = w->busy() ? 0 : quiet + 1;
        if (quiet >= 3)
            return true;
    }
    return false;
}

// The reference for a comparison: a window that never saw a change arrive, only the final tree. It
// sets no file limit and is gone on return, so the snapshot must hold copies and no pointers into
// it.
Snapshot freshRun(const QString& root)
{
    // Read at once rather than after the delay of an opening: the window goes before that.
    WatchWindow w;
    w.open(root);
    w.runNow();
    return snapshot(&w, root);
}

// Builds the failure text. The first argument is taken as the window under test and the second as
// the fresh one, so swapping them would mislabel the lines.
QString describe(const Snapshot& a, const Snapshot& b)
{
    // Lists what one side has and the other lacks, in both directions. It tests membership, so
    // lists with the same lines in another order give an empty text.
    const auto diff = [](const char* what, const QStringList& x, const QStringList& y) {
        QString res;
        for (const QString& l : x)
            if (!y.contains(l))
                res += QStringLiteral("\n  window %1 only: %2").arg(QLatin1String(what), l.left(160));
        for (const QString& l : y)
            if (!x.contains(l))
                res += QStringLiteral("\n  fresh %1 only: %2").arg(QLatin1String(what), l.left(160));
        return res;
    };
    QString res = diff("file", a.files, b.files) + diff("tree", a.tree, b.tree) + diff("top", a.tops, b.tops)
                  + diff("xref", a.xrefs, b.xrefs);
    if (a.counts != b.counts)
        res += QStringLiteral("\n  counts: window \"%1\", fresh \"%2\"").arg(a.counts, b.counts);
    // Reached when no line is missing on either side, as with "A, B" against "B, A": without this
    // the failure would carry no explanation.
    if (res.isEmpty() && a.files != b.files)
        res = QStringLiteral("\n  the order of the files differs");
    return res;
}

// Truncates and rewrites the existing file, so a link is followed and the file keeps its identity,
// unlike a replacement by rename. False also when fewer bytes were taken than given.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The directory is made first because QFile::copy() creates none. The copy also refuses to
// overwrite, so the destination must not hold the files yet.
bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir src(from);
    for (const QString& d : src.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!copyTree(src.filePath(d), to + QLatin1Char('/') + d))
            return false;
    for (const QString& f : src.entryList(QDir::Files))
        if (!QFile::copy(src.filePath(f), to + QLatin1Char('/') + f))
            return false;
    return true;
}

// The first line marks the text as a source, and the body begins on row 2. The body must end with
// a line feed, or STOP would join its last line.
QByteArray source(const QByteArray& name, const QByteArray& body)
{
    return "(FILECREATED \"9-Feb-90\" " + name + ".;1)\n" + body + "STOP\n";
}

} // namespace

class TestWatcher : public QObject
{
    Q_OBJECT
    QTemporaryDir* d_tmp = nullptr;
    QString d_root;    // the copy of the tree
    QString d_outside; // a directory beside it, for the targets of links
    // Lives for one test function or data row. cleanup() drops it before the temporary directory,
    // so that no window watches the tree while it is being deleted.
    QScopedPointer<WatchWindow> d_win;

    QString at(const QString& rel) const { return d_root + QLatin1Char('/') + rel; }
    WatchWindow* openCopy(int fileLimit = -1);
    void compareWithFresh();

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changeWhileReading_data();
    void changeWhileReading();
    void changeBeforeFirstRun();
    void newDirectories_data();
    void newDirectories();
    void classifiedAgain_data();
    void classifiedAgain();
    void symbolicLinks_data();
    void symbolicLinks();
    void beyondTheLimit();
    void anotherProjectOpened();
    void randomChanges();
};

void TestWatcher::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The two names decide which settings a plain QSettings opens. They must be set before the
    // clear() below, which would otherwise empty some other program's settings.
    QCoreApplication::setOrganizationName(QStringLiteral("ParenscopeWatchTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Parenscope"));
    QSettings().clear();
    // One thread: the window is told of each file before it is read, in order.
    QSettings().setValue(QStringLiteral("Parser/Jobs"), 1);
}

void TestWatcher::init()
{
    // Qt Test calls init() before each test function and each of its data rows, so a row never
    // sees the changes of the one before.
    d_tmp = new QTemporaryDir;
    QVERIFY(d_tmp->isValid());
    d_root = d_tmp->filePath(QStringLiteral("tree"));
    d_outside = d_tmp->filePath(QStringLiteral("outside"));
    QVERIFY(copyTree(QStringLiteral(PARENSCOPE_TEST_DATA "/watch/tree"), d_root));
    QVERIFY(copyTree(QStringLiteral(PARENSCOPE_TEST_DATA "/watch/outside"), d_outside));
}

void TestWatcher::cleanup()
{
    d_win.reset();
    delete d_tmp;
    d_tmp = nullptr;
}

WatchWindow* TestWatcher::openCopy(int fileLimit)
{
    // A null result tells the caller that the window did not come to rest. QVERIFY cannot be used
    // here, since it returns without a value; callers check the pointer themselves.
    d_win.reset(new WatchWindow);
    // Set before open(), so that the limit is in force when the project's watches are made.
    d_win->d_watch->setFileLimit(fileLimit);
    d_win->open(d_root);
    if (!QTest::qWaitFor([this] { return d_win->parsed(); }, 10000) || !settle(d_win.data()))
        return nullptr;
    return d_win.data();
}

void TestWatcher::compareWithFresh()
{
    QVERIFY2(settle(d_win.data()), "the window did not come to rest");
    const Snapshot mine = snapshot(d_win.data(), d_root);
    const Snapshot fresh = freshRun(d_root);
    // A fresh window without files beside a filled one points to a reference run that failed. Two
    // empty lists are accepted.
    QVERIFY(!fresh.files.isEmpty() || mine.files.isEmpty());
    QVERIFY2(mine == fresh, qPrintable(describe(mine, fresh)));
}

void TestWatcher::changeWhileReading_data()
{
    QTest::addColumn<QString>("trigger"); // the file whose reading sets off the change
    QTest::addColumn<QString>("changed");
    QTest::addColumn<bool>("firstRun"); // during the run after opening, or a later re-read

    QTest::newRow("another file during a re-read") << "NEW" << "ALPHA" << false;
    QTest::newRow("the file read, during a re-read") << "NEW" << "NEW" << false;
    // The sources below lib are read before those at the top, so by the time BETA is announced
    // lib/GAMMA has already been read and its new text must be noticed afterwards.
    QTest::newRow("a file read before, during the first run") << "BETA" << "lib/GAMMA" << true;
}

void TestWatcher::changeWhileReading()
{
    QFETCH(QString, trigger);
    QFETCH(QString, changed);
    QFETCH(bool, firstRun);

    bool done = false;
    const auto change = [&](const QString& path) {
        // Acts once. When the file changed is the trigger itself, the rewrite causes another
        // reading of it, and without the flag each reading would cause the next for ever.
        if (done || path != at(trigger))
            return;
        done = true;
        // in place, as an editor that truncates and writes does
        QVERIFY(writeFile(at(changed), source("CHANGED", "(DEFINEQ\n(LATE (LAMBDA NIL (BAR 1 2)))\n)\n")));
    };
    d_win.reset(new WatchWindow);
    WatchWindow* w = d_win.data();
    if (firstRun)
        w->onReading = change;
    w->open(d_root);
    QVERIFY(QTest::qWaitFor([w] { return w->parsed(); }, 10000));
    if (!firstRun) {
        QVERIFY(settle(w));
        w->onReading = change;
        // Creating NEW is what starts the re-read; the hook installed just before then fires when
        // NEW is about to be read.
        QVERIFY(writeFile(at("NEW"), source("NEW", "(DEFINEQ\n(FRESH (LAMBDA NIL (FOO 4)))\n)\n")));
    }
    QVERIFY(settle(w));
    // Guards against an empty success: if the trigger was never read, no change was made and the
    // comparison would prove nothing.
    QVERIFY(done);
    // LATE occurs only in the text written by the hook, so finding it shows that the second
    // version of the file was read.
    QVERIFY(w->d_xrefs.value(Lisp::Lexer::getSymbol("LATE").constData()).contains(at(changed)));
    compareWithFresh();
}

void TestWatcher::changeBeforeFirstRun()
{
    // Between the opening and the run: a new source, and a non-source that becomes one.
    d_win.reset(new WatchWindow);
    WatchWindow* w = d_win.data();
    w->open(d_root);
    // No event loop turns between open() and this point or during the two writes below, so a run
    // waiting on a timer cannot begin before both files are in place.
    QVERIFY(!w->parsed());
    QVERIFY(writeFile(at("lib/EARLY"), source("EARLY", "(RPAQQ EARLYVAR 1)\n")));
    QVERIFY(writeFile(at("NOTES.TXT"), source("NOTES", "(RPAQQ NOTESVAR 2)\n")));
    QVERIFY(QTest::qWaitFor([w] { return w->parsed(); }, 10000));
    QVERIFY(settle(w));
    QVERIFY(w->d_files.contains(at("lib/EARLY")));
    QVERIFY(w->d_files.contains(at("NOTES.TXT")));
    compareWithFresh();
}

void TestWatcher::newDirectories_data()
{
    QTest::addColumn<QString>("dir");  // made first, left to be watched
    QTest::addColumn<QString>("file"); // written later, below it

    QTest::newRow("empty directory") << "ACE" << "ACE/ZED";
    // X and Y are made together with the file, so the file may exist before any watch on its
    // directory does. The window has to look inside a new directory as well as watch it.
    QTest::newRow("nested, in a subdirectory") << "lib/ACE" << "lib/ACE/X/Y/ZED";
}

void TestWatcher::newDirectories()
{
    QFETCH(QString, dir);
    QFETCH(QString, file);
    WatchWindow* w = openCopy();
    QVERIFY(w);
    QVERIFY(QDir().mkpath(at(dir)));
    // Lets the window take the empty directory first; otherwise both steps could be seen as one
    // change.
    QVERIFY(settle(w));
    QVERIFY(QDir().mkpath(QFileInfo(at(file)).path()));
    QVERIFY(writeFile(at(file), source("ZED", "(DEFINEQ\n(ZEDFN (LAMBDA NIL (DEL)))\n)\n")));
    QVERIFY(settle(w));
    QVERIFY(w->d_files.contains(at(file)));
    // Exactly one source is added to the four of the tree, so a file counted twice or missed would
    // show here.
    QVERIFY(w->d_counts->text().startsWith("5 files, "));
    compareWithFresh();
}

void TestWatcher::classifiedAgain_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("source"); // a source afterwards

    QTest::newRow("truncated to nothing") << "ALPHA" << QByteArray() << false;
    QTest::newRow("rewritten as plain text") << "lib/GAMMA" << QByteArray("plain text (RPAQQ X 1)\n") << false;
    QTest::newRow("a non-source rewritten as a source") << "NOTES.TXT" << source("NOTES", "(RPAQQ NOTESVAR 2)\n") << true;
}

void TestWatcher::classifiedAgain()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    // This local variable hides the function source() for the rest of the method.
    QFETCH(bool, source);
    WatchWindow* w = openCopy();
    QVERIFY(w);
    QVERIFY(writeFile(at(file), text));
    QVERIFY(settle(w));
    QCOMPARE(w->d_files.contains(at(file)), source);
    // The list of files and the parsed forms are kept apart, so a file that stops being a source
    // has to leave both.
    QCOMPARE(w->d_tops.contains(at(file)), source);
    compareWithFresh();
}

void TestWatcher::symbolicLinks_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("target written in place") << "in place";
    QTest::newRow("target replaced by a rename") << "rename";
    QTest::newRow("link pointed elsewhere") << "retarget";
    QTest::newRow("target removed") << "remove";
}

void TestWatcher::symbolicLinks()
{
    QFETCH(QString, how);
    // The target lies outside the project, so a change to it touches no directory of the tree. Two
    // links lead to it, one at the top and one in lib.
    const QString target = d_outside + QStringLiteral("/TARGET");
    QVERIFY(QFile::link(target, at("LINKED")));
    QVERIFY(QFile::link(target, at("lib/ALSO")));
    WatchWindow* w = openCopy();
    QVERIFY(w);
    QVERIFY(w->d_files.contains(at("LINKED")));
    const QByteArray text = source("TARGET", "(DEFINEQ\n(RELINKED (LAMBDA NIL (FOO 9)))\n)\n");
    if (how == "in place") {
        QVERIFY(writeFile(target, text));
    } else if (how == "rename") {
        QVERIFY(writeFile(d_outside + "/TARGET.new", text));
        // The path now names another file: a watch held on the old one would hear nothing of later
        // writes. ::rename() is used because QFile::rename() does not replace an existing file.
        QVERIFY(::rename(QFile::encodeName(d_outside + "/TARGET.new").constData(), QFile::encodeName(target).constData()) == 0);
    } else if (how == "retarget") {
        QVERIFY(writeFile(d_outside + "/OTHER", text));
        // A link cannot be made over an existing name, so LINKED vanishes for a moment. lib/ALSO
        // keeps pointing to TARGET, which is why the check below leaves it out.
        QVERIFY(QFile::remove(at("LINKED")));
        QVERIFY(QFile::link(d_outside + "/OTHER", at("LINKED")));
    } else {
        // Both links now dangle, though nothing in the project's own directories has changed.
        QVERIFY(QFile::remove(target));
    }
    QVERIFY(settle(w));
    if (how != "remove") {
        QVERIFY(w->d_xrefs.value(Lisp::Lexer::getSymbol("RELINKED").constData()).contains(at("LINKED")));
        // every project path resolving to the target follows it
        if (how != "retarget")
            QVERIFY(w->d_xrefs.value(Lisp::Lexer::getSymbol("RELINKED").constData()).contains(at("lib/ALSO")));
    } else {
        QVERIFY(!w->d_files.contains(at("LINKED")));
    }
    compareWithFresh();
}

void TestWatcher::anotherProjectOpened()
{
    // The watches of the project before go with the open of the next one: a change there
    // is not the window's, a change in the project now open is.
    WatchWindow* w = openCopy();
    QVERIFY(w);
    w->open(d_outside);
    QVERIFY(settle(w));
    QVERIFY(w->d_files.contains(d_outside + QStringLiteral("/TARGET")));
    // Written before the change that is waited for, so a stray notice of it has had at least as
    // much time to arrive by the time HERE turns up.
    QVERIFY(writeFile(at("ALPHA"), source("ALPHA", "(DEFINEQ\n(GONE (LAMBDA NIL 1))\n)\n")));
    QVERIFY(writeFile(d_outside + QStringLiteral("/TARGET"), source("TARGET", "(DEFINEQ\n(HERE (LAMBDA NIL 2))\n)\n")));
    const char* here = Lisp::Lexer::getSymbol("HERE").constData();
    QVERIFY(QTest::qWaitFor([w, here] { return w->d_xrefs.contains(here); }, 10000));
    QVERIFY(settle(w));
    QVERIFY(!w->d_xrefs.contains(Lisp::Lexer::getSymbol("GONE").constData()));
    // compareWithFresh() does not fit this case, because it reads d_root and the window now shows
    // d_outside.
    QVERIFY(!w->d_files.contains(at("ALPHA")));
}

void TestWatcher::beyondTheLimit()
{
    // Two files watched of five: the directories still tell of files added and removed, the
    // log and the status bar say so once, and F5 takes what the watches missed.
    WatchWindow* w = openCopy(2);
    QVERIFY(w);
    QVERIFY(!w->d_watch->allFilesWatched());
    // Counts the warnings in the log. It is asked again after an addition, a removal and a reload,
    // and has to stay at one.
    const auto told = [w] {
        return w->logLines().filter(QStringLiteral("WRN: only 2 of 5 files are watched")).size();
    };
    QCOMPARE(told(), 1);
    QVERIFY2(w->d_counts->text().contains("; 2 files watched, F5 reads the others"), qPrintable(w->d_counts->text()));

    QVERIFY(writeFile(at("lib/ADDED"), source("ADDED", "(RPAQQ ADDEDVAR 1)\n")));
    QVERIFY(settle(w));
    QVERIFY(w->d_files.contains(at("lib/ADDED")));
    QVERIFY(QFile::remove(at("lib/GAMMA")));
    QVERIFY(settle(w));
    QVERIFY(!w->d_files.contains(at("lib/GAMMA")));
    QCOMPARE(told(), 1);

    // BETA is not watched (the sources below lib come first): F5 reads it.
    QVERIFY(writeFile(at("BETA"), source("BETA", "(RPAQQ BETANEW 1)\n")));
    QVERIFY(settle(w));
    w->handleReload();
    QVERIFY(settle(w));
    QVERIFY(w->d_xrefs.contains(Lisp::Lexer::getSymbol("BETANEW").constData()));
    QCOMPARE(told(), 1);
    // The number is left out here, unlike in the check above, since files have come and gone in
    // between.
    QVERIFY(w->d_counts->text().contains("files watched, F5 reads the others"));
    compareWithFresh();
}

namespace {

// Random changes to a tree and to a directory beside it, from one seed.
class RandomChanges
{
public:
    // Works on the disk alone and never touches the window, so it can run on another thread. Its
    // picks depend on the seed and on the state of the tree.
    RandomChanges(const QString& root, const QString& outside, quint32 seed)
        : d_root(root), d_outside(outside), d_rng(seed) {}

    // One change; false when it could not be made (which is no fault: the tree may lack
    // what it needs).
    void step()
    {
        // Twelve equal chances: plain writing holds two of them, the other changes one each.
        switch (pick(12)) {
        case 0: case 1: write(anyFile(true), content()); break;
        case 2: append(); break;
        case 3: truncate(); break;
        case 4: renameFile(); break;
        case 5: remove(); break;
        case 6: makeDir(); break;
        case 7: moveDir(); break;
        case 8: link(); break;
        case 9: write(outsideFile(), content()); break;
        case 10: replaceByRename(); break;
        default: relink(); break;
        }
    }

private:
    // n must be above zero. The callers make sure of it by testing for an empty list or size
    // first, or by using a list that holds at least the root.
    int pick(int n) { return int(d_rng() % quint32(n)); }

    QStringList entries(QDir::Filters filters) const
    {
        QStringList res;
        QDirIterator it(d_root, filters | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            res << it.next();
        // The order of a directory walk is not defined, so without sorting the same seed could
        // choose other files on another run.
        res.sort();
        return res;
    }
    // QDir::System brings in dangling links, which QDir::Files alone leaves out.
    QStringList files() const { return entries(QDir::Files | QDir::System); }
    // The root counts as a place for new entries only. Removing and moving use entries() directly,
    // so the root itself is never chosen there.
    QStringList dirs() const { return QStringList(d_root) + entries(QDir::Dirs); }

    QString anyDir()
    {
        const QStringList all = dirs();
        return all.at(pick(all.size()));
    }
    QString newName(const QString& dir)
    {
        // Eight names with four digits make 32 in all, few enough for a new name to fall on an
        // existing file now and then.
        static const char* const names[] = { "ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "NOTE.TXT", "OLD.dump" };
        return dir + QLatin1Char('/') + QLatin1String(names[pick(8)]) + QString::number(pick(4));
    }
    // An existing file, or now and then (or when there is none) a new one.
    QString anyFile(bool orNew)
    {
        const QStringList all = files();
        // With fewer than three files even a caller that wants an existing one gets a new name.
        // Appending to it creates the file, which helps the tree to fill up again.
        if (all.isEmpty() || (orNew && pick(4) == 0) || all.size() < 3)
            return newName(anyDir());
        return all.at(pick(all.size()));
    }
    QString outsideFile()
    {
        return d_outside + QStringLiteral("/T%1").arg(pick(3));
    }

    QByteArray content()
    {
        static const char* const atoms[] = { "FOO", "BAR", "DEL", "RND1", "RND2", "RND3", "GAMMAVAR", "X" };
        if (pick(6) == 0)
            return QByteArray("plain text ") + atoms[pick(8)] + "\n";
        // A row such as "(RND12 (LAMBDA (A) (FOO A X)))" comes from the atom RND1 and the digit 2.
        // One to three of these follow the DEFINEQ.
        QByteArray body = "(DEFINEQ\n";
        for (int i = 0, n = 1 + pick(3); i < n; i++)
            body += QByteArray("(") + atoms[pick(8)] + QByteArray::number(pick(5)) + " (LAMBDA (A) (" + atoms[pick(8)]
                    + " A " + atoms[pick(8)] + ")))\n";
        body += ")\n";
        if (pick(3) == 0)
            body += QByteArray("(RPAQQ ") + atoms[pick(8)] + "V 1)\n";
        return source("RND", body);
    }

    void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    }
    void append()
    {
        QFile f(anyFile(false));
        if (f.open(QIODevice::Append))
            f.write("(RPAQQ APPENDED" + QByteArray::number(pick(9)) + " 1)\n");
    }
    void truncate()
    {
        const QString path = anyFile(false);
        QFile f(path);
        const qint64 size = f.size();
        // One time in three the file is emptied, otherwise cut to between 0 and size - 1 bytes,
        // which may fall inside a form or the header. A missing file has size 0 and is left alone.
        if (size > 0)
            f.resize(pick(3) == 0 ? 0 : qint64(pick(int(size))));
    }
    void renameFile()
    {
        const QString from = anyFile(false);
        const QString to = newName(anyDir());
        if (from != to)
            ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
    }
    void remove()
    {
        if (pick(8) == 0) {
            // now and then a whole directory
            const QStringList all = entries(QDir::Dirs);
            if (!all.isEmpty())
                QDir(all.at(pick(all.size()))).removeRecursively();
            return;
        }
        QFile::remove(anyFile(false));
    }
    void makeDir()
    {
        QString dir = anyDir() + QStringLiteral("/D%1").arg(pick(4));
        // Half the time two levels are made by one mkpath(), so the inner one may exist before the
        // outer is watched.
        if (pick(2) == 0)
            dir += QStringLiteral("/E%1").arg(pick(2));
        QDir().mkpath(dir);
    }
    void moveDir()
    {
        const QStringList all = entries(QDir::Dirs);
        if (all.isEmpty())
            return;
        const QString from = all.at(pick(all.size()));
        const QString into = anyDir();
        // A directory cannot be moved into itself or below itself: "/r/D1" may not go into
        // "/r/D1/E0". The added slash keeps a sibling with a longer name from being ruled out.
        if (into == from || into.startsWith(from + QLatin1Char('/')))
            return;
        ::rename(QFile::encodeName(from).constData(), QFile::encodeName(into + QStringLiteral("/M%1").arg(pick(4))).constData());
    }
    void link()
    {
        const QString target = pick(2) == 0 ? outsideFile() : anyFile(false);
        const QString at = newName(anyDir());
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData());
    }
    void relink()
    {
        QStringList links;
        for (const QString& f : files())
            if (QFileInfo(f).isSymLink())
                links << f;
        if (links.isEmpty()) {
            link();
            return;
        }
        const QString at = links.at(pick(links.size()));
        QFile::remove(at);
        // Chosen after the removal, so the list of files no longer contains the link being remade.
        const QString target = pick(2) == 0 ? outsideFile() : anyFile(false);
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData());
    }
    void replaceByRename()
    {
        const QString path = anyFile(false);
        const QString tmp = path + QStringLiteral(".tmp");
        // The new text is complete before it takes the old name. If the path is a link, the link
        // itself is replaced, whereas write() goes through to its target.
        write(tmp, content());
        ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData());
    }

    QString d_root;
    QString d_outside;
    std::mt19937 d_rng;
};

} // namespace

void TestWatcher::randomChanges()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariableIntValue("PARENSCOPE_WATCH_SEED", &ok);
    // Whether the variable held a number decides, not its value, so a seed of 0 can be asked for.
    const quint32 used = ok ? seed : 24u;
    qInfo("random changes with PARENSCOPE_WATCH_SEED=%u", used);
    WatchWindow* w = openCopy();
    QVERIFY(w);
    // Each read takes longer, and the changes come in bursts with pauses past the delay
    // of the window's taking them: so that changes also arrive while files are read.
    std::atomic<bool> reading { false };
    std::atomic<int> duringReads { 0 };
    w->onReading = [&reading](const QString&) {
        reading = true;
        QThread::msleep(15);
        reading = false;
    };

    RandomChanges changes(d_root, d_outside, used);
    std::atomic<bool> finished { false };
    // A generator of its own, so that drawing pauses does not shift the sequence of changes.
    std::mt19937 pause(used);
    // No check that can leave the function stands between here and join(): destroying a thread
    // that is still joinable ends the program.
    std::thread worker([&] {
        for (int i = 0; i < 200; i++) {
            changes.step();
            if (reading)
                duringReads++;
            // True for i = 24, 49 and so on: eight bursts of 25 changes, each followed by 300 to
            // 399 ms of rest, with 0 to 11 ms between changes inside a burst.
            if (i % 25 == 24)
                QThread::msleep(300 + pause() % 100);
            else
                QThread::msleep(pause() % 12);
        }
        finished = true;
    });
    // The window lives on this thread, so the event loop has to keep turning while the worker
    // changes the disk.
    while (!finished)
        QTest::qWait(20);
    worker.join();
    // Takes away the delay before the final settling, and with it the reference to a local
    // variable.
    w->onReading = nullptr;
    qInfo("%d changes made while a file was read", int(duringReads));
    QVERIFY2(settle(w, 20000), qPrintable(QStringLiteral("seed %1").arg(used)));
    const Snapshot mine = snapshot(w, d_root);
    const Snapshot fresh = freshRun(d_root);
    QVERIFY2(mine == fresh, qPrintable(QStringLiteral("seed %1:").arg(used) + describe(mine, fresh)));
}

QTEST_MAIN(TestWatcher)
#include "tst_watcher.moc"
