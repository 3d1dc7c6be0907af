/*
 * Checks the colouring of Lisp text by running a real document through the highlighter and reading
 * back what it left there. The formats of a line become a string with one letter per character,
 * and the block states become packed integers, so most tests compare a text with two short lists.
 * Coloured does the setting up, whose order matters: font, highlighter, syntax, vocabulary, one
 * pass of the event loop, then the text. Other tests check the vocabulary tables themselves, edits
 * that must recolour lines further down, very long lines, and one large source file if it is
 * there.
 */
#include "LispHighlighter.h"
#include "LispLexer.h"
#include "LispVocabulary.h"

#include <QByteArray>
#include <QSet>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

namespace
{
    // One letter per style, told apart by colour and weight as the viewer shows them;
    // '.' is a character without a format, '?' a format of no style.
    QChar styleLetter(const QTextCharFormat& f)
    {
        if (!f.hasProperty(QTextFormat::ForegroundBrush))
            return QLatin1Char('.');
        const QRgb c = f.foreground().color().rgb();
        const bool bold = f.fontWeight() == QFont::Bold;
        // Only brackets are given a point size of their own. Keywords share their colour and
        // weight, so this property alone tells 'k' from 'b'.
        const bool big = f.hasProperty(QTextFormat::FontPointSize);
        static const struct { char letter; QRgb colour; bool bold; bool big; } styles[] = {
            { 'n', qRgb(0, 153, 153), false, false },
            { 's', qRgb(208, 16, 64), false, false },
            { 'f', qRgb(68, 85, 136), true, false },
            { 'v', qRgb(153, 0, 115), true, false },
            { 'a', qRgb(0, 0, 0), false, false },
            { 'k', qRgb(153, 0, 0), true, false },
            { 'b', qRgb(153, 0, 0), true, true },
            { 'c', qRgb(153, 153, 136), false, false },
        };
        // All three properties have to match. A format with a known colour but the wrong weight
        // therefore comes out as '?' and shows up in the comparison.
        for (const auto& s : styles)
            if (s.colour == c && s.bold == bold && s.big == big)
                return QLatin1Char(s.letter);
        return QLatin1Char('?');
    }

    // The styles of a line's characters as the highlighter left them in its layout.
    QString lineStyles(const QTextBlock& block)
    {
        // A block's length includes its line separator, which is no character of the line. An
        // empty line thus gives an empty string.
        QString out(block.length() - 1, QLatin1Char('.'));
        const auto ranges = block.layout()->formats();
        for (const QTextLayout::FormatRange& r : ranges)
            for (int i = r.start; i < r.start + r.length && i < out.size(); ++i)
                out[i] = styleLetter(r.format);
        return out;
    }

    // Hands over the rows as symbols made by the lexer, not as the raw table strings.
    void addVocabulary(Lisp::Highlighter* hl)
    {
        for (int i = 0; i < Lisp::Vocabulary::functionCount; ++i)
            hl->addFunction(Lisp::Lexer::getSymbol(Lisp::Vocabulary::functions[i]).constData());
        for (int i = 0; i < Lisp::Vocabulary::variableCount; ++i)
            hl->addVariable(Lisp::Lexer::getSymbol(Lisp::Vocabulary::variables[i]).constData());
    }

    // A document coloured as the viewer colours it: default font 10 points, vocabulary set.
    struct Coloured
    {
        // The highlighter is created on this document and is not deleted here, so the document has
        // to outlive every use of hl.
        QTextDocument doc;
        Lisp::Highlighter* hl;
        explicit Coloured(const QString& text, Lisp::Syntax syntax = Lisp::Syntax::Interlisp)
        {
            // The font must be set before the highlighter is constructed, since the size of the
            // brackets is worked out from it at that moment.
            QFont font = doc.defaultFont();
            font.setPointSize(10);
            doc.setDefaultFont(font);
            hl = new Lisp::Highlighter(&doc);
            hl->setSyntax(syntax);
            addVocabulary(hl);
            // A document reports its changes, and so has them coloured, once it has a
            // layout and the highlighter's deferred first pass is done, as in a viewer.
            doc.documentLayout();
            QCoreApplication::processEvents();
            doc.setPlainText(text);
        }
        QStringList styles() const
        {
            QStringList out;
            for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
                out << lineStyles(b);
            return out;
        }
        // A line that was never coloured would show Qt's default state of -1, which no expected
        // list contains.
        QList<int> states() const
        {
            QList<int> out;
            for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
                out << b.userState();
            return out;
        }
    };

