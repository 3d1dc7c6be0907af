// The main window on hostile projects: tens of thousands of non-sources, link loops,
// unreadable directories, files that vanish before the run, names that are not UTF-8,
// a 5 MB line, deep nesting, compiled files full of binary junk and the real project.
// Each case checks the Message Log and that the window stays usable afterwards. The
// last case proves that a whole session leaves the project's files untouched.
#include "LispParenscope.h"
#include "ParenscopeVersion.h"
#include "WindowAccess.h"
#include "MedleyHead.h"
#include "LispLexer.h"
#include "LispFileHeader.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCodec>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The test's own questions to the window.
class Window : public WindowAccess
{
public:
    // Whether the run that was pending when the log held 'before' lines has ended.
    bool parsedAfter(int before) const
    {
        const QTextBlock last = d_msgLog->document()->lastBlock();
        return last.blockNumber() >= before && last.text().startsWith(QLatin1String("INF: parsed "));
    }
    void openAndWait(const QString& dir, int timeoutMs = 10000)
    {
        open(dir);
        const int before = d_msgLog->document()->blockCount();
        QVERIFY(QTest::qWaitFor([this, before] { return parsedAfter(before); }, timeoutMs));
    }
    QString viewText() const { return d_view->toPlainText(); }
    QPoint cursorPos() const
    {
        int line = -1, col = -1;
        d_view->getCursorPosition(&line, &col);
        return QPoint(col, line);
    }
    int boldRows() const
    {
        int n = 0;
        for (int i = 0; i < d_xref->topLevelItemCount(); i++)
            n += d_xref->topLevelItem(i)->font(0).bold();
        return n;
    }
    int occurrences(const char* atom) const
    {
        int n = 0;
        const QHash<QString, QList<Ref>> files = d_xrefs.value(atom);
        for (const QList<Ref>& refs : files)
            n += refs.size();
        return n;
    }
};

static QtMessageHandler s_testlib = nullptr;

// Debug messages are the window's log lines, checked in its Message Log; tens of thousands
// of them need not pass through the test's output as well.
static void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (type != QtDebugMsg && s_testlib)
        s_testlib(type, context, msg);
}

static bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Creates a file under a name given as raw bytes, which need not be valid in any encoding.
static bool writeRaw(const QByteArray& path, const QByteArray& bytes)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

static QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static QString parsingLine(const QString& name) { return QString("INF: *** parsing \"%1\"").arg(name); }
static QString noSourceLine(const QString& path) { return QString("INF: no source file \"%1\"").arg(path); }

static const QByteArray s_small = "(FILECREATED \"1-Jan-90 12:00:00\" {DSK}SMALL.;1 100)\r"
                                  "(DEFINEQ\r(FOO\r  (LAMBDA (X)\r    (BAR X)))\r(BAR\r  (LAMBDA (Y)\r    (FOO Y))))\r"
                                  "(PUTPROPS FOO K 1)\rSTOP\r";

class TestHostile : public QObject
{
    Q_OBJECT
    QScopedPointer<Window> d_win;

    Window* openAndRun(const QString& dir, int timeoutMs = 60000);
    void checkLogShape(Window* w);
    void checkUsable(Window* w, const QString& path, const QByteArray& atom);

private slots:
    void initTestCase();
    void cleanup();

    void manyNonSources();
    void symlinkLoop();
    void unreadableDirectory();
    void vanishedBeforeRun_data();
    void vanishedBeforeRun();
    void oddNames();
    void hugeLine();
    void deepNesting_data();
    void deepNesting();
    void compiledJunk_data();
    void compiledJunk();
    void realProject();
    void sessionWritesNothing();
};

void TestHostile::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("ParenscopeHostileTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Parenscope"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARENSCOPE_VERSION));
    QSettings().clear();
    s_testlib = qInstallMessageHandler(quietHandler);
}

void TestHostile::cleanup()
{
    d_win.reset();
    QSettings().clear();
    // A Ctrl+click leaves Ctrl in the application's modifier state, which a double-click
    // in the Source Tree of the next case would read; a plain click clears it.
    QWidget plain;
    plain.show();
    QTest::mouseClick(&plain, Qt::LeftButton, Qt::NoModifier);
    QCOMPARE(QApplication::keyboardModifiers(), Qt::NoModifier);
}

// A new window opened on 'dir', back once the parsing run has logged its last line.
Window* TestHostile::openAndRun(const QString& dir, int timeoutMs)
{
    d_win.reset(new Window);
    d_win->openAndWait(dir, timeoutMs);
    return QTest::currentTestFailed() ? nullptr : d_win.data();
}

// Every log line is one message with its prefix: no name or message breaks a line.
void TestHostile::checkLogShape(Window* w)
{
    const QStringList lines = w->logLines();
    for (const QString& l : lines)
        QVERIFY2(l.startsWith("INF: ") || l.startsWith("ERR: ") || l.startsWith("WRN: "), qPrintable(l.left(200)));
    QVERIFY2(QRegExp("INF: parsed \\d+ files in \\d+ \\[ms\\]").exactMatch(lines.last()), qPrintable(lines.last()));
}

