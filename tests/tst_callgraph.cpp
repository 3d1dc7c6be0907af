// The call graph: the special forms, the nodes and edges of a neighbourhood per depth and
// option, the node cap, paths, and the DOT, SVG and JSON forms read back.

#include "LispCallGraph.h"
#include "LispGraphviz.h"
#include "LispLexer.h"
#include "LispProject.h"
#include "LispRelations.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QXmlStreamReader>
#include <QtTest>

using namespace Lisp;

namespace
{

// PARENSCOPE_TEST_DATA has to be a string literal set by the build, since it is joined to "/graph"
// at compile time.
QString dataDir()
{
    return QStringLiteral(PARENSCOPE_TEST_DATA "/graph");
}

// Names go through canonicalAtom because atoms are also compared as pointers, as in nodeCap(),
// where equal text at another address would count as a different name.
const char* atom(const char* name)
{
    return canonicalAtom(QByteArray(name));
}

// Serves the lists here and is also handed to callGraphDot, callGraphJson and callNodeDescription
// as their way of naming a file, so expected texts do not depend on where the sources lie.
QString baseName(const QString& file)
{
    return QFileInfo(file).fileName();
}

// "LEVEL NAME" per node (NAME@FILE for a name defined in several files, "+N more" for a
// More node), sorted.
QStringList nodeList(const CallGraph& g)
{
    QStringList out;
    for (int i = 0; i < g.nodes.size(); i++) {
        const CallGraphNode& n = g.nodes.at(i);
        // The label is filled in last, so a percent sign followed by a digit in a name cannot be
        // taken for a place still to be filled.
        QString s = QStringLiteral("%1 %2").arg(n.level).arg(g.label(i));
        // The file is added only where the graph asks for it: TWIN, defined twice, becomes "1
        // TWIN@SHAPES" and "1 TWIN@OTHERSHAPES", while a name defined once stays bare.
        if (n.showFile)
            s += QLatin1Char('@') + baseName(n.entry.file);
        if (n.type == CallGraphNode::System)
            s += QStringLiteral(" (system)");
        out.append(s);
    }
    // Sorted as text, not by level: "-1 +16 more" comes before "-1 FAN01", and "-3 CHAIN1" before
    // "0 CHAIN4". split() sorts the expected side the same way, so a row may list its nodes in any
    // order.
    out.sort();
    return out;
}

// "FROM->TO" per edge, "~" after an indirect one, sorted.
QStringList edgeList(const CallGraph& g)
{
    QStringList out;
    // Labels are used without the file, so edges to two definitions of one name give the same text
    // twice. Repeats are kept, and the expected list must repeat them as well.
    for (const CallGraphEdge& e : g.edges)
        out.append(g.label(e.from) + QStringLiteral("->") + g.label(e.to) + (e.indirect ? QStringLiteral("~") : QString()));
    out.sort();
    return out;
}

// Turns a row's comma-separated text into the sorted form of nodeList() and edgeList(). Spaces
// inside an item stay, as in "-1 +16 more"; a name with a comma in it could not be written this
// way. Empty text gives an empty list, which is how a row says that no edges are expected.
QStringList split(const char* list)
{
    QStringList out = QString::fromUtf8(list).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& s : out)
        s = s.trimmed();
    out.sort();
    return out;
}

} // namespace

// Qt Test runs initTestCase() first and then the other slots in the order declared; a slot ending
// in _data supplies the rows for the slot of the same name without the suffix. The expected texts
// are tied to the sources in the graph data directory, so a change there has to be matched in the
// rows.
class tst_CallGraph : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void specialForms_data();
    void specialForms();
    void neighbourhood_data();
    void neighbourhood();
    void nodeCap_data();
    void nodeCap();
    void moreNodesKeepRoomForLaterLevels();
    void paths_data();
    void paths();
    void dotReadBack_data();
    void dotReadBack();
    void svgHoldsEveryName_data();
    void svgHoldsEveryName();
    void layoutPlacesCallersAbove();
    void brokenDotIsAnError();
    void json();
    void description();
    void corpusFunctionWithManyCallers();

private:
    // Filled once by initTestCase() and then only queried. The special form, broken DOT and corpus
    // tests do without it.
    Project d_project;
};