    // Packs a line's end state as the highlighter does: bit 0 for an open string, bits 8 to 15 for
    // the list level, 16 to 23 for the level at which a comment began, and from 24 the depth of
    // block comments. For example state(true, 1, 0) is 1 + 256 = 257, and state(false, 1, 1) is
    // 256 + 65536 = 65792. The level must stay below 256, or it spills into the comment's bits.
    int state(bool inString, int level, int commentLevel, int blockComments = 0)
    {
        return (inString ? 1 : 0) | level << 8 | commentLevel << 16 | blockComments << 24;
    }
}

// Lets the enum travel through the test data tables as a column type. It has to stand outside any
// namespace and before the first use.
Q_DECLARE_METATYPE(Lisp::Syntax)

class TestHighlighter : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a function with the one of the same name ending in _data and runs it once for
    // each row, so the two names must change together.
    void vocabularyRows_data();
    void vocabularyRows();
    void vocabularyWellFormed();
    void formats();
    void pixelSizedFont();
    void lines_data();
    void lines();
    void syntaxLines_data();
    void syntaxLines();
    void vocabularyAtoms();
    void staleBracketsPruned();
    void editedStringRecoloursBelow();
    void longLine();
    void hugeLine();
    void largestMedleyFile();
};

void TestHighlighter::vocabularyRows_data()
{
    QTest::addColumn<bool>("function");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("first function") << true << 0 << QByteArray("ABS");
    QTest::newRow("lower-case l") << true << 4 << QByteArray("ADDSPELLl");
    // By plain ASCII order ADD1 would come before ADDTOFILES?, as '1' sorts below 'T'. The tables
    // keep an order of their own, so nothing may search them as if they were sorted by bytes.
    QTest::newRow("ADD1 after ADDTOFILES?") << true << 9 << QByteArray("ADD1");
    QTest::newRow("ILEPOS") << true << 195 << QByteArray("ILEPOS");
    QTest::newRow("QUOTE") << true << 477 << QByteArray("QUOTE");
    QTest::newRow("middle function") << true << 364 << QByteArray("MAPATOMS");
    QTest::newRow("last but one function") << true << 679 << QByteArray("/RPLACA");
    QTest::newRow("last function") << true << Lisp::Vocabulary::functionCount - 1
                                   << QByteArray("/RPLACD");
    QTest::newRow("first variable") << false << 0 << QByteArray("ADDSPELLFLG");
    // Some rows contain a blank inside the name. In source text such a name matches only with its
    // blank escaped.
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
    // The index is used unchecked, so a row of the data table must stay within the table it names.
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
    // One set takes the names of both tables, so a name that is a function and a variable at once
    // fails the final count, as does a repetition within one table.
    QSet<QByteArray> all;
    int total = 0;
    for (const auto& t : tables) {
        for (int i = 0; i < t.count; ++i) {
            QVERIFY2(t.rows[i], qPrintable(QString::number(i)));
            const QByteArray name(t.rows[i]);
            QVERIFY2(!name.isEmpty(), qPrintable(QString::number(i)));
            // 32 is let through for the names with inner blanks. A byte above 127 fails whether
            // char is signed or not: it is either negative or greater than 126.
            for (char ch : name)
                QVERIFY2(ch >= 32 && ch <= 126, name.constData());
            all.insert(name);
            ++total;
        }
    }
    QCOMPARE(total, 681 + 116);
    QCOMPARE(all.size(), total);
}

