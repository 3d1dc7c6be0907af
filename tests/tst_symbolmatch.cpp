// Ranking names for a typed query: the match classes and the order of the results.
#include "LispSymbolMatch.h"

#include <QtTest>

using Lisp::MatchClass;

// Lets a MatchClass travel in a QVariant, which addColumn and QFETCH below depend on. The macro
// specialises a Qt template, so it has to stand at global scope, outside any namespace, and before
// the first use of the type in a test table.
Q_DECLARE_METATYPE(Lisp::MatchClass)

class TestSymbolMatch : public QObject
{
    Q_OBJECT
    QList<QByteArray> d_names;
    // Candidates point into the character buffers of d_names and share its indexes: entry i here
    // describes d_names.at(i). Changing, removing or reordering names after initTestCase would
    // break both links.
    QVector<Lisp::MatchCandidate> d_candidates;

private slots:
    void initTestCase();
    void classes_data();
    void classes();
    void firstResults_data();
    void firstResults();
    void limitKeepsTheBest();
};

void TestSymbolMatch::initTestCase()
{
    // name, defined
    const QList<QPair<QByteArray, bool>> names = {
        { "GETD", false },         { "GETDEF", true },        { "GETDEFN", true },
        { "PUTD", false },         { "CL:GETHASH", false },   { "WINDOW.GETD", true },
        { "SHOW-GETD", false },    { "FORGETDATA", true },    { "GRAB.EVENT.TYPE", true },
        { "GETPROP", true },       { "XGETDX", false },       { "MAP", false },
        { "MAPC", true },          { "MAPCAR", false },       { "\\MAPC", true },
    };
    for (const auto& n : names) {
        d_names.append(n.first);
        // The pointer comes from the stored copy, not from the local list, which is gone after
        // this method. Growth of d_names moves only the QByteArray handles; their character
        // buffers stay where they are.
        d_candidates.append(Lisp::MatchCandidate { d_names.last().constData(), n.first.size(), n.second });
    }
}

void TestSymbolMatch::classes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<MatchClass>("expected");
    QTest::newRow("exact, any case") << QByteArray("GETD") << QByteArray("getd") << MatchClass::Exact;
    QTest::newRow("prefix") << QByteArray("GETDEF") << QByteArray("GetD") << MatchClass::Prefix;
    QTest::newRow("after a dot") << QByteArray("WINDOW.GETD") << QByteArray("get") << MatchClass::WordStart;
    QTest::newRow("after a dash") << QByteArray("SHOW-GETD") << QByteArray("getd") << MatchClass::WordStart;
    // "get" occurs at offset 1 inside a word and again at offset 5 after the dot. Stopping at the
    // first hit would give Substring, so the better later hit has to be found.
    QTest::newRow("word start later than a substring")
            << QByteArray("XGET.GETD") << QByteArray("get") << MatchClass::WordStart;
    QTest::newRow("substring") << QByteArray("FORGETDATA") << QByteArray("getd") << MatchClass::Substring;
    QTest::newRow("after a colon is no word start")
            << QByteArray("CL:GETHASH") << QByteArray("geth") << MatchClass::Substring;
    // The letters are found in order at offsets 0, 5, 9 and 12, with gaps between them.
    QTest::newRow("subsequence") << QByteArray("GRAB.EVENT.TYPE") << QByteArray("gety") << MatchClass::Subsequence;
    QTest::newRow("out of order") << QByteArray("GETD") << QByteArray("dg") << MatchClass::None;
    QTest::newRow("longer than the name") << QByteArray("MAP") << QByteArray("mapc") << MatchClass::None;
    // An empty query counts as a prefix of the name, so it filters nothing out.
    QTest::newRow("empty query") << QByteArray("MAP") << QByteArray() << MatchClass::Prefix;
    QTest::newRow("non-letters compare as they are")
            << QByteArray("\\MAPC") << QByteArray("\\map") << MatchClass::Prefix;
}

void TestSymbolMatch::classes()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, query);
    QFETCH(MatchClass, expected);
    QCOMPARE(Lisp::matchName(name.constData(), name.size(), query), expected);
}

void TestSymbolMatch::firstResults_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QList<QByteArray>>("first");
    // Class outranks the defined flag, and the flag outranks length: undefined GETD leads as the
    // exact match, WINDOW.GETD (11, defined) precedes SHOW-GETD (9, undefined), and FORGETDATA
    // precedes the shorter XGETDX.
    QTest::newRow("exact before defined prefixes")
            << QByteArray("getd") << QList<QByteArray> { "GETD", "GETDEF", "GETDEFN", "WINDOW.GETD", "SHOW-GETD",
                                                         "FORGETDATA", "XGETDX" };
    QTest::newRow("defined before undefined of one class")
            << QByteArray("mapc") << QList<QByteArray> { "MAPC", "MAPCAR", "\\MAPC" };
    QTest::newRow("shorter first") << QByteArray("map") << QList<QByteArray> { "MAP", "MAPC", "MAPCAR", "\\MAPC" };
    QTest::newRow("fuzzy only") << QByteArray("gevt") << QList<QByteArray> { "GRAB.EVENT.TYPE" };
    QTest::newRow("a package prefix is passed as a substring")
            << QByteArray("getha") << QList<QByteArray> { "CL:GETHASH" };
    // GRAB.EVENT.TYPE also holds G and then P. Both names are defined, so the shorter GETPROP
    // comes first; only that head of the result is compared.
    QTest::newRow("initials as a subsequence")
            << QByteArray("gp") << QList<QByteArray> { "GETPROP" };
    QTest::newRow("nothing") << QByteArray("zzz") << QList<QByteArray>();
}

void TestSymbolMatch::firstResults()
{
    QFETCH(QByteArray, query);
    QFETCH(QList<QByteArray>, first);
    const QVector<int> ranked = Lisp::rankNames(d_candidates, query, -1);
    QList<QByteArray> got;
    for (int i : ranked)
        got.append(d_names.at(i));
    // Only as many results as the row lists are compared. With an empty list that would pass for
    // any result, hence the extra check below.
    QCOMPARE(got.mid(0, first.size()), first);
    if (first.isEmpty())
        QVERIFY(got.isEmpty());
}

void TestSymbolMatch::limitKeepsTheBest()
{
    const QVector<int> all = Lisp::rankNames(d_candidates, "e", -1);
    const QVector<int> three = Lisp::rankNames(d_candidates, "e", 3);
    // Ten of the names contain an E, so a limit of 3 really cuts something off.
    QVERIFY(all.size() > 3);
    QCOMPARE(three, all.mid(0, 3));
}

QTEST_GUILESS_MAIN(TestSymbolMatch)
#include "tst_symbolmatch.moc"
