/*
 * Checks a Lisp lexer by turning its tokens into short text lines and comparing whole lists of
 * them with expected lists, so type, length, position and value are tested together. Most tests
 * are table-driven: a slot ending in _data fills the rows, and the slot of the same name fetches
 * one row per run. The larger tables are read through several kinds of input, which must give the
 * same tokens. The warning counter and the lexer's symbol table outlive a single test, so the
 * counter is reset before use and the interning tests choose names of their own.
 */
#include "LispLexer.h"
#include "OneByteDevice.h"
#include "fuzz/FuzzSupport.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

using namespace Lisp;

// Lets Syntax be a column type in syntaxTokens_data and be fetched with QFETCH. The macro must
// stand at global scope, outside the Lisp namespace.
Q_DECLARE_METATYPE(Lisp::Syntax)

namespace
{
    // The type's number is the index into the table, so the names must stand in the order of the
    // token types' values. With 13 names, a value of 13 or more gives "?" instead of reading past
    // the end.
    const char* typeName(quint16 t)
    {
        static const char* names[] = { "Invalid", "EoF", "Lpar", "Rpar", "Lbrack", "Rbrack", "String",
                                       "Atom", "Float", "Integer", "Comment", "CommentStart", "StringStart" };
        return t < sizeof(names) / sizeof(names[0]) ? names[t] : "?";
    }

    // "Type len row:col val", the val only when not empty
    QString describe(const Token& t)
    {
        // The length is that of the source text, not of the value. For A, an escape and a dropped
        // byte, then B, the result is "Atom 4 1:1 A B": four characters read, three in the value.
        QString s = QString("%1 %2 %3:%4").arg(typeName(t.type)).arg(t.len).arg(t.pos.row()).arg(t.pos.col());
        // Brackets and the end of input carry no value, and their lines must end at the column
        // without a trailing blank. Latin-1 decoding maps each byte to one character, so a stray
        // high byte would show up in a comparison.
        if (!t.val.isEmpty())
            s += ' ' + QString::fromLatin1(t.val);
        return s;
    }

    // Reads up to and including the first token that is not valid. Both EoF and Invalid count as
    // such, so an expected list ends with one of them, and text after an error is not listed.
    QStringList lexAll(Lexer& lex)
    {
        QStringList out;
        // The bound keeps a lexer that never reaches the end from hanging the test; the comparison
        // then fails on the overlong list.
        for (int i = 0; i < 10000; i++) {
            const Token t = lex.nextToken();
            out << describe(t);
            if (!t.isValid())
                break;
        }
        return out;
    }

    // Default drops comments, KeepComments returns them as tokens, and Frag also keeps them but
    // reports just the opening of a list comment or a string. The data tables store the mode as
    // int, which needs no metatype declaration.
    enum Mode { Default, KeepComments, Frag };

