// The window's navigation driven headless with keys and the mouse: go to definition and
// its chooser, find callers and the Who dock, the outline, the symbol finder, the problems,
// re-reading changed, added and removed files, the status bar, the start page, the list
// of keys, the source tree following the shown file, and the width of the atom picker.
#include "LispParenscope.h"
#include "WindowAccess.h"
#include "LispLexer.h"
#include "LispOutlineDock.h"
#include "LispProblemsDock.h"
#include "LispStartPage.h"
#include "LispSymbolFinder.h"
#include "LispWhoDock.h"
#include "GuiTools/AutoMenu.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>

#include <functional>

// Each test opens a project in a real window, sends it keys, clicks or changed files on disk, and
// then compares cursor place, messages and dock contents with what the fixture text demands.
// NavWindow opens up members of the window and turns its state into plain values that can be
// compared. openProject builds and shows the window, and d_win owns it until the next openProject
// or cleanup, so pointers into a window must not outlive that. Places are 0-based (column, line)
// points here, while texts shown to the user count from 1.
class NavWindow : public WindowAccess
{
public:
    using Parenscope::d_who;
    using Parenscope::d_outline;
    using Parenscope::d_problems;
    using Parenscope::d_finder;
    using Parenscope::d_start;
    using Parenscope::d_centre;
    using Parenscope::d_counts;
    using Parenscope::d_project;
    using Parenscope::rereadFiles;
    using Parenscope::faceToolTip;

    // Looks for the log line of a finished read. A second read in the same window can't be awaited
    // this way, because the line of the first may still be there; reloadWithF5 uses waitForReading
    // instead.
    bool parsed() const { return d_msgLog->toPlainText().contains(QLatin1String("INF: parsed ")); }
    // The result has the column as x and the line as y, the reverse of putCursor's argument order:
    // after putCursor(4, 5) this returns QPoint(5, 4).
    QPoint cursorPos() const
    {
        int line = -1, col = -1;
        d_view->getCursorPosition(&line, &col);
        return QPoint(col, line);
    }
    // The cursor put at (line, col), 0-based, as a click would.
    void putCursor(int line, int col)
    {
        QTextCursor c(d_view->document()->findBlockByNumber(line));
        // setPosition takes an offset into the whole document, so the column is added to the start
        // of the block. A column beyond the line's end would land in a later line without any
        // error.
        c.setPosition(c.position() + col);
        d_view->setTextCursor(c);
    }
    QString message() const { return statusBar()->currentMessage(); }
    // The title carries the row count, as in "Callers (2)", so one comparison checks both the
    // group and its size.
    QString groupTitle(WhoModel::Group g) const
    {
        return d_who->model()->groupIndex(g).data().toString();
    }
    // Rows come back in the model's order, so the comparisons in the tests check the order as well
    // as the contents. An empty group gives an empty list.
    QStringList groupRows(WhoModel::Group g, int column = WhoModel::InColumn) const
    {
        QStringList res;
        const QModelIndex group = d_who->model()->groupIndex(g);
        for (int i = 0; i < d_who->model()->rowCount(group); i++)
            res << d_who->model()->index(i, column, group).data().toString();
        return res;
    }
    int definitionCount(const char* name) const
    {
        // The relations are asked by the character pointer of the lexer's symbol, not by the text
        // of the name, so the name has to go through getSymbol first. The count covers definitions
        // of different kinds: LEAF has two functions and a property in the fixture and counts 3.
        return d_project.relations().definitions(Lisp::Lexer::getSymbol(name).constData()).size();
    }
};

// The key goes to the given widget, but the shortcuts bound to the window fire only while that
// window is active. That is why openProject waits for activation and why tests activate again
// after a popup or a second window was open.
static void pressKey(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(w, Qt::Key(key), mods);
}

static bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // The size comparison catches a short write as well as a failed one. The QFile closes when the
    // function returns, so the bytes are out before the caller triggers a read.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs 'answer' on the next modal dialog or popup once the event loop shows it.
static void whenShown(const std::function<void(QWidget*)>& answer)
{
    // A modal dialog or menu runs its own event loop inside the key press that opens it, so
    // pressKey does not return until it closes. The timer therefore has to be set before the key
    // press and fires within that inner loop. The answer is captured by value because whenShown
    // has returned by then; locals the answer itself holds by reference are still alive, since the
    // test function is waiting in pressKey.
    QTimer::singleShot(0, [answer] {
        // The popup is asked for first because a popup can be open on top of a modal dialog.
        QWidget* w = QApplication::activePopupWidget();
        if (w == nullptr)
            w = QApplication::activeModalWidget();
        // A failed check here records the failure and leaves just this lambda; the test function
        // carries on after its key press. The same holds for the checks inside the answers.
        QVERIFY(w);
        answer(w);
    });
}

// QTest runs the private slots in the order of their declaration, with cleanup after each one and
// after each data row. Tests that change files work on a copy in a temporary directory, so the
// shared fixture in d_project stays as it is for the tests that follow.
class TestNavigation : public QObject
{
    Q_OBJECT
    QString d_project;
    // Sole owner of the window under test. The raw pointers that openProject hands out are
    // borrowed from here.
    QScopedPointer<NavWindow> d_win;

    NavWindow* openProject(const QString& dir);
    QString path(const QString& rel) const { return d_project + QLatin1Char('/') + rel; }

private slots:
    void initTestCase();
    void cleanup();

    void gotoDefinitionAndBack();
    void definitionChooser();
    void chooserShownFileFirst();
    void faceToolTips();
    void echoOfTheCall();
    void finderKindAndFile();
    void namesThatSayWhere();
    void contextMenuEntry();
    void findCallersTree();
    void whoGroupsAndOpen();
    void outlineFollowsAndOpens();
    void finderRanking_data();
    void finderRanking();
    void finderJumpsAndKeepsWidth();
    void problemsList();
    void problemsGoToLikelyPlace();
    void problemsChecks();
    void statusCounts();
    void reloadWithF5();
    void watcherChangedAddedRemoved();
    void rereadReleasesGeneratedViews();
    void startPageAndRecent();
    void keyList();
    void treeFollowsFile();
    void gotoLineInWindow();
    void pickerWidthWithLongName();
};

void TestNavigation::initTestCase()
{
    // The application's names are set before the first QSettings object because its default
    // constructor takes the storage place from them. With names of their own the tests can clear
    // the settings without touching those of an installed program.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("ParenscopeNavTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Parenscope"));
    QSettings().clear();
    // Absolute, because the tests compare whole paths with those the viewer reports.
    d_project = QDir(QStringLiteral(PARENSCOPE_TEST_DATA "/nav/project")).absolutePath();
    // A failure here makes QTest skip the test functions, so a wrong data directory shows up once
    // instead of as many unrelated failures.
    QVERIFY(QFileInfo(path("CORE")).isFile());
}

