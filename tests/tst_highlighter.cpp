#include "LispVocabulary.h"

#include <QByteArray>
#include <QSet>
#include <QtTest>

class TestHighlighter : public QObject
{
    Q_OBJECT
private slots:
    void vocabularyRows_data();
    void vocabularyRows();
    void vocabularyWellFormed();
};

void TestHighlighter::vocabularyRows_data()
{
    QTest::addColumn<bool>("function");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("first function") << true << 0 << QByteArray("ABS");
    QTest::newRow("lower-case l") << true << 4 << QByteArray("ADDSPELLl");
    QTest::newRow("ADD1 after ADDTOFILES?") << true << 9 << QByteArray("ADD1");
    QTest::newRow("ILEPOS") << true << 195 << QByteArray("ILEPOS");
    QTest::newRow("QUOTE") << true << 477 << QByteArray("QUOTE");
    QTest::newRow("middle function") << true << 364 << QByteArray("MAPATOMS");
    QTest::newRow("last but one function") << true << 679 << QByteArray("/RPLACA");
    QTest::newRow("last function") << true << Lisp::Vocabulary::functionCount - 1
                                   << QByteArray("/RPLACD");
    QTest::newRow("first variable") << false << 0 << QByteArray("ADDSPELLFLG");
    QTest::newRow("inner blank BRKDW") << false << 9 << QByteArray("BRKDW NTYPE");
    QTest::newRow("middle variable") << false << 59 << QByteArray("HELPCLOCK");
    QTest::newRow("inner blank NOTCOM") << false << 88 << QByteArray("NOTCOM PILEDFILES");
    QTest::newRow("inner blank TYPEM") << false << 94 << QByteArray("PRETTYPRINTTYPEM ACROS");
    QTest::newRow("inner blank RESETFORM") << false << 98 << QByteArray("RESETFORM S");
    QTest::newRow("last variable") << false << Lisp::Vocabulary::variableCount - 1
                                   << QByteArray("#RPARS");
}

void TestHighlighter::vocabularyRows()
{
    QFETCH(bool, function);
    QFETCH(int, index);
    QFETCH(QByteArray, name);
    const char* row = function ? Lisp::Vocabulary::functions[index]
                               : Lisp::Vocabulary::variables[index];
    QVERIFY(row);
    QCOMPARE(QByteArray(row), name);
}

// Every row is a distinct, non-empty run of printable ASCII; the counts are the tables' own.
void TestHighlighter::vocabularyWellFormed()
{
    QCOMPARE(int(Lisp::Vocabulary::functionCount), 681);
    QCOMPARE(int(Lisp::Vocabulary::variableCount), 116);
    const struct { const char* const* rows; int count; } tables[] = {
        { Lisp::Vocabulary::functions, Lisp::Vocabulary::functionCount },
        { Lisp::Vocabulary::variables, Lisp::Vocabulary::variableCount },
    };
    QSet<QByteArray> all;
    int total = 0;
    for (const auto& t : tables) {
        for (int i = 0; i < t.count; ++i) {
            QVERIFY2(t.rows[i], qPrintable(QString::number(i)));
            const QByteArray name(t.rows[i]);
            QVERIFY2(!name.isEmpty(), qPrintable(QString::number(i)));
            for (char ch : name)
                QVERIFY2(ch >= 32 && ch <= 126, name.constData());
            all.insert(name);
            ++total;
        }
    }
    QCOMPARE(total, 681 + 116);
    QCOMPARE(all.size(), total);
}

QTEST_MAIN(TestHighlighter)
#include "tst_highlighter.moc"
