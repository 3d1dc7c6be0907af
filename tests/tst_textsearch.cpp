// The search over the project's decoded text: literal, regular expression, case, whole atoms,
// places in step with the index, and files in order with one that vanished.
#include "LispTextSearch.h"
#include "LispLexer.h"
#include "LispProject.h"

#include <QtTest>

using Lisp::Syntax;
using Lisp::TextSearch;

// Lets a Syntax travel through a QVariant, as the data column and QFETCH require.
Q_DECLARE_METATYPE(Lisp::Syntax)

namespace {

// Writes each match as row:col+length, counted from 1, so one failed comparison shows all the
// places at once.
QString matchesText(const QVector<TextSearch::Match>& ms)
{
    QStringList out;
    for (const TextSearch::Match& m : ms)
        out << QStringLiteral("%1:%2+%3").arg(m.row).arg(m.col).arg(m.length);
    return out.join(QLatin1Char(' '));
}

// A short write counts as failure too, so a test can't go on with half a file.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestTextSearch : public QObject
{
    Q_OBJECT
private slots:
    void search_data();
    void search();
    void invalidPatterns_data();
    void invalidPatterns();
    void placesMatchTheIndex();
    void filesInOrder_data();
    void filesInOrder();
    void cancelStops_data();
    void cancelStops();
};

void TestTextSearch::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Syntax>("syntax");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("matches");

    const QString setq = QStringLiteral("(SETQ X 1)\n  (setq Y (SETQ Z 2))");
    QTest::newRow("literal, case as typed") << setq << Syntax::Interlisp << "SETQ" << false << false << false
                                            << "1:2+4 2:12+4";
    QTest::newRow("literal, case ignored") << setq << Syntax::Interlisp << "SETQ" << false << true << false
                                           << "1:2+4 2:4+4 2:12+4";
    // The search goes on behind a match: after column 1 comes column 3, and the AA at column 2 is
    // not reported.
    QTest::newRow("literal, matches do not overlap") << "AAAA" << Syntax::Interlisp << "AA" << false << false
                                                     << false << "1:1+2 1:3+2";
    const QString atoms = QStringLiteral("(FOO FOOBAR XFOO 'FOO #'FOO \"FOO\" [FOO] FOO.X)");
    // Quote, #', string quotes and brackets end an atom, so the FOOs inside them count. FOOBAR,
    // XFOO and FOO.X at columns 6, 13 and 41 are longer atoms and drop out.
    QTest::newRow("whole atoms") << atoms << Syntax::Interlisp << "FOO" << false << false << true
                                 << "1:2+3 1:19+3 1:25+3 1:30+3 1:36+3";
    QTest::newRow("not whole atoms") << atoms << Syntax::Interlisp << "FOO" << false << false << false
                                     << "1:2+3 1:6+3 1:14+3 1:19+3 1:25+3 1:30+3 1:36+3 1:41+3";
    // The % takes the meaning from the next parenthesis, so the first FOO belongs to the atom
    // A%(FOO and the last to FOO%).
    QTest::newRow("whole atoms: an escaped delimiter is part of the atom")
            << "(A%(FOO B%) FOO%))" << Syntax::Interlisp << "FOO" << false << false << true << "";
    // Here the backslash makes A\(FOO one atom, the semicolon ends the FOO at column 9, and % is
    // an ordinary character, so %FOO is a different atom.
    QTest::newRow("whole atoms: the backslash escapes in XCL")
            << "(A\\(FOO FOO;c\n%FOO)" << Syntax::CommonLisp << "FOO" << false << false << true << "1:9+3";
    QTest::newRow("whole atoms, case ignored") << "(foo Foo FOOD)" << Syntax::Interlisp << "FOO" << false << true
                                               << true << "1:2+3 1:6+3";
    // The text holds a left arrow where the pattern has an underscore, and the two must match. The
    // length stays 3, as one character stands for one.
    QTest::newRow("the underscore as the viewer's arrow") << QStringLiteral("(SETQ A\u2190B)") << Syntax::Interlisp
                                                          << "A_B" << false << false << false << "1:7+3";
    QTest::newRow("regular expression") << "(DEFINEQ\n(F1 (LAMBDA (X) X))\n(F2 (NLAMBDA Y Y)))" << Syntax::Interlisp
                                        << "N?LAMBDA" << true << false << false << "2:6+6 3:6+7";
    QTest::newRow("regular expression anchored at lines") << "(DEFINEQ\n (F1)\n(F2))" << Syntax::Interlisp
                                                          << "^\\(F\\d" << true << false << false << "3:1+3";
    QTest::newRow("regular expression, case ignored") << "(Lambda lambda)" << Syntax::Interlisp << "lam[a-z]+"
                                                      << true << true << false << "1:2+6 1:9+6";
    // The + takes as many Os as there are, so FOOO is matched to its full length of 4 and passes
    // as a whole atom. XFOO fails because of the X in front.
    QTest::newRow("regular expression, whole atoms") << "(FOO FOOO XFOO FO)" << Syntax::Interlisp << "FO+"
                                                     << true << false << true << "1:2+3 1:6+4 1:16+2";
    QTest::newRow("regular expression, whole atoms: a semicolon is part of an Interlisp atom")
            << "(FOO;1 FOO)" << Syntax::Interlisp << "FO+" << true << false << true << "1:8+3";
    QTest::newRow("regular expression, whole atoms: a semicolon ends an XCL atom")
            << "(FOO;1 FOO)" << Syntax::CommonLisp << "FO+" << true << false << true << "1:2+3 1:8+3";
    QTest::newRow("literal, whole atoms: a semicolon is part of an Interlisp atom")
            << "(FOO;1 FOO)" << Syntax::Interlisp << "FOO" << false << false << true << "1:8+3";
    // The column comes out as 5001 and is not cut to a limit.
    QTest::newRow("a column beyond the largest of the index")
            << QString(5000, QLatin1Char(' ')) + "FOO" << Syntax::Interlisp << "FOO" << false << false << true
            << "1:5001+3";
    // X* also matches the empty string at each position without an X. Such matches are dropped,
    // which leaves XX at column 4.
    QTest::newRow("regular expression: empty matches are none") << "(A XX)" << Syntax::Interlisp << "X*"
                                                                << true << false << false << "1:4+2";
    QTest::newRow("a match across lines is cut at its first line") << "(A\nB)" << Syntax::Interlisp << "A\\sB"
                                                                   << true << false << false << "1:2+1";
}