    // Shared by the tests that install countWarnings; each sets it to 0 first, as it keeps its
    // count from one test to the next.
    int s_warnings = 0;
    // The handler that was active before countWarnings, as returned by qInstallMessageHandler. It
    // receives the forwarded messages and is put back when the counting ends.
    QtMessageHandler s_previous = nullptr;
    // Passes each message on after counting, so Qt Test's own handler still sees and reports it.
    void countWarnings(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
    {
        if (type == QtWarningMsg)
            s_warnings++;
        s_previous(type, ctx, msg);
    }
}

// Qt Test runs the private slots in the order declared here and pairs each with the slot of the
// same name plus _data, if there is one. A new test has to be declared as a slot or it will not
// run.
class TestLexer : public QObject
{
    Q_OBJECT
private slots:
    void rowCol_data();
    void rowCol();
    void rowColWarning();
    void rowColOrder();
    void tokens_data();
    void tokens();
    void tokensOneByteAtATime_data();
    void tokensOneByteAtATime();
    void numberAtEndOfInput_data();
    void numberAtEndOfInput();
    void positionsBeyondLimits();
    void unget();
    void syntaxTokens_data();
    void syntaxTokens();
    void readBlockCommentRest_data();
    void readBlockCommentRest();
    void readStringRest_data();
    void readStringRest();
    void newInputStartsAfresh();
    void interning();
    void interningSimilarNames();
    void interningKeepsNames_data();
    void interningKeepsNames();
    void breakChars();
    void fileStream();
};

// The limits follow from the field widths: 19 bits give a largest row of 524287, 12 bits a largest
// column of 4095. A number outside 1 to the limit is replaced by the nearest allowed one, the
// other number is kept, and the call returns false.
void TestLexer::rowCol_data()
{
    QTest::addColumn<quint32>("row");
    QTest::addColumn<quint32>("col");
    QTest::addColumn<quint32>("expRow");
    QTest::addColumn<quint32>("expCol");
    QTest::addColumn<bool>("ok");
    // The u suffix is needed because Qt Test requires each value to have exactly the type of its
    // column, here quint32.
    QTest::newRow("plain") << 12u << 5u << 12u << 5u << true;
    QTest::newRow("largest") << 524287u << 4095u << 524287u << 4095u << true;
    QTest::newRow("row 0") << 0u << 5u << 1u << 5u << false;
    QTest::newRow("col 0") << 3u << 0u << 3u << 1u << false;
    QTest::newRow("row too big") << 524288u << 7u << 524287u << 7u << false;
    QTest::newRow("col too big") << 10u << 5000u << 10u << 4095u << false;
}

void TestLexer::rowCol()
{
    QFETCH(quint32, row);
    QFETCH(quint32, col);
    QFETCH(quint32, expRow);
    QFETCH(quint32, expCol);
    QFETCH(bool, ok);
    RowCol p;
    // A default-made position is invalid. After setRowCol it is valid even when the call returned
    // false, since the replaced numbers are within range.
    QVERIFY(!p.isValid());
    QCOMPARE(p.setRowCol(row, col), ok);
    QCOMPARE(p.row(), expRow);
    QCOMPARE(p.col(), expCol);
    QVERIFY(p.isValid());
    // the packed word: row in bits 0..18, column in bits 19..30
    quint32 word;
    // Copying the bytes reads the packed word without breaking the aliasing rules. It relies on
    // the size of 4 that rowColOrder checks.
    memcpy(&word, &p, sizeof(word));
    // For 12:5 the word is 12 + 5 * 524288 = 2621452. Comparing the whole word also requires the
    // unused bit 31 to be 0.
    QCOMPARE(word, expRow | (expCol << 19));
}

void TestLexer::rowColWarning()
{
    // This is a check as well as a filter: Qt Test fails the test if the announced warning does
    // not arrive. It must be set up before the constructor runs.
    QTest::ignoreMessage(QtWarningMsg, "invalid row or column number");
    const RowCol a(0, 5);
    QCOMPARE(a.row(), 1u);
    QCOMPARE(a.col(), 5u);
    QTest::ignoreMessage(QtWarningMsg, "invalid row or column number");
    const RowCol b(10, 5000);
    QCOMPARE(b.row(), 10u);
    QCOMPARE(b.col(), 4095u);
    s_warnings = 0;
    s_previous = qInstallMessageHandler(countWarnings);
    const RowCol c(10, 5);
    // The old handler goes back before the comparison, because a failing QCOMPARE returns from the
    // function at once and would leave the counting handler installed.
    qInstallMessageHandler(s_previous);
    QCOMPARE(s_warnings, 0);
    QCOMPARE(c, RowCol(10, 5));
}

void TestLexer::rowColOrder()
{
    // The row decides first, although the column sits in the higher bits. Comparing the packed
    // words as numbers would put 1:9 after 2:1.
    QVERIFY(RowCol(1, 9) < RowCol(2, 1));
    QVERIFY(RowCol(2, 1) < RowCol(2, 3));
    QVERIFY(!(RowCol(2, 3) < RowCol(2, 3)));
    QVERIFY(RowCol(2, 3) != RowCol(3, 2));
    QCOMPARE(sizeof(RowCol), size_t(4));
}

// Positions count characters as the lexer takes them: a CR LF pair is one line end, and a dropped
// byte takes up neither a column nor length, except after the escape, where a run of them counts
// as one blank.
void TestLexer::tokens_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("brackets") << QByteArray("( ) [ ]") << int(Default)
        << QStringList { "Lpar 1 1:1", "Rpar 1 1:3", "Lbrack 1 1:5", "Rbrack 1 1:7", "EoF 0 1:8" };
    QTest::newRow("crlf is one line end") << QByteArray("A\r\nB\r\nC") << int(Default)
        << QStringList { "Atom 1 1:1 A", "Atom 1 2:1 B", "Atom 1 3:1 C", "EoF 0 3:2" };
    QTest::newRow("lone cr and lone lf are one line end each") << QByteArray("A\rB\nC\n\rD\r\r\nE") << int(Default)
        << QStringList { "Atom 1 1:1 A", "Atom 1 2:1 B", "Atom 1 3:1 C", "Atom 1 5:1 D", "Atom 1 7:1 E", "EoF 0 7:2" };
    QTest::newRow("tab is one column") << QByteArray("\tA") << int(Default)
        << QStringList { "Atom 1 1:2 A", "EoF 0 1:3" };
    QTest::newRow("latin1 byte dropped") << QByteArray("CAF\xe9 X") << int(Default)
        << QStringList { "Atom 3 1:1 CAF", "Atom 1 1:5 X", "EoF 0 1:6" };
    // The size 4 is given because the NUL would otherwise end the text. The literal is split
    // because B is a hex digit and would be read as part of \x01.
    QTest::newRow("nul and control bytes dropped") << QByteArray("A\0\x01" "B", 4) << int(Default)
        << QStringList { "Atom 2 1:1 AB", "EoF 0 1:3" };
    // font changes written as control bytes around words, as in formatted sources
    QTest::newRow("dropped bytes around an atom") << QByteArray("(\x06\x02" "for\x06\x01 I)") << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 3 1:2 for", "Atom 1 1:6 I", "Rpar 1 1:7", "EoF 0 1:8" };
    QTest::newRow("dropped byte inside an atom") << QByteArray("FOO\x06" "BAR X") << int(Default)
        << QStringList { "Atom 6 1:1 FOOBAR", "Atom 1 1:8 X", "EoF 0 1:9" };
    // A dropped byte does not end a number: 3 and 4 on either side of one give the single integer
    // 34, of length 2.
    QTest::newRow("dropped byte after an integer") << QByteArray("12\x06) 3\xe9" "4 ") << int(Default)
        << QStringList { "Integer 2 1:1 12", "Rpar 1 1:3", "Integer 2 1:5 34", "EoF 0 1:8" };
    // A sign or a dot right before a bracket or a quote must come out as an atom and leave the
    // delimiter for the next token.
    QTest::newRow("signs and dots before delimiters") << QByteArray("(A . B)(-)[+]\".\" +.\n") << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 1 1:2 A", "Atom 1 1:4 .", "Atom 1 1:6 B", "Rpar 1 1:7",
                         "Lpar 1 1:8", "Atom 1 1:9 -", "Rpar 1 1:10", "Lbrack 1 1:11", "Atom 1 1:12 +",
                         "Rbrack 1 1:13", "String 3 1:14 \".\"", "Atom 2 1:18 +.", "EoF 0 2:1" };
    QTest::newRow("dropped byte after escape is a space") << QByteArray("A%\xe9" "B") << int(Default)
        << QStringList { "Atom 4 1:1 A B", "EoF 0 1:5" };
    // as the decoded text shows it: one space, however many bytes are dropped after the escape
    QTest::newRow("dropped bytes after escape are one space") << QByteArray("A%\xe9\0\x01" "B", 6) << int(Default)
        << QStringList { "Atom 4 1:1 A B", "EoF 0 1:5" };
    // The value is a single blank; the other blank at the end of the expected text is the
    // separator that describe() adds. The length 2 is the escape plus the one blank that the two
    // dropped bytes stand for, and the CR still ends the line.
    QTest::newRow("dropped bytes after escape at the start") << QByteArray("%\xff\xff\r  X") << int(Default)
        << QStringList { "Atom 2 1:1  ", "Atom 1 2:3 X", "EoF 0 2:4" };
    QTest::newRow("escaped paren") << QByteArray("%( %%") << int(Default)
        << QStringList { "Atom 2 1:1 (", "Atom 2 1:4 %", "EoF 0 1:6" };
    QTest::newRow("single quote is an atom character") << QByteArray("'A (QUOTE B)") << int(Default)
        << QStringList { "Atom 2 1:1 'A", "Lpar 1 1:4", "Atom 5 1:5 QUOTE", "Atom 1 1:11 B", "Rpar 1 1:12", "EoF 0 1:13" };
    QTest::newRow("case matters") << QByteArray("foo FOO") << int(Default)
        << QStringList { "Atom 3 1:1 foo", "Atom 3 1:5 FOO", "EoF 0 1:8" };
    // The value of a number is its text as written, so 17Q is not converted. The blank at the end
    // matters: a number needs a character after it, as numberAtEndOfInput shows.
    QTest::newRow("numbers") << QByteArray("123 -42 17Q 1.5 .5 -.5 +.5 1E10 2.5E-3 1. ") << int(Default)
        << QStringList { "Integer 3 1:1 123", "Integer 3 1:5 -42", "Integer 3 1:9 17Q", "Float 3 1:13 1.5",
                         "Float 2 1:17 .5", "Float 3 1:20 -.5", "Float 3 1:24 +.5", "Float 4 1:28 1E10",
                         "Float 6 1:33 2.5E-3", "Float 2 1:40 1.", "EoF 0 1:43" };
    // The exponent letter must be a capital: 1e5 is an atom, while 1E10 in the row above is a
    // float.
    QTest::newRow("not numbers") << QByteArray("12AB 1e5 1+ - . +A 1.2.3 ") << int(Default)
        << QStringList { "Atom 4 1:1 12AB", "Atom 3 1:6 1e5", "Atom 2 1:10 1+", "Atom 1 1:13 -", "Atom 1 1:15 .",
                         "Atom 2 1:17 +A", "Atom 5 1:20 1.2.3", "EoF 0 1:26" };
    QTest::newRow("number before bracket and line end") << QByteArray("(42)7\nA") << int(Default)
        << QStringList { "Lpar 1 1:1", "Integer 2 1:2 42", "Rpar 1 1:4", "Integer 1 1:5 7", "Atom 1 2:1 A", "EoF 0 2:2" };
    // The Q completes the octal number, so the 5 begins a new token with no delimiter between
    // them.
    QTest::newRow("octal then digit") << QByteArray("17Q5 ") << int(Default)
        << QStringList { "Integer 3 1:1 17Q", "Integer 1 1:4 5", "EoF 0 1:6" };
    // The length 3 includes the blank after E, the character that showed the exponent to be
    // missing. The message is the token's value, and X is not listed because lexAll stops here.
    QTest::newRow("invalid exponent") << QByteArray("1E X") << int(Default)
        << QStringList { "Invalid 3 1:1 invalid exponent" };
    QTest::newRow("invalid decimal") << QByteArray("81Q") << int(Default)
        << QStringList { "Invalid 3 1:1 invalid decimal number" };
    // An 8 is no octal digit. Leading the number, as in the row above, it gives the decimal
    // message; after an octal digit it gives this one.
    QTest::newRow("invalid octal") << QByteArray("18Q") << int(Default)
        << QStringList { "Invalid 3 1:1 invalid octal number" };
    QTest::newRow("invalid float") << QByteArray("1E+ ") << int(Default)
        << QStringList { "Invalid 3 1:1 invalid float" };
    // The value keeps the quotes around the string but not the escape, so 6 characters of source
    // give 5 of value.
    QTest::newRow("string with escaped quote") << QByteArray("\"a%\"b\" X") << int(Default)
        << QStringList { "String 6 1:1 \"a\"b\"", "Atom 1 1:8 X", "EoF 0 1:9" };
    QTest::newRow("string across lines") << QByteArray("\"a\nb\" C") << int(Default)
        << QStringList { "String 5 1:1 \"a\nb\"", "Atom 1 2:4 C", "EoF 0 2:5" };
    QTest::newRow("comment opener inside string") << QByteArray("\"(* x\" Y") << int(Default)
        << QStringList { "String 6 1:1 \"(* x\"", "Atom 1 1:8 Y", "EoF 0 1:9" };
    QTest::newRow("unterminated string") << QByteArray("  \"abc") << int(Default)
        << QStringList { "Invalid 4 1:3 unterminated string" };
    QTest::newRow("comments ignored") << QByteArray("(* x) A") << int(Default)
        << QStringList { "Atom 1 1:7 A", "EoF 0 1:8" };
    // The ] closes the open ( along with its own [, so the ) after y is the one that ends the
    // comment.
    QTest::newRow("comment with super-bracket inside") << QByteArray("(* a [ b ( x ] y) Z") << int(KeepComments)
        << QStringList { "Comment 17 1:1 (* a [ b ( x ] y)", "Atom 1 1:19 Z", "EoF 0 1:20" };
    QTest::newRow("paren in string in comment") << QByteArray("(* a \"(\" b) Z") << int(KeepComments)
        << QStringList { "Comment 11 1:1 (* a \"(\" b)", "Atom 1 1:13 Z", "EoF 0 1:14" };
    QTest::newRow("escape in comment") << QByteArray("(* %) x)") << int(KeepComments)
        << QStringList { "Comment 8 1:1 (* ) x)", "EoF 0 1:9" };
    // A ] with no [ inside the comment ends the comment and is also returned as a token, as it
    // closes the lists around it too. The comment's value gets a ) in its place, which its length
    // of 6 counts, although the bracket itself stands at column 6.
    QTest::newRow("bracket ends comment") << QByteArray("(* a ] b") << int(KeepComments)
        << QStringList { "Comment 6 1:1 (* a )", "Rbrack 1 1:6", "Atom 1 1:8 b", "EoF 0 1:9" };
    // Inside an open [ a ) does not close anything further out, so neither of the two here ends
    // the comment and the input runs out.
    QTest::newRow("unterminated bracket in comment") << QByteArray("(* a [ b ) c)") << int(KeepComments)
        << QStringList { "Invalid 13 1:1 unterminated bracket in comment" };
    QTest::newRow("unterminated comment") << QByteArray("(* a") << int(KeepComments)
        << QStringList { "Invalid 4 1:1 unterminated comment" };
    // runs of white space, names and dropped bytes that cross the 16-byte blocks the lexer
    // scans at a time, and tokens near the end of the input where fewer bytes are left
    QTest::newRow("blank runs across blocks") << (QByteArray("A") + QByteArray(20, ' ') + "\x06\x01\r\n"
        + QByteArray(17, ' ') + "\t\x06" "B" + QByteArray(20, ' ') + "C\n") << int(Default)
        << QStringList { "Atom 1 1:1 A", "Atom 1 2:19 B", "Atom 1 2:40 C", "EoF 0 3:1" };
    for (int spaces : { 14, 15, 16, 31 })
        QTest::newRow(qPrintable(QString("crlf after %1 blanks").arg(spaces)))
            << (QByteArray("A") + QByteArray(spaces, ' ') + "\r\n\r\nB" + QByteArray(20, ' ') + "\"x\r\ny\" C\r\n") << int(Default)
            << QStringList { "Atom 1 1:1 A", "Atom 1 3:1 B", "String 5 3:22 \"x\ny\"", "Atom 1 4:4 C", "EoF 0 5:1" };
    QTest::newRow("line ends and dropped bytes fill a block") << (QByteArray("A") + QByteArray(14, ' ')
        + "\x06\x06\x06\x06" + QByteArray(15, '\n') + "X" + QByteArray(16, ' ')) << int(Default)
        << QStringList { "Atom 1 1:1 A", "Atom 1 16:1 X", "EoF 0 16:18" };
    // The lengths lie just below, at and just above the 16 bytes of a block. The blanks at the end
    // leave a whole block of input behind the last name.
    QTest::newRow("names of 15, 16 and 17 characters")
        << (QByteArray("ABCDEFGHIJKLMNO ABCDEFGHIJKLMNOP ABCDEFGHIJKLMNOPQ (ABCDEFGHIJKLMNOP)") + QByteArray(16, ' '))
        << int(Default)
        << QStringList { "Atom 15 1:1 ABCDEFGHIJKLMNO", "Atom 16 1:17 ABCDEFGHIJKLMNOP", "Atom 17 1:34 ABCDEFGHIJKLMNOPQ",
                         "Lpar 1 1:52", "Atom 16 1:53 ABCDEFGHIJKLMNOP", "Rpar 1 1:69", "EoF 0 1:86" };
    // The bracket and the name fill bytes 0 to 14, so one dropped byte is the last of the first
    // block and the other the first of the next. The name must end at the blank behind them.
    QTest::newRow("dropped bytes end a name at a block edge") << (QByteArray("(ABCDEFGHIJKLMN\x06\x01 X)")
        + QByteArray(16, ' ')) << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 14 1:2 ABCDEFGHIJKLMN", "Atom 1 1:17 X", "Rpar 1 1:18", "EoF 0 1:35" };
    QTest::newRow("long run then a name at the end") << (QByteArray("(A") + QByteArray(30, ' ') + "\n\n\nLONGATOMNAMEHERE")
        << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 1 1:2 A", "Atom 16 4:1 LONGATOMNAMEHERE", "EoF 0 4:17" };
    // comments are passed over in blocks too: escapes, dropped bytes (which after an escaped
    // "%" stand for a space), line ends and brackets inside them, and their ends
    QTest::newRow("comment with escapes and dropped bytes")
        << (QByteArray("(* a %%\x06 b %\x06\x06 c") + QByteArray(20, 'x') + ") X") << int(Default)
        << QStringList { "Atom 1 1:38 X", "EoF 0 1:39" };
    // The length adds up as 5 up to the first escape, 2 for the escaped escape, 1 for the blank
    // the dropped byte after it stands for, 3 for b and its blanks, 2 for the escape with its
    // dropped run, 2 for the blank and c, 20 for the x run and 1 for the close: 36.
    QTest::newRow("comment with escapes and dropped bytes kept")
        << (QByteArray("(* a %%\x06 b %\x06\x06 c") + QByteArray(20, 'x') + ") X") << int(KeepComments)
        << QStringList { "Comment 36 1:1 (* a %  b   c" + QString(20, 'x') + ")", "Atom 1 1:38 X", "EoF 0 1:39" };
    QTest::newRow("comment across lines")
        << (QByteArray("(* \x06\x06one\r\ntwo\n") + QByteArray(18, ' ') + "three (x [y] z)) X") << int(Default)
        << QStringList { "Atom 1 3:36 X", "EoF 0 3:37" };
    // The length 45 is 6 for the opening and "one", 1 for the CR LF, 4 for "two" and its line end,
    // 18 blanks and 16 for the last part. The dropped bytes at the start add nothing.
    QTest::newRow("comment across lines kept")
        << (QByteArray("(* \x06\x06one\r\ntwo\n") + QByteArray(18, ' ') + "three (x [y] z)) X") << int(KeepComments)
        << QStringList { "Comment 45 1:1 (* one\ntwo\n" + QString(18, ' ') + "three (x [y] z))", "Atom 1 3:36 X", "EoF 0 3:37" };
    QTest::newRow("long comment ended by a bracket") << (QByteArray("(A (* ") + QByteArray(20, 'c') + "] B)") << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 1 1:2 A", "Rbrack 1 1:27", "Atom 1 1:29 B", "Rpar 1 1:30", "EoF 0 1:31" };
    // The ) between quotes does not end the first comment. The error is placed at column 34, where
    // the comment that stays open begins, not where the input ends.
    QTest::newRow("comment unterminated after a long one") << (QByteArray("(* \"a ) b\" ") + QByteArray(20, 'c') + ") (* \"x")
        << int(Default) << QStringList { "Invalid 5 1:34 unterminated comment" };
    QTest::newRow("plain long comment kept") << QByteArray("(* plain text of a comment, longer than one block ) X")
        << int(KeepComments)
        << QStringList { "Comment 51 1:1 (* plain text of a comment, longer than one block )", "Atom 1 1:53 X", "EoF 0 1:54" };
    QTest::newRow("long strings with escape, tab and line end")
        << (QByteArray("(\"") + QByteArray(20, 's') + "%\"tail\t" + QByteArray(20, 't') + "\" X) \""
            + QByteArray(14, 'u') + "\n" + QByteArray(20, 'v') + "\" Y" + QByteArray(16, ' ')) << int(Default)
        << QStringList { "Lpar 1 1:1", "String 49 1:2 \"" + QString(20, 's') + "\"tail\t" + QString(20, 't') + "\"",
                         "Atom 1 1:52 X", "Rpar 1 1:53", "String 37 1:55 \"" + QString(14, 'u') + "\n" + QString(20, 'v') + "\"",
                         "Atom 1 2:23 Y", "EoF 0 2:40" };
    // In this mode only the opening is returned and the text of the comment follows as ordinary
    // tokens, so its close is a plain Rpar.
    QTest::newRow("frag comment start") << QByteArray("(* x)") << int(Frag)
        << QStringList { "CommentStart 2 1:1", "Atom 1 1:4 x", "Rpar 1 1:5", "EoF 0 1:6" };
    QTest::newRow("frag string start") << QByteArray("(A \"") << int(Frag)
        << QStringList { "Lpar 1 1:1", "Atom 1 1:2 A", "StringStart 1 1:4", "EoF 0 1:5" };
}