// A failure here stops Qt Test from running the other tests, so a missing or unread data directory
// shows up once and not as a failure of every row.
void tst_CallGraph::initTestCase()
{
    ProjectSink sink;
    d_project.setFiles(collectFiles(QDir(dataDir()), sink));
    d_project.run(sink);
    // The three are SHAPES, OTHERSHAPES and FANS, whose names appear in the expectations further
    // down. Another file in the directory breaks this count.
    QCOMPARE(d_project.files().size(), 3);
    // Collecting files does not yet show that they were read; a definition found for CHAIN1 does.
    QVERIFY(!d_project.relations().definitions(atom("CHAIN1")).isEmpty());
}

// True stands for a name whose arguments the relations read by a template of its own, false for
// one that is treated as a plain call. Such forms are kept out of the graph as nodes, so a changed
// answer here also changes the neighbourhoods below.
void tst_CallGraph::specialForms_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("special");
    // one row per kind of template the relations read, and plain calls
    QTest::newRow("COND clauses") << QByteArray("COND") << true;
    QTest::newRow("SETQ pairs") << QByteArray("SETQ") << true;
    QTest::newRow("PROG variables") << QByteArray("PROG") << true;
    QTest::newRow("LET bindings") << QByteArray("LET") << true;
    QTest::newRow("QUOTE data") << QByteArray("QUOTE") << true;
    QTest::newRow("FUNCTION name") << QByteArray("FUNCTION") << true;
    QTest::newRow("APPLY* quoted function") << QByteArray("APPLY*") << true;
    QTest::newRow("MAPC function after the list") << QByteArray("MAPC") << true;
    QTest::newRow("SELECTQ keys") << QByteArray("SELECTQ") << true;
    QTest::newRow("DEFINEQ definitions") << QByteArray("DEFINEQ") << true;
    QTest::newRow("RPAQQ variable") << QByteArray("RPAQQ") << true;
    QTest::newRow("LAMBDA not a call") << QByteArray("LAMBDA") << true;
    QTest::newRow("if words") << QByteArray("if") << true;
    QTest::newRow("for iterative") << QByteArray("for") << true;
    QTest::newRow("GO label") << QByteArray("GO") << true;
    QTest::newRow("fetch record access") << QByteArray("fetch") << true;
    QTest::newRow("CAR plain call") << QByteArray("CAR") << false;
    QTest::newRow("PRINT plain call") << QByteArray("PRINT") << false;
    QTest::newRow("project function") << QByteArray("CHAIN1") << false;
    // On its own "then" is plain, although "if" above is special: only the word that opens the
    // form counts.
    QTest::newRow("lower-case plain") << QByteArray("then") << false;
    // every name of a row, with the package prefixes the walk takes off
    QTest::newRow("second name of a row") << QByteArray("LET*") << true;
    QTest::newRow("PROGN reads on as the file's forms") << QByteArray("PROGN") << true;
    QTest::newRow("RESETLST evaluates every argument") << QByteArray("RESETLST") << true;
    QTest::newRow("DECLARE: tags") << QByteArray("DECLARE:") << true;
    QTest::newRow("CL: prefix") << QByteArray("CL:LET") << true;
    QTest::newRow("IL:: prefix") << QByteArray("IL::COND") << true;
    QTest::newRow("XCL: definer") << QByteArray("XCL:DEFDEFINER") << true;
    // The prefix is not simply dropped: XCL:DEFDEFINER is special, but XCL:SETQ is not, though
    // SETQ without a prefix is.
    QTest::newRow("other package") << QByteArray("XCL:SETQ") << false;
    // The quote mark is part of the name asked about here, so it must not match SETQ.
    QTest::newRow("quoted head") << QByteArray("'SETQ") << false;
    QTest::newRow("upper-case iterative") << QByteArray("FOR") << true;
    QTest::newRow("record word") << QByteArray("of") << false;
    QTest::newRow("AND is a call") << QByteArray("AND") << false;
    QTest::newRow("PROG1 is a call") << QByteArray("PROG1") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

// Asks Relations without a project, so these rows hold whatever the data directory contains.
void tst_CallGraph::specialForms()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, special);
    // as the reader interns it
    const char* a = Lexer::getSymbol(name).constData();
    QCOMPARE(Relations::isSpecialForm(a), special);
}