void TestTextSearch::search()
{
    QFETCH(QString, text);
    QFETCH(Syntax, syntax);
    QFETCH(QString, pattern);
    QFETCH(bool, regex);
    QFETCH(bool, ignoreCase);
    QFETCH(bool, whole);
    QFETCH(QString, matches);
    TextSearch::Options o;
    o.pattern = pattern;
    o.regex = regex;
    o.ignoreCase = ignoreCase;
    o.wholeAtoms = whole;
    const TextSearch s(o);
    // Checked first, so that a pattern turned down isn't mistaken for one that finds nothing.
    QVERIFY(s.isValid());
    const QVector<TextSearch::Match> found = s.search(text, syntax);
    QCOMPARE(matchesText(found), matches);
    // Each match carries its complete line, indent included. Rows count from 1 and the list from
    // 0.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const TextSearch::Match& m : found)
        QCOMPARE(m.line, lines.at(int(m.row) - 1));
}

void TestTextSearch::invalidPatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("regex");
    // An empty pattern is refused in both modes, as it would match everywhere.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("empty expression") << "" << true;
    QTest::newRow("unbalanced group") << "(FOO" << true;
    QTest::newRow("bad class") << "[z-a]" << true;
}

void TestTextSearch::invalidPatterns()
{
    QFETCH(QString, pattern);
    QFETCH(bool, regex);
    TextSearch::Options o;
    o.pattern = pattern;
    o.regex = regex;
    const TextSearch s(o);
    QVERIFY(!s.isValid());
    QVERIFY(!s.errorString().isEmpty());
    // Searching with an invalid pattern is allowed and finds nothing.
    QVERIFY(s.search(QStringLiteral("(FOO)"), Syntax::Interlisp).isEmpty());
}

