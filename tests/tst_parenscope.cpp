// The main window driven headless: project loading and its log, the source tree, the
// viewer and its marks, the cross-reference, atom and property docks, the history, the
// atom links and the persistence of the dock layout.
#include "LispParenscope.h"
#include "ParenscopeVersion.h"
#include "WindowAccess.h"
#include "LispLexer.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

// The test's own questions to the window.
class Window : public WindowAccess
{
public:
    bool parsed() const { return d_msgLog->toPlainText().contains(QLatin1String("INF: parsed ")); }
    QString viewText() const { return d_view->toPlainText(); }
    QPoint cursorPos() const
    {
        int line = -1, col = -1;
        d_view->getCursorPosition(&line, &col);
        return QPoint(col, line);
    }
    QStringList xrefRows() const
    {
        QStringList res;
        for (int i = 0; i < d_xref->topLevelItemCount(); i++)
            res << d_xref->topLevelItem(i)->text(0);
        return res;
    }
    QTreeWidgetItem* treeItem(const QString& text) const
    {
        const QList<QTreeWidgetItem*> found = d_tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Selections painted with the given background, in painting order.
    QList<QTextEdit::ExtraSelection> selections(const QColor& bg) const
    {
        QList<QTextEdit::ExtraSelection> res;
        for (const QTextEdit::ExtraSelection& s : d_view->extraSelections())
            if (s.format.background().color() == bg)
                res << s;
        return res;
    }
};

// A double-click as the platform delivers it: a click, then the second press as a double-click.
static void doubleClick(QAbstractItemView* view, const QPoint& at, Qt::KeyboardModifiers mods)
{
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, mods, at);
}

class TestParenscope : public QObject
{
    Q_OBJECT
    QString d_project;
    QScopedPointer<Window> d_win;

    Window* openProject(const QString& dir);
    void showFileAt(Window* w, const QString& name, int line, int col);
    QString path(const QString& rel) const { return d_project + QLatin1Char('/') + rel; }

private slots:
    void initTestCase();
    void cleanup();

    void decodeBytes_data();
    void decodeBytes();
    void cutAtLastBangNames_data();
    void cutAtLastBangNames();
    void lowerCaseCommonLispFile_data();
    void lowerCaseCommonLispFile();
    void collectOrderAndRules();
    void collectSymlinkLoop();

    void startupDocks();
    void loadLog();
    void sourceTree();
    void relativeDirectory();
    void vanishedAndBinaryFiles();
    void showFileAndLabel();
    void medleyFilesInViewer();
    void generatedView();
    void repeatedRun();
    void runThreadsSetting_data();
    void runThreadsSetting();
    void findListAtRules();
    void xrefRowsAndMarks();
    void cursorOffAtom();
    void nestingMarks();
    void propertiesRows();
    void atomList();
    void atomListOfTheNextProject();
    void searchAtom();
    void xrefDoubleClick();
    void historyRules();
    void ctrlClickAndKeys();
    void ctrlHover();
    void messageHandlerLifetime();
    void dockStatePersists();
    void atomListOrder();
};

void TestParenscope::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("ParenscopeTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Parenscope"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARENSCOPE_VERSION));
    QSettings().clear();
    d_project = QDir(QStringLiteral(PARENSCOPE_TEST_DATA "/app/project")).absolutePath();
    QVERIFY(QFileInfo(path("A")).isFile());
}

void TestParenscope::cleanup()
{
    d_win.reset();
    QSettings().clear();
}

Window* TestParenscope::openProject(const QString& dir)
{
    d_win.reset(new Window);
    d_win->open(dir);
    if (!QTest::qWaitFor([this] { return d_win->parsed(); }, 5000))
        return nullptr;
    return d_win.data();
}

void TestParenscope::showFileAt(Window* w, const QString& rel, int line, int col)
{
    w->showFile(path(rel));
    w->d_view->setCursorPosition(line, col, false);
}

void TestParenscope::decodeBytes_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("plain") << QByteArray("(A B)") << QString("(A B)");
    QTest::newRow("cr") << QByteArray("A\rB\r") << QString("A\nB\n");
    QTest::newRow("crlf is one break") << QByteArray("A\r\nB\r\n") << QString("A\nB\n");
    QTest::newRow("lone cr and lf, cr cr lf, lf cr") << QByteArray("A\rB\nC\r\r\nD\n\rE")
        << QString("A\nB\nC\n\nD\n\nE");
    QTest::newRow("a dropped byte parts cr and lf") << QByteArray("A\r\x06\nB") << QString("A\n\nB");
    QTest::newRow("arrows") << QByteArray("X_Y^Z") << (QString("X") + QChar(0x2190) + "Y" + QChar(0x2191) + "Z");
    QTest::newRow("white space kept") << QByteArray("\tA\x0b\x0c") << QString("\tA\x0b\x0c");
    QTest::newRow("controls and high bytes dropped") << QByteArray("A\x01\x7f\x80\xff" "B") << QString("AB");
    QTest::newRow("escaped byte becomes space") << QByteArray("%\xe9X") << QString("% X");
    QTest::newRow("escaped control") << QByteArray("A%\x02") << QString("A% ");
    QTest::newRow("space only after percent") << QByteArray("%\x80\x80") << QString("% ");
    QTest::newRow("nul dropped") << QByteArray("A\0B", 3) << QString("AB");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestParenscope::decodeBytes()
{
    QFETCH(QByteArray, in);
    QFETCH(QString, out);
    QCOMPARE(decode(in), out);
}

void TestParenscope::cutAtLastBangNames_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("version") << "X!2" << "X";
    QTest::newRow("last bang") << "A!B!C" << "A!B";
    QTest::newRow("none") << "PLAIN" << "PLAIN";
    QTest::newRow("leading") << "!X" << "";
    QTest::newRow("path") << "sub/inner/Y!2" << "sub/inner/Y";
}