void TestNavigation::cleanup()
{
    // The window goes before the settings are cleared, so that anything it might store while being
    // destroyed is wiped too and the next test starts from empty settings.
    d_win.reset();
    QSettings().clear();
}

// Returns nullptr when the read or the activation does not come in time, so each caller checks the
// result before using it.
NavWindow* TestNavigation::openProject(const QString& dir)
{
    // The new window is constructed before reset destroys the old one, so for a moment both exist.
    // Pointers to the old window and its docks are dead after this line.
    d_win.reset(new NavWindow);
    d_win->open(dir);
    // qWaitFor keeps the event loop running, which the read needs to report its end.
    if (!QTest::qWaitFor([this] { return d_win->parsed(); }, 5000))
        return nullptr;
    d_win->activateWindow();
    if (!QTest::qWaitForWindowActive(d_win.data()))
        return nullptr;
    return d_win.data();
}

void TestNavigation::gotoDefinitionAndBack()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    // Drops whatever showing the file may have recorded, so the history holds just the jumps made
    // below.
    w->d_backStack.clear();
    w->putCursor(4, 5); // on MID in TOP's body
    w->d_view->setFocus();
    pressKey(w->d_view, Qt::Key_F12);
    // A definition is reached at its name, one column after the opening parenthesis, hence x = 1
    // in the jumps to definitions throughout these tests.
    QCOMPARE(w->cursorPos(), QPoint(1, 5)); // (MID at line 6, column 2
    QVERIFY(w->message().contains("MID"));
    pressKey(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->cursorPos(), QPoint(5, 4));
    // Going back moves the place just left to the forward stack, which ALT+Right then uses.
    QCOMPARE(w->d_forwardStack.size(), 1);
    pressKey(w->d_view, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(w->cursorPos(), QPoint(1, 5));

    // ALT+. does the same, from the other file.
    w->showFile(path("MORE"));
    w->putCursor(4, 5); // TOP in LEAF's body
    pressKey(w->d_view, Qt::Key_Period, Qt::AltModifier);
    QCOMPARE(w->d_view->getPath(), path("CORE"));
    QCOMPARE(w->cursorPos(), QPoint(1, 2));
    pressKey(w->d_view, Qt::Key_Left, Qt::AltModifier);
    // A history entry holds the file as well as the position: going back has to show MORE again
    // before the cursor can be put there.
    QCOMPARE(w->d_view->getPath(), path("MORE"));
    QCOMPARE(w->cursorPos(), QPoint(5, 4));

    // No definition: a message and no jump.
    w->showFile(path("CORE"));
    w->putCursor(12, 5); // PRINT
    // Taken after the cursor is placed, so the later comparison sees only what F12 adds. A lookup
    // that finds nothing must leave the history alone, or ALT+Left would seem to do nothing.
    const int depth = w->d_backStack.size();
    pressKey(w->d_view, Qt::Key_F12);
    QCOMPARE(w->cursorPos(), QPoint(5, 12));
    QVERIFY2(w->message().contains("PRINT has no definition"), qPrintable(w->message()));
    QCOMPARE(w->d_backStack.size(), depth);

    // Off atoms: a message.
    w->putCursor(13, 0);
    pressKey(w->d_view, Qt::Key_F12);
    QVERIFY2(w->message().contains("No atom"), qPrintable(w->message()));
}

void TestNavigation::definitionChooser()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    w->putCursor(8, 5); // LEAF in MID's body: two functions and a property
    // Filled from inside the menu's event loop, so it is complete when pressKey returns.
    QStringList entries;
    whenShown([&entries](QWidget* popup) {
        QMenu* menu = qobject_cast<QMenu*>(popup);
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), QString("DefinitionChooser"));
        for (QAction* a : menu->actions())
            entries << a->text();
        // The first entry is already active when the menu opens, so one Down reaches the second,
        // MORE:3. That is line index 2, which the cursor check below confirms as QPoint(1, 2).
        pressKey(menu, Qt::Key_Down);
        pressKey(menu, Qt::Key_Return);
    });
    pressKey(w->d_view, Qt::Key_F12);
    // the functions before the property, the shown file's first
    QCOMPARE(entries, QStringList() << "function  CORE:11" << "function  MORE:3" << "property  CORE:16");
    QCOMPARE(w->d_view->getPath(), path("MORE"));
    QCOMPARE(w->cursorPos(), QPoint(1, 2));
    // The closed popup leaves the offscreen platform without an active window.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    pressKey(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->d_view->getPath(), path("CORE"));
    QCOMPARE(w->cursorPos(), QPoint(5, 8));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));

    // Escape leaves the chooser without a jump.
    whenShown([](QWidget* popup) { pressKey(popup, Qt::Key_Escape); });
    pressKey(w->d_view, Qt::Key_F12);
    QCOMPARE(w->d_view->getPath(), path("CORE"));
    QCOMPARE(w->cursorPos(), QPoint(5, 8));
}

// The same atom as in definitionChooser, asked from the other file: the two functions change
// places, while the property stays last. The kind is thus sorted before the file, and the shown
// file only decides within a kind.
void TestNavigation::chooserShownFileFirst()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("MORE"));
    w->putCursor(7, 5); // LEAF in (LEAF 2)
    QStringList entries;
    QString active;
    whenShown([&entries, &active](QWidget* popup) {
        QMenu* menu = qobject_cast<QMenu*>(popup);
        QVERIFY(menu);
        for (QAction* a : menu->actions())
            entries << a->text();
        // Read before Escape closes the menu. The active entry is what a plain Return would open.
        active = menu->activeAction() ? menu->activeAction()->text() : QString();
        pressKey(menu, Qt::Key_Escape);
    });
    pressKey(w->d_view, Qt::Key_F12);
    QCOMPARE(entries, QStringList() << "function  MORE:3" << "function  CORE:11" << "property  CORE:16");
    QCOMPARE(active, QString("function  MORE:3"));
}