// Shows 'path', which the Source Tree lists, and puts the cursor on the first
// occurrence of 'atom': the viewer holds the decoded file, the Xref dock lists every
// occurrence with the one at the cursor in bold, and the marks are painted.
void TestHostile::checkUsable(Window* w, const QString& path, const QByteArray& atom)
{
    QTreeWidgetItem* item = nullptr;
    for (QTreeWidgetItemIterator it(w->d_tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == path)
            item = *it;
    QVERIFY2(item, qPrintable(path));
    w->showFile(path);
    QCOMPARE(w->d_view->getPath(), path);
    QCOMPARE(w->viewText(), decode(fileBytes(path)));

    const char* a = Lisp::Lexer::getSymbol(atom).constData();
    QList<Lisp::Reader::Ref> refs = w->d_xrefs.value(a).value(path);
    QVERIFY2(!refs.isEmpty(), atom.constData());
    std::sort(refs.begin(), refs.end(), [](const Lisp::Reader::Ref& x, const Lisp::Reader::Ref& y) { return x.pos < y.pos; });
    const Lisp::RowCol at = refs.first().pos;
    w->d_view->setCursorPosition(int(at.row()) - 1, int(at.col()) - 1, false);
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom %1").arg(decode(atom)));
    QCOMPARE(w->d_xref->topLevelItemCount(), w->occurrences(a));
    QCOMPARE(w->boldRows(), 1);
    // Occurrences past the range of a position (held at its last column or row) have no
    // known place and are not marked.
    int marks = 0, placed = 0;
    for (const QTextEdit::ExtraSelection& s : w->d_view->extraSelections())
        marks += s.format.background().color() == QColor(237, 235, 243);
    for (const Lisp::Reader::Ref& r : qAsConst(refs))
        placed += r.pos.col() < Lisp::RowCol::MaxCol && r.pos.row() < Lisp::RowCol::MaxRow;
    QCOMPARE(marks, placed);
}

void TestHostile::manyNonSources()
{
    // 20,000 files in one directory, near misses of the marker among them; none is a source.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const char* const bodies[] = { "", "(DEFINEQ (FOO (LAMBDA NIL 1)))", "(FILECREATE", " (FILECREATED \"x\")",
                                   "(filecreated \"x\")", "(FILE_CREATED", "\xef\xbb\xbf(FILECREATE" };
    QStringList names;
    for (int i = 0; i < 20000; i++) {
        const QString name = QString("F%1%2").arg(i, 5, 10, QLatin1Char('0')).arg(i % 3 == 0 ? ".TXT" : "");
        QVERIFY(writeFile(tmp.filePath(name), bodies[i % 7]));
        names << name;
    }
    std::sort(names.begin(), names.end());

    QElapsedTimer clock;
    clock.start();
    d_win.reset(new Window);
    Window* w = d_win.data();
    w->open(tmp.path());
    const qint64 collect = clock.elapsed();
    qInfo("collection of 20000 non-sources, each logged: %lld ms", collect);
    QVERIFY(w->d_files.isEmpty());
    QCOMPARE(w->d_tree->topLevelItemCount(), 0);
    const int before = w->d_msgLog->document()->blockCount();
    QVERIFY(QTest::qWaitFor([w, before] { return w->parsedAfter(before); }, 60000));
    qInfo("open to end of run: %lld ms", clock.elapsed());

    QStringList expected;
    for (const QString& n : qAsConst(names))
        expected << noSourceLine(tmp.filePath(n));
    const QStringList lines = w->logLines();
    QCOMPARE(lines.size(), expected.size() + 1);
    QCOMPARE(lines.mid(0, expected.size()), expected);
    QVERIFY2(QRegExp("INF: parsed 0 files in \\d+ \\[ms\\]").exactMatch(lines.last()), qPrintable(lines.last()));

    // Any of the files can be shown; it has no parsed forms, so cursor moves select nothing.
    w->showFile(tmp.filePath("F00001"));
    QCOMPARE(w->viewText(), QString(bodies[1]));
    w->d_view->setCursorPosition(0, 10, false);
    QCOMPARE(w->d_xref->topLevelItemCount(), 0);
    QVERIFY(w->d_atomList->count() > 0);

    // The same window opens a real project afterwards.
    QTemporaryDir other;
    QVERIFY(writeFile(other.filePath("SMALL"), s_small));
    w->openAndWait(other.path());
    QCOMPARE(w->logLines().last().left(22), QString("INF: parsed 1 files in"));
    checkUsable(w, other.filePath("SMALL"), "FOO");
}

void TestHostile::symlinkLoop()
{
    // a/b/up leads back to the top, a/back to a, a/b/self to itself, a/gone nowhere.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir root(tmp.path());
    QVERIFY(root.mkpath("a/b"));
    QVERIFY(writeFile(tmp.filePath("a/b/S"), s_small));
    QVERIFY(writeFile(tmp.filePath("T"), s_small));
    QCOMPARE(::symlink(tmp.path().toUtf8().constData(), tmp.filePath("a/b/up").toUtf8().constData()), 0);
    QCOMPARE(::symlink("..", tmp.filePath("a/b/parent").toUtf8().constData()), 0);
    QCOMPARE(::symlink(tmp.filePath("a").toUtf8().constData(), tmp.filePath("a/back").toUtf8().constData()), 0);
    QCOMPARE(::symlink("self", tmp.filePath("a/b/self").toUtf8().constData()), 0);
    QCOMPARE(::symlink("nowhere", tmp.filePath("a/gone").toUtf8().constData()), 0);

    QElapsedTimer clock;
    clock.start();
    Window* w = openAndRun(tmp.path());
    QVERIFY(w);
    qInfo("link loop: open and run in %lld ms", clock.elapsed());
    QCOMPARE(w->d_files, QStringList() << tmp.filePath("a/b/S") << tmp.filePath("T"));
    const QStringList lines = w->logLines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), parsingLine("S"));
    QCOMPARE(lines.at(1), parsingLine("T"));
    checkLogShape(w);
    QCOMPARE(w->d_tree->topLevelItem(0)->text(0), QString("a/b"));
    checkUsable(w, tmp.filePath("a/b/S"), "BAR");
    checkUsable(w, tmp.filePath("T"), "FOO");
}