void TestParenscope::cutAtLastBangNames()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(cutAtLastBang(in), out);
}

void TestParenscope::collectOrderAndRules()
{
    // Subdirectories first and depth first; "dump" skipped only in lower case; a dropped
    // high byte before the marker still counts; other files are logged, not collected.
    QTest::ignoreMessage(QtDebugMsg, QString("no source file \"%1\"").arg(path("NOTES")).toUtf8());
    const QStringList files = collectFiles(QDir(d_project));
    const QStringList expected = QStringList() << path("sub/inner/Y!2") << path("sub/X") << path("A") << path("B")
                                               << path("D.DUMP") << path("ERR") << path("H");
    QCOMPARE(files, expected);
    QVERIFY(collectFiles(QDir(d_project + "/does-not-exist")).isEmpty());
}

void TestParenscope::collectSymlinkLoop()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir root(tmp.path());
    QVERIFY(root.mkpath("a/b"));
    QFile f(tmp.filePath("a/b/S"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("(FILECREATED \"x\")\nSTOP\n");
    f.close();
    // A link from deep inside back to the top, and one to a sibling already visited.
    QVERIFY(QFile::link(tmp.path(), tmp.filePath("a/b/up")));
    QVERIFY(QFile::link(tmp.filePath("a"), tmp.filePath("z")));
    const QStringList files = collectFiles(root);
    QCOMPARE(files, QStringList() << QDir(tmp.path()).absoluteFilePath("a/b/S"));
}

void TestParenscope::startupDocks()
{
    d_win.reset(new Window);
    Window* w = d_win.data();
    QVERIFY(w->isMaximized());
    struct Dock { const char* name; const char* title; Qt::DockWidgetArea area; bool closable; };
    const Dock docks[] = {
        { "SourceTree", "Source Tree", Qt::LeftDockWidgetArea, false },
        { "Xref", "Xref", Qt::RightDockWidgetArea, true },
        { "Log", "Message Log", Qt::BottomDockWidgetArea, true },
        { "AtomList", "Atoms", Qt::LeftDockWidgetArea, false },
        { "Properties", "Properties", Qt::LeftDockWidgetArea, false },
    };
    for (const Dock& d : docks) {
        QDockWidget* dock = w->findChild<QDockWidget*>(d.name);
        QVERIFY2(dock, d.name);
        QCOMPARE(dock->windowTitle(), QString(d.title));
        QCOMPARE(w->dockWidgetArea(dock), d.area);
        QCOMPARE(bool(dock->features() & QDockWidget::DockWidgetClosable), d.closable);
        QVERIFY(dock->features() & QDockWidget::DockWidgetMovable);
    }
    QCOMPARE(w->corner(Qt::BottomLeftCorner), Qt::LeftDockWidgetArea);
    QCOMPARE(w->corner(Qt::BottomRightCorner), Qt::RightDockWidgetArea);
    // The left docks stand top to bottom in creation order.
    QDockWidget* tree = w->findChild<QDockWidget*>("SourceTree");
    QDockWidget* atoms = w->findChild<QDockWidget*>("AtomList");
    QDockWidget* props = w->findChild<QDockWidget*>("Properties");
    QVERIFY(tree->geometry().bottom() < atoms->geometry().top());
    QVERIFY(atoms->geometry().bottom() < props->geometry().top());

    // The viewer: read-only, numbered, tab of three, at least ten points of the fallback font.
    QVERIFY(w->d_view->isReadOnly());
    QFont consolas(QStringLiteral("Consolas"));
    if (!consolas.exactMatch())
        QCOMPARE(w->d_view->font().family(), QString("DejaVu Sans Mono"));
    QVERIFY(w->d_view->font().pointSizeF() >= 10.0);
    QVERIFY(w->d_view->lineNumberAreaWidth() > 10);
}

void TestParenscope::loadLog()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QString("%1 - Parenscope " PARENSCOPE_VERSION).arg(d_project));
    QCOMPARE(QDir::currentPath(), d_project);
    const QStringList lines = w->logLines();
    const QStringList expected = QStringList()
            << QString("INF: no source file \"%1\"").arg(path("NOTES"))
            << "INF: *** parsing \"Y!2\"" << "INF: *** parsing \"X\"" << "INF: *** parsing \"A\""
            << "INF: *** parsing \"B\"" << "INF: *** parsing \"D\"" << "INF: *** parsing \"ERR\""
            << "ERR: ERROR  \"ERR\" 12 \"terminating '[' by ')'\"" << "INF: *** parsing \"H\"";
    QCOMPARE(lines.mid(0, expected.size()), expected);
    QCOMPARE(lines.size(), expected.size() + 1);
    QVERIFY2(QRegExp("INF: parsed 7 files in \\d+ \\[ms\\]").exactMatch(lines.last()), qPrintable(lines.last()));

    // What was read before the error stays: the forms and the occurrences.
    const char* quux = Lisp::Lexer::getSymbol("QUUX").constData();
    QCOMPARE(w->d_xrefs.value(quux).value(path("ERR")).size(), 2);
    QCOMPARE(w->d_tops.value(path("ERR")).getList()->elements.size(), 4);
}