// In the node texts the level is the distance from the centre: negative for callers, 0 for the
// centre, positive for callees. The direction travels as an int, which Qt Test can store without a
// metatype declaration, and neighbourhood() casts it back.
void tst_CallGraph::neighbourhood_data()
{
    QTest::addColumn<QByteArray>("centre");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("projectOnly");
    QTest::addColumn<QString>("nodes");
    QTest::addColumn<QString>("edges");

    const int both = int(CallDirection::Both), up = int(CallDirection::Callers), down = int(CallDirection::Callees);
    // the top-level call (CHAIN1 1) is no caller
    QTest::newRow("chain, depth 1") << QByteArray("CHAIN2") << 1 << both << false
            << "-1 CHAIN1, 0 CHAIN2, 1 CHAIN3" << "CHAIN1->CHAIN2, CHAIN2->CHAIN3";
    // Depth counts for each side by itself: the callers end at CHAIN1, one step up, while the
    // callees go on to the second step.
    QTest::newRow("chain, depth 2") << QByteArray("CHAIN2") << 2 << both << false
            << "-1 CHAIN1, 0 CHAIN2, 1 CHAIN3, 2 CHAIN4" << "CHAIN1->CHAIN2, CHAIN2->CHAIN3, CHAIN3->CHAIN4";
    QTest::newRow("chain, depth 3 reaches a system callee") << QByteArray("CHAIN2") << 3 << both << false
            << "-1 CHAIN1, 0 CHAIN2, 1 CHAIN3, 2 CHAIN4, 3 PRINT (system)"
            << "CHAIN1->CHAIN2, CHAIN2->CHAIN3, CHAIN3->CHAIN4, CHAIN4->PRINT";
    // Same centre and depth as the row before; leaving out names the project does not define
    // removes PRINT together with the edge that led to it.
    QTest::newRow("chain, only project definitions") << QByteArray("CHAIN2") << 3 << both << true
            << "-1 CHAIN1, 0 CHAIN2, 1 CHAIN3, 2 CHAIN4" << "CHAIN1->CHAIN2, CHAIN2->CHAIN3, CHAIN3->CHAIN4";
    // A depth beyond the end of the chain is harmless: the walk stops at CHAIN1, three steps up,
    // though five are allowed.
    QTest::newRow("chain, callers only") << QByteArray("CHAIN4") << 5 << up << false
            << "-1 CHAIN3, -2 CHAIN2, -3 CHAIN1, 0 CHAIN4" << "CHAIN1->CHAIN2, CHAIN2->CHAIN3, CHAIN3->CHAIN4";
    QTest::newRow("chain, callees only") << QByteArray("CHAIN3") << 1 << down << false
            << "0 CHAIN3, 1 CHAIN4" << "CHAIN3->CHAIN4";
    // COND and SETQ are no nodes; DBOTTOM is met twice and drawn once
    QTest::newRow("diamond") << QByteArray("DTOP") << 2 << down << false
            << "0 DTOP, 1 DLEFT, 1 DRIGHT, 2 DBOTTOM, 2 NULL (system)"
            << "DLEFT->DBOTTOM, DLEFT->NULL, DRIGHT->DBOTTOM, DTOP->DLEFT, DTOP->DRIGHT";
    // DTOP is reached through DLEFT and through DRIGHT, yet it is one node with two edges. The two
    // odd names hold a quote and a backslash, escaped here only for C++.
    QTest::newRow("diamond from below") << QByteArray("DBOTTOM") << 2 << up << false
            << "-1 DLEFT, -1 DRIGHT, -1 ODD\"NAME, -1 \\HIDDEN, -2 DTOP, 0 DBOTTOM"
            << "DLEFT->DBOTTOM, DRIGHT->DBOTTOM, DTOP->DLEFT, DTOP->DRIGHT, ODD\"NAME->DBOTTOM, \\HIDDEN->DBOTTOM";
    // FACT is its own caller and callee. It stays a single node at level 0, and the call shows as
    // an edge from the node to itself.
    QTest::newRow("recursion is a loop") << QByteArray("FACT") << 2 << both << false
            << "0 FACT, 1 ITIMES (system), 1 SUB1 (system), 1 ZEROP (system)"
            << "FACT->FACT, FACT->ITIMES, FACT->SUB1, FACT->ZEROP";
    QTest::newRow("recursion, project only") << QByteArray("FACT") << 2 << both << true
            << "0 FACT" << "FACT->FACT";
    // ODD? both calls and is called: one node, below, and the cycle's two edges
    QTest::newRow("mutual recursion") << QByteArray("EVEN?") << 2 << both << true
            << "0 EVEN?, 1 ODD?" << "EVEN?->ODD?, ODD?->EVEN?";
    // Following callers alone puts ODD? above the centre, but the edge EVEN?->ODD? is still there:
    // calls between nodes already drawn are shown whichever way the walk went.
    QTest::newRow("mutual recursion, callers only") << QByteArray("EVEN?") << 2 << up << false
            << "-1 ODD?, 0 EVEN?" << "EVEN?->ODD?, ODD?->EVEN?";
    QTest::newRow("indirect calls") << QByteArray("MAPPER") << 1 << down << false
            << "0 MAPPER, 1 VISIT" << "MAPPER->VISIT~";
    // Both kinds of call between the same two names become one edge, and the direct one decides,
    // so there is no "~".
    QTest::newRow("direct and indirect is direct") << QByteArray("USESVISIT") << 1 << down << false
            << "0 USESVISIT, 1 VISIT" << "USESVISIT->VISIT";
    QTest::newRow("callers of an indirect callee") << QByteArray("VISIT") << 1 << both << false
            << "-1 MAPPER, -1 USESVISIT, 0 VISIT, 1 PRINT (system)"
            << "MAPPER->VISIT~, USESVISIT->VISIT, VISIT->PRINT";
    // Each definition of TWIN is a node of its own, so there are two edges, which read the same
    // because edgeList() leaves the file out.
    QTest::newRow("a name defined in two files") << QByteArray("TWINCALLER") << 1 << down << false
            << "0 TWINCALLER, 1 TWIN@OTHERSHAPES, 1 TWIN@SHAPES"
            << "TWINCALLER->TWIN, TWINCALLER->TWIN";
    // A name the project does not define can still be the centre, since its callers are known from
    // the project's sources.
    QTest::newRow("a system function in the centre") << QByteArray("PRINT") << 2 << both << false
            << "-1 CHAIN4, -1 VISIT, -2 CHAIN3, -2 MAPPER, -2 USESVISIT, 0 PRINT (system)"
            << "CHAIN3->CHAIN4, CHAIN4->PRINT, MAPPER->VISIT~, USESVISIT->VISIT, VISIT->PRINT";
    // A name nobody mentions still gives a graph, holding just the centre, so a caller of
    // callGraph finds a valid centre index here too.
    QTest::newRow("a name without calls") << QByteArray("NOSUCHNAME") << 2 << both << false
            << "0 NOSUCHNAME (system)" << "";
}