void TestHostile::unreadableDirectory()
{
    // A directory of mode 000 (with a source inside) and a source of mode 000 are passed
    // over silently; the rest of the project loads. Root reads such files anyway, so the
    // collection then runs with the rights of an unprivileged user id.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkpath("locked/deeper"));
    QVERIFY(QDir(tmp.path()).mkpath("open"));
    QVERIFY(writeFile(tmp.filePath("A"), s_small));
    QVERIFY(writeFile(tmp.filePath("SECRET"), s_small));
    QVERIFY(writeFile(tmp.filePath("locked/L"), s_small));
    QVERIFY(writeFile(tmp.filePath("locked/deeper/M"), s_small));
    QVERIFY(writeFile(tmp.filePath("open/O"), s_small));
    const QByteArray locked = QFile::encodeName(tmp.filePath("locked"));
    const QByteArray secret = QFile::encodeName(tmp.filePath("SECRET"));
    QCOMPARE(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    QCOMPARE(::chmod(locked.constData(), 0), 0);
    QCOMPARE(::chmod(secret.constData(), 0), 0);

    struct Restore
    {
        QByteArray locked;
        bool dropped = false;
        ~Restore()
        {
            if (dropped && ::seteuid(0) != 0)
                qFatal("cannot return to the test's own user id");
            ::chmod(locked.constData(), 0755);
        }
    } restore { locked };

    d_win.reset(new Window);
    Window* w = d_win.data();
    if (::geteuid() == 0) {
        if (::seteuid(65534) != 0)
            QSKIP("running as root without the right to change the effective user id: no directory can be made unreadable");
        restore.dropped = true;
    }
    if (::euidaccess(locked.constData(), R_OK) == 0 || ::euidaccess(secret.constData(), R_OK) == 0)
        QSKIP("this user reads files and directories of mode 000: none can be made unreadable");
    w->open(tmp.path());
    QVERIFY(w->waitForCollection()); // collected as the other user
    if (restore.dropped) {
        QCOMPARE(::seteuid(0), 0);
        restore.dropped = false;
    }
    QCOMPARE(w->d_files, QStringList() << tmp.filePath("open/O") << tmp.filePath("A"));
    QVERIFY(QTest::qWaitFor([w] { return w->parsedAfter(0); }, 10000));
    const QStringList lines = w->logLines();
    QCOMPARE(lines.mid(0, 2), QStringList() << parsingLine("O") << parsingLine("A"));
    QCOMPARE(lines.size(), 3);
    checkLogShape(w);
    checkUsable(w, tmp.filePath("A"), "FOO");
}

void TestHostile::vanishedBeforeRun_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("opens");
    QTest::newRow("deleted") << "delete" << false;
    QTest::newRow("replaced by a directory") << "directory" << false;
    QTest::newRow("replaced by a link to itself") << "self link" << false;
    QTest::newRow("emptied") << "empty" << true;
    QTest::newRow("overwritten with junk") << "junk" << true;
}

void TestHostile::vanishedBeforeRun()
{
    // GONE.LSP is collected, then changed before the run starts half a second later.
    QFETCH(QString, change);
    QFETCH(bool, opens);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(writeFile(tmp.filePath("A"), s_small));
    QVERIFY(writeFile(tmp.filePath("GONE.LSP"), s_small));
    QVERIFY(writeFile(tmp.filePath("Z"), s_small));
    const QString gone = tmp.filePath("GONE.LSP");

    d_win.reset(new Window);
    Window* w = d_win.data();
    w->open(tmp.path());
    QVERIFY(w->waitForCollection());
    QCOMPARE(w->d_files.size(), 3);
    if (change != "empty" && change != "junk")
        QVERIFY(QFile::remove(gone));
    if (change == "directory")
        QVERIFY(QDir(tmp.path()).mkdir("GONE.LSP"));
    else if (change == "self link")
        QCOMPARE(::symlink("GONE.LSP", QFile::encodeName(gone).constData()), 0);
    else if (change == "empty")
        QVERIFY(writeFile(gone, QByteArray()));
    else if (change == "junk")
        QVERIFY(writeFile(gone, QByteArray("\0\xff)]\"%", 6)));
    QVERIFY(QTest::qWaitFor([w] { return w->parsedAfter(0); }, 10000));

    const QStringList lines = w->logLines();
    checkLogShape(w);
    QVERIFY2(lines.last().startsWith("INF: parsed 3 files in "), qPrintable(lines.last()));
    QCOMPARE(lines.contains("ERR: cannot open file for reading \"GONE\""), !opens);
    QCOMPARE(lines.contains(parsingLine("GONE")), opens);
    QCOMPARE(lines.filter("\"GONE\"").size(), change == "junk" ? 2 : 1);
    QCOMPARE(lines.count(parsingLine("A")) + lines.count(parsingLine("Z")), 2);

    // The tree still lists it; showing it says it cannot be opened, or shows what is there.
    QTreeWidgetItem* item = w->d_tree->findItems("GONE", Qt::MatchExactly).value(0);
    QVERIFY(item);
    w->fileDoubleClicked(item, 0);
    if (opens) {
        QCOMPARE(w->viewText(), decode(fileBytes(gone)));
        QCOMPARE(w->d_loc->text(), QString("GONE.LSP"));
    } else {
        QCOMPARE(w->viewText(), QString("; cannot open file %1").arg(gone));
        QCOMPARE(w->d_loc->text(), QString());
    }
    w->d_view->setCursorPosition(0, 3, false);
    checkUsable(w, tmp.filePath("Z"), "BAR");
}