void TestParenscope::sourceTree()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    QStringList top;
    for (int i = 0; i < w->d_tree->topLevelItemCount(); i++)
        top << w->d_tree->topLevelItem(i)->text(0);
    QCOMPARE(top, QStringList() << "sub/inner" << "sub" << "A" << "B" << "D" << "ERR" << "H");
    QTreeWidgetItem* inner = w->d_tree->topLevelItem(0);
    QCOMPARE(inner->type(), 1);
    QCOMPARE(inner->childCount(), 1);
    QTreeWidgetItem* y = inner->child(0);
    QCOMPARE(y->text(0), QString("Y"));
    QCOMPARE(y->type(), 0);
    QCOMPARE(y->data(0, Qt::UserRole).toString(), path("sub/inner/Y!2"));
    QCOMPARE(y->toolTip(0), path("sub/inner/Y!2"));
    QCOMPARE(w->d_tree->topLevelItem(1)->child(0)->text(0), QString("X"));
    QCOMPARE(w->d_tree->topLevelItem(2)->type(), 0);

    // Double-clicking with Ctrl and Shift shows the file in the central viewer.
    w->d_tree->expandAll();
    const QRect r = w->d_tree->visualItemRect(y);
    doubleClick(w->d_tree, r.center(), Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w->d_view->getPath(), path("sub/inner/Y!2"));
    QCOMPARE(w->d_loc->text(), QString("sub/inner/Y"));
}

void TestParenscope::relativeDirectory()
{
    // A relative project name still means the directory relative to where it was given,
    // and the tree shows paths relative to it.
    QDir::setCurrent(d_project);
    Window* w = openProject(QStringLiteral("sub/"));
    QVERIFY(w);
    QCOMPARE(w->d_files, QStringList() << path("sub/inner/Y!2") << path("sub/X"));
    QCOMPARE(w->d_tree->topLevelItem(0)->text(0), QString("inner"));
    QCOMPARE(w->d_tree->topLevelItem(1)->text(0), QString("X"));
    w->showFile(path("sub/X"));
    QCOMPARE(w->d_loc->text(), QString("X"));
}

void TestParenscope::vanishedAndBinaryFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(tmp.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    QByteArray binary("(FILECREATED ");
    for (int i = 0; i < 4096; i++)
        binary.append(char((i * 7919 + 13) & 0xff));
    write("BIN", binary);
    write("GONE", "(FILECREATED \"x\")\nSTOP\n");
    d_win.reset(new Window);
    Window* w = d_win.data();
    w->open(tmp.path());
    QVERIFY(w->waitForCollection());
    QVERIFY(QFile::remove(tmp.filePath("GONE")));
    QVERIFY(w->runNow());
    QVERIFY(w->logLines().contains("ERR: cannot open file for reading \"GONE\""));
    QVERIFY(w->logLines().contains("INF: *** parsing \"BIN\""));
    QVERIFY(w->logLines().last().startsWith("INF: parsed 2 files in "));
    w->showFile(tmp.filePath("BIN"));
    w->d_view->setCursorPosition(0, 3, false);
    w->showFile(tmp.filePath("GONE"));
    QCOMPARE(w->viewText(), QString("; cannot open file %1").arg(tmp.filePath("GONE")));
    QCOMPARE(w->d_loc->text(), QString());
}

void TestParenscope::showFileAndLabel()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    QTreeWidgetItem* a = w->treeItem("A");
    QVERIFY(a);
    doubleClick(w->d_tree, w->d_tree->visualItemRect(a).center(), Qt::NoModifier);
    QFile f(path("A"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(w->viewText(), decode(f.readAll()));
    QCOMPARE(w->d_view->getPath(), path("A"));
    QCOMPARE(w->d_loc->text(), QString("A"));

    // Directory items only fold.
    w->fileDoubleClicked(w->d_tree->topLevelItem(1), 0);
    QCOMPARE(w->d_view->getPath(), path("A"));
}

void TestParenscope::medleyFilesInViewer()
{
    // Files with a DEFINE-FILE-INFO header, one of them with CR LF line ends: the viewer
    // colours each with the readtable its header names, and shows CR LF as one line end, so
    // that the index's rows name the viewer's lines.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString from = QStringLiteral(PARENSCOPE_TEST_DATA "/medley/project/");
    QFile lafite(from + "LAFITE-MAIL-CUT");
    QVERIFY(lafite.open(QIODevice::ReadOnly));
    const QByteArray lf = lafite.readAll();
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(tmp.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write("LF", lf);
    write("CRLF", QByteArray(lf).replace("\n", "\r\n"));
    QVERIFY(QFile::copy(from + "TEXEC-CUT", tmp.filePath("TEXEC")));
    Window* w = openProject(tmp.path());
    QVERIFY(w);
    QCOMPARE(w->d_files.size(), 3);
    for (const QString& l : w->logLines())
        QVERIFY2(!l.startsWith("ERR:"), qPrintable(l));

    w->showFile(tmp.filePath("LF"));
    QCOMPARE(w->d_view->syntax(), Lisp::Syntax::InterlispFile);
    const int lines = w->d_view->document()->blockCount();
    QCOMPARE(lines, lf.count('\n') + 1);
    const QString text = w->viewText();
    w->showFile(tmp.filePath("CRLF"));
    QCOMPARE(w->d_view->document()->blockCount(), lines);
    QCOMPARE(w->viewText(), text);
    const char* space = Lisp::Lexer::getSymbol("#\\Space").constData();
    const QList<Lisp::Reader::Ref> refs = w->d_xrefs.value(space).value(tmp.filePath("CRLF"));
    QCOMPARE(refs.size(), 3);
    for (const Lisp::Reader::Ref& r : refs) {
        const QTextBlock b = w->d_view->document()->findBlockByNumber(int(r.pos.row()) - 1);
        QCOMPARE(b.text().mid(int(r.pos.col()) - 1, r.len), QString("#\\Space"));
    }

    w->showFile(tmp.filePath("TEXEC"));
    QCOMPARE(w->d_view->syntax(), Lisp::Syntax::CommonLisp);
    w->showGenerated(tmp.filePath("TEXEC"));
    Parenscope::Viewer* generated = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == tmp.filePath("TEXEC") + " - Generated")
            generated = dynamic_cast<Parenscope::Viewer*>(top);
    QVERIFY(generated);
    // the forms are printed with their names as they stand, so they read as in the file
    QCOMPARE(generated->syntax(), Lisp::Syntax::CommonLisp);
    QVERIFY(generated->toPlainText().contains(QRegularExpression("\\(CHARCODE[^\\n]*\\n *\\[\\)")));
    generated->close();
}

void TestParenscope::generatedView()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    QTreeWidgetItem* a = w->treeItem("A");
    doubleClick(w->d_tree, w->d_tree->visualItemRect(a).center(), Qt::ControlModifier);
    Parenscope::Viewer* gen = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == path("A") + " - Generated")
            gen = dynamic_cast<Parenscope::Viewer*>(top);
    QVERIFY(gen);
    QVERIFY(gen->isVisible());
    QCOMPARE(gen->getPath(), path("A"));
    QVERIFY(gen->toPlainText().startsWith("(FILECREATED"));
    QVERIFY(gen->toPlainText().contains("(DEFINEQ"));
    QVERIFY(w->d_view->getPath().isEmpty());

    // Ctrl+click in it makes a list of the parsed file current there; opening another
    // project releases that list, and the view lets go of it.
    auto nesting = [gen] {
        int n = 0;
        for (const QTextEdit::ExtraSelection& s : gen->extraSelections())
            n += s.format.background().color() == QColor(Qt::red).lighter(195);
        return n;
    };
    QTextCursor c(gen->document());
    c.setPosition(2);
    QTest::mouseClick(gen->viewport(), Qt::LeftButton, Qt::ControlModifier, gen->cursorRect(c).center());
    QCOMPARE(nesting(), 1);
    w->open(path("sub"));
    QCOMPARE(nesting(), 0);
    gen->moveCursor(QTextCursor::Down);
    QCOMPARE(nesting(), 0);

    QPointer<QWidget> guard(gen);
    d_win.reset();
    QVERIFY(guard.isNull()); // generated views go with their window
}

