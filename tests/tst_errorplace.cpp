// The likely place of the mistake behind a read error, for each construct, and what the
// project keeps of it.
#include "LispErrorPlace.h"
#include "LispProject.h"
#include "LispReader.h"

#include <QtTest>

using Lisp::ErrorPlace;
using Lisp::RowCol;
using Lisp::Syntax;

// Lets Syntax travel through the test table, where addColumn and QFETCH need a registered type. It
// has to stand outside any namespace and with the qualified name.
Q_DECLARE_METATYPE(Lisp::Syntax)

namespace {

// Gives "string 6:17", the kind of construct and then row and column, or "none" for a place that
// is not valid, so that a row of the table can expect either.
QString placeText(const ErrorPlace& p)
{
    if (!p.isValid())
        return QStringLiteral("none");
    return QStringLiteral("%1 %2:%3").arg(Lisp::errorPlaceWord(p.what)).arg(p.pos.row()).arg(p.pos.col());
}

// Collects the read errors a project reports, to show what the sink is told. The project keeps
// more than that, and the test asks it separately.
class RecordingSink : public Lisp::ProjectSink
{
public:
    QStringList errors;
    // Leaves the file name out, since the test runs a single file; the text is "14 unterminated
    // string", with a row but no column.
    void readError(const QString&, quint32 row, const QString& message) override
    {
        errors << QStringLiteral("%1 %2").arg(row).arg(message);
    }
};

} // namespace

// A read error has two places: where the reader gave up, and where the unclosed construct probably
// begins. place() takes a text through the reader, passes its error position to likelyErrorPlace
// and words the result with describeError; projectKeepsBoth() checks that a Project arrives at the
// same and renews it when a file's text is replaced. A top-level form that begins in column 1
// while something is still open, called a crossing in the row names, is the main clue.
class TestErrorPlace : public QObject
{
    Q_OBJECT
private slots:
    void place_data();
    void place();
    void projectKeepsBoth();
};