void TestHostile::oddNames()
{
    // Names that are not UTF-8 (a source and a directory holding one), UTF-8 beyond ASCII,
    // and names with a line break, a quote, a backslash or a leading dot.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray root = QFile::encodeName(tmp.path()) + '/';
    const QByteArray badFile = "B\xe9\xff.LSP";
    const QByteArray badDir = "sub\xfe";
    QVERIFY(writeRaw(root + badFile, s_small));
    QCOMPARE(::mkdir((root + badDir).constData(), 0755), 0);
    QVERIFY(writeRaw(root + badDir + "/IN", s_small));
    // The temporary directory cannot remove names it cannot list.
    struct RemoveRaw
    {
        QByteArray file, dir;
        ~RemoveRaw()
        {
            ::unlink(file.constData());
            ::unlink((dir + "/IN").constData());
            ::rmdir(dir.constData());
        }
    } removeRaw { root + badFile, root + badDir };
    const QString unicode = QString::fromUtf8("\xc3\x9cn\xc3\xaf.LSP");  // "Ünï.LSP"
    QVERIFY(writeFile(tmp.filePath(unicode), s_small));
    QVERIFY(writeFile(tmp.filePath("new\nline"), s_small));
    QVERIFY(writeFile(tmp.filePath("quo\"te!3"), s_small));
    QVERIFY(writeFile(tmp.filePath("back\\slash"), "no source"));
    QVERIFY(writeFile(tmp.filePath(".hidden"), s_small));

    // Whether a name that is not UTF-8 is listed at all depends on the locale's codec: a
    // UTF-8 listing passes such names over (they have no text form that opens them again).
    const QStringList listed = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    bool fileListed = false, dirListed = false;
    QString badFileName, badDirName;
    for (const QString& n : listed) {
        if (QFile::encodeName(n) == badFile) {
            fileListed = true;
            badFileName = n;
        } else if (QFile::encodeName(n) == badDir) {
            dirListed = true;
            badDirName = n;
        }
    }
    qInfo("locale codec %s: name not UTF-8 %s", QTextCodec::codecForLocale()->name().constData(),
          fileListed ? "listed" : "not listed");

    Window* w = openAndRun(tmp.path());
    QVERIFY(w);
    QStringList expected;
    if (dirListed)
        expected << tmp.filePath(badDirName + "/IN");
    if (fileListed)
        expected << tmp.filePath(badFileName);
    expected << tmp.filePath("new\nline") << tmp.filePath("quo\"te!3") << tmp.filePath(unicode);
    std::sort(expected.begin() + (dirListed ? 1 : 0), expected.end());
    QCOMPARE(w->d_files, expected);

    // Names are escaped in the log, so each message stays on one line.
    const QStringList lines = w->logLines();
    checkLogShape(w);
    QVERIFY(lines.contains(QString("INF: no source file \"%1\"").arg(tmp.filePath("back\\\\slash"))));
    QVERIFY(lines.contains("INF: *** parsing \"new\\nline\""));
    QVERIFY(lines.contains("INF: *** parsing \"quo\\\"te!3\""));
    QVERIFY2(lines.last().startsWith(QString("INF: parsed %1 files in ").arg(expected.size())), qPrintable(lines.last()));
    QVERIFY(w->d_tree->findItems("quo\"te", Qt::MatchExactly).size() == 1);
    QVERIFY(w->d_tree->findItems(QString::fromUtf8("\xc3\x9cn\xc3\xaf"), Qt::MatchExactly).size() == 1);

    for (const QString& path : qAsConst(expected)) {
        checkUsable(w, path, "FOO");
        if (QTest::currentTestFailed())
            return;
    }
}

