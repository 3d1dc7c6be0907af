// The Graph dock in the window, headless: F9, following the cursor and the pin, a click
// going to a definition with history, a double-click making a new centre, the depth and
// the remembered choice of project definitions, zoom keys only with the focus, paths, the
// "+N more" list, saving, and the newest of several requests being the one drawn.
#include "LispParenscope.h"
#include "WindowAccess.h"
#include "LispGraphDock.h"
#include "LispGraphviz.h"
#include "LispLexer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QGraphicsItem>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QXmlStreamReader>

// Lines and columns in these helpers count from 0, so the line a tool tip calls 14 is 13 here.
class GraphWindow : public WindowAccess
{
public:
    using Parenscope::d_graph;

    // Depends on the exact wording of the log line. If that wording changed, openProject() would
    // wait out its 5 seconds and return null.
    bool parsed() const { return d_msgLog->toPlainText().contains(QLatin1String("INF: parsed ")); }
    // The point holds the column as x and the line as y, the reverse of putCursor()'s arguments:
    // after putCursor(23, 5) this gives QPoint(5, 23).
    QPoint cursorPos() const
    {
        int line = -1, col = -1;
        d_view->getCursorPosition(&line, &col);
        return QPoint(col, line);
    }
    // The column is added to the position where the line starts, so it must not exceed the line's
    // length, or the cursor lands in a later line.
    void putCursor(int line, int col)
    {
        QTextCursor c(d_view->document()->findBlockByNumber(line));
        c.setPosition(c.position() + col);
        d_view->setTextCursor(c);
    }
};

namespace
{

// The byte array is gone once this returns, so the pointer handed back must not point into it.
const char* atom(const char* name)
{
    return Lisp::canonicalAtom(QByteArray(name));
}

// The names of the graph's nodes, sorted.
QStringList names(const Lisp::CallGraph& g)
{
    // Sorting frees the comparisons from the order of the nodes. Duplicates are kept, so a name
    // that unexpectedly had two nodes would fail them.
    QStringList out;
    for (int i = 0; i < g.nodes.size(); i++)
        out.append(g.label(i));
    out.sort();
    return out;
}

// Gives the first node whose label is exactly the name, or -1. With two nodes of the same label
// the second one is not reachable this way.
int nodeNamed(const Lisp::CallGraph& g, const char* name)
{
    for (int i = 0; i < g.nodes.size(); i++)
        if (g.label(i) == QLatin1String(name))
            return i;
    return -1;
}

// Waits until the newest graph is drawn.
bool drawn(GraphDock* dock)
{
    // Comparing the node counts rejects a layout that still belongs to another graph, but not one
    // that happens to have as many nodes; there isBusy() has to tell. The event loop runs during
    // the wait, and after 10 seconds the result is false.
    return QTest::qWaitFor([dock] { return !dock->isBusy() && dock->layout().ok
                                          && dock->layout().nodes.size() == dock->graph().nodes.size(); }, 10000);
}

// The Graph dock shown in front of the Who dock it shares a place with.
void showDock(GraphWindow* w)
{
    // In a place shared by tabs, show() alone can leave the dock behind the other one, hence
    // raise() and the wait for the widget itself. A failing QVERIFY leaves only this helper: the
    // test is marked as failed, but its caller goes on.
    QDockWidget* dock = w->findChild<QDockWidget*>(QStringLiteral("Graph"));
    dock->show();
    dock->raise();
    QVERIFY(QTest::qWaitFor([w] { return w->d_graph->isVisible(); }, 2000));
}

// Only items with a value under key 0 count, and the scene lists child items too. For the count to
// equal the number of nodes, exactly one item of each node may carry that value.
int nodeItems(GraphDock* dock)
{
    int n = 0;
    for (QGraphicsItem* i : dock->view()->scene()->items())
        n += i->data(0).isValid() ? 1 : 0;
    return n;
}

} // namespace

// Each test opens a window of its own through openProject(), and cleanup() drops it together with
// the settings, so a depth, a pin or a stored choice does not reach the next test.
class TestGraphDock : public QObject
{
    Q_OBJECT
    QString d_dir;
    // Owns the window. Pointers taken from it, such as the dock and its view, are dead after the
    // next reset().
    QScopedPointer<GraphWindow> d_win;