void TestParenscope::repeatedRun()
{
    // A second run over the same files gives the same indexes, not doubled ones.
    Window* w = openProject(d_project);
    QVERIFY(w);
    QVERIFY(w->runNow());
    showFileAt(w, "A", 7, 5);
    QCOMPARE(w->d_xref->topLevelItemCount(), 6);
    QCOMPARE(w->d_props->topLevelItemCount(), 4);
}

// A Common Lisp file written in lower case is shown as written; the cursor on a name shows
// the name in capitals, with its occurrences marked over the text as written.
void TestParenscope::lowerCaseCommonLispFile_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("marks");
    // line 21 (from 1) is "           (plotprop plot 'noleft)"
    QTest::newRow("a call") << 20 << 13 << "Atom PLOTPROP" << "plotprop" << 4;
    QTest::newRow("a parameter") << 20 << 21 << "Atom PLOT" << "plot" << 11;
}

void TestParenscope::lowerCaseCommonLispFile()
{
    QFETCH(int, line);
    QFETCH(int, col);
    QFETCH(QString, title);
    QFETCH(QString, written);
    QFETCH(int, marks);
    const QString dir = QStringLiteral(PARENSCOPE_TEST_DATA "/xref/medley");
    Window* w = openProject(dir);
    QVERIFY(w);
    w->showFile(dir + "/PLOTBOXPATCH-CUT");
    QVERIFY(w->viewText().contains("(plotprop plot 'noleft)"));
    w->d_view->setCursorPosition(line, col, false);
    QCOMPARE(w->d_xrefTitle->text(), title);
    const QList<QTextEdit::ExtraSelection> shown = w->selections(QColor(237, 235, 243));
    QCOMPARE(shown.size(), marks);
    for (const QTextEdit::ExtraSelection& m : shown)
        QCOMPARE(m.cursor.selectedText(), written);
}

void TestParenscope::runThreadsSetting_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<int>("jobs");
    QTest::newRow("no setting: the engine's default") << QVariant() << Lisp::Project().jobs();
    QTest::newRow("one thread") << QVariant(1) << 1;
    QTest::newRow("three threads") << QVariant(3) << 3;
}

void TestParenscope::runThreadsSetting()
{
    // The window's run reads on as many threads as the setting says, into the same indexes.
    // The settings of this process get a name of their own meanwhile: the other test
    // programs, run at the same time, clear the shared test settings between their tests.
    QFETCH(QVariant, setting);
    QFETCH(int, jobs);
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(name + QString("-threads-%1").arg(QCoreApplication::applicationPid()));
    struct Restore
    {
        QString name;
        ~Restore()
        {
            QSettings own;
            own.clear();
            own.sync();
            QFile::remove(own.fileName());
            QCoreApplication::setApplicationName(name);
        }
    } restore { name };
    if (setting.isValid())
        QSettings().setValue(QStringLiteral("Parser/Jobs"), setting);
    Window* w = openProject(d_project);
    QVERIFY(w);
    QCOMPARE(w->project().jobs(), jobs);
    showFileAt(w, "A", 7, 5);
    QCOMPARE(w->d_xref->topLevelItemCount(), 6);
    QCOMPARE(w->d_props->topLevelItemCount(), 4);
    d_win.reset(); // the window stores its layout in the settings of this test
}