void TestLexer::tokens()
{
    QFETCH(QByteArray, source);
    QFETCH(int, mode);
    QFETCH(QStringList, expected);
    Lexer lex;
    lex.setIgnoreComments(mode == Default);
    lex.setFragMode(mode == Frag);
    // The mode is set before the stream, as in the other tests that use one, so that the first
    // token is already read under it.
    lex.setStream(source, "src.lisp");
    QCOMPARE(lexAll(lex), expected);

    // the same through a device owned by the caller
    QBuffer buf(&source);
    QVERIFY(buf.open(QIODevice::ReadOnly));
    Lexer lex2;
    lex2.setIgnoreComments(mode == Default);
    lex2.setFragMode(mode == Frag);
    QVERIFY(lex2.setStream(&buf, "src.lisp"));
    const Token first = lex2.nextToken();
    QCOMPARE(first.sourcePath, QString("src.lisp"));
    // Pushing the first token back lets lexAll see the complete list, so the path check does not
    // need an expected list of its own.
    lex2.unget(first);
    QCOMPARE(lexAll(lex2), expected);
}

void TestLexer::tokensOneByteAtATime_data()
{
    tokens_data();
}

void TestLexer::tokensOneByteAtATime()
{
    // Every row again with the input arriving one byte per read: no token lies whole in the
    // lexer's buffer, so the paths that take tokens straight from it never apply, and the
    // character-by-character reading gives the same tokens.
    QFETCH(QByteArray, source);
    QFETCH(int, mode);
    QFETCH(QStringList, expected);
    OneByteDevice in(source);
    // Unbuffered makes QIODevice pass each read straight to the device instead of collecting bytes
    // in a buffer of its own.
    QVERIFY(in.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    Lexer lex;
    lex.setIgnoreComments(mode == Default);
    lex.setFragMode(mode == Frag);
    QVERIFY(lex.setStream(&in, "src.lisp"));
    QCOMPARE(lexAll(lex), expected);
    // The end of input is reached only after each byte has been delivered once. Rows that end in
    // Invalid are left out because the lexer may stop before the rest of the source.
    if (expected.last().startsWith("EoF"))
        QCOMPARE(in.deliveries(), source.size());
}

void TestLexer::numberAtEndOfInput_data()
{
    QTest::addColumn<int>("device");
    QTest::newRow("byte array") << 0;
    QTest::newRow("caller's device") << 1;
    QTest::newRow("file opened by the lexer") << 2;
}

void TestLexer::numberAtEndOfInput()
{
    QFETCH(int, device);
    const QByteArray code("A 42");
    // The directory and the buffer are declared outside the branches and before the lexer, so they
    // still exist while lexAll reads from them and are destroyed after the lexer.
    QTemporaryDir dir;
    QBuffer buf;
    Lexer lex;
    if (device == 0) {
        lex.setStream(code, QString());
    } else if (device == 1) {
        buf.setData(code);
        buf.open(QIODevice::ReadOnly);
        QVERIFY(lex.setStream(&buf, QString()));
    } else {
        QFile f(dir.filePath("end.lisp"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(code);
        f.close();
        // With a null device the lexer opens the file named by the path itself. The file was
        // closed before, so its contents are written out by now.
        QVERIFY(lex.setStream(nullptr, f.fileName()));
    }
    // no line end after 42: it reads as an atom, and nothing is lost
    QCOMPARE(lexAll(lex), (QStringList { "Atom 1 1:1 A", "Atom 2 1:3 42", "EoF 0 1:5" }));
    // Reading on after the end gives EoF again.
    QCOMPARE(lex.nextToken().type, quint16(Token::EoF));
}

void TestLexer::positionsBeyondLimits()
{
    s_warnings = 0;
    s_previous = qInstallMessageHandler(countWarnings);
    QByteArray longLine(5000, 'A');
    longLine += " 12 B";
    Lexer lex;
    lex.setStream(longLine, QString());
    const QStringList longLineTokens = lexAll(lex);

    QByteArray manyLines(600000, '\n');
    manyLines += "X 7 ";
    lex.setStream(manyLines, QString());
    const QStringList manyLinesTokens = lexAll(lex);
    // The lists are collected first and compared only after the old handler is back. The count of
    // 0 then shows that the lexer reaches its limits without the warning that RowCol(10, 5000)
    // gives.
    qInstallMessageHandler(s_previous);

    QCOMPARE(longLineTokens, (QStringList { QString("Atom 5000 1:1 ") + QString(5000, 'A'),
                                            "Integer 2 1:4095 12", "Atom 1 1:4095 B", "EoF 0 1:4095" }));
    QCOMPARE(manyLinesTokens, (QStringList { "Atom 1 524287:1 X", "Integer 1 524287:3 7", "EoF 0 524287:5" }));
    QCOMPARE(s_warnings, 0);
}

void TestLexer::unget()
{
    Lexer lex;
    lex.setStream(QByteArray("A (B"), QString());
    const Token a = lex.nextToken();
    const Token lpar = lex.nextToken();
    // Tokens come back last in, first out, so they are pushed in the reverse of the order in which
    // they are wanted.
    lex.unget(lpar);
    lex.unget(a);
    QCOMPARE(describe(lex.nextToken()), QString("Atom 1 1:1 A"));
    QCOMPARE(describe(lex.nextToken()), QString("Lpar 1 1:3"));
    // a new stream keeps pushed-back tokens
    lex.unget(a);
    // The pushed-back A comes before the new input, while the unread B of the old input is gone.
    lex.setStream(QByteArray("C"), QString());
    QCOMPARE(describe(lex.nextToken()), QString("Atom 1 1:1 A"));
    QCOMPARE(describe(lex.nextToken()), QString("Atom 1 1:1 C"));
}

// Rows for what depends on the syntax. Interlisp and InterlispFile escape with a percent sign, and
// only the latter of the two knows character atoms; CommonLisp escapes with backslash and bars,
// has semicolon and nested block comments, and puts names in capitals.
void TestLexer::syntaxTokens_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<Syntax>("syntax");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");
    const Syntax il = Syntax::Interlisp, file = Syntax::InterlispFile, cl = Syntax::CommonLisp;

    // character atoms, as Medley's TTYIN and CMLREADTABLE write them
    QTest::newRow("character atoms before brackets") << QByteArray("(CASE C ((#\\( #\\[) X))") << file << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 4 1:2 CASE", "Atom 1 1:7 C", "Lpar 1 1:9", "Lpar 1 1:10",
                         "Atom 3 1:11 #\\(", "Atom 3 1:15 #\\[", "Rpar 1 1:18", "Atom 1 1:20 X", "Rpar 1 1:21",
                         "Rpar 1 1:22", "EoF 0 1:23" };
    QTest::newRow("character atoms before the other delimiters and the escape")
        << QByteArray("#\\) #\\] #\\\" #\\% #\\  #\\\t #\\%(") << file << int(Default)
        << QStringList { "Atom 3 1:1 #\\)", "Atom 3 1:5 #\\]", "Atom 3 1:9 #\\\"", "Atom 3 1:13 #\\%",
                         "Atom 3 1:17 #\\ ", "Atom 3 1:21 #\\\t", "Atom 3 1:25 #\\%", "Lpar 1 1:28", "EoF 0 1:29" };
    QTest::newRow("a character atom goes on as an atom") << QByteArray("#\\(AB) #\\Space") << file << int(Default)
        << QStringList { "Atom 5 1:1 #\\(AB", "Rpar 1 1:6", "Atom 7 1:8 #\\Space", "EoF 0 1:15" };
    // A line end is not taken into a character atom, or the lines after it would be miscounted;
    // the atom is then just the two characters.
    QTest::newRow("no line end and no end of input in a character atom")
        << QByteArray("#\\\r\nX #\\\nY #\\") << file << int(Default)
        << QStringList { "Atom 2 1:1 #\\", "Atom 1 2:1 X", "Atom 2 2:3 #\\", "Atom 1 3:1 Y", "Atom 2 3:3 #\\", "EoF 0 3:5" };
    QTest::newRow("only at the start of an atom") << QByteArray("A#\\(B)") << file << int(Default)
        << QStringList { "Atom 3 1:1 A#\\", "Lpar 1 1:4", "Atom 1 1:5 B", "Rpar 1 1:6", "EoF 0 1:7" };
    QTest::newRow("files without a header keep the old reading") << QByteArray("#\\(A)") << il << int(Default)
        << QStringList { "Atom 2 1:1 #\\", "Lpar 1 1:3", "Atom 1 1:4 A", "Rpar 1 1:5", "EoF 0 1:6" };
    QTest::newRow("character atom in a comment") << QByteArray("(* #\\) and #\\( ) X") << file << int(KeepComments)
        << QStringList { "Comment 16 1:1 (* #\\) and #\\( )", "Atom 1 1:18 X", "EoF 0 1:19" };
    QTest::newRow("comment without a header ends at the first close") << QByteArray("(* #\\) ) X") << il << int(Default)
        << QStringList { "Rpar 1 1:8", "Atom 1 1:10 X", "EoF 0 1:11" };

    // the Common Lisp syntax of XCL files
    QTest::newRow("backslash escapes in strings") << QByteArray("\"a\\\"b\" \"100%\" X") << cl << int(Default)
        << QStringList { "String 6 1:1 \"a\"b\"", "String 6 1:8 \"100%\"", "Atom 1 1:15 X", "EoF 0 1:16" };
    QTest::newRow("backslash escapes in atoms, percent is plain")
        << QByteArray("A\\(B ARMODES.\\;10 %A 50%") << cl << int(Default)
        << QStringList { "Atom 4 1:1 A(B", "Atom 12 1:6 ARMODES.;10", "Atom 2 1:19 %A", "Atom 3 1:22 50%", "EoF 0 1:25" };
    // Bars are left out of the value but counted in the length: |a (b|c is 7 long with 5
    // characters of value. The c becomes a capital because it stands outside the bars.
    QTest::newRow("bars take delimiters as they stand") << QByteArray("(* |;;| \"x\") |;;| |a (b|c |a\\|b|") << cl << int(Default)
        << QStringList { "Atom 4 1:14 ;;", "Atom 7 1:19 a (bC", "Atom 6 1:27 a|b", "EoF 0 1:33" };
    QTest::newRow("a bar hides a close in a comment") << QByteArray("(* |)| \"(\" #\\) ) X") << cl << int(Default)
        << QStringList { "Atom 1 1:18 X", "EoF 0 1:19" };
    QTest::newRow("unterminated bar") << QByteArray("A |abc") << cl << int(Default)
        << QStringList { "Atom 1 1:1 A", "Invalid 4 1:3 unterminated atom" };
    // The comment stops before the line end, so CR LF is counted as usual, and the open bracket
    // and quote in it have no effect. A semicolon also ends an atom or a number directly before
    // it.
    QTest::newRow("semicolon comment to the end of the line")
        << QByteArray("A ; rest (of \"line\r\nB;c\n12;d") << cl << int(KeepComments)
        << QStringList { "Atom 1 1:1 A", "Comment 16 1:3 ; rest (of \"line", "Atom 1 2:1 B", "Comment 2 2:2 ;c",
                         "Integer 2 3:1 12", "Comment 2 3:3 ;d", "EoF 0 3:5" };
    QTest::newRow("semicolon comments are passed over") << QByteArray("(A ; x)\n B)") << cl << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 1 1:2 A", "Atom 1 2:2 B", "Rpar 1 2:3", "EoF 0 2:4" };
    // The first |# closes just the inner comment. The quote inside opens no string, and the CR LF
    // counts as one character of the 18.
    QTest::newRow("block comments nest and span lines")
        << QByteArray("#| a #| \"b\r\n|# c |# E") << cl << int(KeepComments)
        << QStringList { "Comment 18 1:1 #| a #| \"b\n|# c |#", "Atom 1 2:9 E", "EoF 0 2:10" };
    QTest::newRow("unterminated block comment") << QByteArray("A #| b") << cl << int(Default)
        << QStringList { "Atom 1 1:1 A", "Invalid 4 1:3 unterminated comment" };
    QTest::newRow("character atoms in Common Lisp") << QByteArray("#\\\\ #\\; #\\| #\\%") << cl << int(Default)
        << QStringList { "Atom 3 1:1 #\\\\", "Atom 3 1:5 #\\;", "Atom 3 1:9 #\\|", "Atom 3 1:13 #\\%", "EoF 0 1:16" };
    QTest::newRow("hash elsewhere is plain") << QByteArray("#'F #+X #.(A)") << cl << int(Default)
        << QStringList { "Atom 3 1:1 #'F", "Atom 3 1:5 #+X", "Atom 2 1:9 #.", "Lpar 1 1:11", "Atom 1 1:12 A",
                         "Rpar 1 1:13", "EoF 0 1:14" };
    QTest::newRow("the Interlisp syntax has none of it") << QByteArray("|;;| \"a\\\" A;B") << il << int(Default)
        << QStringList { "Atom 4 1:1 |;;|", "String 4 1:6 \"a\\\"", "Atom 3 1:11 A;B", "EoF 0 1:14" };
    // The percent sign escapes nothing here, yet the dropped bytes after it still count as one
    // blank. That blank ends the atom: the ) moves to column 4, and 50% and X are two atoms.
    QTest::newRow("a dropped byte after a plain percent is a blank") << QByteArray("#%\xea\x01\x08)\n50%\x06X") << cl << int(Default)
        << QStringList { "Atom 2 1:1 #%", "Rpar 1 1:4", "Atom 3 2:1 50%", "Atom 1 2:5 X", "EoF 0 2:6" };
    // With [ an ordinary character, the one in the comment opens nothing and the first ) ends it.
    // In the Interlisp syntax the same comment would stay open.
    QTest::newRow("brackets are plain in Common Lisp") << QByteArray("(CHARCODE [) TABLE[N] (* [ x) Y") << cl << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 8 1:2 CHARCODE", "Atom 1 1:11 [", "Rpar 1 1:12", "Atom 8 1:14 TABLE[N]",
                         "Atom 1 1:31 Y", "EoF 0 1:32" };
    // What is an error in the other modes is here a Comment token up to the end of the input;
    // readBlockCommentRest takes up such a comment on the next line.
    QTest::newRow("frag block comment left open") << QByteArray("A #| b") << cl << int(Frag)
        << QStringList { "Atom 1 1:1 A", "Comment 4 1:3 #| b", "EoF 0 1:7" };
    QTest::newRow("frag line comment and string start") << QByteArray("\"a ;b") << cl << int(Frag)
        << QStringList { "StringStart 1 1:1", "Atom 1 1:2 A", "Comment 2 1:4 ;b", "EoF 0 1:6" };

    // a Common Lisp reader takes the letters of a name in capitals, but those escaped or
    // between bars; lengths and positions stay those of the text as written (LLARITH, SEDIT)
    QTest::newRow("names in capitals") << QByteArray("(idifference x (il:setq y 1))") << cl << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 11 1:2 IDIFFERENCE", "Atom 1 1:14 X", "Lpar 1 1:16", "Atom 7 1:17 IL:SETQ",
                         "Atom 1 1:25 Y", "Integer 1 1:27 1", "Rpar 1 1:28", "Rpar 1 1:29", "EoF 0 1:30" };
    // Letters after a backslash or between bars keep their case even in the middle of a name:
    // il:|changes| gives IL:changes, and x|Yz|w gives XYzW.
    QTest::newRow("bars and escapes keep their case") << QByteArray("|lmm| \\a il:|changes| a\\bc x|Yz|w") << cl << int(Default)
        << QStringList { "Atom 5 1:1 lmm", "Atom 2 1:7 a", "Atom 12 1:10 IL:changes", "Atom 4 1:23 AbC",
                         "Atom 6 1:28 XYzW", "EoF 0 1:34" };
    QTest::newRow("long names in capitals") << QByteArray("sedit::make-edit-context-window-for-root make-structure-node x")
        << cl << int(Default)
        << QStringList { "Atom 40 1:1 SEDIT::MAKE-EDIT-CONTEXT-WINDOW-FOR-ROOT", "Atom 19 1:42 MAKE-STRUCTURE-NODE",
                         "Atom 1 1:62 X", "EoF 0 1:63" };
    // Counted from the start of each name, the first small letter comes after 16 capitals in the
    // first and after 32 in the second, so a check of the first block alone would miss it.
    QTest::newRow("mixed case from the middle on") << QByteArray("ABCDEFGHIJKLMNOPqrs ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFg")
        << cl << int(Default)
        << QStringList { "Atom 19 1:1 ABCDEFGHIJKLMNOPQRS", "Atom 33 1:21 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG", "EoF 0 1:54" };
    QTest::newRow("numbers, strings and character atoms unchanged")
        << QByteArray("12 1.5 \"abc\" #\\a #\\Space 12ab") << cl << int(Default)
        << QStringList { "Integer 2 1:1 12", "Float 3 1:4 1.5", "String 5 1:8 \"abc\"", "Atom 3 1:14 #\\a",
                         "Atom 7 1:18 #\\Space", "Atom 4 1:26 12AB", "EoF 0 1:30" };
    QTest::newRow("capitals in frag mode too") << QByteArray("(defun f (x) \"s\" x)") << cl << int(Frag)
        << QStringList { "Lpar 1 1:1", "Atom 5 1:2 DEFUN", "Atom 1 1:8 F", "Lpar 1 1:10", "Atom 1 1:11 X",
                         "Rpar 1 1:12", "StringStart 1 1:14", "Atom 1 1:15 S", "StringStart 1 1:16", "Atom 1 1:18 X", "Rpar 1 1:19", "EoF 0 1:20" };
    // "(*" opens a comment only where the "*" ends the atom or a digit follows
    QTest::newRow("(*PACKAGE* is a list") << QByteArray("(LET ((*PACKAGE* P)) X)") << il << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 3 1:2 LET", "Lpar 1 1:6", "Lpar 1 1:7", "Atom 9 1:8 *PACKAGE*",
                         "Atom 1 1:18 P", "Rpar 1 1:19", "Rpar 1 1:20", "Atom 1 1:22 X", "Rpar 1 1:23", "EoF 0 1:24" };
    QTest::newRow("(*READTABLE* in a Common Lisp file") << QByteArray("(let ((*readtable* r)) x)") << cl << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 3 1:2 LET", "Lpar 1 1:6", "Lpar 1 1:7", "Atom 11 1:8 *READTABLE*",
                         "Atom 1 1:20 R", "Rpar 1 1:21", "Rpar 1 1:22", "Atom 1 1:24 X", "Rpar 1 1:25", "EoF 0 1:26" };
    QTest::newRow("star and a blank, a digit, a line end") << QByteArray("(* a) (*12:5) (*\nb) X") << il << int(KeepComments)
        << QStringList { "Comment 5 1:1 (* a)", "Comment 7 1:7 (*12:5)", "Comment 5 1:15 (*\nb)", "Atom 1 2:4 X",
                         "EoF 0 2:5" };
    // Brackets, quotes and the end of input after the star all make it a comment opener. At the
    // very end the comment has no text, so the error is 2 long.
    QTest::newRow("star before a delimiter or the end") << QByteArray("(*) (*(a)) (*\"s\") (*") << il << int(KeepComments)
        << QStringList { "Comment 3 1:1 (*)", "Comment 6 1:5 (*(a))", "Comment 6 1:12 (*\"s\")",
                         "Invalid 2 1:19 unterminated comment" };
    QTest::newRow("star before a bracket") << QByteArray("(*[a]) X") << file << int(KeepComments)
        << QStringList { "Comment 6 1:1 (*[a])", "Atom 1 1:8 X", "EoF 0 1:9" };
    // The decision looks past the dropped byte: P follows in the first case, so it is a list, and
    // a blank in the second, so it is a comment.
    QTest::newRow("a dropped byte after the star does not decide") << QByteArray("(*\x06PKG*) (*\x06 x) Y") << il << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 5 1:2 *PKG*", "Rpar 1 1:7", "Atom 1 1:15 Y", "EoF 0 1:16" };
    QTest::newRow("frag mode: a list, then a comment start") << QByteArray("(*PACKAGE*) (* x") << il << int(Frag)
        << QStringList { "Lpar 1 1:1", "Atom 9 1:2 *PACKAGE*", "Rpar 1 1:11", "CommentStart 2 1:13", "Atom 1 1:16 x",
                         "EoF 0 1:17" };
    QTest::newRow("Interlisp files keep their case") << QByteArray("(idifference x) |lmm|") << file << int(Default)
        << QStringList { "Lpar 1 1:1", "Atom 11 1:2 idifference", "Atom 1 1:14 x", "Rpar 1 1:15", "Atom 5 1:17 |lmm|",
                         "EoF 0 1:22" };
}