    GraphWindow* openProject();
    QString path(const char* rel) const { return d_dir + QLatin1Char('/') + QLatin1String(rel); }

private slots:
    void initTestCase();
    void cleanup();

    void f9ShowsTheGraph();
    void clickGoesToDefinitionWithHistory();
    void doubleClickMakesCentre();
    void followsUnlessPinned();
    void depthAndProjectOnly();
    void zoomKeysNeedTheFocus();
    void pathsPicture();
    void moreNodeOpensList();
    void saveSvgAndDot();
    void newestRequestWins();
    void afterReadingAgain();
};

void TestGraphDock::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // Both names must be set before the first QSettings object, which takes its place of storage
    // from them. Otherwise clear() would not work on the test's own store.
    QCoreApplication::setOrganizationName(QStringLiteral("ParenscopeGraphTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Parenscope"));
    QSettings().clear();
    d_dir = QDir(QStringLiteral(PARENSCOPE_TEST_DATA "/graph")).absolutePath();
    QVERIFY(QFile::exists(path("SHAPES")));
}

// Runs after each test, a failed one too. The window goes first, so that anything it might store
// while being destroyed is cleared as well.
void TestGraphDock::cleanup()
{
    d_win.reset();
    QSettings().clear();
}

GraphWindow* TestGraphDock::openProject()
{
    // The new window is constructed before reset() deletes the old one, so a second call in the
    // same test has both alive for a moment. The old window and its dock must not be used
    // afterwards.
    d_win.reset(new GraphWindow);
    d_win->open(d_dir);
    if (!QTest::qWaitFor([this] { return d_win->parsed(); }, 5000))
        return nullptr;
    // Only a widget in the active window can have the keyboard focus, which the tests check with
    // hasFocus().
    d_win->activateWindow();
    if (!QTest::qWaitForWindowActive(d_win.data()))
        return nullptr;
    return d_win.data();
}

void TestGraphDock::f9ShowsTheGraph()
{
    GraphWindow* w = openProject();
    QVERIFY(w);
    QDockWidget* dock = w->findChild<QDockWidget*>(QStringLiteral("Graph"));
    QVERIFY(dock);
    QVERIFY(!dock->isVisible());
    w->showFile(path("SHAPES"));
    w->putCursor(9, 2); // on CHAIN2, the name of its definition
    w->d_view->setFocus();
    QTest::keyClick(w->d_view, Qt::Key_F9);
    QVERIFY(dock->isVisible());
    GraphDock* g = w->d_graph;
    QVERIFY(drawn(g));
    QCOMPARE(QByteArray(g->graph().nodes.at(g->graph().centre).entry.atom), QByteArray("CHAIN2"));
    // At the default depth of 2 the graph reaches CHAIN4 but not yet PRINT, which joins at depth 3
    // in depthAndProjectOnly().
    QCOMPARE(names(g->graph()), (QStringList{ "CHAIN1", "CHAIN2", "CHAIN3", "CHAIN4" }));
    QCOMPARE(nodeItems(g), 4);
    QVERIFY(g->view()->hasFocus());
    // the tool tip of a node is its definition's signature, then its description
    const int chain3 = nodeNamed(g->graph(), "CHAIN3");
    QCOMPARE(g->nodeToolTip(chain3), QStringLiteral("(CHAIN3 X)\nCHAIN3\nfunction in SHAPES, line 14"));
    // nodePoint() and nodeAt() have to be inverses in viewport coordinates, because the other
    // tests aim their mouse clicks with nodePoint().
    QCOMPARE(g->view()->nodeAt(g->view()->nodePoint(chain3)), chain3);
    QGraphicsItem* item = g->view()->itemAt(g->view()->nodePoint(chain3));
    // itemAt() gives the topmost item, which may be a child of the node's item, so the search
    // climbs until it meets the one that carries the node's data.
    while (item && !item->data(0).isValid())
        item = item->parentItem();
    QVERIFY(item);
    QCOMPARE(item->toolTip(), g->nodeToolTip(chain3));
    // the whole picture is in view
    const QRect port = g->view()->viewport()->rect();
    for (int i = 0; i < g->graph().nodes.size(); i++)
        QVERIFY(port.contains(g->view()->nodePoint(i)));
    // the callers above the centre, the callees below
    const QPoint centre = g->view()->nodePoint(g->graph().centre);
    // y grows downwards in the viewport, so a smaller value is higher up in the picture.
    QVERIFY(g->view()->nodePoint(nodeNamed(g->graph(), "CHAIN1")).y() < centre.y());
    QVERIFY(g->view()->nodePoint(chain3).y() > centre.y());
}