void TestParenscope::findListAtRules()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    const QString a = path("A");
    auto head = [](const QPair<Lisp::Reader::List*, int>& r) {
        return r.first && !r.first->elements.isEmpty() ? QByteArray(r.first->elements.first().getAtom()) : QByteArray();
    };
    // Line 2 reads "(DEFINEQ": the column right after the atom still selects it.
    QPair<Lisp::Reader::List*, int> r = w->findListAt(a, 2, 9);
    QCOMPARE(head(r), QByteArray("DEFINEQ"));
    QCOMPARE(r.second, 0);
    r = w->findListAt(a, 2, 10);
    QCOMPARE(head(r), QByteArray("DEFINEQ"));
    QCOMPARE(r.second, -1);
    // The FOO form spans lines 3 to 5, its LAMBDA form starts at line 4, column 3.
    QCOMPARE(head(w->findListAt(a, 4, 1)), QByteArray("FOO"));
    QCOMPARE(head(w->findListAt(a, 4, 2)), QByteArray("FOO"));
    QCOMPARE(head(w->findListAt(a, 4, 3)), QByteArray("LAMBDA"));
    // Line 5 "    (BAR X)))": the atom X at column 10, brackets at 11 to 13.
    r = w->findListAt(a, 5, 10);
    QCOMPARE(head(r), QByteArray("BAR"));
    QCOMPARE(r.second, 1);
    QCOMPARE(head(w->findListAt(a, 5, 13)), QByteArray("FOO"));
    // Between top-level forms: the top list itself; unparsed files: nothing.
    r = w->findListAt(a, 11, 6);
    QVERIFY(r.first && r.first->outer == nullptr);
    QCOMPARE(r.second, -1);
    QVERIFY(w->findListAt(path("NOTES"), 1, 1).first == nullptr);
}

void TestParenscope::xrefRowsAndMarks()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    // Line 8 "    (FOO (FOO Y])": the cursor on the first FOO.
    showFileAt(w, "A", 7, 5);
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom FOO"));
    const QStringList rows = QStringList() << "A (3:2 func)" << "A (8:6 param)" << "A (8:11 call)"
                                           << "A (10:11 lhs)" << "B (6:18 call)" << "B (9:11 lhs)";
    QCOMPARE(w->xrefRows(), rows);
    for (int i = 0; i < rows.size(); i++) {
        QTreeWidgetItem* item = w->d_xref->topLevelItem(i);
        QCOMPARE(item->font(0).bold(), i == 1);
        QCOMPARE(item->foreground(0).color() == QColor(Qt::gray), i >= 4);
        QCOMPARE(item->toolTip(0), rows.at(i));
        QCOMPARE(item->data(1, Qt::UserRole).toString(), path(i >= 4 ? "B" : "A"));
    }
    QCOMPARE(w->d_xref->currentItem(), w->d_xref->topLevelItem(1));
    const Lisp::Reader::Ref ref = w->d_xref->topLevelItem(1)->data(0, Qt::UserRole).value<Lisp::Reader::Ref>();
    QCOMPARE(ref.pos, Lisp::RowCol(8, 6));
    QCOMPARE(int(ref.kind), int(Lisp::Reader::Ref::Param));

    // The occurrences in the shown file are marked, each over the atom's length.
    const QList<QTextEdit::ExtraSelection> marks = w->selections(QColor(237, 235, 243));
    QCOMPARE(marks.size(), 4);
    QTextDocument* doc = w->d_view->document();
    QCOMPARE(marks.at(0).cursor.selectionStart(), doc->findBlockByNumber(2).position() + 1);
    QCOMPARE(marks.at(3).cursor.selectionStart(), doc->findBlockByNumber(9).position() + 10);
    for (const QTextEdit::ExtraSelection& m : marks)
        QCOMPARE(m.cursor.selectedText(), QString("FOO"));
    // Making marks leaves the text alone: no change is announced, so they are still there
    // once the editor's delay after a change has passed.
    QSignalSpy changed(w->d_view, SIGNAL(textChanged()));
    w->d_view->setCursorPosition(7, 10, false);
    QCOMPARE(w->d_xref->currentItem(), w->d_xref->topLevelItem(2));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!w->d_view->document()->isModified());
    QTest::qWait(400);
    QCOMPARE(w->selections(QColor(237, 235, 243)).size(), 4);

    // A plain use shows an empty kind before the closing parenthesis.
    showFileAt(w, "sub/inner/Y!2", 1, 19);
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom BAR"));
    QVERIFY(w->xrefRows().contains("Y (2:20 )"));
}

void TestParenscope::cursorOffAtom()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    showFileAt(w, "A", 7, 5);
    QCOMPARE(w->d_xref->topLevelItemCount(), 6);
    // On the last closing bracket of line 8: rows go, marks and properties stay.
    w->d_view->setCursorPosition(7, 16, false);
    QCOMPARE(w->d_xref->topLevelItemCount(), 0);
    QCOMPARE(w->d_xrefTitle->text(), QString());
    QCOMPARE(w->d_propsTitle->text(), QString("Atom FOO"));
    QCOMPARE(w->selections(QColor(237, 235, 243)).size(), 4);
    // A file without parsed forms clears the marks.
    w->showFile(path("NOTES"));
    w->d_view->setCursorPosition(0, 2, false);
    QVERIFY(w->selections(QColor(237, 235, 243)).isEmpty());
}

void TestParenscope::nestingMarks()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    // (FOO (FOO Y)) holds one list: its span in the palest red, the inner one stronger.
    showFileAt(w, "A", 7, 5);
    const QList<QTextEdit::ExtraSelection> sel = w->d_view->extraSelections();
    QVERIFY(sel.size() >= 3);
    QCOMPARE(sel.at(0).format.background().color(), QColor(Qt::yellow).lighter(170));
    QCOMPARE(sel.at(1).format.background().color(), QColor(Qt::red).lighter(195));
    QCOMPARE(sel.at(1).cursor.selectedText(), QString("(FOO (FOO Y]"));
    QCOMPARE(sel.at(2).format.background().color(), QColor(Qt::red).lighter(190));
    QCOMPARE(sel.at(2).cursor.selectedText(), QString("(FOO Y]"));

    // Between top-level forms the top list is current: it paints no nesting.
    showFileAt(w, "A", 8, 1);
    QVERIFY(w->selections(QColor(Qt::red).lighter(195)).isEmpty());
}