void TestNavigation::faceToolTips()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    // The pointer is kept after the temporary QByteArray is gone, so it relies on the lexer
    // holding the symbol's bytes for later use.
    const char* leaf = Lisp::Lexer::getSymbol("LEAF").constData();
    const QString tip = w->faceToolTip(leaf);
    // LEAF is defined with different argument names in the two files, N in CORE and M in MORE, so
    // finding both shows that the tip covers all its functions and not just the nearest.
    QVERIFY2(tip.contains("(LEAF N)") && tip.contains("(LEAF M)"), qPrintable(tip));
    QVERIFY2(tip.contains("function in CORE line 11 · LAMBDA") && tip.contains("property in CORE line 16"), qPrintable(tip));
    QVERIFY2(tip.contains("calls 2"), qPrintable(tip));
    const char* counter = Lisp::Lexer::getSymbol("COUNTER").constData();
    QVERIFY2(w->faceToolTip(counter).contains("value <code>0</code>"), qPrintable(w->faceToolTip(counter)));
    QVERIFY(w->faceToolTip(Lisp::Lexer::getSymbol("NOSUCHATOM").constData()).isEmpty());

    // resting the mouse on MID in TOP's body
    QToolTip::hideText();
    QTextCursor c(w->d_view->document()->findBlockByNumber(4));
    // One column past the start of MID, inside the word, so a small error in the pixel position
    // does not slip to the parenthesis.
    c.setPosition(c.position() + 6);
    const QPoint at = w->d_view->cursorRect(c).center();
    // The event needs the point twice: relative to the viewport, to find the text under it, and on
    // the screen, to place the tip. It goes to the viewport because that is the widget of a scroll
    // area that gets mouse events.
    QHelpEvent help(QEvent::ToolTip, at, w->d_view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(w->d_view->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains("(MID N)"), qPrintable(QToolTip::text()));
    // far right of the line: no atom, no tip
    const QPoint beyond(w->d_view->viewport()->width() - 5, at.y());
    QHelpEvent none(QEvent::ToolTip, beyond, w->d_view->viewport()->mapToGlobal(beyond));
    QApplication::sendEvent(w->d_view->viewport(), &none);
    // Polled, because QToolTip takes a moment to go after it is told to hide.
    QTRY_VERIFY(!QToolTip::isVisible());

    // Ctrl+K, Ctrl+I at the cursor
    w->putCursor(8, 6); // LEAF in MID's body
    // The two keys form one shortcut, so both must reach the same active window with nothing in
    // between.
    w->d_view->setFocus();
    pressKey(w->d_view, Qt::Key_K, Qt::ControlModifier);
    pressKey(w->d_view, Qt::Key_I, Qt::ControlModifier);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains("(LEAF N)"), qPrintable(QToolTip::text()));
    QToolTip::hideText();
}

void TestNavigation::echoOfTheCall()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("MORE"));
    // Moving the cursor is enough to bring up the echo. It shows the argument names of the
    // definition, N, not the argument M that is written in the call.
    w->putCursor(4, 9); // (TOP |M)
    QCOMPARE(w->message(), QString("(TOP N)"));
    w->putCursor(7, 10); // (LEAF 2|): the shown file's LEAF
    // LEAF has two function definitions; the one in the file being shown supplies the echo, so M
    // appears here and not CORE's N.
    QCOMPARE(w->message(), QString("(LEAF M)"));
    // in a call of a function the project does not define: the echo leaves
    w->putCursor(8, 11); // (LIST (|QUOTE
    QCOMPARE(w->message(), QString());
    // another message stays
    w->statusBar()->showMessage("other");
    w->putCursor(8, 7);
    QCOMPARE(w->message(), QString("other"));
}

void TestNavigation::finderKindAndFile()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("MORE"));
    pressKey(w->d_view, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(w->d_finder->isVisible());
    QTest::keyClicks(w->d_finder->edit(), "leaf");
    const QAbstractItemModel* m = w->d_finder->list()->model();
    QCOMPARE(m->columnCount(), 3);
    QCOMPARE(m->index(0, 0).data().toString(), QString("LEAF"));
    QCOMPARE(m->index(0, 1).data().toString(), QString("function"));
    // LEAF has three definitions. The one in the shown file is named and the other two are
    // counted, hence "+2".
    QCOMPARE(m->index(0, 2).data().toString(), QString("MORE +2"));
    QTest::keyClicks(w->d_finder->edit(), QString());
    w->d_finder->edit()->clear();
    QTest::keyClicks(w->d_finder->edit(), "counter");
    QCOMPARE(m->index(0, 1).data().toString(), QString("variable"));
    QCOMPARE(m->index(0, 2).data().toString(), QString("CORE"));
    pressKey(w->d_finder->edit(), Qt::Key_Escape);
}

// A file name that occurs once stands alone, while one that occurs twice gets its directory in
// front. The chooser, the jump message, the outline title and the tool tips are each checked for
// this.
void TestNavigation::namesThatSayWhere()
{
    // two files named DUP in different directories, and one named ONE
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("a") && QDir(dir.path()).mkpath("b"));
    const QByteArray dup = "(FILECREATED \"1-Jan-90\" DUP.;1)\n(DEFINEQ\n(FN\n  (LAMBDA (X)\n    X))\n)\nSTOP\n";
    QVERIFY(writeFile(dir.filePath("a/DUP"), dup));
    QVERIFY(writeFile(dir.filePath("b/DUP"), dup));
    QVERIFY(writeFile(dir.filePath("ONE"), "(FILECREATED \"1-Jan-90\" ONE.;1)\n(DEFINEQ\n(G\n  (LAMBDA NIL\n    (FN 1))))\nSTOP\n"));
    NavWindow* w = openProject(dir.path());
    QVERIFY(w);
    w->showFile(dir.filePath("ONE"));
    QCOMPARE(w->d_outline->parentWidget()->windowTitle(), QString("Outline: ONE (1)"));
    w->putCursor(4, 5); // FN in (FN 1)
    QStringList entries;
    whenShown([&entries](QWidget* popup) {
        for (QAction* a : qobject_cast<QMenu*>(popup)->actions())
            entries << a->text();
        // No Down this time: Return takes the active first entry, a/DUP.
        pressKey(popup, Qt::Key_Return);
    });
    pressKey(w->d_view, Qt::Key_F12);
    QCOMPARE(entries, QStringList() << "function  a/DUP:3" << "function  b/DUP:3");
    QCOMPARE(w->d_view->getPath(), dir.filePath("a/DUP"));
    QVERIFY2(w->message().contains("a/DUP:3"), qPrintable(w->message()));
    QCOMPARE(w->d_outline->parentWidget()->windowTitle(), QString("Outline: a/DUP (1)"));
    // the Xref rows keep their text; their tool tips say where
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->putCursor(2, 2); // FN's definition
    QStringList rows, tips;
    for (int i = 0; i < w->d_xref->topLevelItemCount(); i++) {
        rows << w->d_xref->topLevelItem(i)->text(0);
        tips << w->d_xref->topLevelItem(i)->toolTip(0);
    }
    // Sorting makes the check independent of the order in the tree, but from here on a row and the
    // tip at the same index no longer belong together. The sort goes by character code, so "ONE"
    // comes before "a/DUP" in the tips.
    rows.sort();
    tips.sort();
    QCOMPARE(rows, QStringList() << "DUP (3:2 func)" << "DUP (3:2 func)" << "ONE (5:6 param)");
    QCOMPARE(tips, QStringList() << "ONE (5:6 param)" << "a/DUP (3:2 func)" << "b/DUP (3:2 func)");
    // and the tip of FN names both files by their paths
    const QString tip = w->faceToolTip(Lisp::Lexer::getSymbol("FN").constData());
    QVERIFY2(tip.contains("function in a/DUP line 3") && tip.contains("function in b/DUP line 3"), qPrintable(tip));
}