void TestLexer::syntaxTokens()
{
    QFETCH(QByteArray, source);
    QFETCH(Syntax, syntax);
    QFETCH(int, mode);
    QFETCH(QStringList, expected);
    // Gives the lexers below the same settings, so a difference between their results can come
    // only from how the input arrives.
    auto configure = [&](Lexer& lex) {
        lex.setSyntax(syntax);
        lex.setIgnoreComments(mode == Default);
        lex.setFragMode(mode == Frag);
    };
    Lexer lex;
    configure(lex);
    lex.setStream(source, QString());
    QCOMPARE(lexAll(lex), expected);

    // a byte at a time, where no token can be taken from the buffer as it stands
    ChunkDevice bytes(source, 1);
    QVERIFY(bytes.open(QIODevice::ReadOnly));
    Lexer slow;
    configure(slow);
    QVERIFY(slow.setStream(&bytes, QString()));
    QCOMPARE(lexAll(slow), expected);

    // with more input after it, where every token is taken from the buffer in blocks
    if (mode != Frag && expected.last().startsWith("EoF")) {
        // Rows in Frag mode or ending in Invalid are left out, as a comment, string or bar left
        // open would take in the added text.
        Lexer fast;
        configure(fast);
        // The line end keeps the added text out of a last atom or line comment, and the 40 Zs form
        // exactly one more atom.
        fast.setStream(source + "\n" + QByteArray(40, ' ') + QByteArray(40, 'Z'), QString());
        QStringList got = lexAll(fast);
        QCOMPARE(got.size(), expected.size() + 1);
        // The last expected entry is the EoF, whose position has moved, so it is left out. For an
        // expected list of 4 entries, 5 are read and the first 3 compared.
        QCOMPARE(got.mid(0, expected.size() - 1), expected.mid(0, expected.size() - 1));
    }
}