// In the expected values, error is the reader's own "row:col message", likely is in the form of
// placeText, and message is the full sentence for the user.
void TestErrorPlace::place_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<Syntax>("syntax");
    QTest::addColumn<QString>("error");  // the reader's own, with its place
    QTest::addColumn<QString>("likely");
    QTest::addColumn<QString>("message");

    // The quote before b pairs with the one before c, eight lines on; the string after c
    // runs off the end of the file.
    QFile stray(QStringLiteral(PARENSCOPE_TEST_DATA "/errorplace/STRAY"));
    // Without the file no row of the table is made, as a failed check leaves the function here.
    QVERIFY(stray.open(QIODevice::ReadOnly));
    QTest::newRow("stray quote several forms before the error")
            << stray.readAll() << Syntax::Interlisp << "14:13 unterminated string" << "string 6:17"
            << "unterminated string; probably the string that begins at 6:17 is not closed";
    // FOO lacks one parenthesis, so the one on row 9 closes FOO and the DEFINEQ is what remains
    // open at the end. The answer is still FOO at 3:1, because (BAR begins in column 1 while FOO
    // is open.
    QTest::newRow("missing parenthesis in a function of a DEFINEQ")
            << QByteArray("(DEFINEQ\n\n(FOO\n  (LAMBDA (X)\n    (LIST X (CAR X)))\n\n(BAR\n  (LAMBDA (Y) Y))\n)\nSTOP\n")
            << Syntax::Interlisp << "11:1 end of file inside a list" << "list 3:1"
            << "end of file inside a list; probably the list that begins at 3:1 is not closed";
    // The comment on row 4 begins in column 1 inside F, which is complete; taking it for a new
    // form would blame F. H on row 6 is the one left open when (K begins.
    QTest::newRow("a comment in column 1 inside a function is in place")
            << QByteArray("(DEFINEQ\n(F\n  (LAMBDA (X)\n(* ;; \"a note\")\n    (G X)))\n(H\n  (LAMBDA (Y)\n    (G Y))\n"
                          "(K\n  (LAMBDA NIL 1))\n)\nSTOP\n")
            << Syntax::Interlisp << "13:1 end of file inside a list" << "list 6:1"
            << "end of file inside a list; probably the list that begins at 6:1 is not closed";
    // The DECLARE: on row 1 rightly holds forms in column 1, so it is not blamed when the next one
    // begins; FILESLOAD, open when (RPAQQ begins, is.
    QTest::newRow("the forms of a DECLARE: stand in column 1")
            << QByteArray("(DECLARE%: DONTCOPY\n(FILESLOAD A\n(RPAQQ B 1)\n)\n") << Syntax::Interlisp
            << "5:1 end of file inside a list" << "list 2:1"
            << "end of file inside a list; probably the list that begins at 2:1 is not closed";
    // The first string runs from row 1 over the comment to the quote before y. As a comment line
    // is no crossing, the place stays at the error itself.
    QTest::newRow("a string across a comment line in column 1 is no crossing")
            << QByteArray("(A \"x)\n(* note)\n (B \"y\")") << Syntax::Interlisp << "3:7 unterminated string"
            << "string 3:7" << "unterminated string; probably the string that begins at 3:7 is not closed";
    QTest::newRow("missing parenthesis at top level")
            << QByteArray("(RPAQQ A (1 2)\n(RPAQQ B 3)\nSTOP\n") << Syntax::Interlisp
            << "4:1 end of file inside a list" << "list 1:1"
            << "end of file inside a list; probably the list that begins at 1:1 is not closed";
    // In F the bracket closes back to its "[", so F is complete. H lacks its last two parentheses
    // and is open when (K begins.
    QTest::newRow("missing parenthesis before a super-bracket")
            << QByteArray("(DEFINEQ\n(F [LAMBDA (X) (G X])\n(H (LAMBDA (Y) (G Y)\n(K (LAMBDA NIL 1)))\n)\n")
            << Syntax::Interlisp << "6:1 end of file inside a list" << "list 3:1"
            << "end of file inside a list; probably the list that begins at 3:1 is not closed";
    // A "|" run ends at the end of its line, so the error is at once where it begins.
    QTest::newRow("unclosed bar in an XCL file")
            << QByteArray("(DEFUN FOO (X) (LIST '|abc X))\n\n(DEFUN BAR (Y) (LIST '|q| Y))\n")
            << Syntax::CommonLisp << "1:22 unterminated atom" << "atom 1:22"
            << "unterminated atom; probably the atom that begins at 1:22 is not closed";
    QTest::newRow("unclosed block comment")
            << QByteArray("(DEFUN A () 1)\n#| old code\n(DEFUN B () 2)\n") << Syntax::CommonLisp
            << "2:1 unterminated comment" << "comment 2:1"
            << "unterminated comment; probably the comment that begins at 2:1 is not closed";
    QTest::newRow("no crossing: the string open at the error")
            << QByteArray("(A \"x\")\n (B \"xy") << Syntax::Interlisp << "2:5 unterminated string" << "string 2:5"
            << "unterminated string; probably the string that begins at 2:5 is not closed";
    // The reader objects to the parenthesis in column 8, but what lacks its end is the list opened
    // by the bracket in column 4.
    QTest::newRow("no crossing: the bracket closed by a parenthesis")
            << QByteArray("(A)\n(B [C D) E)") << Syntax::Interlisp << "2:8 terminating '[' by ')'" << "list 2:4"
            << "terminating '[' by ')'; probably the list that begins at 2:4 is not closed";
    // A parenthesis too many leaves nothing open to point at: the place is not valid and the
    // message stays without its second half.
    QTest::newRow("no crossing and nothing open")
            << QByteArray("(A)\n(B))\n(C)") << Syntax::Interlisp << "2:4 unexpected token ')'" << "none"
            << "unexpected token ')'";
    // In Interlisp %" is a quote within the string, so row 1 is balanced and the error belongs to
    // row 2.
    QTest::newRow("escaped quotes close no string")
            << QByteArray("(A \"say %\"hi%\"\")\n(B \"c)") << Syntax::Interlisp << "2:4 unterminated string"
            << "string 2:4" << "unterminated string; probably the string that begins at 2:4 is not closed";
    // Here the backslash escapes, and the quote after the semicolon is part of a comment; counting
    // either would shift the pairs of quotes after it.
    QTest::newRow("backslash escapes and a quote in a line comment")
            << QByteArray("(A \"say \\\"hi\\\"\") ; don't \"quote\n(B \"c)") << Syntax::CommonLisp
            << "2:4 unterminated string" << "string 2:4"
            << "unterminated string; probably the string that begins at 2:4 is not closed";
    // With the Interlisp rule the %" would not end the string and the blame would fall on row 1.
    QTest::newRow("a percent is plain in XCL strings")
            << QByteArray("(A \"100%\")\n(B \"c\")\n(C \"d)") << Syntax::CommonLisp
            << "3:4 unterminated string" << "string 3:4"
            << "unterminated string; probably the string that begins at 3:4 is not closed";
    // A lone CR ends a row, so (B stands in column 1 of row 3 and is crossed by the string that
    // began at 1:4. The reader's error comes at the quote after y, 3:6.
    QTest::newRow("lines ended by CR alone")
            << QByteArray("(A \"x)\r\r(B \"y\")\r(C)\r") << Syntax::Interlisp << "3:6 unterminated string"
            << "string 1:4" << "unterminated string; probably the string that begins at 1:4 is not closed";
    // The same mistake as in the row before, but with (B one column in: there is no crossing, so
    // the answer falls back to the string open at the error.
    QTest::newRow("an indented parenthesis is no top-level form")
            << QByteArray("(A \"x)\n (B \"y\")\n (C)\n") << Syntax::Interlisp << "2:7 unterminated string"
            << "string 2:7" << "unterminated string; probably the string that begins at 2:7 is not closed";
}