// The style table: colours, weights, the transparent background, and a bracket size that
// follows the document's font at construction only.
void TestHighlighter::formats()
{
    // Holds one token of each style. The font is enlarged to 30 points only after the highlighter
    // exists, and colouring again must still use the size taken from 10 points.
    Coloured c(QStringLiteral("(A 12 \"s\" NIL QUOTE FILELST (* x))"));
    QFont later = c.doc.defaultFont();
    later.setPointSize(30);
    c.doc.setDefaultFont(later);
    c.hl->rehighlight();

    const QTextBlock block = c.doc.begin();
    // The parenthesis that closes the comment belongs to the comment; only the last one is a
    // bracket of the outer list.
    QCOMPARE(lineStyles(block), QStringLiteral("ba.nn.sss.kkk.fffff.vvvvvvv.cc.ccb"));
    for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
        QCOMPARE(r.format.background(), QBrush(Qt::transparent));
        QCOMPARE(r.format.foreground().style(), Qt::SolidPattern);
        const bool bracket = styleLetter(r.format) == QLatin1Char('b');
        QCOMPARE(r.format.hasProperty(QTextFormat::FontPointSize), bracket);
        // The 12 points are the document's 10 scaled by 1.2; had the later font counted, this
        // would be 36.
        if (bracket)
            QCOMPARE(r.format.fontPointSize(), 12.0);
    }
}

// A document font sized in pixels has no point size to scale: brackets then get none.
void TestHighlighter::pixelSizedFont()
{
    // Coloured cannot serve here, because it sets the font in points. The text is in place before
    // the highlighter is made, and rehighlight() colours it at once, without the event loop.
    QTextDocument doc;
    QFont font = doc.defaultFont();
    font.setPixelSize(14);
    doc.setDefaultFont(font);
    doc.setPlainText(QStringLiteral("(A)"));
    Lisp::Highlighter* hl = new Lisp::Highlighter(&doc);
    hl->rehighlight();
    const auto ranges = doc.begin().layout()->formats();
    // One range each for the opening bracket, the atom and the closing bracket.
    QCOMPARE(ranges.size(), 3);
    QCOMPARE(ranges.at(0).format.foreground().color(), QColor(153, 0, 0));
    QVERIFY(!ranges.at(0).format.hasProperty(QTextFormat::FontPointSize));
}

