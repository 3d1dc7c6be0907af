// The search for call paths: the same answers as a plain search of every path where that
// one ends, the right answers at depths where it would not end, and the bound on its work.

#include "LispProject.h"
#include "LispRelations.h"

#include <QDir>
#include <QSet>
#include <QtTest>

using namespace Lisp;

namespace
{

const char* atom(const QByteArray& name)
{
    return name.isEmpty() ? nullptr : canonicalAtom(name);
}

QString dataDir()
{
    return QStringLiteral(PARENSCOPE_TEST_DATA "/paths");
}

typedef QVector<QVector<const char*>> Paths;

// Every path from 'from' as the search is specified, by brute force: depth-first in the
// order of the callees, no atom twice on a path; with a target the paths that end at it,
// else every path down to where it cannot go on.
void plainWalk(const Relations& rel, const char* to, int maxDepth, QVector<const char*>& path, Paths& out)
{
    const char* a = path.last();
    const int depth = path.size() - 1;
    if (to && a == to) {
        out.append(path);
        return;
    }
    bool further = false;
    if (depth < maxDepth) {
        for (const char* b : rel.callees(a)) {
            if (path.contains(b))
                continue;
            further = true;
            path.append(b);
            plainWalk(rel, to, maxDepth, path, out);
            path.removeLast();
        }
    }
    if (!to && !further && depth > 0)
        out.append(path);
}

Paths plainPaths(const Relations& rel, const char* from, const char* to, int maxDepth)
{
    Paths out;
    QVector<const char*> path { from };
    plainWalk(rel, to, maxDepth, path, out);
    return out;
}

QByteArray text(const QVector<const char*>& path)
{
    QByteArrayList names;
    for (const char* a : path)
        names << a;
    return names.join(" -> ");
}

// Why the path is not one the search may give, or empty.
QByteArray fault(const Relations& rel, const QVector<const char*>& p, const char* from, const char* to, int maxDepth)
{
    if (p.isEmpty() || p.first() != from)
        return "does not start at " + QByteArray(from) + ": " + text(p);
    if (to && p.last() != to)
        return "does not end at " + QByteArray(to) + ": " + text(p);
    if (p.size() - 1 > maxDepth)
        return "is too long: " + text(p);
    QSet<const char*> seen;
    for (int i = 0; i < p.size(); i++) {
        if (seen.contains(p.at(i)))
            return "passes an atom twice: " + text(p);
        seen.insert(p.at(i));
        if (i > 0 && !rel.callees(p.at(i - 1)).contains(p.at(i)))
            return "takes a step that is no call: " + text(p);
    }
    return QByteArray();
}

} // namespace

class tst_CallPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void asThePlainSearch_data();
    void asThePlainSearch();
    void deep_data();
    void deep();
    void boundedWork();

private:
    Project d_project;
};

void tst_CallPaths::initTestCase()
{
    // fifteen functions that call each other, F15 also G, and G LEAF
    d_project.setFiles(collectFiles(QDir(dataDir())));
    ProjectSink sink;
    d_project.run(sink);
    QCOMPARE(d_project.relations().callees(atom("F1")).size(), 14);
}

void tst_CallPaths::asThePlainSearch_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("depth");
    QTest::newRow("to a leaf reached through one function") << QByteArray("F1") << QByteArray("LEAF") << 4;
    QTest::newRow("from the only way in") << QByteArray("F15") << QByteArray("LEAF") << 5;
    QTest::newRow("between two of the fifteen") << QByteArray("F2") << QByteArray("F3") << 3;
    QTest::newRow("out of reach at the depth") << QByteArray("F1") << QByteArray("LEAF") << 2;
    QTest::newRow("to itself") << QByteArray("F4") << QByteArray("F4") << 3;
    QTest::newRow("nothing calls back") << QByteArray("LEAF") << QByteArray("F1") << 5;
    QTest::newRow("down from one") << QByteArray("F1") << QByteArray() << 3;
    QTest::newRow("down from the end") << QByteArray("G") << QByteArray() << 4;
}