void TestHostile::hugeLine()
{
    // A 5 MB source without a single line break: one list of atoms from a small vocabulary,
    // numbers, strings and short sub-lists. Columns beyond the 12 bits of a position are
    // held at the last one, silently.
    QByteArray bytes = "(FILECREATED \"1-Jan-90 12:00:00\" {DSK}BIG.;1 1000) (RPAQQ BIGLIST (";
    for (int i = 0; bytes.size() < 5 * 1024 * 1024; i++) {
        if (i % 50 == 49)
            bytes += "(Q" + QByteArray::number(i % 7) + " R) ";
        else if (i % 10 == 9)
            bytes += "\"s" + QByteArray::number(i) + "\" ";
        else if (i % 10 == 5)
            bytes += QByteArray::number(i) + ' ';
        else
            bytes += 'A' + QByteArray::number(i % 500).rightJustified(3, '0') + ' ';
    }
    bytes += ")) (DEFINEQ (LAST (LAMBDA (X) X))) STOP";
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath("BIG");
    QVERIFY(writeFile(path, bytes));
    // The history records no place on a first line; this one's second line is long.
    const QString path2 = tmp.filePath("LONG2");
    QVERIFY(writeFile(path2, "(FILECREATED \"x\")\n(RPAQQ L2 (" + bytes.mid(70, 10000) + "))\nSTOP\n"));

    QElapsedTimer clock;
    clock.start();
    Window* w = openAndRun(tmp.path(), 120000);
    QVERIFY(w);
    qInfo("5 MB line: open and run in %lld ms (%s)", clock.elapsed(), qPrintable(w->logLines().last()));
    const QStringList lines = w->logLines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.mid(0, 2), QStringList() << parsingLine("BIG") << parsingLine("LONG2"));
    checkLogShape(w);
    QCOMPARE(w->d_tops.value(path).getList()->elements.size(), 3);

    clock.restart();
    checkUsable(w, path, "A000");
    if (QTest::currentTestFailed())
        return;
    qInfo("5 MB line: shown, cursor on an atom with %d occurrences, in %lld ms", w->d_xref->topLevelItemCount(),
          clock.elapsed());
    QCOMPARE(w->d_view->blockCount(), 1);

    // Far along the line the positions say nothing; the cursor goes there and the window
    // answers promptly, without a warning, and without taking an atom from the line's start.
    const int length = w->d_view->document()->firstBlock().length() - 1;
    const int atomCol = w->viewText().indexOf("A001 ");
    QVERIFY(atomCol > 0 && atomCol < 4000);
    const int cols[] = { 4094, 4095, 4096, 5000, 65536 + atomCol + 1, length / 2, length - 1, length };
    for (int col : cols) {
        clock.restart();
        w->d_view->setCursorPosition(0, col, false);
        QCOMPARE(w->cursorPos(), QPoint(col, 0));
        qInfo("5 MB line: cursor to column %d in %lld ms: %s", col, clock.elapsed(), qPrintable(w->d_xrefTitle->text()));
        QVERIFY2(w->d_xrefTitle->text() != "Atom A001", qPrintable(QString::number(col)));
        if (col >= Lisp::RowCol::MaxCol) // no atom has a known place there
            QCOMPARE(w->d_xrefTitle->text(), QString());
    }
    QTest::qWait(600);
    QCOMPARE(w->logLines().size(), 3);

    // A place far along a line, recorded in the history, is found again.
    w->showFile(path2);
    w->d_view->setCursorPosition(1, 10, false);
    w->d_view->setCursorPosition(1, 5000, false);
    QCOMPARE(w->d_backStack.last().col, quint16(5000));
    w->d_view->setCursorPosition(1, 20, false);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->cursorPos(), QPoint(5000, 1));
    QCOMPARE(w->logLines().size(), 3);
}

void TestHostile::deepNesting_data()
{
    QTest::addColumn<bool>("oneLine");
    QTest::newRow("300,000 brackets on one line") << true;
    QTest::newRow("one bracket per line") << false;
}

void TestHostile::deepNesting()
{
    // Forms before the deep one stay: a definition and a list nested 9,000 deep, one level
    // per line. The 300,000 brackets then stop the read at the limit of the reader.
    QFETCH(bool, oneLine);
    const int kept = 9000;
    QByteArray bytes = "(FILECREATED \"x\" {DSK}DEEP.;1)\n(DEFINEQ (FOO (LAMBDA (X) (BAR X))))\n(RPAQQ KEPT\n";
    for (int i = 0; i < kept; i++)
        bytes += "(K\n";
    bytes += "INNER";
    for (int i = 0; i < kept; i++)
        bytes += "\n)";
    bytes += ")\n";
    const int deepRow = bytes.count('\n') + 1;
    const int deep = 300000;
    bytes += QByteArray(deep, '(');
    if (!oneLine)
        bytes.replace(bytes.size() - deep, deep, QByteArray("(\n").repeated(deep));
    bytes += "DEEP" + QByteArray(deep, ')') + "\n(SETQ AFTER 1)\nSTOP\n";
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath("DEEP");
    QVERIFY(writeFile(path, bytes));

    QElapsedTimer clock;
    clock.start();
    Window* w = openAndRun(tmp.path(), 120000);
    QVERIFY(w);
    qInfo("deep file: open and run in %lld ms (%s)", clock.elapsed(), qPrintable(w->logLines().last()));
    const int errorRow = oneLine ? deepRow : deepRow + Lisp::Reader::maxDepth;
    const QStringList lines = w->logLines();
    QCOMPARE(lines.mid(0, 2), QStringList() << parsingLine("DEEP")
                                            << QString("ERR: ERROR  \"DEEP\" %1 \"nesting too deep\"").arg(errorRow));
    QCOMPARE(lines.size(), 3);
    checkLogShape(w);
    QCOMPARE(w->d_tops.value(path).getList()->elements.size(), 3);
    QCOMPARE(w->occurrences(Lisp::Lexer::getSymbol("AFTER").constData()), 0);

    clock.restart();
    checkUsable(w, path, "FOO");
    if (QTest::currentTestFailed())
        return;
    qInfo("deep file: shown in %lld ms", clock.elapsed());

    // Onto the innermost atom of the kept form, then into its outer levels, whose nesting
    // marks are thousands of spans; then into the brackets the reader gave up on.
    clock.restart();
    checkUsable(w, path, "INNER");
    if (QTest::currentTestFailed())
        return;
    const QPair<Lisp::Reader::List*, int> inner = w->findListAt(path, 4 + kept, 2);
    QVERIFY(inner.first && inner.first->elements.size() == 2 && inner.second == 1);
    qInfo("deep file: cursor onto the innermost atom in %lld ms", clock.elapsed());
    clock.restart();
    w->d_view->setCursorPosition(3, 1, false);
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom K"));
    qInfo("deep file: cursor onto the second level (%d selections) in %lld ms",
          w->d_view->extraSelections().size(), clock.elapsed());
    QVERIFY(w->d_view->extraSelections().size() > kept);
    clock.restart();
    w->d_view->setCursorPosition(deepRow - 1, oneLine ? 5000 : 0, false);
    w->d_view->setCursorPosition(oneLine ? deepRow - 1 : deepRow + 150000, 1, false);
    QCOMPARE(w->d_xref->topLevelItemCount(), 0);
    qInfo("deep file: cursor into the unread brackets in %lld ms", clock.elapsed());

    // Ctrl+click on the innermost atom from the line above follows it.
    const int innerLine = 3 + kept;
    w->d_view->setCursorPosition(innerLine, 0, true);
    QTextCursor c(w->d_view->document()->findBlockByNumber(innerLine));
    c.setPosition(c.position() + 2);
    const QPoint at = w->d_view->cursorRect(c).center();
    w->d_view->setCursorPosition(innerLine - 1, 0, false);
    QCOMPARE(w->d_xref->topLevelItemCount(), 0);
    QTest::mouseClick(w->d_view->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    QCOMPARE(w->cursorPos(), QPoint(0, innerLine));
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom INNER"));

    // The forms printed back, one level per line.
    clock.restart();
    w->showGenerated(path);
    Parenscope::Viewer* gen = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == path + " - Generated")
            gen = dynamic_cast<Parenscope::Viewer*>(top);
    QVERIFY(gen);
    qInfo("deep file: generated view of %d lines, %d characters, in %lld ms", gen->blockCount(),
          gen->document()->characterCount(), clock.elapsed());
    QVERIFY(gen->toPlainText().contains("INNER"));
    gen->close();
}