void TestHighlighter::lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("styles");
    QTest::addColumn<QList<int>>("states");

    const auto L = [](std::initializer_list<const char*> lines) {
        QStringList out;
        for (const char* l : lines)
            out << QString::fromUtf8(l);
        return out;
    };

    // The level is kept in 8 bits. Two closing parentheses from 0 give 254, and two opening ones
    // on the next line bring it back to 0.
    QTest::newRow("first line starts at level 0, levels wrap")
        << QStringLiteral("A))\n((")
        << L({ "abb", "bb" }) << QList<int>{ state(false, 254, 0), 0 };
    QTest::newRow("empty lines keep the levels")
        << QStringLiteral("(A\n\n\nB)") << L({ "ba", "", "", "ab" })
        << QList<int>{ state(false, 1, 0), state(false, 1, 0), state(false, 1, 0), 0 };
    QTest::newRow("empty line inside a string")
        << QStringLiteral("\"ab\n\nc\" X") << L({ "sss", "", "ss.a" })
        << QList<int>{ state(true, 0, 0), state(true, 0, 0), 0 };
    QTest::newRow("string over three lines")
        << QStringLiteral("(SETQ X \"ab\ncd (\nef\" NIL)")
        << L({ "bffff.a.sss", "ssss", "sss.kkkb" })
        << QList<int>{ state(true, 1, 0), state(true, 1, 0), 0 };
    // The escape character takes the quote after it into the string, so the line ends inside the
    // string and the quote on the next line closes it.
    QTest::newRow("escaped quote at the end keeps a new string open")
        << QStringLiteral("(A \"ab%\"\nc\" T)") << L({ "ba.sssss", "ss.kb" })
        << QList<int>{ state(true, 1, 0), 0 };
    QTest::newRow("escaped quote at the end keeps a continued string open")
        << QStringLiteral("\"a\nb%\"\nc\" T") << L({ "ss", "sss", "ss.k" })
        << QList<int>{ state(true, 0, 0), state(true, 0, 0), 0 };
    // Inside a comment the parentheses still count: the level goes 1, 2, 1, and the comment ends
    // only when a closing parenthesis takes it below the 1 where it began.
    QTest::newRow("comment with an inner list")
        << QStringLiteral("(* x (y) z) NIL") << L({ "cc.c.ccc.cc.kkk" }) << QList<int>{ 0 };
    QTest::newRow("comment inside a list")
        << QStringLiteral("(A (* x) B)") << L({ "ba.cc.cc.ab" }) << QList<int>{ 0 };
    // "(*" opens a comment only where the "*" stands alone or a digit follows
    QTest::newRow("a list whose head begins with a star")
        << QStringLiteral("((*PACKAGE* X)) (*READTABLE*)") << L({ "bbaaaaaaaaa.abb.baaaaaaaaaaab" }) << QList<int>{ 0 };
    QTest::newRow("position comment of the generated view")
        << QStringLiteral("(*12:5) X") << L({ "ccccccc.a" }) << QList<int>{ 0 };
    // The first line ends with level 1 and comment level 1: the comment stays open for the next
    // line, where the X is no atom but part of it.
    QTest::newRow("star alone before a line end, a parenthesis or a quote")
        << QStringLiteral("(*\nX) (*) (*\"z\") A") << L({ "cc", "cc.ccc.cccccc.a" })
        << QList<int>{ state(false, 1, 1), 0 };
    // A keyword, a number and a string are all coloured as comment here, since the comment decides
    // before the kind of token does.
    QTest::newRow("comment over three lines")
        << QStringLiteral("(* x\n(y) NIL 1 \"s\"\nw) T")
        << L({ "cc.c", "ccc.ccc.c.ccc", "cc.k" })
        << QList<int>{ state(false, 1, 1), state(false, 1, 1), 0 };
    QTest::newRow("string in a comment does not close it")
        << QStringLiteral("(* \"a)\" x) T") << L({ "cc.cccc.cc.k" }) << QList<int>{ 0 };
    // Both conditions are carried at once. The string has to be closed first, and only then can
    // the parenthesis end the comment.
    QTest::newRow("string continued inside a comment")
        << QStringLiteral("(* \"a\nb\" x) T") << L({ "cc.cc", "ss.cc.k" })
        << QList<int>{ state(true, 1, 1), 0 };
    // The square bracket notes level 1 and the lists within raise it to 3. The closing bracket
    // goes back to 1, the level of the comment, and that ends the comment although its own
    // parenthesis was never closed, so the line ends at level 1.
    QTest::newRow("bracket ends a comment it restores to")
        << QStringLiteral("(* x [y (z ] T") << L({ "cc.c.cc.cc.c.k" })
        << QList<int>{ state(false, 1, 0) };
    // Here the bracket goes back to level 2, which is deeper than the comment's 1, so the comment
    // goes on until its own parenthesis.
    QTest::newRow("bracket restoring a deeper level keeps the comment")
        << QStringLiteral("(* x ([y ] z) w) T") << L({ "cc.c.ccc.c.cc.cc.k" }) << QList<int>{ 0 };
    QTest::newRow("bracket without an open one changes nothing")
        << QStringLiteral("(A ] B") << L({ "ba.b.a" }) << QList<int>{ state(false, 1, 0) };
    // The level rises to 2 and the first closing bracket takes it back to 1, where the second '['
    // stood. The closing bracket on the next line leaves it at 1 and not 0, because the first '['
    // is no longer on record.
    QTest::newRow("two brackets on a line: the second one is kept")
        << QStringLiteral("[A [B ] C\nD]") << L({ "ba.ba.b.a", "ab" })
        << QList<int>{ state(false, 1, 0), state(false, 1, 0) };
    // The bracket is opened at level 2. The next line climbs to 5 and falls back to 2 in one step,
    // and the last parenthesis leaves 1.
    QTest::newRow("bracket closes lists over lines")
        << QStringLiteral("((A [B\n(C (D ]\nE)") << L({ "bba.ba", "ba.ba.b", "ab" })
        << QList<int>{ state(false, 3, 0), state(false, 2, 0), state(false, 1, 0) };
    QTest::newRow("case-sensitive keywords")
        << QStringLiteral("(NIL nil T LAMBDA NLAMBDA lambda)")
        << L({ "bkkk.aaa.k.kkkkkk.kkkkkkk.aaaaaab" }) << QList<int>{ 0 };
    QTest::newRow("functions and variables")
        << QStringLiteral("(QUOTE quote FILELST ILEPOS FILEPOS)")
        << L({ "bfffff.aaaaa.vvvvvvv.ffffff.fffffffb" }) << QList<int>{ 0 };
    // A final Q marks an octal number. 12AB starts like a number but is an ordinary atom.
    QTest::newRow("numbers")
        << QStringLiteral("(12 -4 1.5 17Q 2.5E-3 12AB)")
        << L({ "bnn.nn.nnn.nnn.nnnnnn.aaaab" }) << QList<int>{ 0 };
    // Colouring stops at the malformed number, and so does the counting: the parenthesis after B
    // is not seen and the line ends at level 1. The next line is coloured normally from there.
    QTest::newRow("malformed number ends the line's colours")
        << QStringLiteral("(A 1E B) C\n(NIL)") << L({ "ba........", "bkkkb" })
        << QList<int>{ state(false, 1, 0), state(false, 1, 0) };
    // 8 is not an octal digit, so the Q makes the whole token an error.
    QTest::newRow("octal error ends the line's colours")
        << QStringLiteral("(A 81Q B)") << L({ "ba......." }) << QList<int>{ state(false, 1, 0) };
    // The lengths include the escape character: 6 + 2 + 10 = 18 for the first name and 5 + 2 + 5 =
    // 12 for the last. NOTCOM by itself is no row of the table.
    QTest::newRow("blank in a table row matches an escaped blank only")
        << QStringLiteral("(NOTCOM% PILEDFILES NOTCOM BRKDW% NTYPE)")
        << QStringList(QLatin1Char('b') + QString(18, QLatin1Char('v')) + QLatin1Char('.')
                       + QString(6, QLatin1Char('a')) + QLatin1Char('.')
                       + QString(12, QLatin1Char('v')) + QLatin1Char('b'))
        << QList<int>{ 0 };
    QTest::newRow("escapes count in the length")
        << QStringLiteral("(%( A%%B %\" T)") << L({ "baa.aaaa.aa.kb" }) << QList<int>{ 0 };
    // The arrow takes three bytes in UTF-8 but one column on screen, and the formats have to
    // follow the columns.
    QTest::newRow("character outside Latin-1 counts one column")
        << QString::fromUtf8("(A\u2190B NIL \u2191)") << L({ "baaa.kkk.ab" })
        << QList<int>{ 0 };
    QTest::newRow("dropped Latin-1 byte shifts the formats after it")
        << QString::fromUtf8("(\u00e9 NIL)") << L({ "b.kkkb." }) << QList<int>{ 0 };
}