void TestParenscope::propertiesRows()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    showFileAt(w, "A", 2, 2);
    QCOMPARE(w->d_propsTitle->text(), QString("Atom FOO"));
    QStringList keys, values;
    for (int i = 0; i < w->d_props->topLevelItemCount(); i++) {
        keys << w->d_props->topLevelItem(i)->text(0);
        values << w->d_props->topLevelItem(i)->text(1);
    }
    QCOMPARE(keys, QStringList() << "M" << "L" << "L" << "K");
    QCOMPARE(values.at(0), QString("3"));
    QCOMPARE(QSet<QString>() << values.at(1) << values.at(2), QSet<QString>() << "2" << "4");
    QCOMPARE(values.at(3), QString("1"));

    // Double-clicking a key makes it the current atom.
    w->onPropertiesDblClicked(w->d_props->topLevelItem(0), 0);
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom M"));
    QCOMPARE(w->xrefRows(), QStringList() << "A (10:23 )");
    QCOMPARE(w->d_props->topLevelItemCount(), 0);
}

void TestParenscope::atomListOfTheNextProject()
{
    // Another project opened: none of the rows before are shown from then on, the new ones
    // once its run has filled the list.
    Window* w = openProject(d_project);
    QVERIFY(w);
    QVERIFY(w->d_atomList->count() > 0);
    QVERIFY(w->d_atomList->isVisibleTo(w));
    QSignalSpy done(w, &Parenscope::sigRunDone);
    w->open(QStringLiteral(PARENSCOPE_TEST_DATA "/app/stale"));
    QVERIFY(w->d_atomList->count() == 0 || !w->d_atomList->isVisibleTo(w));
    QVERIFY(done.wait(10000));
    QVERIFY(w->d_atomList->isVisibleTo(w));
    QCOMPARE(w->d_atomList->findItems(QStringLiteral("ALPHA"), Qt::MatchExactly).size(), 1);
}

void TestParenscope::atomList()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    const QString xvar = QString("X") + QChar(0x2190) + "VAR";
    const QList<QListWidgetItem*> found = w->d_atomList->findItems(xvar, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first()->data(Qt::UserRole).toByteArray().constData(),
             Lisp::Lexer::getSymbol("X_VAR").constData());
    // The vocabulary of the source view is listed although no file uses it.
    QCOMPARE(w->d_atomList->findItems("ADDPROP", Qt::MatchExactly).size(), 1);
    // One entry per known name, each standing for its own atom, in ascending collation order.
    QStringList texts;
    QSet<const char*> atoms;
    for (int i = 0; i < w->d_atomList->count(); i++) {
        const QListWidgetItem* item = w->d_atomList->item(i);
        texts << item->text();
        const QByteArray name = item->data(Qt::UserRole).toByteArray();
        QCOMPARE(name.constData(), Lisp::Lexer::getSymbol(name).constData());
        QCOMPARE(item->text(), decode(name));
        atoms.insert(name.constData());
    }
    QCOMPARE(texts.size(), Lisp::Lexer::getAllSymbols().size());
    QCOMPARE(atoms.size(), texts.size());
    QCollator collator;
    for (int i = 1; i < texts.size(); i++)
        QVERIFY2(collator.compare(texts.at(i - 1), texts.at(i)) <= 0, qPrintable(texts.at(i - 1) + " > " + texts.at(i)));
    QVERIFY(texts.indexOf("ADDPROP") < texts.indexOf("ZEROP"));
    // The view knows every row: the last one can be scrolled to and found where it is shown.
    QListWidgetItem* last = w->d_atomList->item(w->d_atomList->count() - 1);
    w->d_atomList->scrollToItem(last);
    QCoreApplication::processEvents();
    const QRect shown = w->d_atomList->visualItemRect(last);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(w->d_atomList->itemAt(shown.center()), last);

    w->onAtomDblClicked(found.first());
    QCOMPARE(w->d_xrefTitle->text(), "Atom " + xvar);
    QCOMPARE(w->xrefRows(), QStringList() << "X (2:8 lhs)" << "Y (2:7 lhs)");

    // A second project keeps the names of the first.
    QDir::setCurrent(d_project);
    w->open(path("sub/inner"));
    QVERIFY(QTest::qWaitFor([w] { return w->d_atomList->count() > 0; }, 5000));
    QCOMPARE(w->d_atomList->findItems("QUUX", Qt::MatchExactly).size(), 1);
}

void TestParenscope::searchAtom()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    auto answer = [](const QString& text) {
        QTimer::singleShot(0, [text] {
            QInputDialog* dlg = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            QCOMPARE(dlg->windowTitle(), QString("Search Atom"));
            QCOMPARE(dlg->labelText(), QString("Enter an atom pname (case sensitive)"));
            dlg->setTextValue(text);
            dlg->accept();
        });
    };
    answer("BAZ");
    w->onSearchAtom();
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom BAZ"));
    QCOMPARE(w->xrefRows(), QStringList() << "B (3:2 func)");
    for (int i = 0; i < w->d_xref->topLevelItemCount(); i++)
        QVERIFY(!w->d_xref->topLevelItem(i)->font(0).bold());

    // The search is case-sensitive: another case is another, unused atom.
    answer("baz");
    w->onSearchAtom();
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom baz"));
    QCOMPARE(w->d_xref->topLevelItemCount(), 0);
    QCOMPARE(w->d_props->topLevelItemCount(), 0);

    // Empty input changes nothing.
    answer(QString());
    w->onSearchAtom();
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom baz"));

    // The list shows names as the views do; picking one with an arrow finds the atom
    // written with an underscore.
    const QString xvar = QString("X") + QChar(0x2190) + "VAR";
    QTimer::singleShot(0, [xvar] {
        QInputDialog* dlg = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        QCOMPARE(dlg->windowTitle(), QString("Select Atom"));
        QCOMPARE(dlg->labelText(), QString("Select an atom from the list:"));
        QVERIFY(dlg->comboBoxItems().contains(xvar));
        dlg->setTextValue(xvar);
        dlg->accept();
    });
    w->onSelectAtom();
    QCOMPARE(w->d_xrefTitle->text(), "Atom " + xvar);
    QCOMPARE(w->xrefRows(), QStringList() << "X (2:8 lhs)" << "Y (2:7 lhs)");
}