// The depth is the number of block comments open where the line starts, and afterwards the number
// still open. In "another opened" it goes from 1 to 2, then to 1 and 0, and only the last |# ends
// the token.
void TestLexer::readBlockCommentRest_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<int>("open");
    QTest::addColumn<QString>("after");
    QTest::newRow("closed") << QByteArray("a |# B") << 1 << "Comment 4 1:1 a |#" << 0 << "Atom 1 1:6 B";
    QTest::newRow("one of two closed") << QByteArray("a |# b") << 2 << "Comment 6 1:1 a |# b" << 1 << "EoF 0 1:7";
    QTest::newRow("another opened") << QByteArray("#| x |# |#;c") << 1 << "Comment 10 1:1 #| x |# |#" << 0
        << "Comment 2 1:11 ;c";
    QTest::newRow("empty line") << QByteArray() << 3 << "Comment 0 1:1" << 3 << "EoF 0 1:1";
}

void TestLexer::readBlockCommentRest()
{
    QFETCH(QByteArray, line);
    QFETCH(int, depth);
    QFETCH(QString, rest);
    QFETCH(int, open);
    QFETCH(QString, after);
    Lexer lex;
    lex.setSyntax(Syntax::CommonLisp);
    lex.setIgnoreComments(false);
    lex.setFragMode(true);
    lex.setStream(line, QString());
    // Called before any nextToken, since the line begins in the middle of a comment and its text
    // would otherwise be read as code. The depth is passed in and updated in place.
    Token t = lex.readBlockCommentRest(&depth);
    QCOMPARE(depth, open);
    QCOMPARE(lex.openBlockComments(), open);
    t.pos = RowCol(1, 1); // the caller positions it at the line start
    QCOMPARE(describe(t), rest);
    QCOMPARE(describe(lex.nextToken()), after);
}