void TestHighlighter::lines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, styles);
    QFETCH(QList<int>, states);
    Coloured c(text);
    QCOMPARE(c.styles(), styles);
    QCOMPARE(c.states(), states);
}

void TestHighlighter::syntaxLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Lisp::Syntax>("syntax");
    QTest::addColumn<QStringList>("styles");
    QTest::addColumn<QList<int>>("states");
    const Lisp::Syntax il = Lisp::Syntax::Interlisp, file = Lisp::Syntax::InterlispFile, cl = Lisp::Syntax::CommonLisp;

    QTest::newRow("backslash escapes a quote in XCL files")
        << QStringLiteral("\"a\\\"b\" X") << cl << QStringList { "ssssss.a" } << QList<int>{ 0 };
    // Without the escape the string ends at the second quote, b is an atom, and the third quote
    // opens a string that is still open at the end of the line.
    QTest::newRow("backslash is plain without a header")
        << QStringLiteral("\"a\\\"b\" X") << il << QStringList { "ssssasss" } << QList<int>{ state(true, 0, 0) };
    // The parenthesis and the quote after the semicolon have no effect, so the line ends at level
    // 1 with no open string.
    QTest::newRow("semicolon comment to the end of the line")
        << QStringLiteral("(A ; x (y \"z\nB)") << cl << QStringList { "ba.ccccccccc", "ab" }
        << QList<int>{ state(false, 1, 0), 0 };
    QTest::newRow("block comment over three lines")
        << QStringLiteral("#| a\n(b) \"\n|# (T)") << cl << QStringList { "cccc", "ccccc", "cc.bkb" }
        << QList<int>{ state(false, 0, 0, 1), state(false, 0, 0, 1), 0 };
    QTest::newRow("nested block comments on one line")
        << QStringLiteral("#| #| |# |# NIL") << cl << QStringList { "ccccccccccc.kkk" } << QList<int>{ 0 };
    // The state counts how many block comments are open: 2 after the first line, 1 after the
    // second, and 0 once the last is closed. The list level of 1 is kept underneath all the while.
    QTest::newRow("block comment left open two deep")
        << QStringLiteral("(A #| #|\n|# x\n|# A)") << cl << QStringList { "ba.ccccc", "cccc", "cc.ab" }
        << QList<int>{ state(false, 1, 0, 2), state(false, 1, 0, 1), 0 };
    // Names are matched without regard to case under this syntax, so setq and nil find their
    // upper-case entries. The next row has the same text with the opposite result.
    QTest::newRow("names of XCL files in capitals find the vocabulary")
        << QStringLiteral("(setq x nil)") << cl << QStringList { "bffff.a.kkkb" } << QList<int>{ 0 };
    QTest::newRow("names of Interlisp files keep their case")
        << QStringLiteral("(setq x nil)") << file << QStringList { "baaaa.a.aaab" } << QList<int>{ 0 };
    QTest::newRow("bars and character atoms are no brackets")
        << QStringLiteral("(|;;| #\\( X)") << cl << QStringList { "baaaa.aaa.ab" } << QList<int>{ 0 };
    QTest::newRow("brackets are plain in XCL files")
        << QStringLiteral("(CHARCODE [)") << cl << QStringList { "bffffffff.ab" } << QList<int>{ 0 };
    QTest::newRow("character atom with an Interlisp header")
        << QStringLiteral("(#\\( X)") << file << QStringList { "baaa.ab" } << QList<int>{ 0 };
    // Here the parenthesis after the backslash does open a list. Two are opened and one is closed,
    // which leaves level 1.
    QTest::newRow("no character atom without a header")
        << QStringLiteral("(#\\( X)") << il << QStringList { "baab.ab" } << QList<int>{ state(false, 1, 0) };
}