void TestNavigation::contextMenuEntry()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    w->putCursor(4, 5);
    Gui::AutoMenu* menu = w->d_view->findChild<Gui::AutoMenu*>();
    QVERIFY(menu);
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Go to Definition")
            entry = a;
    QVERIFY(entry);
    QCOMPARE(entry->shortcut(), QKeySequence("F12"));
    // Triggered directly, without opening the menu, and expected to land exactly where F12 does in
    // gotoDefinitionAndBack.
    entry->trigger();
    QCOMPARE(w->cursorPos(), QPoint(1, 5));
}

// Walks the callers upwards from LEAF: MID and USER call it, TOP and MID call MID, and LEAF calls
// TOP. The fixture's calls form circles, so a name that already stands on the way down from the
// root gets no children; without that rule the tree would have no end.
void TestNavigation::findCallersTree()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    w->putCursor(8, 5); // LEAF
    pressKey(w->d_view, Qt::Key_F12, Qt::ShiftModifier);
    QTreeView* view = w->d_who->view();
    WhoModel* m = w->d_who->model();
    QVERIFY(view->hasFocus());
    QCOMPARE(w->groupTitle(WhoModel::Callers), QString("Callers (2)"));
    QCOMPARE(w->groupRows(WhoModel::Callers), QStringList() << "MID" << "USER");
    // The places are those of the calls, not of the callers' definitions: CORE:9 is line index 8,
    // where the cursor stood.
    QCOMPARE(w->groupRows(WhoModel::Callers, WhoModel::AtColumn), QStringList() << "CORE:9" << "MORE:8");
    QCOMPARE(w->groupRows(WhoModel::Callers, WhoModel::SourceColumn), QStringList() << "(LEAF N)" << "(LEAF 2)");
    QVERIFY(w->message().contains("2 callers of LEAF"));
    const QModelIndex mid = m->index(0, 0, m->groupIndex(WhoModel::Callers));
    // The first caller is already current, so the arrow keys work without a click.
    QCOMPARE(view->currentIndex(), mid);

    // MID's own callers: TOP, and MID itself, where the tree stops.
    QVERIFY(m->hasChildren(mid));
    pressKey(view, Qt::Key_Right);
    QVERIFY(view->isExpanded(mid));
    QCOMPARE(m->rowCount(mid), 2);
    const QModelIndex top = m->index(0, 0, mid);
    const QModelIndex self = m->index(1, 0, mid);
    QCOMPARE(top.data().toString(), QString("TOP"));
    QCOMPARE(self.data().toString(), QString("MID"));
    QVERIFY(!m->hasChildren(self));
    // TOP is called by LEAF, the atom the tree started from: it stops there too.
    QVERIFY(m->hasChildren(top));
    QCOMPARE(m->rowCount(top), 1);
    QCOMPARE(m->index(0, 0, top).data().toString(), QString("LEAF"));
    QVERIFY(!m->hasChildren(m->index(0, 0, top)));

    // USER has no callers: found when it is opened, and then it has no children.
    const QModelIndex user = m->index(1, 0, m->groupIndex(WhoModel::Callers));
    QCOMPARE(user.data().toString(), QString("USER"));
    QCOMPARE(m->rowCount(user), 0);
    QVERIFY(!m->hasChildren(user));

    // The arrow keys move, Enter opens the place (recorded in the history).
    pressKey(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex(), top);
    pressKey(view, Qt::Key_Return);
    QCOMPARE(w->d_view->getPath(), path("CORE"));
    // Opening a caller goes to the call inside it, here (MID N) in TOP, and not to the line where
    // TOP is defined.
    QCOMPARE(w->cursorPos(), QPoint(5, 4)); // (MID N) in TOP
    pressKey(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->cursorPos(), QPoint(5, 8));
}

// The Who dock follows the cursor here with no key pressed: after each putCursor the groups
// already describe the atom under it.
void TestNavigation::whoGroupsAndOpen()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    w->putCursor(7, 12); // COUNTER, set in MID
    QCOMPARE(w->groupTitle(WhoModel::Definitions), QString("Definitions (1)"));
    QCOMPARE(w->groupRows(WhoModel::Definitions), QStringList() << "variable");
    QCOMPARE(w->groupTitle(WhoModel::Sets), QString("Sets (1)"));
    QCOMPARE(w->groupRows(WhoModel::Sets), QStringList() << "MID (free)");
    QCOMPARE(w->groupTitle(WhoModel::Uses), QString("Uses (2)"));
    QCOMPARE(w->groupRows(WhoModel::Uses, WhoModel::AtColumn), QStringList() << "CORE:8" << "MORE:9");
    QCOMPARE(w->groupTitle(WhoModel::Callers), QString("Callers (0)"));

    // For a function: what it calls.
    w->putCursor(5, 2); // MID's name
    // The list includes functions the project does not define, such as SUB1, and MID itself, which
    // calls itself.
    QCOMPARE(w->groupRows(WhoModel::Calls), QStringList() << "SETQ" << "PLUS" << "LEAF" << "MID" << "SUB1");
    QCOMPARE(w->groupTitle(WhoModel::Binds), QString("Binds (0)"));

    // A quoted name: TOP in USER's (QUOTE TOP), beside its call in LEAF.
    w->putCursor(2, 2);
    // A quoted mention is kept apart from the calls, so USER is listed here but not among TOP's
    // callers.
    QCOMPARE(w->groupRows(WhoModel::Quoted), QStringList() << "USER");
    QCOMPARE(w->groupRows(WhoModel::Callers), QStringList() << "LEAF");

    // A double-click on the Uses row in MORE opens it there.
    w->putCursor(7, 12);
    QTreeView* view = w->d_who->view();
    // Made after the cursor is back on COUNTER, because the model's rows change with the atom. Row
    // 1 is the second use, MORE:9, so the cursor must end on line index 8.
    const QModelIndex uses = w->d_who->model()->index(1, WhoModel::AtColumn, w->d_who->model()->groupIndex(WhoModel::Uses));
    // The click is aimed at the row's rectangle, which lies outside the viewport as long as the
    // row is scrolled away.
    view->scrollTo(uses);
    const QPoint at = view->visualRect(uses).center();
    // A real double-click begins with a single one. The view takes a double-click as such only if
    // the same row was pressed before.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(w->d_view->getPath(), path("MORE"));
    QCOMPARE(w->cursorPos(), QPoint(22, 8));
    pressKey(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->d_view->getPath(), path("CORE"));
    QCOMPARE(w->cursorPos(), QPoint(12, 7));
}