void tst_CallGraph::neighbourhood()
{
    QFETCH(QByteArray, centre);
    QFETCH(int, depth);
    QFETCH(int, direction);
    QFETCH(bool, projectOnly);
    QFETCH(QString, nodes);
    QFETCH(QString, edges);
    CallGraphOptions o;
    o.depth = depth;
    o.direction = CallDirection(direction);
    o.projectOnly = projectOnly;
    const CallGraph g = callGraph(d_project.relations(), atom(centre.constData()), o);
    QCOMPARE(nodeList(g), split(nodes.toUtf8().constData()));
    QCOMPARE(edgeList(g), split(edges.toUtf8().constData()));
    QVERIFY(g.centre >= 0);
    QCOMPARE(g.nodes.at(g.centre).level, 0);
    // Wrapping the atom in a QByteArray compares the text and not the pointer.
    QCOMPARE(QByteArray(g.nodes.at(g.centre).entry.atom), centre);
    // every edge joins nodes of the graph, and each pair once
    QSet<QPair<int, int>> pairs;
    // Pairs are ordered, so EVEN?->ODD? and ODD?->EVEN? are two edges, while a second EVEN?->ODD?
    // would fail.
    for (const CallGraphEdge& e : g.edges) {
        QVERIFY(e.from >= 0 && e.from < g.nodes.size() && e.to >= 0 && e.to < g.nodes.size());
        QVERIFY(!pairs.contains(qMakePair(e.from, e.to)));
        pairs.insert(qMakePair(e.from, e.to));
    }
}

// HUB has 20 callers, FAN01 to FAN20. The cap counts the centre and the More node too: with 6
// nodes, 4 are left for callers and 20 - 4 = 16 are hidden.
void tst_CallGraph::nodeCap_data()
{
    QTest::addColumn<int>("maxNodes");
    QTest::addColumn<QString>("nodes");
    QTest::addColumn<int>("hidden");

    // FAN01 calls HUB three times, FAN02 twice: they come first, then by name
    QTest::newRow("six nodes") << 6 << "-1 +16 more, -1 FAN01, -1 FAN02, -1 FAN03, -1 FAN04, 0 HUB" << 16;
    // With 3 nodes only FAN01 is drawn, and FAN02 leads the hidden 19.
    QTest::newRow("three nodes") << 3 << "-1 +19 more, -1 FAN01, 0 HUB" << 19;
    // The centre and 20 callers make exactly 21, so no More node is needed. The empty node text
    // here means that the list is not compared, unlike the empty texts in neighbourhood_data().
    QTest::newRow("all fit") << 21 << "" << 0;
}