void TestErrorPlace::place()
{
    QFETCH(QByteArray, source);
    QFETCH(Syntax, syntax);
    QFETCH(QString, error);
    QFETCH(QString, likely);
    QFETCH(QString, message);

    // The buffer reads source itself, and the same bytes go to likelyErrorPlace below, so the
    // reader's positions fit the text searched.
    QBuffer in(&source);
    QVERIFY(in.open(QIODevice::ReadOnly));
    Lisp::Reader r;
    // The read has to fail, as the checks after it take the error and its position from the
    // reader.
    QVERIFY(!r.read(&in, QStringLiteral("T"), syntax));
    QCOMPARE(QStringLiteral("%1:%2 %3").arg(r.getErrorPos().row()).arg(r.getErrorPos().col()).arg(r.getError()),
             error);
    const ErrorPlace p = Lisp::likelyErrorPlace(source, syntax, r.getErrorPos());
    QCOMPARE(placeText(p), likely);
    QCOMPARE(Lisp::describeError(r.getError(), p), message);
}

// The run keeps the error's own place and the likely one; the sink (and so the log) gets
// the reader's message alone, the row that of the error.
void TestErrorPlace::projectKeepsBoth()
{
    const QString path = QStringLiteral(PARENSCOPE_TEST_DATA "/errorplace/STRAY");
    Lisp::Project project;
    project.setJobs(1);
    project.setFiles(QStringList { path });
    RecordingSink sink;
    project.run(sink);
    // The sink hears of row 14, where the reader stopped, and not of row 6.
    QCOMPARE(sink.errors, QStringList { "14 unterminated string" });
    const Lisp::Project::FileError e = project.error(path);
    QCOMPARE(e.pos, RowCol(14, 13));
    QCOMPARE(placeText(e.likely), QStringLiteral("string 6:17"));
    // place() prefers the likely place, while pos still holds the reader's own.
    QCOMPARE(e.place(), RowCol(6, 17));
    QCOMPARE(e.describe(), QStringLiteral("unterminated string; probably the string that begins at 6:17 is not closed"));

    // the same text from a buffer, as an editor's
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Closes the string after b in the copy held in memory; the file on disk keeps its mistake.
    const QByteArray text = f.readAll().replace("\"b)))", "\"b\")))");
    project.replaceFile(path, text, sink);
    // A text that reads well must clear the error kept from the run.
    QVERIFY(!project.error(path).isError());
    // The copy is needed because replace() changes the array it is called on and text is const.
    // The new list opens on the row where STOP stood, which is 16:1.
    project.replaceFile(path, QByteArray(text).replace("STOP\n", "(UNCLOSED\nSTOP\n"), sink);
    QCOMPARE(project.error(path).describe(),
             QStringLiteral("end of file inside a list; probably the list that begins at 16:1 is not closed"));
}

// Needs no display, as nothing here uses a window.
QTEST_GUILESS_MAIN(TestErrorPlace)

#include "tst_errorplace.moc"