void TestNavigation::outlineFollowsAndOpens()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    OutlineModel* m = w->d_outline->model();
    QStringList rows;
    for (int i = 0; i < m->rowCount(); i++)
        rows << m->index(i, 0).data().toString() + " " + m->index(i, 1).data().toString();
    // The entries follow their order in the file. LEAF has two rows because its function and its
    // property are separate definitions.
    QCOMPARE(rows, QStringList() << "TOP function" << "MID function" << "LEAF function" << "COUNTER variable"
                                 << "LEAF property");

    // The entry holding the cursor is selected as it moves.
    QTreeView* view = w->d_outline->view();
    // This line is inside MID's body, not on its name: the entry chosen is the definition that
    // encloses the cursor.
    w->putCursor(8, 7);
    QCOMPARE(view->currentIndex().row(), 1);
    w->putCursor(2, 1);
    QCOMPARE(view->currentIndex().row(), 0);
    w->putCursor(14, 3);
    QCOMPARE(view->currentIndex().row(), 3);

    // A click goes to the definition, recorded in the history.
    w->putCursor(2, 3);
    const QPoint at = view->visualRect(m->index(2, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(w->cursorPos(), QPoint(1, 10));
    QCOMPARE(view->currentIndex().row(), 2);
    pressKey(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->cursorPos(), QPoint(3, 2));

    // Another file, another outline.
    w->showFile(path("MORE"));
    // The same model object is refilled for the new file, so m stays valid.
    QCOMPARE(m->rowCount(), 2);
}

// The rows fix the order of the matches. An exact match wins even without a definition: "m" gives
// M before MID. Among prefixes a defined name comes first. A query may also match inside a name or
// with gaps, as "cnr" does by C, N and R in COUNTER. Case does not matter.
void TestNavigation::finderRanking_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("first");
    QTest::newRow("exact, lower case") << "mid" << "MID";
    QTest::newRow("prefix of a definition") << "le" << "LEAF";
    QTest::newRow("exact atom before a defined prefix") << "m" << "M";
    QTest::newRow("defined before an atom of the same class") << "l" << "LEAF";
    QTest::newRow("substring") << "ount" << "COUNTER";
    QTest::newRow("subsequence") << "cnr" << "COUNTER";
    QTest::newRow("an atom without definition") << "sub" << "SUB1";
}

void TestNavigation::finderRanking()
{
    QFETCH(QString, query);
    QFETCH(QString, first);
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    pressKey(w->d_view, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(w->d_finder->isVisible());
    QTest::keyClicks(w->d_finder->edit(), query);
    // The best match is already the current row after typing, so Return would take it without an
    // arrow key.
    QCOMPARE(w->d_finder->list()->currentIndex().data().toString(), first);
    pressKey(w->d_finder->edit(), Qt::Key_Escape);
    QVERIFY(!w->d_finder->isVisible());
}

void TestNavigation::finderJumpsAndKeepsWidth()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    w->putCursor(2, 3);
    pressKey(w->d_view, Qt::Key_T, Qt::ControlModifier);
    // Matches USER with a gap, skipping the E. USER is defined in MORE, so choosing it also
    // changes the file.
    QTest::keyClicks(w->d_finder->edit(), "usr");
    pressKey(w->d_finder->edit(), Qt::Key_Return);
    QVERIFY(!w->d_finder->isVisible());
    QCOMPARE(w->d_view->getPath(), path("MORE"));
    QCOMPARE(w->cursorPos(), QPoint(1, 5));
    pressKey(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->d_view->getPath(), path("CORE"));
    QCOMPARE(w->cursorPos(), QPoint(3, 2));

    // Down picks the next row; an atom without definition becomes the current atom.
    pressKey(w->d_view, Qt::Key_T, Qt::ControlModifier);
    QTest::keyClicks(w->d_finder->edit(), "print");
    QCOMPARE(w->d_finder->list()->currentIndex().data().toString(), QString("PRINT"));
    pressKey(w->d_finder->edit(), Qt::Key_Return);
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom PRINT"));
    QVERIFY(w->message().contains("PRINT has no definition"));

    // A name far longer than the popup is elided: the popup keeps its width.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Long enough that a popup sized to its contents would become far wider than the limit of 1000
    // pixels checked below.
    const QByteArray longName(10200, 'W');
    QVERIFY(writeFile(tmp.filePath("LONG"), "(FILECREATED \"1-Jan-90\" LONG.;1)\n(RPAQQ " + longName + " 1)\nSTOP\n"));
    w = openProject(tmp.path());
    QVERIFY(w);
    // No file has been shown in this new window, so the key goes to the tree. The shortcut belongs
    // to the window and works from there as well.
    pressKey(w->d_tree, Qt::Key_T, Qt::ControlModifier);
    // Measured before typing, while the long name has not yet been matched, to compare with the
    // width afterwards.
    const int width = w->d_finder->width();
    QTest::keyClicks(w->d_finder->edit(), "www");
    QCOMPARE(w->d_finder->list()->model()->rowCount(), 1);
    QCOMPARE(w->d_finder->width(), width);
    QVERIFY(width < 1000);
    // The row is as wide as the list, so its text is elided.
    const QModelIndex row = w->d_finder->list()->model()->index(0, 0);
    QVERIFY(w->d_finder->list()->visualRect(row).width() <= w->d_finder->list()->viewport()->width());
    pressKey(w->d_finder->edit(), Qt::Key_Escape);
}

void TestNavigation::problemsList()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    w->putCursor(2, 3);
    QListWidget* list = w->d_problems->list();
    // The error is listed although its file, BAD, is not the one shown: the list covers the whole
    // project.
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(),
             QString("BAD:8: terminating '[' by ')'; probably the list that begins at 8:1 is not closed"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
    QCOMPARE(w->d_view->getPath(), path("BAD"));
    // The click goes to the likely place given in the message, 8:1, which is column 0 of line
    // index 7.
    QCOMPARE(w->cursorPos(), QPoint(0, 7));
    pressKey(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->d_view->getPath(), path("CORE"));
    QCOMPARE(w->cursorPos(), QPoint(3, 2));
}