void TestHostile::compiledJunk_data()
{
    QTest::addColumn<QByteArray>("bytes");
    std::mt19937 rnd(4711);
    auto junk = [&rnd](int n, const char* alphabet) {
        QByteArray b;
        b.reserve(n);
        const int k = int(strlen(alphabet));
        for (int i = 0; i < n; i++)
            b += (rnd() % 4 == 0 && k > 0) ? alphabet[rnd() % k] : char(rnd() & 0xff);
        return b;
    };
    QTest::newRow("NUL right after the marker") << (QByteArray("(FILECREATED") + QByteArray(64, '\0') + junk(4096, ""));
    // a compiled file's form would keep the file from being collected: the code after a
    // source's form, as an old compiled file with its marker lost would have it
    QTest::newRow("code after a FILECREATED form") << (QByteArray("(FILECREATED \"16-Nov-93 15:29:47\" (\"written on \" "
                                                             "{DSK}<lisp>C.;5) \"11-Nov-93\" bcompl'd in \"Medley\" "
                                                             "dated \"1-Oct-93\")\r(FILECREATED ")
                                                  + junk(65536, "\0\0\0\x1e\x1f\r(") + "\rSTOP\r");
    QTest::newRow("string never closed") << (QByteArray("(FILECREATED \"abc") + junk(20000, "\0\\%"));
    QTest::newRow("escape before the end") << QByteArray("(FILECREATED %\0", 15);
    QTest::newRow("brackets and escapes") << (QByteArray("(FILECREATED ") + junk(200000, "()[]\"%|'`,.\0 \r\n"));
    QTest::newRow("pipes and NULs") << (QByteArray("(FILECREATED |") + junk(30000, "|\0\0"));
}

void TestHostile::compiledJunk()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath("C.LCOM");
    QVERIFY(writeFile(path, bytes));
    QVERIFY(writeFile(tmp.filePath("SMALL"), s_small));

    Window* w = openAndRun(tmp.path());
    QVERIFY(w);
    QCOMPARE(w->d_files, QStringList() << path << tmp.filePath("SMALL"));
    const QStringList lines = w->logLines();
    checkLogShape(w);
    QCOMPARE(lines.first(), parsingLine("C"));
    // At most one error line, and it names the file.
    const QStringList errors = lines.filter("ERR: ");
    QVERIFY(errors.size() <= 1);
    if (!errors.isEmpty())
        QVERIFY2(errors.first().startsWith("ERR: ERROR  \"C\" "), qPrintable(errors.first()));
    QVERIFY(lines.last().startsWith("INF: parsed 2 files in "));

    // Shown as decoded text; the cursor visits places all over it.
    QTreeWidgetItem* item = w->d_tree->findItems("C", Qt::MatchExactly).value(0);
    QVERIFY(item);
    w->fileDoubleClicked(item, 0);
    QCOMPARE(w->viewText(), decode(bytes));
    const QTextDocument* doc = w->d_view->document();
    const int step = qMax(1, doc->characterCount() / 1500);
    for (int p = 0; p < doc->characterCount(); p += step) {
        const QTextBlock b = doc->findBlock(p);
        w->d_view->setCursorPosition(b.blockNumber(), p - b.position(), false);
    }
    w->showGenerated(path);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == path + " - Generated")
            top->close();
    checkUsable(w, tmp.filePath("SMALL"), "FOO");
}

// The source files below 'dir' by the collection rules, found with the standard library's
// directory walk: subdirectories first, depth first, names in order; hidden names left out;
// suffix "dump" skipped; a source is a file whose first 20 bytes, with the bytes that are
// not shown dropped, begin with "(FILECREATED". The rejected files are listed apart.
static void expectedSources(const std::filesystem::path& dir, QStringList& sources, QStringList& rejected)
{
    namespace fs = std::filesystem;
    std::vector<std::string> dirs, files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        if (e.is_directory())
            dirs.push_back(name);
        else if (e.is_regular_file())
            files.push_back(name);
    }
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    for (const std::string& d : dirs)
        expectedSources(dir / d, sources, rejected);
    for (const std::string& f : files) {
        const QString path = QFile::decodeName((dir / f).c_str());
        const size_t dot = f.rfind('.');
        if (dot != std::string::npos && f.substr(dot + 1) == "dump")
            continue;
        FILE* in = fopen((dir / f).c_str(), "rb");
        if (in == nullptr)
            continue;
        static char head[65536];
        const size_t n = fread(head, 1, sizeof(head), in);
        fclose(in);
        if (MedleyHead::kindOf(head, n) == MedleyHead::Source)
            sources << path;
        else
            rejected << path;
    }
}