void tst_CallGraph::nodeCap()
{
    QFETCH(int, maxNodes);
    QFETCH(QString, nodes);
    QFETCH(int, hidden);
    CallGraphOptions o;
    o.depth = 1;
    o.maxNodes = maxNodes;
    const CallGraph g = callGraph(d_project.relations(), atom("HUB"), o);
    QVERIFY(g.nodes.size() <= maxNodes);
    if (!nodes.isEmpty())
        QCOMPARE(nodeList(g), split(nodes.toUtf8().constData()));
    int more = -1;
    for (int i = 0; i < g.nodes.size(); i++)
        if (g.nodes.at(i).type == CallGraphNode::More)
            more = i;
    // With nothing hidden, the checks on the More node below have no subject, so the row ends here
    // after its count is checked.
    if (hidden == 0) {
        QCOMPARE(more, -1);
        QCOMPARE(g.nodes.size(), 21);
        return;
    }
    QVERIFY(more >= 0);
    const CallGraphNode& m = g.nodes.at(more);
    QCOMPARE(m.rest.size(), hidden);
    // the rest in order of calls then names, none of them drawn as well
    QStringList restNames;
    // Drawn nodes and hidden entries must not overlap. The More node itself is passed over because
    // it stands for many names, not for one.
    for (const CallGraphEntry& e : m.rest) {
        restNames.append(QString::fromUtf8(e.atom));
        for (const CallGraphNode& n : g.nodes)
            QVERIFY(n.type == CallGraphNode::More || n.entry.atom != e.atom);
    }
    // Order of calls and order of names agree in both capped rows: the rest starts at FAN05 in one
    // and at FAN02, which has the most calls left, in the other. Plain sorting is therefore enough
    // to check it.
    QStringList sorted = restNames;
    sorted.sort();
    QCOMPARE(restNames, sorted);
    QCOMPARE(restNames.last(), QStringLiteral("FAN20"));
    // the More node is joined to the node whose callers it holds
    bool joined = false;
    // The hidden names are callers of HUB, so the edge has to run from the More node to the centre
    // and not the other way.
    for (const CallGraphEdge& e : g.edges)
        joined = joined || (e.from == more && e.to == g.centre);
    QVERIFY(joined);
}

// Of 5 nodes one is held back for level 2, which leaves HUB, two callers and the More node with 20
// - 2 = 18 names. The callers have no callers themselves, so the graph ends with 4 nodes.
void tst_CallGraph::moreNodesKeepRoomForLaterLevels()
{
    // at depth 2, the first level leaves a node for the second: FAN01 and FAN02 (the most
    // calls) and the More node, then the callers of those (none: room unused)
    CallGraphOptions o;
    o.depth = 2;
    o.direction = CallDirection::Both;
    o.maxNodes = 5;
    const CallGraph g = callGraph(d_project.relations(), atom("HUB"), o);
    QVERIFY(g.nodes.size() <= 5);
    QStringList names = nodeList(g);
    QCOMPARE(names, split("-1 +18 more, -1 FAN01, -1 FAN02, 0 HUB"));
}

// The depth is the greatest number of calls in a path, and a node's level is its distance from the
// start.
void tst_CallGraph::paths_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("paths");
    QTest::addColumn<QString>("nodes");
    QTest::addColumn<QString>("edges");

    QTest::newRow("both sides of the diamond") << QByteArray("DTOP") << QByteArray("DBOTTOM") << 3 << 2
            << "0 DTOP, 1 DLEFT, 1 DRIGHT, 2 DBOTTOM" << "DLEFT->DBOTTOM, DRIGHT->DBOTTOM, DTOP->DLEFT, DTOP->DRIGHT";
    QTest::newRow("chain within the depth") << QByteArray("CHAIN1") << QByteArray("CHAIN4") << 3 << 1
            << "0 CHAIN1, 1 CHAIN2, 2 CHAIN3, 3 CHAIN4" << "CHAIN1->CHAIN2, CHAIN2->CHAIN3, CHAIN3->CHAIN4";
    // CHAIN1 to CHAIN4 takes three calls, one more than allowed. Both ends are still drawn, the
    // target at the level of the depth, with no edges and a path count of 0.
    QTest::newRow("chain beyond the depth") << QByteArray("CHAIN1") << QByteArray("CHAIN4") << 2 << 0
            << "0 CHAIN1, 2 CHAIN4" << "";
    QTest::newRow("through an indirect call") << QByteArray("MAPPER") << QByteArray("PRINT") << 2 << 1
            << "0 MAPPER, 1 VISIT, 2 PRINT (system)" << "MAPPER->VISIT~, VISIT->PRINT";
    // The two paths are the direct call and the one through ODD?. Going back through EVEN? is not
    // counted, so ODD?->EVEN? is missing; SUB1 stands at level 1, its shortest distance.
    QTest::newRow("around a cycle") << QByteArray("EVEN?") << QByteArray("SUB1") << 3 << 2
            << "0 EVEN?, 1 ODD?, 1 SUB1 (system)" << "EVEN?->ODD?, EVEN?->SUB1, ODD?->SUB1";
}