// A click on a read error goes to where the mistake probably is, far before the error.
void TestNavigation::problemsGoToLikelyPlace()
{
    NavWindow* w = openProject(QDir(QStringLiteral(PARENSCOPE_TEST_DATA "/errorplace")).absolutePath());
    QVERIFY(w);
    QListWidget* list = w->d_problems->list();
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(),
             QString("STRAY:14: unterminated string; probably the string that begins at 6:17 is not closed"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
    QCOMPARE(w->cursorPos(), QPoint(16, 5));
}

// The checks in the Problems dock: a group per category with its count, opened on demand;
// a click goes to the place with history; a hidden category stays hidden in the next
// window; the Who dock of a name lists its findings; a re-read file updates them.
void TestNavigation::problemsChecks()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString fixture = QStringLiteral(PARENSCOPE_TEST_DATA "/checks/proj");
    // Copied because OTHER is rewritten at the end of the test.
    for (const QString& name : QDir(fixture).entryList(QDir::Files))
        QVERIFY(QFile::copy(fixture + '/' + name, tmp.filePath(name)));
    const QString planted = tmp.filePath("PLANTED");
    NavWindow* w = openProject(tmp.path());
    QVERIFY(w);
    QTreeWidget* tree = w->d_problems->checks();
    QStringList groups;
    for (int i = 0; i < tree->topLevelItemCount(); i++)
        groups << tree->topLevelItem(i)->text(0);
    QCOMPARE(groups, QStringList({ "undefined-function (3)", "not-in-commands (1)", "listed-not-defined (1)",
                                   "defined-again (2)", "bound-unused (3)", "free-unbound (3)",
                                   "argument-count (4)" }));
    QTreeWidgetItem* undefined = tree->topLevelItem(0);
    QCOMPARE(undefined->childCount(), 0); // made when opened
    // Expanding creates the rows, so child(0) may be used only from here on.
    tree->expandItem(undefined);
    QCOMPARE(undefined->childCount(), 3);
    QCOMPARE(undefined->child(0)->text(0), QString("PLANTED:8:6: MISSING.FN, called in CALLER"));
    w->showFile(tmp.filePath("OTHER"));
    // Gives the jump below a place in another file to come back to.
    w->putCursor(1, 2);
    tree->scrollToItem(undefined->child(0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                      tree->visualItemRect(undefined->child(0)).center());
    QCOMPARE(w->d_view->getPath(), planted);
    // The row says PLANTED:8:6, counted from 1, which is QPoint(5, 7).
    QCOMPARE(w->cursorPos(), QPoint(5, 7));
    pressKey(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->d_view->getPath(), tmp.filePath("OTHER"));

    // the Who dock of a name with findings
    w->showAtom(Lisp::Lexer::getSymbol("DUP.FN").constData(), nullptr);
    QCOMPARE(w->groupTitle(WhoModel::Findings), QString("Findings (3)"));
    QCOMPARE(w->groupRows(WhoModel::Findings), QStringList({ "defined-again", "not-in-commands", "defined-again" }));

    // hidden, and still hidden in the next window
    w->d_problems->setHidden(Lisp::Checks::UndefinedFunction, true);
    QCOMPARE(tree->topLevelItem(0)->text(0), QString("not-in-commands (1)"));
    w = openProject(tmp.path());
    QVERIFY(w);
    // The old tree died with the window that openProject replaced, so it has to be fetched again.
    // The new window must find the hidden category in the stored settings, since nothing else is
    // passed on to it.
    tree = w->d_problems->checks();
    QCOMPARE(tree->topLevelItem(0)->text(0), QString("not-in-commands (1)"));
    w->d_problems->setHidden(Lisp::Checks::UndefinedFunction, false);
    // The findings are there again with their full count, with no file read in between.
    QCOMPARE(tree->topLevelItem(0)->text(0), QString("undefined-function (3)"));

    // another file defines the missing function: re-read, the count follows
    QFile other(tmp.filePath("OTHER"));
    QVERIFY(other.open(QIODevice::ReadOnly));
    // Puts the definition in front of the closing STOP. QByteArray::replace changes each
    // occurrence, so the edit counts on the word standing in the fixture once.
    QByteArray text = other.readAll().replace("STOP", "(DEFINEQ (MISSING.FN (LAMBDA NIL NIL)))\nSTOP");
    other.close();
    QVERIFY(writeFile(tmp.filePath("OTHER"), text));
    // Called directly, so the test does not depend on when a file watcher reports the change. The
    // results are compared right after it returns.
    w->rereadFiles(QStringList { tmp.filePath("OTHER") }, QStringList());
    // The call to MISSING.FN stands in PLANTED, which is not read again, yet its finding has to
    // go: a definition in one file can settle a finding in another. The new function causes one
    // finding of its own, so not-in-commands rises from 1 to 2.
    QCOMPARE(w->d_problems->checks()->topLevelItem(0)->text(0), QString("undefined-function (2)"));
    QCOMPARE(w->d_problems->checks()->topLevelItem(1)->text(0), QString("not-in-commands (2)"));
}

void TestNavigation::statusCounts()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    const QString text = w->d_counts->text();
    QVERIFY2(text.startsWith("3 files, "), qPrintable(text));
    qint64 occurrences = 0;
    // Adds up the counts from the index itself, which maps each atom to its files and each file to
    // its occurrences, so the label is compared with an independent sum.
    for (auto a = w->d_xrefs.cbegin(); a != w->d_xrefs.cend(); ++a)
        for (auto f = a.value().cbegin(); f != a.value().cend(); ++f)
            occurrences += f.value().size();
    // Keeps the next check from passing on an empty index, where zero would equal zero.
    QVERIFY(occurrences > 0);
    QVERIFY2(text.contains(QString("%1 atoms, %2 occurrences").arg(w->d_xrefs.size()).arg(occurrences)), qPrintable(text));
    // The time and the duration differ in each run, so only their form is checked. The one read
    // error comes from BAD.
    QVERIFY2(QRegExp(".* occurrences, 1 read errors; read at \\d\\d:\\d\\d:\\d\\d in \\d+ ms").exactMatch(text),
             qPrintable(text));
    QVERIFY(w->statusBar()->isVisible());
}

void TestNavigation::reloadWithF5()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Copied because this test changes, adds and removes files.
    for (const char* f : { "CORE", "MORE", "BAD" })
        QVERIFY(QFile::copy(path(f), tmp.filePath(f)));
    NavWindow* w = openProject(tmp.path());
    QVERIFY(w);
    w->showFile(tmp.filePath("MORE"));
    w->putCursor(7, 5);
    const int depth = w->d_backStack.size();
    QCOMPARE(w->definitionCount("EXTRA"), 0);

    // A function added at the top of the shown file: F5 reads it, the viewer shows the new
    // text with the cursor on the same line, the history stays.
    QFile in(tmp.filePath("MORE"));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray text = in.readAll();
    in.close();
    // The new function takes one line near the top, so the text below moves down by one. The
    // cursor keeps its line number, 7, and therefore stands on different text afterwards.
    text.replace("(DEFINEQ\n", "(DEFINEQ\n(EXTRA (LAMBDA NIL (LEAF 3)))\n");
    QVERIFY(writeFile(tmp.filePath("MORE"), text));
    pressKey(w->d_view, Qt::Key_F5);
    // F5 only starts the reading; nothing about the new text may be checked until waitForReading
    // has returned.
    QVERIFY(w->isReading());
    QVERIFY(w->waitForReading());
    QCOMPARE(w->definitionCount("EXTRA"), 1);
    QVERIFY(w->d_view->toPlainText().contains("(EXTRA (LAMBDA"));
    QCOMPARE(w->cursorPos().y(), 7);
    QCOMPARE(w->d_backStack.size(), depth);
    QVERIFY(w->message().contains("Read 3 files again"));
    // LEAF and USER, and now EXTRA.
    QCOMPARE(w->d_outline->model()->rowCount(), 3);

    // A file added and one removed: F5 collects the files again.
    QVERIFY(writeFile(tmp.filePath("ADDED"), "(FILECREATED \"5-Jan-90\" ADDED.;1)\n(RPAQQ ADDEDVAR 1)\nSTOP\n"));
    QVERIFY(QFile::remove(tmp.filePath("BAD")));
    // Removing BAD from the disk changes nothing by itself here: its error is still listed until
    // F5 reads the files again.
    QCOMPARE(w->d_problems->list()->count(), 1);
    pressKey(w->d_view, Qt::Key_F5);
    QVERIFY(w->waitForReading());
    // The order matters in this comparison: the added file stands first, sorted by name, not
    // appended at the end.
    QCOMPARE(w->d_files, QStringList() << tmp.filePath("ADDED") << tmp.filePath("CORE") << tmp.filePath("MORE"));
    QVERIFY(!w->d_tree->findItems("ADDED", Qt::MatchExactly).isEmpty());
    QVERIFY(w->d_tree->findItems("BAD", Qt::MatchExactly).isEmpty());
    QCOMPARE(w->definitionCount("ADDEDVAR"), 1);
    // What BAD defined has to leave the index along with the file.
    QCOMPARE(w->definitionCount("BROKEN"), 0);
    QCOMPARE(w->d_problems->list()->count(), 0);
    QCOMPARE(w->d_view->getPath(), tmp.filePath("MORE"));
    QCOMPARE(w->d_backStack.size(), depth);
}