// Each line is the continuation of a string opened earlier, so a quote in it closes the string
// unless it is escaped. In "escaped escape then quote" the first two characters give one percent
// sign, and the quote after them does close it.
void TestLexer::readStringRest_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("after");
    QTest::newRow("closed") << QByteArray("abc\" D") << "String 4 1:1 abc\"" << true << "Atom 1 1:6 D";
    QTest::newRow("open to end of line") << QByteArray("a (* b") << "String 6 1:1 a (* b" << false << "EoF 0 1:7";
    QTest::newRow("escaped quote at end") << QByteArray("ab%\"") << "String 4 1:1 ab\"" << false << "EoF 0 1:5";
    QTest::newRow("escaped escape then quote") << QByteArray("%%\"X") << "String 3 1:1 %\"" << true << "Atom 1 1:4 X";
    QTest::newRow("empty line") << QByteArray() << "String 0 1:1" << false << "EoF 0 1:1";
}

void TestLexer::readStringRest()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, rest);
    QFETCH(bool, closed);
    QFETCH(QString, after);
    Lexer lex;
    lex.setIgnoreComments(false);
    lex.setFragMode(true);
    // the position is what the previous token left: first a line that opens the string
    lex.setStream(QByteArray("  \""), QString());
    const Token start = lex.nextToken();
    QCOMPARE(describe(start), QString("StringStart 1 1:3"));
    // The new stream leaves the last token's position in place, and the string's rest takes it
    // over, as the comparison with start.pos shows.
    lex.setStream(line, QString());
    // Starts as the opposite of the expected result, so the check fails if the call does not set
    // it.
    bool isClosed = !closed;
    Token t = lex.readStringRest(&isClosed);
    QCOMPARE(isClosed, closed);
    QCOMPARE(t.type, quint16(Token::String));
    QCOMPARE(t.pos, start.pos);
    t.pos = RowCol(1, 1); // the caller positions it at the line start
    QCOMPARE(describe(t), rest);
    QCOMPARE(describe(lex.nextToken()), after);

    Lexer fresh;
    fresh.setStream(line, QString());
    // A lexer that has returned no token has no position to pass on, so the rest of the string
    // gets an invalid one. The flag argument can be left out.
    QVERIFY(!fresh.readStringRest().pos.isValid());
}