void TestHostile::realProject()
{
    const QString dir = QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus/lispusers");
    if (!QFileInfo(dir).isDir())
        QSKIP("the shared corpus (../shared/corpus/lispusers) is not present");
    const QString root = QDir(dir).absolutePath();
    QStringList sources, rejected;
    expectedSources(std::filesystem::path(QFile::encodeName(root).constData()), sources, rejected);
    QVERIFY(!sources.isEmpty());

    QElapsedTimer clock;
    clock.start();
    Window* w = openAndRun(root, 300000);
    QVERIFY(w);
    qInfo("real project: %d sources, %d rejected; open and run in %lld ms (%s)", int(sources.size()),
          int(rejected.size()), clock.elapsed(), qPrintable(w->logLines().last()));
    QCOMPARE(w->d_files, sources);

    // The log: one "no source file" line per rejected file, in collection order, then per
    // source its parsing line and at most one error line naming it, then the count.
    const QStringList lines = w->logLines();
    checkLogShape(w);
    QStringList noSource, parsing;
    int errors = 0;
    for (int i = 0; i < lines.size() - 1; i++) {
        const QString& l = lines.at(i);
        if (l.startsWith("INF: no source file ")) {
            noSource << l;
        } else if (l.startsWith("INF: *** parsing ")) {
            parsing << l;
        } else if (l.startsWith("ERR: ERROR  ")) {
            QVERIFY2(!parsing.isEmpty() && l.startsWith("ERR: ERROR  " + parsing.last().mid(17) + ' '), qPrintable(l));
            QVERIFY2(!lines.at(i - 1).startsWith("ERR: "), qPrintable(l));
            errors++;
        } else {
            QFAIL(qPrintable("unexpected log line: " + l));
        }
    }
    QStringList expectedNoSource, expectedParsing;
    for (const QString& p : qAsConst(rejected))
        expectedNoSource << noSourceLine(p);
    for (const QString& p : qAsConst(sources))
        expectedParsing << parsingLine(QFileInfo(p).baseName());
    QCOMPARE(noSource, expectedNoSource);
    QCOMPARE(parsing, expectedParsing);
    QVERIFY2(lines.last().startsWith(QString("INF: parsed %1 files in ").arg(sources.size())), qPrintable(lines.last()));
    qInfo("real project: %d files logged a read error", errors);

    // Every source has its parsed forms; the window follows an atom across the project.
    QCOMPARE(w->d_tops.size(), sources.size());
    const QString first = sources.first();
    const Lisp::Reader::Value& top = w->d_tops.value(first);
    QVERIFY(top.type() == Lisp::Reader::Value::List_ && !top.getList()->elements.isEmpty());
    checkUsable(w, first, "FILECREATED");
    // every source names FILECREATED, but those that write it with the package prefix IL:
    int prefixed = 0;
    for (const QString& p : qAsConst(sources)) {
        QFile in(p);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray head = in.read(65536);
        if (QByteArray::fromStdString(MedleyHead::shown(head.constData(), size_t(head.size()))).toUpper().contains("(IL:FILECREATED"))
            prefixed++;
    }
    QVERIFY(w->d_xref->topLevelItemCount() >= sources.size() - errors - prefixed);

    // The project's index holds, per atom and file, exactly what a reader of that file alone
    // records, in the same order, and nothing else.
    int pairs = 0;
    for (const QString& p : qAsConst(sources)) {
        QFile in(p);
        QVERIFY(in.open(QIODevice::ReadOnly));
        Lisp::Reader r;
        r.read(&in, p, Lisp::FileHeader::read(in).syntax());
        const Lisp::Reader::Xrefs& x = r.getXref();
        for (auto i = x.cbegin(); i != x.cend(); ++i, ++pairs) {
            const QList<Lisp::Reader::Ref> got = w->d_xrefs.value(i.key()).value(p);
            const QList<Lisp::Reader::Ref>& want = i.value();
            bool same = got.size() == want.size();
            for (int k = 0; same && k < got.size(); k++)
                same = got.at(k).pos == want.at(k).pos && got.at(k).kind == want.at(k).kind
                        && got.at(k).len == want.at(k).len;
            QVERIFY2(same, qPrintable(QString("%1 in %2").arg(i.key(), p)));
        }
    }
    int indexed = 0;
    for (auto i = w->d_xrefs.cbegin(); i != w->d_xrefs.cend(); ++i)
        indexed += i.value().size();
    QCOMPARE(indexed, pairs);
}

// What a directory tree holds, read with the system's own calls (no links followed,
// hidden names included): per relative name the kind, mode, size, modification and
// status-change times to the nanosecond, and a hash of each file's bytes.
static QMap<QByteArray, QByteArray> snapshot(const QByteArray& root, const QByteArray& rel = QByteArray())
{
    QMap<QByteArray, QByteArray> res;
    DIR* d = ::opendir((root + rel).constData());
    if (d == nullptr) {
        res.insert(rel, "unlistable");
        return res;
    }
    QByteArrayList names;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names << n;
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const QByteArray& n : qAsConst(names)) {
        const QByteArray name = rel + '/' + n;
        struct stat st;
        if (::lstat((root + name).constData(), &st) != 0) {
            res.insert(name, "vanished");
            continue;
        }
        QByteArray info = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(qint64(st.st_size)) + ' '
                + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec))
                + ' ' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.'
                + QByteArray::number(qint64(st.st_ctim.tv_nsec));
        if (S_ISREG(st.st_mode)) {
            QFile f(QFile::decodeName(root + name));
            if (f.open(QIODevice::ReadOnly))
                info += ' ' + QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
        }
        res.insert(name, info);
        if (S_ISDIR(st.st_mode))
            res.insert(snapshot(root, name));
    }
    return res;
}