void TestNavigation::watcherChangedAddedRemoved()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    for (const char* f : { "CORE", "MORE", "BAD" })
        QVERIFY(QFile::copy(path(f), tmp.filePath(f)));
    NavWindow* w = openProject(tmp.path());
    QVERIFY(w);
    w->showFile(tmp.filePath("CORE"));
    w->putCursor(10, 2); // LEAF's name: its Who rows follow the files
    QCOMPARE(w->groupTitle(WhoModel::Callers), QString("Callers (2)"));

    // Changed: CORE's MID no longer calls LEAF; the shown file is read anew at its line.
    QFile in(tmp.filePath("CORE"));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray text = in.readAll();
    in.close();
    // The pattern includes the blanks and the newline, so it fits the call alone on its line in
    // MID. One line replaces another, which keeps the cursor's line number meaningful.
    text.replace("    (LEAF N)\n", "    (PRINT N)\n");
    QVERIFY(writeFile(tmp.filePath("CORE"), text));
    // The window learns of the change through the event loop at some later moment, so the test
    // polls for the effect for up to 5 seconds instead of checking at once.
    QVERIFY(QTest::qWaitFor([w] { return w->groupTitle(WhoModel::Callers) == "Callers (1)"; }, 5000));
    QCOMPARE(w->groupRows(WhoModel::Callers), QStringList() << "USER");
    QVERIFY(w->d_view->toPlainText().contains("    (PRINT N)\n"));
    QCOMPARE(w->cursorPos().y(), 10);

    // Added: a new source file joins the tree and the indexes.
    QVERIFY(writeFile(tmp.filePath("NEW"), "(FILECREATED \"4-Jan-90\" NEW.;1)\n(DEFINEQ\n(FRESH (LAMBDA NIL (LEAF 4)))\n)\nSTOP\n"));
    QVERIFY(QTest::qWaitFor([w] { return w->definitionCount("FRESH") == 1; }, 5000));
    QVERIFY(!w->d_tree->findItems("NEW", Qt::MatchExactly).isEmpty());
    QVERIFY(w->d_files.contains(tmp.filePath("NEW")));
    // Waited for separately, because the dock's rows need not be refreshed at the same moment as
    // the index. The second caller is now FRESH, in place of MID.
    QVERIFY(QTest::qWaitFor([w] { return w->groupTitle(WhoModel::Callers) == "Callers (2)"; }, 5000));

    // Removed: its definitions, rows and tree item go.
    QCOMPARE(w->definitionCount("LEAF"), 3);
    QVERIFY(QFile::remove(tmp.filePath("MORE")));
    QVERIFY(QTest::qWaitFor([w] { return w->definitionCount("LEAF") == 2; }, 5000));
    QVERIFY(w->d_tree->findItems("MORE", Qt::MatchExactly).isEmpty());
    QVERIFY(!w->d_files.contains(tmp.filePath("MORE")));
    // Looking up a missing key gives an empty value, so this holds whether the atom was dropped or
    // just emptied.
    QCOMPARE(w->d_xrefs.value(Lisp::Lexer::getSymbol("USER").constData()).size(), 0);
    // Three again after one file was added and one removed: CORE, BAD and NEW.
    QVERIFY(w->d_counts->text().startsWith("3 files, "));
    // The counts of the files read again and dropped, taken anew, add up as a full count.
    qint64 occurrences = 0;
    for (auto a = w->d_xrefs.cbegin(); a != w->d_xrefs.cend(); ++a)
        for (auto f = a.value().cbegin(); f != a.value().cend(); ++f)
            occurrences += f.value().size();
    // The blank before the number and the comma after the word pin the whole number: without the
    // blank, 42 would also be found in 142.
    QVERIFY2(w->d_counts->text().contains(QString(" %1 occurrences,").arg(occurrences)), qPrintable(w->d_counts->text()));
}

// A generated view marks lists using the forms that came from reading the file. When the file is
// read again those forms are replaced, so the view has to let go of them or it would use freed
// memory at the next cursor move.
void TestNavigation::rereadReleasesGeneratedViews()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    for (const char* f : { "CORE", "MORE", "BAD" })
        QVERIFY(QFile::copy(path(f), tmp.filePath(f)));
    NavWindow* w = openProject(tmp.path());
    QVERIFY(w);
    w->showGenerated(tmp.filePath("CORE"));
    Parenscope::Viewer* gen = nullptr;
    // The new view is a window of its own that showGenerated does not hand over, so it is found by
    // its title.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == tmp.filePath("CORE") + " - Generated")
            gen = dynamic_cast<Parenscope::Viewer*>(top);
    QVERIFY(gen);
    // Deletes the view when the test function ends, including an early return from a failed check,
    // and so before cleanup destroys the main window.
    QScopedPointer<Parenscope::Viewer> owner(gen);
    // Has to be exactly the colour the viewer uses for this kind of mark; with another one
    // nestingMarks would count zero and the check after the click would fail.
    const QColor nesting = QColor(Qt::red).lighter(195);
    const auto nestingMarks = [gen, nesting] {
        int n = 0;
        for (const QTextEdit::ExtraSelection& s : gen->extraSelections())
            n += s.format.background().color() == nesting ? 1 : 0;
        return n;
    };
    // Ctrl+click at line 5, column 6: the list (MID N) of the file's forms becomes the view's.
    QTextCursor c(gen->document()->findBlockByNumber(4));
    c.setPosition(c.position() + 5);
    QTest::mouseClick(gen->viewport(), Qt::LeftButton, Qt::ControlModifier, gen->cursorRect(c).center());
    QCOMPARE(nestingMarks(), 1);

    // The file read again: its old forms are gone, and so is the view's hold on them.
    w->rereadFiles(QStringList(tmp.filePath("CORE")), QStringList());
    QCOMPARE(nestingMarks(), 0);
    // Moving the cursor makes the view look for the list under it, which is the moment when a
    // leftover hold on the old forms would show.
    gen->setCursorPosition(2, 1, false);
    QCOMPARE(nestingMarks(), 0);
}