void tst_CallGraph::paths()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(int, depth);
    QFETCH(int, paths);
    QFETCH(QString, nodes);
    QFETCH(QString, edges);
    const CallGraph g = pathGraph(d_project.relations(), atom(from.constData()), atom(to.constData()), depth);
    QVERIFY(g.paths);
    QCOMPARE(g.pathCount, paths);
    QCOMPARE(nodeList(g), split(nodes.toUtf8().constData()));
    QCOMPARE(edgeList(g), split(edges.toUtf8().constData()));
    QCOMPARE(QByteArray(g.nodes.at(g.centre).entry.atom), from);
    // the start is put at the top of the picture
    QVERIFY(callGraphDot(g, baseName).contains("rank=min; n" + QByteArray::number(g.centre) + ";"));
}

// These rows serve the SVG test as well. They are picked for what is hard to write in DOT: quotes,
// backslashes, loops, labels with a file, the More node and indirect edges.
void tst_CallGraph::dotReadBack_data()
{
    QTest::addColumn<QByteArray>("centre");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("maxNodes");
    QTest::newRow("chain") << QByteArray("CHAIN2") << 3 << 150;
    QTest::newRow("loop and system names") << QByteArray("FACT") << 1 << 150;
    QTest::newRow("a quote in a name") << QByteArray("ODD\"NAME") << 2 << 150;
    // The backslash is not in the centre's name but in that of its caller \HIDDEN, which depth 1
    // brings in.
    QTest::newRow("a backslash in a name") << QByteArray("DBOTTOM") << 1 << 150;
    QTest::newRow("files shown under names") << QByteArray("TWINCALLER") << 1 << 150;
    QTest::newRow("more node") << QByteArray("HUB") << 1 << 6;
    QTest::newRow("dashed edges") << QByteArray("VISIT") << 2 << 150;
}

void tst_CallGraph::dotReadBack()
{
    QFETCH(QByteArray, centre);
    QFETCH(int, depth);
    QFETCH(int, maxNodes);
    CallGraphOptions o;
    o.depth = depth;
    o.maxNodes = maxNodes;
    const CallGraph g = callGraph(d_project.relations(), atom(centre.constData()), o);
    const QByteArray dot = callGraphDot(g, baseName);
    // Starting at -1 makes a count that was never filled in differ from any real size.
    int nodes = -1, edges = -1;
    QString error;
    QVERIFY2(Graphviz::read(dot, &nodes, &edges, &error), qPrintable(error));
    QCOMPARE(nodes, g.nodes.size());
    QCOMPARE(edges, g.edges.size());
    // the layout finds every node and edge by its name and id
    const Graphviz::Layout l = Graphviz::layout(dot);
    QVERIFY2(l.ok, qPrintable(l.error));
    QCOMPARE(l.nodes.size(), g.nodes.size());
    QCOMPARE(l.edges.size(), g.edges.size());
    // An edge's id is its index in the graph, so the layout must return the edges in the graph's
    // order for index i to mean the same edge on both sides.
    for (int i = 0; i < l.edges.size(); i++) {
        QCOMPARE(l.edges.at(i).id, i);
        QCOMPARE(l.edges.at(i).from, g.edges.at(i).from);
        QCOMPARE(l.edges.at(i).to, g.edges.at(i).to);
        // A curve is made of cubic Bezier pieces, and even a single piece needs four points: two
        // ends and two control points.
        QVERIFY(l.edges.at(i).curve.size() >= 4);
    }
    for (const Graphviz::LayoutNode& n : l.nodes)
        QVERIFY(l.bounds.contains(n.centre));
}

void tst_CallGraph::svgHoldsEveryName_data()
{
    // Called as a plain function, it adds its columns and rows to the table of the SVG test, which
    // therefore has to fetch the same three columns.
    dotReadBack_data();
}