void TestHighlighter::syntaxLines()
{
    QFETCH(QString, text);
    QFETCH(Lisp::Syntax, syntax);
    QFETCH(QStringList, styles);
    QFETCH(QList<int>, states);
    Coloured c(text, syntax);
    QCOMPARE(c.styles(), styles);
    QCOMPARE(c.states(), states);
}

// Every table row, written as an atom with its blanks escaped, gets its table's style.
void TestHighlighter::vocabularyAtoms()
{
    QString text;
    // Each name gets a line of its own, so the line number is the index of the row: functions
    // first, then variables. An unescaped blank would split the name into two atoms.
    for (int i = 0; i < Lisp::Vocabulary::functionCount; ++i)
        text += QString::fromLatin1(Lisp::Vocabulary::functions[i])
                    .replace(QLatin1Char(' '), QLatin1String("% ")) + QLatin1Char('\n');
    for (int i = 0; i < Lisp::Vocabulary::variableCount; ++i)
        text += QString::fromLatin1(Lisp::Vocabulary::variables[i])
                    .replace(QLatin1Char(' '), QLatin1String("% ")) + QLatin1Char('\n');
    Coloured c(text);
    const QStringList styles = c.styles();
    // The text ends with a line break, so the document has one empty line more than there are
    // names. The loop goes by the table counts and does not reach it.
    for (int i = 0; i < Lisp::Vocabulary::functionCount + Lisp::Vocabulary::variableCount; ++i) {
        const bool function = i < Lisp::Vocabulary::functionCount;
        const QString& s = styles.at(i);
        // Every character of the line must carry the style, the escape characters included.
        QVERIFY2(!s.isEmpty() && s.count(function ? QLatin1Char('f') : QLatin1Char('v')) == s.size(),
                 qPrintable(c.doc.findBlockByNumber(i).text() + QLatin1String(": ") + s));
    }
}