void TestLexer::newInputStartsAfresh()
{
    // The first input ends with a byte dropped after the escape; the next one begins with a
    // dropped byte, which must not read as an escaped space there.
    Lexer first;
    first.setStream(QByteArray("X%\xe9"), QString());
    QCOMPARE(lexAll(first), (QStringList { "Atom 3 1:1 X ", "EoF 0 1:4" }));
    // A second lexer shows that nothing passes between objects; giving the first one a new stream
    // below shows that nothing is left over inside an object.
    Lexer second;
    second.setStream(QByteArray("\xe9Y "), QString());
    QCOMPARE(lexAll(second), (QStringList { "Atom 1 1:1 Y", "EoF 0 1:3" }));
    first.setStream(QByteArray("\xe9Z "), QString());
    QCOMPARE(lexAll(first), (QStringList { "Atom 1 1:1 Z", "EoF 0 1:3" }));
}

void TestLexer::interning()
{
    const QByteArray a = Lexer::getSymbol("INTERNED-ONE");
    const QByteArray b = Lexer::getSymbol(QByteArray("INTERNED-") + "ONE");
    QCOMPARE(a, QByteArray("INTERNED-ONE"));
    // Equal addresses, not just equal text, show that both calls return the one stored name. The
    // second key was put together at run time, so it had a buffer of its own.
    QCOMPARE(a.constData(), b.constData());
    QVERIFY(Lexer::getSymbol(QByteArray()).isEmpty());

    // a key that only wraps the caller's characters is stored as a copy of its own
    char chars[] = "INTERNED-RAW";
    const QByteArray raw = Lexer::getSymbol(QByteArray::fromRawData(chars, 12));
    QVERIFY(raw.constData() != chars);
    // If the symbol still shared the caller's array, it would now read XNTERNED-RAW.
    chars[0] = 'X';
    QCOMPARE(raw, QByteArray("INTERNED-RAW"));
    QCOMPARE(Lexer::getSymbol("INTERNED-RAW").constData(), raw.constData());

    // atoms of the lexer are the interned names, escapes resolved
    Lexer lex;
    lex.setStream(QByteArray("INTERNED-ONE INTERNED%-ONE"), QString());
    const Token t1 = lex.nextToken();
    const Token t2 = lex.nextToken();
    QCOMPARE(t1.val.constData(), a.constData());
    QCOMPARE(t2.val.constData(), a.constData());
    // The length counts the escape, 13 characters in the source, while the name found has 12.
    QCOMPARE(t2.len, quint16(13));

    const QByteArrayList all = Lexer::getAllSymbols();
    QVERIFY(all.contains("INTERNED-ONE"));
    QVERIFY(all.contains("INTERNED-RAW"));
    QCOMPARE(all.count("INTERNED-ONE"), 1);
}