void tst_CallGraph::svgHoldsEveryName()
{
    QFETCH(QByteArray, centre);
    QFETCH(int, depth);
    QFETCH(int, maxNodes);
    CallGraphOptions o;
    o.depth = depth;
    o.maxNodes = maxNodes;
    const CallGraph g = callGraph(d_project.relations(), atom(centre.constData()), o);
    QString error;
    const QByteArray svg = Graphviz::renderSvg(callGraphDot(g, baseName), &error);
    QVERIFY2(!svg.isEmpty(), qPrintable(error));
    QXmlStreamReader xml(svg);
    QStringList texts;
    bool inText = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("text")) {
            inText = true;
            texts.append(QString());
        } else if (xml.isEndElement() && xml.name() == QLatin1String("text")) {
            inText = false;
        } else if (inText && xml.isCharacters()) {
            // The reader may deliver one text in several pieces, for example around an escaped
            // character, so the pieces are joined until the element ends.
            texts.last() += xml.text();
        }
    }
    // A malformed document also ends the loop above, so only this check tells it from one read to
    // its end.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    for (int i = 0; i < g.nodes.size(); i++) {
        // The match is against a whole text element; a file name is looked up separately because
        // it stands in an element of its own.
        QVERIFY2(texts.contains(g.label(i)), qPrintable(g.label(i)));
        if (g.nodes.at(i).showFile)
            QVERIFY(texts.contains(baseName(g.nodes.at(i).entry.file)));
    }
}

void tst_CallGraph::layoutPlacesCallersAbove()
{
    CallGraphOptions o;
    o.depth = 2;
    const CallGraph g = callGraph(d_project.relations(), atom("EVEN?"), o);
    // Every node gets a different width (60, 70, 80 and so on), so sizes given to the wrong node
    // would be noticed.
    QVector<QSizeF> sizes;
    for (int i = 0; i < g.nodes.size(); i++)
        sizes.append(QSizeF(60 + 10 * i, 20));
    const Graphviz::Layout l = Graphviz::layout(callGraphDot(g, baseName), sizes);
    QVERIFY2(l.ok, qPrintable(l.error));
    for (int i = 0; i < g.nodes.size(); i++) {
        // the sizes given are kept
        QCOMPARE(qRound(l.nodes.at(i).size.width()), 60 + 10 * i);
        QCOMPARE(qRound(l.nodes.at(i).size.height()), 20);
        // callees below the centre, also ODD? which calls EVEN? back
        if (g.nodes.at(i).level > 0)
            QVERIFY(l.nodes.at(i).centre.y() > l.nodes.at(g.centre).centre.y());
    }
    // the chain's callers stand above their callees
    o.direction = CallDirection::Callers;
    // The depth is still 2, so this graph reaches from CHAIN4 up to CHAIN2.
    const CallGraph up = callGraph(d_project.relations(), atom("CHAIN4"), o);
    const Graphviz::Layout lu = Graphviz::layout(callGraphDot(up, baseName));
    QVERIFY(lu.ok);
    for (const CallGraphEdge& e : up.edges)
        QVERIFY(lu.nodes.at(e.from).centre.y() < lu.nodes.at(e.to).centre.y());
    // an edge's arrow ends at the callee's box
    for (const Graphviz::LayoutEdge& e : lu.edges) {
        QVERIFY(e.hasArrow);
        const Graphviz::LayoutNode& to = lu.nodes.at(e.to);
        // The top of the box is its centre less half its height: centre 100 and height 36 put it
        // at 82, and the tip may be up to 2 away from that.
        QVERIFY(qAbs(e.arrowTip.y() - (to.centre.y() - to.size.height() / 2)) < 2);
    }
}

void tst_CallGraph::brokenDotIsAnError()
{
    QString error;
    int nodes = 0;
    QVERIFY(!Graphviz::read("digraph { a -> ", &nodes, nullptr, &error));
    QVERIFY(!error.isEmpty());
    const Graphviz::Layout l = Graphviz::layout("digraph { n0 -> ");
    QVERIFY(!l.ok);
    QVERIFY(!l.error.isEmpty());
    QVERIFY(Graphviz::renderSvg("graph {", &error).isEmpty());
    // the lock and the context survive: a sound graph after it works
    QVERIFY(Graphviz::read("digraph { n0 -> n1 }", &nodes, nullptr, &error));
    QCOMPARE(nodes, 2);
}