void TestParenscope::xrefDoubleClick()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    showFileAt(w, "A", 7, 5);
    w->d_xref->setCurrentItem(w->d_xref->topLevelItem(4)); // B (6:18 call), grey
    w->onXrefDblClicked();
    QCOMPARE(w->d_view->getPath(), path("B"));
    QCOMPARE(w->cursorPos(), QPoint(17, 5));
    // Refilled for the atom there, now in black for B and bold at the cursor.
    QCOMPARE(w->d_xref->topLevelItemCount(), 6);
    QVERIFY(w->d_xref->topLevelItem(4)->font(0).bold());
    QVERIFY(w->d_xref->topLevelItem(0)->foreground(0).color() == QColor(Qt::gray));
}

void TestParenscope::historyRules()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("A"));
    w->d_backStack.clear();
    w->onUpdateLocation(0, 4);
    w->onUpdateLocation(3, 0);
    QVERIFY(w->d_backStack.isEmpty());
    w->onUpdateLocation(5, 3);
    QCOMPARE(w->d_backStack.size(), 1);
    QCOMPARE(w->d_backStack.last().line, 5);
    QCOMPARE(int(w->d_backStack.last().col), 3);
    QCOMPARE(w->d_backStack.last().file, path("A"));

    // A, B, A: A moves to the top.
    w->onUpdateLocation(6, 2);
    w->onUpdateLocation(5, 3);
    QCOMPARE(w->d_backStack.size(), 2);
    QCOMPARE(w->d_backStack.at(0).line, 6);
    QCOMPARE(w->d_backStack.at(1).line, 5);
}

void TestParenscope::ctrlClickAndKeys()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->d_backStack.clear();

    // ALT+Left with nothing recorded does nothing.
    QTest::keyClick(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QVERIFY(w->d_forwardStack.isEmpty());

    // In A at line 8 column 6 (FOO), then Ctrl+click on BAR at line 5 column 6.
    showFileAt(w, "A", 7, 5);
    QCOMPARE(w->d_backStack.size(), 1);
    w->d_view->setFocus();
    QTextCursor c(w->d_view->document()->findBlockByNumber(4));
    c.setPosition(c.position() + 6);
    const QPoint at = w->d_view->cursorRect(c).center();
    QTest::mouseClick(w->d_view->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    QCOMPARE(w->cursorPos(), QPoint(5, 4));
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom BAR"));
    QCOMPARE(w->d_backStack.last().line, 4);
    QCOMPARE(int(w->d_backStack.last().col), 5);

    showFileAt(w, "B", 5, 17);
    QCOMPARE(w->d_backStack.last().file, path("B"));
    const int depth = w->d_backStack.size();

    QTest::keyClick(w->d_tree, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->d_view->getPath(), path("A"));
    QCOMPARE(w->cursorPos(), QPoint(5, 4));
    QCOMPARE(w->d_backStack.size(), depth - 1);
    QCOMPARE(w->d_forwardStack.size(), 1);

    QTest::keyClick(w->d_view, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(w->d_view->getPath(), path("B"));
    QCOMPARE(w->cursorPos(), QPoint(17, 5));
    QCOMPARE(w->d_backStack.size(), depth);
    QVERIFY(w->d_forwardStack.isEmpty());

    // Ctrl+Shift+click is a plain click: no jump, no record.
    QTextCursor d(w->d_view->document()->findBlockByNumber(6));
    d.setPosition(d.position() + 9);
    QTest::mouseClick(w->d_view->viewport(), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier,
                      w->d_view->cursorRect(d).center());
    QCOMPARE(w->cursorPos().y(), 6);
    QCOMPARE(w->d_backStack.size(), depth);
}

void TestParenscope::ctrlHover()
{
    Window* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("A"));
    QTextCursor c(w->d_view->document()->findBlockByNumber(4));
    c.setPosition(c.position() + 6);
    const QPoint onBar = w->d_view->cursorRect(c).center();
    auto move = [w](const QPoint& p, Qt::KeyboardModifiers mods) {
        // The viewer reads the application's modifier state, which a spontaneous
        // mouse press carries; the move itself is then sent plainly.
        QMouseEvent ev(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, mods);
        QApplication::sendEvent(w->d_view->viewport(), &ev);
    };
    QTest::mousePress(w->d_loc, Qt::LeftButton, Qt::ControlModifier);
    QTest::mouseRelease(w->d_loc, Qt::LeftButton, Qt::ControlModifier);
    if (QApplication::keyboardModifiers() != Qt::ControlModifier)
        QSKIP("the platform does not report the modifier state of synthetic events");
    move(onBar, Qt::ControlModifier);
    QList<QTextEdit::ExtraSelection> links;
    for (const QTextEdit::ExtraSelection& s : w->d_view->extraSelections())
        if (s.format.fontUnderline())
            links << s;
    QCOMPARE(links.size(), 1);
    QCOMPARE(links.first().cursor.selectedText(), QString("BAR"));
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::ArrowCursor);

    // Onto white space: the underline goes and the cursor shape is restored.
    QTextCursor space(w->d_view->document()->findBlockByNumber(4));
    space.setPosition(space.position() + 1);
    move(w->d_view->cursorRect(space).center(), Qt::ControlModifier);
    for (const QTextEdit::ExtraSelection& s : w->d_view->extraSelections())
        QVERIFY(!s.format.fontUnderline());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

static QStringList s_passedOn;
static void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    s_passedOn << msg;
}