void TestLexer::interningKeepsNames_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("one byte") << 1;
    QTest::newRow("short") << 11;
    QTest::newRow("a quarter of a block") << 4096 - 48;
    QTest::newRow("longer than a quarter") << 4097;
    QTest::newRow("longer than a block") << 70000;
}

// Every name, short or long, is kept whole and zero-terminated; a copy changed by its
// holder leaves the symbol as it was; the symbols are listed once, in the order made.
void TestLexer::interningKeepsNames()
{
    QFETCH(int, length);
    QByteArray name(length, 'k');
    // The prefix makes the name differ from row to row before it is cut to the wanted length: for
    // 11 it is 11-KEPT-kkk, for 1 just 1. The order check at the end needs a name that was not
    // interned before.
    name.prepend(QByteArray::number(length) + "-KEPT-");
    name.truncate(length);
    const QByteArray before = Lexer::getSymbol("KEPT-BEFORE-" + QByteArray::number(length));
    const QByteArray sym = Lexer::getSymbol(name);
    QCOMPARE(sym, name);
    QCOMPARE(sym.constData()[sym.size()], '\0');
    // The key is a copy in a buffer of its own, so the same address can only come from finding the
    // stored name.
    QCOMPARE(Lexer::getSymbol(QByteArray(name.constData(), name.size())).constData(), sym.constData());

    QByteArray changed = sym;
    // Writing to the copy makes QByteArray detach it from the shared characters first, and the
    // symbol must stay as it was.
    changed[0] = '#';
    changed.append("-MORE");
    QVERIFY(changed.constData() != sym.constData());
    QCOMPARE(Lexer::getSymbol(name), name);
    QCOMPARE(Lexer::getSymbol(name).constData(), sym.constData());

    const QByteArrayList all = Lexer::getAllSymbols();
    QCOMPARE(all.count(name), 1);
    QVERIFY(all.indexOf(before) < all.indexOf(name));
}

void TestLexer::interningSimilarNames()
{
    // Names that differ in one byte, at every place and for lengths around the sizes in
    // which names are compared, are different atoms; equal names stay one atom, also once
    // many other names have been interned since.
    QVector<QByteArray> names;
    // For len 1 this gives SIMa and the variants bIMa, SbMa, SIba and SIMb; the last base is 43
    // characters long.
    for (int len = 1; len <= 40; len++) {
        const QByteArray base = "SIM" + QByteArray(len, 'a');
        names.append(base);
        for (int i = 0; i < base.size(); i++) {
            QByteArray variant = base;
            variant[i] = 'b';
            names.append(variant);
        }
    }
    QVector<const char*> first;
    for (const QByteArray& n : qAsConst(names)) {
        const QByteArray sym = Lexer::getSymbol(n);
        QCOMPARE(sym, n);
        // Only the address is kept while sym goes out of scope, so the characters must be held by
        // the symbol table. The later checks need them to stay in place as the table grows.
        first.append(sym.constData());
    }
    // As many different addresses as different names means that no two names were taken for one
    // another.
    QSet<const char*> distinct(first.begin(), first.end());
    QCOMPARE(distinct.size(), QSet<QByteArray>(names.begin(), names.end()).size());
    for (int i = 0; i < 20000; i++)
        Lexer::getSymbol("FILLER-" + QByteArray::number(i));
    for (int i = 0; i < names.size(); i++)
        QCOMPARE(Lexer::getSymbol(QByteArray(names.at(i).constData(), names.at(i).size())).constData(), first.at(i));

    // the lexer, which takes most names straight from its input, finds the same atoms
    QByteArray source;
    // The separator depends on the length so far, so names end now at a blank, now at a line end.
    // The first name, added at length 0, is followed by a line end and a bracket; the brackets are
    // tokens that the loop below skips.
    for (const QByteArray& n : qAsConst(names))
        source += n + (source.size() % 3 ? " " : "\n(");
    Lexer lex;
    lex.setStream(source, QString());
    int i = 0;
    for (Token t = lex.nextToken(); t.isValid(); t = lex.nextToken()) {
        if (t.type != Token::Atom)
            continue;
        // Stops a surplus atom before it indexes past the list; the comparison after the loop
        // catches a missing one.
        QVERIFY(i < names.size());
        QCOMPARE(t.val, names.at(i));
        QCOMPARE(t.val.constData(), first.at(i));
        i++;
    }
    QCOMPARE(i, names.size());
}

void TestLexer::breakChars()
{
    const QByteArray breaks(" \t\n\v\f\r()[]\"");
    // The cast makes bytes from 128 up negative where char is signed, so this also covers how
    // isBreakChar handles those. The loop begins at 1 and leaves NUL out.
    for (int c = 1; c < 256; c++)
        QCOMPARE(Lexer::isBreakChar(char(c)), breaks.contains(char(c)));
}

void TestLexer::fileStream()
{
    Lexer lex;
    // When the file cannot be opened the call returns false, and the lexer then acts as if the
    // input were empty. The same lexer is used again below with a file that exists.
    QVERIFY(!lex.setStream(nullptr, "/nonexistent/dir/file.lisp"));
    QCOMPARE(lex.nextToken().type, quint16(Token::EoF));
    QTemporaryDir dir;
    QFile f(dir.filePath("a.lisp"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("(FOO)\n");
    f.close();
    QVERIFY(lex.setStream(nullptr, f.fileName()));
    const Token t = lex.nextToken();
    QCOMPARE(t.sourcePath, f.fileName());
    lex.unget(t);
    QCOMPARE(lexAll(lex), (QStringList { "Lpar 1 1:1", "Atom 3 1:2 FOO", "Rpar 1 1:5", "EoF 0 2:1" }));
    // The file that the lexer opens for itself would be found among its child objects, so an empty
    // list means it no longer holds one.
    QVERIFY(lex.findChildren<QFile*>().isEmpty()); // released at the end of input
}

// Runs the slots with a core application and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLexer)
#include "tst_lexer.moc"