void TestGraphDock::clickGoesToDefinitionWithHistory()
{
    GraphWindow* w = openProject();
    QVERIFY(w);
    w->showFile(path("SHAPES"));
    w->putCursor(23, 5); // DLEFT in DTOP's body
    w->d_view->setFocus();
    QTest::keyClick(w->d_view, Qt::Key_F9);
    GraphDock* g = w->d_graph;
    QVERIFY(drawn(g));
    // The click moves the viewer's cursor into DBOTTOM. Without the pin the graph would follow it
    // there and DLEFT would no longer be the centre.
    g->setPinned(true);
    // This is the length of the window's history, not the depth of the graph.
    const int depth = w->d_backStack.size();
    const int bottom = nodeNamed(g->graph(), "DBOTTOM");
    QVERIFY(bottom >= 0);
    // The jump may come only after the double-click interval has passed, so its result is waited
    // for instead of compared at once.
    QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, Qt::NoModifier, g->view()->nodePoint(bottom));
    // (DBOTTOM stands at line 38, column 2
    QTRY_COMPARE(w->cursorPos(), QPoint(1, 37));
    QCOMPARE(w->d_view->getPath(), path("SHAPES"));
    QVERIFY(w->d_backStack.size() > depth);
    // pinned: the picture stays
    QCOMPARE(QByteArray(g->graph().nodes.at(g->graph().centre).entry.atom), QByteArray("DLEFT"));
    // going back returns to the place before the click
    QTest::keyClick(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->cursorPos(), QPoint(5, 23));
    // a name the project does not define goes nowhere
    const QPoint before = w->cursorPos();
    const int null = nodeNamed(g->graph(), "NULL");
    QVERIFY(null >= 0);
    QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, Qt::NoModifier, g->view()->nodePoint(null));
    // Nothing is expected to happen, so the test has to outwait the double-click interval;
    // comparing at once would pass even if a jump were still to come.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QCOMPARE(w->cursorPos(), before);
}

void TestGraphDock::doubleClickMakesCentre()
{
    GraphWindow* w = openProject();
    QVERIFY(w);
    GraphDock* g = w->d_graph;
    showDock(w);
    // Sets the centre directly, without moving the viewer's cursor, so the position taken below is
    // one that the double-click alone could change.
    g->showAtom(atom("DTOP"));
    QVERIFY(drawn(g));
    const QPoint viewerAt = w->cursorPos();
    const int left = nodeNamed(g->graph(), "DLEFT");
    QTest::mouseDClick(g->view()->viewport(), Qt::LeftButton, Qt::NoModifier, g->view()->nodePoint(left));
    QVERIFY(drawn(g));
    QCOMPARE(QByteArray(g->graph().nodes.at(g->graph().centre).entry.atom), QByteArray("DLEFT"));
    QCOMPARE(names(g->graph()), (QStringList{ "DBOTTOM", "DLEFT", "DTOP", "NULL" }));
    // a double-click is no click: the viewer stays where it was
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QCOMPARE(w->cursorPos(), viewerAt);
}