void tst_CallPaths::asThePlainSearch()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(int, depth);
    const Relations& rel = d_project.relations();
    const Paths plain = plainPaths(rel, atom(from), atom(to), depth);
    QVERIFY(plain.size() < 10000);
    const Relations::PathSearch s = rel.searchPaths(atom(from), atom(to), depth);
    QCOMPARE(s.paths, plain);
    QVERIFY(!s.cut);
    QCOMPARE(rel.paths(atom(from), atom(to), depth), plain);
}

void tst_CallPaths::deep_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("depth");
    // the whole answer when the search ends by itself; else empty, and the answer is cut
    QTest::addColumn<QByteArrayList>("expected");
    QTest::newRow("the only way in, depth 12") << QByteArray("F15") << QByteArray("LEAF") << 12
                                               << QByteArrayList { "F15 -> G -> LEAF" };
    QTest::newRow("the only way in, depth 16") << QByteArray("F15") << QByteArray("LEAF") << 16
                                               << QByteArrayList { "F15 -> G -> LEAF" };
    QTest::newRow("one call before the end, depth 16") << QByteArray("F15") << QByteArray("G") << 16
                                                       << QByteArrayList { "F15 -> G" };
    QTest::newRow("from the end") << QByteArray("G") << QByteArray("F1") << 16 << QByteArrayList {};
    QTest::newRow("more paths than the limit, depth 12") << QByteArray("F1") << QByteArray("LEAF") << 12
                                                         << QByteArrayList {};
    QTest::newRow("more paths than the limit, depth 16") << QByteArray("F1") << QByteArray("F2") << 16
                                                         << QByteArrayList {};
    QTest::newRow("down from one, depth 16") << QByteArray("F1") << QByteArray() << 16 << QByteArrayList {};
}

void tst_CallPaths::deep()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(int, depth);
    QFETCH(QByteArrayList, expected);
    const Relations& rel = d_project.relations();
    const Relations::PathSearch s = rel.searchPaths(atom(from), atom(to), depth);
    QByteArrayList got;
    QSet<QByteArray> distinct;
    for (const QVector<const char*>& p : s.paths) {
        const QByteArray why = fault(rel, p, atom(from), atom(to), depth);
        QVERIFY2(why.isEmpty(), why.constData());
        got << text(p);
        distinct.insert(got.last());
    }
    QCOMPARE(distinct.size(), got.size());
    if (!expected.isEmpty() || from == "G") {
        QCOMPARE(got, expected);
        QVERIFY(!s.cut);
    } else {
        QVERIFY(s.cut);
        QCOMPARE(got.size(), 10000);
    }
}

// The work ends at the bound, with an answer that says it is cut: the paths of a smaller
// bound are those a larger one finds first.
void tst_CallPaths::boundedWork()
{
    const Relations& rel = d_project.relations();
    const Relations::PathSearch small = rel.searchPaths(atom("F1"), atom("LEAF"), 16, 1000000000, 5000);
    QVERIFY(small.cut);
    QVERIFY(small.steps >= 5000);
    QVERIFY(!small.paths.isEmpty());
    const Relations::PathSearch larger = rel.searchPaths(atom("F1"), atom("LEAF"), 16, 1000000000, 50000);
    QVERIFY(larger.cut);
    QVERIFY(larger.paths.size() > small.paths.size());
    QCOMPARE(larger.paths.mid(0, small.paths.size()), small.paths);
    for (const QVector<const char*>& p : larger.paths) {
        const QByteArray why = fault(rel, p, atom("F1"), atom("LEAF"), 16);
        QVERIFY2(why.isEmpty(), why.constData());
    }
    // the default bound ends the search too
    const Relations::PathSearch all = rel.searchPaths(atom("F1"), atom("LEAF"), 16, 1000000000);
    QVERIFY(all.cut);
    QVERIFY(all.steps >= Relations::DefaultPathSteps);
}

QTEST_GUILESS_MAIN(tst_CallPaths)
#include "tst_callpaths.moc"