void tst_CallGraph::json()
{
    CallGraphOptions o;
    o.depth = 1;
    const CallGraph g = callGraph(d_project.relations(), atom("VISIT"), o);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(callGraphJson(g, baseName), &err);
    QCOMPARE(err.error, QJsonParseError::NoError);
    const QJsonArray nodes = doc.object().value(QStringLiteral("nodes")).toArray();
    const QJsonArray edges = doc.object().value(QStringLiteral("edges")).toArray();
    QCOMPARE(nodes.size(), g.nodes.size());
    QCOMPARE(edges.size(), g.edges.size());
    // Keyed by name alone, which works because no name around VISIT is defined twice; with TWIN
    // one node would replace the other.
    QHash<QString, QJsonObject> byName;
    for (const QJsonValue& v : nodes)
        byName.insert(v.toObject().value(QStringLiteral("name")).toString(), v.toObject());
    QCOMPARE(byName.value("VISIT").value("kind").toString(), QStringLiteral("function"));
    QCOMPARE(byName.value("VISIT").value("file").toString(), QStringLiteral("SHAPES"));
    // The row is where VISIT stands in the SHAPES data file, so lines added above it there change
    // this number. A system name has no place in a file and gives 0.
    QCOMPARE(byName.value("VISIT").value("row").toInt(), 65);
    QVERIFY(byName.value("VISIT").value("centre").toBool());
    QCOMPARE(byName.value("PRINT").value("kind").toString(), QStringLiteral("system"));
    QCOMPARE(byName.value("PRINT").value("row").toInt(), 0);
    QStringList described;
    for (const QJsonValue& v : edges) {
        const QJsonObject e = v.toObject();
        // "from" and "to" are indexes into the nodes array. The text is built in the notation of
        // edgeList(), so the two lists can be compared directly.
        described.append(nodes.at(e.value("from").toInt()).toObject().value("name").toString() + "->"
                         + nodes.at(e.value("to").toInt()).toObject().value("name").toString()
                         + (e.value("indirect").toBool() ? "~" : ""));
    }
    described.sort();
    QCOMPARE(described, edgeList(g));
}

void tst_CallGraph::description()
{
    CallGraphOptions o;
    o.depth = 1;
    // Room for HUB, FAN01 and the More node, whose description then counts 19 names and starts
    // with FAN02.
    o.maxNodes = 3;
    const CallGraph g = callGraph(d_project.relations(), atom("HUB"), o);
    QCOMPARE(callNodeDescription(g.nodes.at(g.centre), baseName), QStringLiteral("HUB\nfunction in FANS, line 5"));
    for (const CallGraphNode& n : g.nodes)
        if (n.type == CallGraphNode::More)
            QVERIFY(callNodeDescription(n, baseName).startsWith(QStringLiteral("19 more: FAN02, FAN03")));
    const CallGraph s = callGraph(d_project.relations(), atom("PRINT"), o);
    QCOMPARE(callNodeDescription(s.nodes.at(s.centre), baseName), QStringLiteral("PRINT\nnot defined in the project"));
}

void tst_CallGraph::corpusFunctionWithManyCallers()
{
    const QString dir = QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus/library");
    if (!QFileInfo(dir).isDir())
        QSKIP("the shared corpus is not here (../shared/corpus/library)");
    // A project of its own, so the large corpus does not change the graphs of d_project.
    Project p;
    ProjectSink sink;
    p.setFiles(collectFiles(QDir(dir), sink));
    p.run(sink);
    // the defined function with the most callers
    const Relations& rel = p.relations();
    const char* best = nullptr;
    int most = 0;
    for (const char* a : rel.definedAtoms()) {
        const int n = rel.callers(a).size();
        // The first of several equally called functions is kept, and one without callers is never
        // taken, so best stays null if the corpus yields no calls at all.
        if (n > most) {
            most = n;
            best = a;
        }
    }
    QVERIFY(best);
    const CallGraph g = callGraph(rel, best, CallGraphOptions());
    QVERIFY(g.nodes.size() <= 150);
    QVERIFY(g.nodes.size() > 10);
    // No special form may be drawn. Two nodes are exempt: the More node, which stands for many
    // names, and the centre, recognised by its address in the node list, since it is drawn
    // whatever it is.
    for (const CallGraphNode& n : g.nodes)
        QVERIFY2(n.type == CallGraphNode::More || !Relations::isSpecialForm(n.entry.atom) || &n == &g.nodes.at(g.centre),
                 n.entry.atom);
    int nodes = 0, edges = 0;
    QVERIFY(Graphviz::read(callGraphDot(g, baseName), &nodes, &edges));
    QCOMPARE(nodes, g.nodes.size());
    QCOMPARE(edges, g.edges.size());
}

// Starts a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_CallGraph)
#include "tst_callgraph.moc"