void TestHostile::sessionWritesNothing()
{
    // A project of sources, non-sources, a subdirectory, a hidden file and a link; then a
    // session of opening, parsing, showing, cursor moves, links, history, a generated view,
    // the atom list and closing. Afterwards every name, size, time and byte is as before.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir(tmp.path()).mkpath("sub/inner");
    QByteArray b = s_small;
    b.replace("SMALL", "B").replace("(FOO\r", "(BAZ\r").replace("(BAR X)", "(FOO X)");
    QVERIFY(writeFile(tmp.filePath("A"), s_small));
    QVERIFY(writeFile(tmp.filePath("sub/B.LSP"), b));
    QVERIFY(writeFile(tmp.filePath("sub/inner/C!2"), QByteArray(s_small).replace('\r', "\r\n")));
    QVERIFY(writeFile(tmp.filePath("NOTES"), "notes, no source\n"));
    QVERIFY(writeFile(tmp.filePath("OLD.dump"), s_small));
    QVERIFY(writeFile(tmp.filePath(".hidden"), s_small));
    QVERIFY(writeFile(tmp.filePath("C.LCOM"), QByteArray("(FILECREATED \0\0\xff junk", 22)));
    QCOMPARE(::symlink("A", QFile::encodeName(tmp.filePath("LINK")).constData()), 0);
    // Times in the past, so that a rewrite within the same clock tick would still show.
    const struct timespec past[2] = { { 981173106, 0 }, { 981173106, 0 } };
    for (const char* name : { "A", "sub/B.LSP", "sub/inner/C!2", "NOTES", "OLD.dump", ".hidden", "C.LCOM" })
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(tmp.filePath(name)).constData(), past, 0), 0);
    const QByteArray root = QFile::encodeName(tmp.path());
    const QMap<QByteArray, QByteArray> before = snapshot(root);
    QCOMPARE(before.size(), 10);

    Window* w = openAndRun(tmp.path());
    QVERIFY(w);
    QCOMPARE(w->d_files.size(), 5);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    checkUsable(w, tmp.filePath("A"), "FOO");
    QTest::qWait(600); // the cursor rests: the place is recorded, the model hook runs
    checkUsable(w, tmp.filePath("sub/inner/C!2"), "BAR");
    QTest::qWait(600);

    // Ctrl+click on FOO in line 8 of C, then back and forward.
    QTextCursor c(w->d_view->document()->findBlockByNumber(7));
    c.setPosition(c.position() + 6);
    w->d_view->setFocus();
    QTest::mouseClick(w->d_view->viewport(), Qt::LeftButton, Qt::ControlModifier, w->d_view->cursorRect(c).center());
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom FOO"));
    QTest::qWait(600);
    QTest::keyClick(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(w->d_view, Qt::Key_Right, Qt::AltModifier);
    QVERIFY(!w->d_forwardStack.isEmpty());

    // Follow an Xref row into the other file, and an atom from the Atoms list.
    for (int i = 0; i < w->d_xref->topLevelItemCount(); i++)
        if (w->d_xref->topLevelItem(i)->data(1, Qt::UserRole).toString() == tmp.filePath("sub/B.LSP"))
            w->d_xref->setCurrentItem(w->d_xref->topLevelItem(i));
    w->onXrefDblClicked();
    QCOMPARE(w->d_view->getPath(), tmp.filePath("sub/B.LSP"));
    const QList<QListWidgetItem*> baz = w->d_atomList->findItems("BAZ", Qt::MatchExactly);
    QCOMPARE(baz.size(), 1);
    w->onAtomDblClicked(baz.first());
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom BAZ"));

    // A generated view, navigated and closed.
    w->showGenerated(tmp.filePath("A"));
    Parenscope::Viewer* gen = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == tmp.filePath("A") + " - Generated")
            gen = dynamic_cast<Parenscope::Viewer*>(top);
    QVERIFY(gen);
    QTextCursor g(gen->document());
    g.setPosition(3);
    QTest::mouseClick(gen->viewport(), Qt::LeftButton, Qt::ControlModifier, gen->cursorRect(g).center());
    QTest::qWait(600);
    gen->close();

    // A file that is not a source, and the compiled one, shown and walked over.
    w->showFile(tmp.filePath("NOTES"));
    w->d_view->setCursorPosition(0, 4, false);
    w->showFile(tmp.filePath("C.LCOM"));
    w->d_view->setCursorPosition(0, 3, false);
    QTest::qWait(600);

    QVERIFY(w->close());
    d_win.reset();
    QCoreApplication::processEvents();
    QVERIFY(!QSettings().value("DockState").toByteArray().isEmpty());
    QVERIFY(!QSettings().fileName().startsWith(tmp.path()));

    const QMap<QByteArray, QByteArray> after = snapshot(root);
    QCOMPARE(after.keys(), before.keys());
    for (auto i = before.cbegin(); i != before.cend(); ++i)
        QCOMPARE(after.value(i.key()) + " " + i.key(), i.value() + " " + i.key());
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