// A line coloured again drops the brackets recorded for the lines below it.
void TestHighlighter::staleBracketsPruned()
{
    // The bracket on the second line is recorded with level 4. The edit below turns the first line
    // into "( ]", where no bracket is open yet.
    Coloured c(QStringLiteral("((((\nX [\nY"));
    QCOMPARE(c.states(), (QList<int>{ state(false, 4, 0), state(false, 5, 0), state(false, 5, 0) }));
    QTextCursor cur(&c.doc);
    // Selects the text of the first line, so the insertion replaces it.
    cur.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cur.insertText(QStringLiteral("( ]"));
    QCOMPARE(c.styles(), (QStringList{ "b.b", "a.b", "a" }));
    // If the old record were still found, the closing bracket would set the level to 4. It changes
    // nothing instead, so the levels are 1, then 2 after the new '['.
    QCOMPARE(c.states(), (QList<int>{ state(false, 1, 0), state(false, 2, 0), state(false, 2, 0) }));
}

// Opening a string re-colours the lines below it as string until it closes.
void TestHighlighter::editedStringRecoloursBelow()
{
    Coloured c(QStringLiteral("(A B)\n(NIL)\nC\" T"));
    QCOMPARE(c.styles(), (QStringList{ "ba.ab", "bkkkb", "asss" }));
    QCOMPARE(c.states(), (QList<int>{ 0, 0, state(true, 0, 0) }));
    QTextCursor cur(&c.doc);
    // Position 3 is just before the B, so the rest of the first line, with its closing
    // parenthesis, becomes part of the string.
    cur.setPosition(3);
    cur.insertText(QStringLiteral("\""));
    QCOMPARE(c.styles(), (QStringList{ "ba.sss", "sssss", "ss.k" }));
    // The string now closes on the third line, where T becomes a keyword. The level stays at 1
    // because the parenthesis that closed the list is inside the string.
    QCOMPARE(c.states(), (QList<int>{ state(true, 1, 0), state(true, 1, 0), state(false, 1, 0) }));
}

// Tokens past the last column a position can hold are still placed where they are.
void TestHighlighter::longLine()
{
    // The padding pushes the tokens beyond the columns a position can record, so their place has
    // to come from elsewhere than the position's own column.
    const QString pad(5000, QLatin1Char(' '));
    Coloured c(pad + QStringLiteral("(NIL \"s\")") + QStringLiteral("\n") + pad + QStringLiteral("\"a\nb\" T"));
    const QStringList styles = c.styles();
    QCOMPARE(styles.at(0).mid(5000), QStringLiteral("bkkk.sssb"));
    // The 5000 blanks of the padding and the one between NIL and the string.
    QCOMPARE(styles.at(0).count(QLatin1Char('.')), 5001);
    QCOMPARE(styles.at(1).mid(5000), QStringLiteral("ss"));
    QCOMPARE(styles.at(2), QStringLiteral("ss.k"));
    QCOMPARE(c.states(), (QList<int>{ 0, state(true, 0, 0), 0 }));
}