// Bytes that the viewer drops take no column, in the index as in the search; CR alone and
// CR LF end one line each.
void TestTextSearch::placesMatchTheIndex()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("CTRL"));
    QVERIFY(writeFile(path, QByteArray("(FILECREATED \"x\" CTRL.;1)\r\n(A \x01\x02 FOO\x80 %\x03 FOO)\r(B \xc3\xa9 FOO)\nSTOP\n")));
    Lisp::Project project;
    project.setJobs(1);
    project.setFiles(QStringList { path });
    Lisp::ProjectSink sink;
    project.run(sink);
    // The references are keyed by the symbol's pointer and then by path. The lookup works because
    // getSymbol() gives the same pointer for the same name.
    const QList<Lisp::Reader::Ref> refs =
            project.xrefs().value(Lisp::Lexer::getSymbol("FOO").constData()).value(path);
    QStringList indexed;
    for (const Lisp::Reader::Ref& r : refs)
        indexed << QStringLiteral("%1:%2+%3").arg(r.pos.row()).arg(r.pos.col()).arg(r.len);
    // Guards the comparison below, which two empty lists would pass as well.
    QCOMPARE(indexed.size(), 3);

    TextSearch::Options o;
    o.pattern = QStringLiteral("FOO");
    // The index holds atoms, so the search has to be limited to whole atoms to be comparable.
    o.wholeAtoms = true;
    const TextSearch::FileMatches m = TextSearch(o).searchFile(path);
    QVERIFY(m.readable);
    QCOMPARE(matchesText(m.matches), indexed.join(QLatin1Char(' ')));
    QCOMPARE(m.matches.at(2).line, QStringLiteral("(B  FOO)"));
}

void TestTextSearch::filesInOrder_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one thread") << 1;
    QTest::newRow("four threads") << 4;
}

void TestTextSearch::filesInOrder()
{
    QFETCH(int, jobs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList files;
    for (int i = 0; i < 12; i++) {
        // Two digits, so that the order of the names is also the order of the list.
        const QString p = dir.filePath(QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0')));
        // every third file holds no match
        QVERIFY(writeFile(p, i % 3 == 2 ? QByteArray("(OTHER)\n") : QByteArray("(X)\n").repeated(i + 1)));
        files << p;
    }
    const QString gone = dir.filePath(QStringLiteral("GONE"));
    QVERIFY(writeFile(gone, "(X)\n"));
    // The file is removed but its name stays in the list, between F03 and F04, where the report of
    // it is expected.
    files.insert(4, gone);
    QVERIFY(QFile::remove(gone));

    TextSearch::Options o;
    o.pattern = QStringLiteral("X");
    o.wholeAtoms = true;
    QStringList told;
    // The callback appends to the list without a lock, so it relies on being called by one thread
    // at a time, in the run with four jobs too.
    const int n = TextSearch(o).searchFiles(files, jobs, [&](const TextSearch::FileMatches& m) {
        told << QStringLiteral("%1 %2").arg(QFileInfo(m.path).fileName(), m.readable ? QString::number(m.matches.size())
                                                                                     : QStringLiteral("unreadable"));
    });
    // Files are told in the order of the list, whichever thread is done first. F02, F05, F08 and
    // F11 have no match and are left out, while the unreadable file is told.
    QCOMPARE(told, (QStringList { "F00 1", "F01 2", "F03 4", "GONE unreadable", "F04 5", "F06 7", "F07 8",
                                  "F09 10", "F10 11" }));
    // The sum is 48; the unreadable file adds nothing to it.
    QCOMPARE(n, 1 + 2 + 4 + 5 + 7 + 8 + 10 + 11);
}

void TestTextSearch::cancelStops_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one thread") << 1;
    QTest::newRow("three threads") << 3;
}

// Nothing is told once the search is cancelled, however far the threads got.
void TestTextSearch::cancelStops()
{
    QFETCH(int, jobs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList files;
    // One match per file, so the number of calls and the number of matches must agree.
    for (int i = 0; i < 50; i++) {
        const QString p = dir.filePath(QStringLiteral("F%1").arg(i));
        QVERIFY(writeFile(p, "(X)\n"));
        files << p;
    }
    TextSearch::Options o;
    o.pattern = QStringLiteral("X");
    // Atomic, because the callback sets it while the search may be reading it on other threads.
    std::atomic<bool> cancel(false);
    int told = 0;
    const int matches = TextSearch(o).searchFiles(files, jobs, [&](const TextSearch::FileMatches&) {
        if (++told == 5)
            cancel.store(true);
    }, &cancel);
    // The fifth call sets the flag, and a sixth must not follow, even if more files have been
    // searched by then.
    QCOMPARE(told, 5);
    // The result counts the matches that were told, not those found in files finished after the
    // cancel.
    QCOMPARE(matches, 5);
}

// Runs with a QCoreApplication, as nothing here needs a display.
QTEST_GUILESS_MAIN(TestTextSearch)

#include "tst_textsearch.moc"