void TestNavigation::startPageAndRecent()
{
    // Stored before the window is built, and the window is built without openProject, because the
    // page with the recent projects is seen only while no project is open.
    QSettings().setValue("RecentProjects", QStringList() << d_project << "/nonexistent/old");
    d_win.reset(new NavWindow);
    NavWindow* w = d_win.data();
    QCOMPARE(w->d_centre->currentWidget(), static_cast<QWidget*>(w->d_start));
    QLabel* hint = w->d_start->findChild<QLabel*>("StartHint");
    QVERIFY(hint);
    QVERIFY(hint->text().contains("CTRL+O opens a directory"));
    QCOMPARE(hint->text().count('\n'), 1);
    QList<QPushButton*> buttons = w->d_start->findChildren<QPushButton*>();
    // One button for each stored entry, also for the directory that does not exist.
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons.first()->text(), QDir::toNativeSeparators(d_project));
    QTest::mouseClick(buttons.first(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([w] { return w->parsed(); }, 5000));
    QCOMPARE(w->d_files.size(), 3);
    // Opening the project swaps the start page for the other page of the stack.
    QCOMPARE(w->d_centre->currentIndex(), 1);

    // At most five, the last opened first, none twice.
    for (int i = 1; i <= 6; i++)
        StartPage::noteProject(QString("/p%1").arg(i));
    StartPage::noteProject("/p3");
    QCOMPARE(StartPage::recentProjects(), QStringList() << "/p3" << "/p6" << "/p5" << "/p4" << "/p2");
}

void TestNavigation::keyList()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    pressKey(w->d_tree, Qt::Key_F1);
    KeyHelp* help = w->findChild<KeyHelp*>();
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QTableWidget* table = help->findChild<QTableWidget*>();
    QStringList keys;
    for (int i = 0; i < table->rowCount(); i++)
        keys << table->item(i, 0)->text();
    // Only checks that these keys are included, so the table may list more. A missing one is named
    // in the failure message.
    for (const char* k : { "F12, ALT+.", "SHIFT+F12", "CTRL+T", "F5", "F1", "ALT+Left", "CTRL+G", "CTRL+K, CTRL+I" })
        QVERIFY2(keys.contains(k), k);
    // The list of keys is a window of its own, and F1 reaches the main window's shortcut only when
    // that one is active again.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    pressKey(w->d_view, Qt::Key_F1);
    // The second F1 hides the same object instead of destroying it, so the pointer may still be
    // used.
    QVERIFY(!help->isVisible());
}

void TestNavigation::treeFollowsFile()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    QCOMPARE(w->d_tree->currentItem()->text(0), QString("CORE"));
    w->putCursor(4, 5); // MID
    w->putCursor(8, 5); // LEAF
    pressKey(w->d_view, Qt::Key_F12, Qt::ShiftModifier);
    const QModelIndex user = w->d_who->model()->index(1, 0, w->d_who->model()->groupIndex(WhoModel::Callers));
    // Selected in code, then opened with Return, because a jump from the Who dock into another
    // file is the case under test.
    w->d_who->view()->setCurrentIndex(user);
    pressKey(w->d_who->view(), Qt::Key_Return);
    QCOMPARE(w->d_view->getPath(), path("MORE"));
    QCOMPARE(w->d_tree->currentItem()->text(0), QString("MORE"));
}

void TestNavigation::gotoLineInWindow()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    w->showFile(path("CORE"));
    w->putCursor(7, 30);
    whenShown([](QWidget* d) {
        QInputDialog* in = qobject_cast<QInputDialog*>(d);
        QVERIFY(in);
        // The dialog counts lines from 1, so 14 is line index 13. That line holds one character,
        // so column 30 cannot be kept and the cursor stops at its end, column 1.
        in->setIntValue(14); // ")" alone
        in->accept();
    });
    pressKey(w->d_view, Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(w->cursorPos(), QPoint(1, 13));
}

void TestNavigation::pickerWidthWithLongName()
{
    NavWindow* w = openProject(d_project);
    QVERIFY(w);
    // Called for its side effect: the name enters the lexer's symbols, from which the picker takes
    // its list.
    Lisp::Lexer::getSymbol(QByteArray(10200, 'Q'));
    // Zero means not measured: if the dialog never appears or the answer stops early, the width
    // stays 0 and the first check below fails.
    int width = 0, screenWidth = 0, okRight = 0, screenRight = 0, popupWidth = 0;
    whenShown([&](QWidget* d) {
        QInputDialog* in = qobject_cast<QInputDialog*>(d);
        QVERIFY(in);
        QCOMPARE(in->windowTitle(), QString("Select Atom"));
        width = in->width();
        screenWidth = in->screen()->availableGeometry().width();
        // QRect::right() is the last pixel inside, so 1 is added to get the edge itself: a screen
        // of 1920 pixels starting at 0 gives 1919 + 1 = 1920. okRight is an edge in the same
        // sense, so being equal is still inside the screen.
        screenRight = in->screen()->availableGeometry().right() + 1;
        QDialogButtonBox* box = in->findChild<QDialogButtonBox*>();
        QVERIFY(box);
        okRight = box->button(QDialogButtonBox::Ok)->mapToGlobal(QPoint(box->button(QDialogButtonBox::Ok)->width(), 0)).x();
        // The list that drops down is no wider than the dialog either.
        QComboBox* combo = in->findChild<QComboBox*>();
        QVERIFY(combo);
        combo->showPopup();
        // Measured while the list is open, on the popup window around it and not on the list
        // alone, so that its frame counts too.
        popupWidth = combo->view()->window()->width();
        combo->hidePopup();
        // Ends the dialog without choosing an atom, which lets pressKey return to the checks
        // below.
        in->reject();
    });
    pressKey(w->d_view, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(width > 0);
    QVERIFY2(width < screenWidth, qPrintable(QString("%1 of %2").arg(width).arg(screenWidth)));
    QVERIFY2(okRight <= screenRight, qPrintable(QString("%1 > %2").arg(okRight).arg(screenRight)));
    QVERIFY2(popupWidth > 0 && popupWidth <= width, qPrintable(QString("%1 > %2").arg(popupWidth).arg(width)));
}

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