// A line of a whole file is coloured up to 100000 characters; its end state still counts
// every bracket and string on it.
void TestHighlighter::hugeLine()
{
    QString line;
    // Each piece has 7 characters, so 15000 of them make 105000, which is past the limit for
    // colouring.
    for (int i = 0; i < 15000; i++)
        line += QStringLiteral("(FOO 1 ");
    line += QStringLiteral("\"open");
    Coloured c(line + QStringLiteral("\nrest\" T"));
    const QStringList styles = c.styles();
    QCOMPARE(styles.at(0).left(7), QStringLiteral("baaa.n."));
    // 99995 is 7 times 14285, so a new piece starts there, and the last five coloured characters
    // are "(FOO " in full.
    QCOMPARE(styles.at(0).mid(99995, 5), QStringLiteral("baaa."));
    QCOMPARE(styles.at(0).mid(100000), QString(line.size() - 100000, QLatin1Char('.')));
    QCOMPARE(styles.at(1), QStringLiteral("sssss.k"));
    // The level wraps in its 8 bits: 15000 % 256 is 152. The open string comes after the limit and
    // must be in the state all the same, as the next line starts inside it.
    QCOMPARE(c.states().at(0), state(true, 15000 % 256, 0));
}

// The text of a source file as the viewer shows it: CR ends a line, the two arrows of
// the Interlisp character set, and bytes that are neither printable nor white space left
// out (a blank in their place right after the escape character).
static QString shownText(const QByteArray& bytes)
{
    QString out;
    // No byte gives more than one character, so this is always enough.
    out.reserve(bytes.size());
    // The order of the tests matters: the underscore and the caret are printable too and have to
    // be replaced before the test for printable characters lets them through unchanged.
    for (char ch : bytes) {
        if (ch == '\r')
            out += QLatin1Char('\n');
        else if (ch == '_')
            out += QChar(0x2190);
        else if (ch == '^')
            out += QChar(0x2191);
        else if ((ch >= 32 && ch <= 126) || (ch >= 9 && ch <= 13))
            out += QLatin1Char(ch);
        else if (out.endsWith(QLatin1Char('%')))
            out += QLatin1Char(' ');
    }
    return out;
}

// The largest file of the medley sources: every format is one of the styles, and nearly
// every character outside white space is coloured (only a lexical error leaves the rest
// of its line plain).
void TestHighlighter::largestMedleyFile()
{
    QFile file(QStringLiteral(PARENSCOPE_SHARED_DIR "/bench/medley/library/sketch/SKETCH-ELEMENTS"));
    // The file lies outside the test's own data, so its absence skips the test instead of failing
    // it.
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("the medley sources are not available");
    Coloured c(shownText(file.readAll()));
    int text = 0;
    int coloured = 0;
    for (QTextBlock b = c.doc.begin(); b.isValid(); b = b.next()) {
        const QString s = lineStyles(b);
        const QString t = b.text();
        // A '?' stands for a format that fits none of the styles in the table.
        QVERIFY2(!s.contains(QLatin1Char('?')), qPrintable(t));
        // The string of styles has one letter per character of the line, so one index serves both.
        for (int i = 0; i < t.size(); ++i) {
            if (!t.at(i).isSpace()) {
                ++text;
                coloured += s.at(i) != QLatin1Char('.');
            }
        }
    }
    QVERIFY(text > 0);
    // The share is above 99 percent and not 100, since the rest of a line after a lexical error
    // has no format.
    QVERIFY(coloured > text * 0.99);
}

// Fonts and document layouts need an application object, which this macro creates before it runs
// the tests.
QTEST_MAIN(TestHighlighter)
#include "tst_highlighter.moc"