void TestGraphDock::followsUnlessPinned()
{
    GraphWindow* w = openProject();
    QVERIFY(w);
    GraphDock* g = w->d_graph;
    showDock(w);
    w->showFile(path("SHAPES"));
    w->putCursor(9, 2); // CHAIN2
    // The centre is negative as long as there is no graph, and it must not be used as an index
    // before that.
    QTRY_VERIFY(g->graph().centre >= 0);
    QCOMPARE(QByteArray(g->graph().nodes.at(g->graph().centre).entry.atom), QByteArray("CHAIN2"));
    // a variable is no centre: the graph stays
    w->putCursor(11, 12); // X in (CHAIN3 X)
    QCOMPARE(QByteArray(g->graph().nodes.at(g->graph().centre).entry.atom), QByteArray("CHAIN2"));
    w->putCursor(11, 6); // CHAIN3
    QTRY_COMPARE(QByteArray(g->graph().nodes.at(g->graph().centre).entry.atom), QByteArray("CHAIN3"));
    g->setPinned(true);
    w->putCursor(17, 3); // CHAIN4's name
    // A graph that should stay the same gives nothing to wait for, so a fixed pause leaves time
    // for a wrong one to appear.
    QTest::qWait(50);
    QCOMPARE(QByteArray(g->graph().nodes.at(g->graph().centre).entry.atom), QByteArray("CHAIN3"));
    g->setPinned(false);
    w->putCursor(21, 2); // DTOP
    QTRY_COMPARE(QByteArray(g->graph().nodes.at(g->graph().centre).entry.atom), QByteArray("DTOP"));
}

void TestGraphDock::depthAndProjectOnly()
{
    GraphWindow* w = openProject();
    QVERIFY(w);
    GraphDock* g = w->d_graph;
    showDock(w);
    QCOMPARE(g->depth(), 2);
    QCOMPARE(g->findChild<QSpinBox*>(QStringLiteral("GraphDepth"))->maximum(), 5);
    QVERIFY(!g->projectOnly());
    g->showAtom(atom("CHAIN2"));
    QVERIFY(drawn(g));
    QCOMPARE(names(g->graph()).size(), 4);
    g->setDepth(3);
    QVERIFY(drawn(g));
    QCOMPARE(names(g->graph()), (QStringList{ "CHAIN1", "CHAIN2", "CHAIN3", "CHAIN4", "PRINT" }));
    // Goes through the check box, as a user would, because the choice has to be both applied and
    // stored.
    g->findChild<QCheckBox*>(QStringLiteral("GraphProjectOnly"))->click();
    QVERIFY(drawn(g));
    // PRINT is called but not defined in the project, so it is the one name that drops out.
    QCOMPARE(names(g->graph()), (QStringList{ "CHAIN1", "CHAIN2", "CHAIN3", "CHAIN4" }));
    // The choice is in the settings while the window is still open, so the second window finds it
    // even though it is built before the first is deleted.
    QCOMPARE(QSettings().value(QLatin1String(GraphDock::s_projectOnlyKey)).toBool(), true);
    // a new window starts with the choice remembered
    w = openProject();
    QVERIFY(w);
    QVERIFY(w->d_graph->projectOnly());
}