void TestParenscope::messageHandlerLifetime()
{
    const QtMessageHandler testlib = qInstallMessageHandler(recordingHandler);
    s_passedOn.clear();
    {
        Window w;
        qWarning() << "invalid row or column number";
        Lisp::RowCol(0, 5);
        const QStringList lines = w.logLines();
        QVERIFY(lines.contains("WRN: invalid row or column number"));
        QCOMPARE(lines.count("WRN: invalid row or column number"), 2);
        QCOMPARE(s_passedOn.count("invalid row or column number"), 2);
        // ESC hides the log; the next message shows it again.
        QDockWidget* log = w.findChild<QDockWidget*>("Log");
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        log->widget()->setFocus();
        QTest::keyClick(log->widget(), Qt::Key_Escape);
        QVERIFY(!log->isVisible());
        qDebug() << "back" << 12;
        QVERIFY(log->isVisible());
        QCOMPARE(w.logLines().last(), QString("INF: back 12"));
    }
    // Later messages reach only the handler from before the window.
    qWarning("after");
    QCOMPARE(s_passedOn.last(), QString("after"));
    QVERIFY(qInstallMessageHandler(testlib) == recordingHandler);
}

void TestParenscope::dockStatePersists()
{
    {
        Window w;
        QDockWidget* xref = w.findChild<QDockWidget*>("Xref");
        w.addDockWidget(Qt::LeftDockWidgetArea, xref);
        QCOMPARE(w.dockWidgetArea(xref), Qt::LeftDockWidgetArea);
        w.close();
    }
    QVERIFY(!QSettings().value("DockState").toByteArray().isEmpty());
    Window w2;
    QCOMPARE(w2.dockWidgetArea(w2.findChild<QDockWidget*>("Xref")), Qt::LeftDockWidgetArea);
    QCOMPARE(w2.dockWidgetArea(w2.findChild<QDockWidget*>("Log")), Qt::BottomDockWidgetArea);
}

void TestParenscope::atomListOrder()
{
    // Texts alike over their first eight or sixteen characters, arrows at the start or
    // further on, and three names shown alike: under the C locale and one whose collation
    // differs from the order of the characters, the list follows the collation, texts
    // that collate equal in the order of the names in the symbol table.
    const QByteArrayList names = QByteArrayList()
            << "ZZORDER.LONGPREFIX.B" << "ZZORDER.LONGPREFIX.A" << "ZZORDER.LONGPREFIX." << "ZZORDER.LONGPREF"
            << "ZZORDER.^A" << "ZZORDER._B" << "ZZORDER.~" << "ZZORDER."
            << "^!ZZORDER" << "_~ZZORDER" << "_ZZORDER" << "~ZZORDER" << "zzorder"
            << "ZZORDER\x02" "X" << "ZZORDERX" << "ZZORDER\x01" "X";
    for (const QByteArray& name : names)
        Lisp::Lexer::getSymbol(name);

    const QLocale before;
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    if (QCollator(english).compare(QString("b"), QString("C")) > 0)
        QWARN("no collation for English here: only the C locale's order is checked");
    for (const QLocale& locale : { QLocale::c(), english }) {
        QLocale::setDefault(locale);
        Window* w = openProject(d_project);
        QLocale::setDefault(before);
        QVERIFY(w);
        QHash<const char*, int> rank;
        const QByteArrayList all = Lisp::Lexer::getAllSymbols();
        for (int i = 0; i < all.size(); i++)
            rank.insert(all.at(i).constData(), i);
        const QCollator collator(locale);
        const QListWidget* list = w->d_atomList;
        QCOMPARE(list->count(), all.size());
        QStringList alike;
        for (int i = 0; i < list->count(); i++) {
            const QString text = list->item(i)->text();
            if (text == QLatin1String("ZZORDERX"))
                alike << QString::fromLatin1(list->item(i)->data(Qt::UserRole).toByteArray().toHex());
            if (i == 0)
                continue;
            const QString prev = list->item(i - 1)->text();
            const int c = collator.compare(prev, text);
            const int a = rank.value(list->item(i - 1)->data(Qt::UserRole).toByteArray().constData());
            const int b = rank.value(list->item(i)->data(Qt::UserRole).toByteArray().constData());
            QVERIFY2(c < 0 || (c == 0 && a < b), qPrintable(locale.name() + ": " + prev + " before " + text));
        }
        QCOMPARE(alike, QStringList() << "5a5a4f524445520258" << "5a5a4f5244455258" << "5a5a4f524445520158");
    }

    // A text or data set on an entry replaces the one it shows by itself; the dock's own
    // sort goes by the texts.
    QListWidget* list = d_win->d_atomList;
    QListWidgetItem* item = list->findItems("~ZZORDER", Qt::MatchExactly).value(0);
    QVERIFY(item);
    item->setText("ZZORDER set");
    item->setData(Qt::UserRole, QByteArray("set"));
    QCOMPARE(item->text(), QString("ZZORDER set"));
    QCOMPARE(item->data(Qt::UserRole).toByteArray(), QByteArray("set"));
    QCOMPARE(list->findItems("~ZZORDER", Qt::MatchExactly).size(), 0);
    list->sortItems(Qt::DescendingOrder);
    for (int i = 1; i < list->count(); i++)
        QVERIFY(!(list->item(i - 1)->text() < list->item(i)->text()));
}

QTEST_MAIN(TestParenscope)
#include "tst_parenscope.moc"