void TestGraphDock::zoomKeysNeedTheFocus()
{
    GraphWindow* w = openProject();
    QVERIFY(w);
    GraphDock* g = w->d_graph;
    showDock(w);
    g->showAtom(atom("VISIT"));
    QVERIFY(drawn(g));
    GraphView* v = g->view();
    // the window's own use of the same keys (the viewer's font size) stays the viewer's
    const qreal fontSize = w->d_view->font().pointSizeF();
    v->setFocus();
    QTRY_VERIFY(v->hasFocus());
    const double z = v->zoom();
    QTest::keyClick(v, Qt::Key_Equal, Qt::ControlModifier);
    QVERIFY(v->zoom() > z);
    QCOMPARE(w->d_view->font().pointSizeF(), fontSize);
    // The first step takes back the one made by Ctrl+=, the second goes below the zoom at the
    // start.
    QTest::keyClick(v, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(v, Qt::Key_Minus, Qt::ControlModifier);
    QVERIFY(v->zoom() < z);
    const double before = v->zoom();
    // An angle of 120 is one notch of an ordinary wheel. No modifier is held: the wheel alone
    // zooms. The event goes to the viewport, where a scroll area receives its mouse input.
    QWheelEvent wheel(QPointF(20, 20), v->viewport()->mapToGlobal(QPoint(20, 20)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->viewport(), &wheel);
    QVERIFY(v->zoom() > before);
    // with the focus in the viewer the keys are not the graph's
    w->d_view->setFocus();
    QTRY_VERIFY(w->d_view->hasFocus());
    const double kept = v->zoom();
    QTest::keyClick(w->d_view, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(w->d_view->font().pointSizeF(), fontSize + 1);
    QTest::keyClick(w->d_view, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(w->d_view->font().pointSizeF(), fontSize);
    QCOMPARE(v->zoom(), kept);
}

void TestGraphDock::pathsPicture()
{
    GraphWindow* w = openProject();
    QVERIFY(w);
    GraphDock* g = w->d_graph;
    showDock(w);
    g->setDepth(3);
    g->showAtom(atom("DTOP"));
    QVERIFY(drawn(g));
    // asked for through the context menu's dialog
    QTimer::singleShot(0, [] {
        // This runs inside handleShowPaths(), in the event loop of the modal dialog, so the timer
        // has to be armed before that call, which returns only when the dialog is closed.
        QWidget* dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        QLineEdit* edit = dialog->findChild<QLineEdit*>();
        QVERIFY(edit);
        edit->setText(QStringLiteral("DBOTTOM"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    g->handleShowPaths();
    QVERIFY(drawn(g));
    QVERIFY(g->graph().paths);
    // The two paths lead from DTOP to DBOTTOM, one through DLEFT and one through DRIGHT.
    QCOMPARE(g->graph().pathCount, 2);
    QCOMPARE(names(g->graph()), (QStringList{ "DBOTTOM", "DLEFT", "DRIGHT", "DTOP" }));
    // the start at the top
    const int top = g->view()->nodePoint(g->graph().centre).y();
    for (int i = 0; i < g->graph().nodes.size(); i++)
        if (i != g->graph().centre)
            QVERIFY(g->view()->nodePoint(i).y() > top);
}

void TestGraphDock::moreNodeOpensList()
{
    // a project of its own: a function with 160 callers
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QByteArray text = "(FILECREATED \"x\" MANY)\n(DEFINEQ\n(TARGET (LAMBDA NIL NIL))\n";
    for (int i = 0; i < 160; i++)
        text += "(CALLER" + QByteArray::number(1000 + i) + " (LAMBDA NIL (TARGET)))\n";
    text += ")\nSTOP\n";
    QFile f(tmp.path() + QStringLiteral("/MANY"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    // openProject() reads d_dir, so it is swapped for this one call and put back before the
    // QVERIFY. A failure there would otherwise leave later tests on a directory that is already
    // deleted.
    d_dir = tmp.path();
    GraphWindow* w = openProject();
    d_dir = QDir(QStringLiteral(PARENSCOPE_TEST_DATA "/graph")).absolutePath();
    QVERIFY(w);
    GraphDock* g = w->d_graph;
    showDock(w);
    g->showAtom(atom("TARGET"));
    QVERIFY(drawn(g));
    QVERIFY(g->graph().nodes.size() <= 150);
    int more = -1;
    for (int i = 0; i < g->graph().nodes.size(); i++)
        if (g->graph().nodes.at(i).type == Lisp::CallGraphNode::More)
            more = i;
    QVERIFY(more >= 0);
    const int hidden = g->graph().nodes.at(more).rest.size();
    // Two nodes are no callers shown by name: TARGET and the "+N more" node. With 150 nodes, for
    // example, 148 callers are shown and 12 are in the list.
    QCOMPARE(g->graph().nodes.size() - 2 + hidden, 160);
    QCOMPARE(g->graph().label(more), QStringLiteral("+%1 more").arg(hidden));
    // a click lists them; choosing one goes to its definition
    QStringList listed;
    // Armed before the click and due 200 ms after the double-click interval, when the click has
    // been taken as a single one and the menu is up.
    QTimer::singleShot(QApplication::doubleClickInterval() + 200, [&listed] {
        QMenu* list = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(list);
        for (QAction* a : list->actions())
            listed.append(a->text());
        list->setActiveAction(list->actions().last());
        QTest::keyClick(list, Qt::Key_Return);
    });
    QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, Qt::NoModifier, g->view()->nodePoint(more));
    QTRY_COMPARE(listed.size(), hidden);
    QVERIFY(listed.last().startsWith(QStringLiteral("CALLER1159")));
    QTRY_COMPARE(w->d_view->getPath(), tmp.path() + QStringLiteral("/MANY"));
    QCOMPARE(w->cursorPos(), QPoint(1, 162));
}

void TestGraphDock::saveSvgAndDot()
{
    GraphWindow* w = openProject();
    QVERIFY(w);
    GraphDock* g = w->d_graph;
    // The dock is not shown in this test: a graph is laid out and saved while it is hidden too.
    g->showAtom(atom("TWINCALLER"));
    QVERIFY(drawn(g));
    QTemporaryDir tmp;
    const QString svg = tmp.path() + QStringLiteral("/g.svg"), dot = tmp.path() + QStringLiteral("/g.dot");
    // The same method writes both formats; the suffix of the file name is what differs.
    QVERIFY(g->saveGraph(svg));
    QVERIFY(g->saveGraph(dot));
    QFile s(svg);
    QVERIFY(s.open(QIODevice::ReadOnly));
    const QByteArray svgBytes = s.readAll();
    QXmlStreamReader xml(svgBytes);
    // The reader stops at the first error, so hasError() speaks for the whole file only after this
    // loop.
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY(!xml.hasError());
    // The angle brackets make each name match as a whole text: TWINCALLER does not count as TWIN,
    // nor OTHERSHAPES as SHAPES.
    for (const char* name : { ">TWINCALLER<", ">TWIN<", ">SHAPES<", ">OTHERSHAPES<" })
        QVERIFY2(svgBytes.contains(name), name);
    QFile d(dot);
    QVERIFY(d.open(QIODevice::ReadOnly));
    int nodes = 0, edges = 0;
    QVERIFY(Lisp::Graphviz::read(d.readAll(), &nodes, &edges));
    // TWINCALLER, and TWIN once for each of the two files that define it, with an edge to each.
    QCOMPARE(nodes, 3);
    QCOMPARE(edges, 2);
    // the viewer's colour for functions
    QVERIFY(g->dot().contains("#445588"));
    QVERIFY(!g->saveGraph(tmp.path() + QStringLiteral("/no/such/dir/g.dot")));
}

void TestGraphDock::newestRequestWins()
{
    GraphWindow* w = openProject();
    QVERIFY(w);
    GraphDock* g = w->d_graph;
    showDock(w);
    int draws = 0;
    connect(g, &GraphDock::sigDrawn, this, [&draws] { draws++; });
    // The six requests are made without returning to the event loop, so each of the later ones
    // overtakes the one before.
    for (const char* name : { "CHAIN1", "DTOP", "FACT", "VISIT", "EVEN?", "HUB" })
        g->showAtom(atom(name));
    QVERIFY(drawn(g));
    // Gives a late result of an overtaken request the chance to be drawn, which the checks below
    // would notice.
    QTest::qWait(50);
    QCOMPARE(QByteArray(g->graph().nodes.at(g->graph().centre).entry.atom), QByteArray("HUB"));
    QCOMPARE(nodeItems(g), g->graph().nodes.size());
    // the results of the requests overtaken are not drawn
    QVERIFY(draws <= 2);
}

void TestGraphDock::afterReadingAgain()
{
    // F5 frees the relations the graph was made from; the next graph is made from the new ones
    GraphWindow* w = openProject();
    QVERIFY(w);
    w->showFile(path("SHAPES"));
    w->putCursor(9, 2); // CHAIN2
    w->d_view->setFocus();
    QTest::keyClick(w->d_view, Qt::Key_F9);
    GraphDock* g = w->d_graph;
    QVERIFY(drawn(g));
    // The spy has to exist before F5 is pressed, as it records only what is emitted after it was
    // connected.
    QSignalSpy done(w, &Parenscope::sigRunDone);
    w->d_view->setFocus();
    QTest::keyClick(w->d_view, Qt::Key_F5);
    QVERIFY(done.wait(10000));
    // The file and the cursor are set again, so the second F9 does not depend on what the viewer
    // shows after the reading.
    w->showFile(path("SHAPES"));
    w->putCursor(9, 2);
    w->d_view->setFocus();
    QTest::keyClick(w->d_view, Qt::Key_F9);
    QVERIFY(drawn(g));
    QCOMPARE(names(g->graph()), (QStringList{ "CHAIN1", "CHAIN2", "CHAIN3", "CHAIN4" }));
}

QTEST_MAIN(TestGraphDock)
#include "tst_graphdock.moc"
