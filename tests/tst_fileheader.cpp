// What the first bytes of a file tell: the old FILECREATED start, a DEFINE-FILE-INFO header
// before the FILECREATED form of a source or of a compiled file, and the readtable it names.
#include "LispFileHeader.h"

#include <QBuffer>
#include <QFile>
#include <QtTest>

using namespace Lisp;

// Lets Syntax be the type of a test column, which Qt keeps by metatype. The macro has to stand
// outside any namespace and takes the qualified name. The kinds need no such line because the
// columns hold them as int.
Q_DECLARE_METATYPE(Lisp::Syntax)

class TestFileHeader : public QObject
{
    Q_OBJECT
private slots:
    // The slots with a _data partner run once per row; onlyTheHeadCounts has none and runs once,
    // building its texts from the limits of FileHeader.
    void parse_data();
    void parse();
    void onlyTheHeadCounts();
    void readsAsFarAsTheHeaderGoes_data();
    void readsAsFarAsTheHeaderGoes();
};

namespace
{
    QByteArray fixture(const char* name)
    {
        QFile f(QStringLiteral(PARENSCOPE_TEST_DATA "/medley/") + QLatin1String(name));
        // A missing fixture ends the whole program, so it can't pass for an empty file, for which
        // a row could expect an answer of kind Other.
        if (!f.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", name);
        return f.readAll();
    }
}

void TestFileHeader::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("readTable");
    // parse() compares this column only for the two source kinds. In rows that expect Compiled,
    // HeaderOnly or Other its value is not checked.
    QTest::addColumn<Syntax>("syntax");

    // cut from the published trees
    QTest::newRow("compiled file") << fixture("AISBLT-HEAD.LCOM")
        << int(FileHeader::Compiled) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("control bytes before keywords and form") << fixture("ARMODES-HEAD")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("form in lower case with the package prefix") << fixture("RPCRPC-HEAD")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("header holding a list and a comment") << fixture("INSPECTCODE-TEDIT-HEAD")
        << int(FileHeader::DefineFileInfo) << QByteArray("INTERLISP") << Syntax::InterlispFile;
    QTest::newRow("header holding a DEFPACKAGE, form with IL:") << fixture("LAYOUT-SEDIT-HEAD")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("keywords :PACKAGE :READTABLE") << fixture("BICLOCK-HEAD")
        << int(FileHeader::DefineFileInfo) << QByteArray("INTERLISP") << Syntax::InterlispFile;
    QTest::newRow("form in lower case without prefix") << fixture("CL-TTYEDIT-HEAD")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("form with IL: and bars in its changes") << fixture("FORMACRO-HEAD")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("short form closed on its first line") << fixture("PLOTBOXPATCH-HEAD")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("old start of a source") << fixture("TSET-HEAD")
        << int(FileHeader::FileCreated) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("old compiled file without header") << fixture("LABEL-HEAD.LCOM")
        << int(FileHeader::Compiled) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("compiled file with :READTABLE header") << fixture("DATEFORMAT-EDITOR-HEAD.LCOM")
        << int(FileHeader::Compiled) << QByteArray("INTERLISP") << Syntax::InterlispFile;
    QTest::newRow("compiled file, CR line ends, IL:FILECREATED") << fixture("SUPERPARENTHESES-HEAD.LCOM")
        << int(FileHeader::Compiled) << QByteArray("XCL") << Syntax::CommonLisp;

    QTest::newRow("old start") << QByteArray("(FILECREATED \"1-Jan-90\" FOO)")
        << int(FileHeader::FileCreated) << QByteArray() << Syntax::Interlisp;
    // Bytes that are dropped may stand before the old start. The next row shows that a blank may
    // not: there the same form gives Other.
    QTest::newRow("old start after a dropped byte") << QByteArray("\xff\x06(FILECREATED \"x\")")
        << int(FileHeader::FileCreated) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("old start after a blank") << QByteArray(" (FILECREATED \"x\")")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    // Line ends, tabs and control bytes may separate the keys and values. Unlike the old start, a
    // FILECREATED form after a header may have blanks before it as well as dropped bytes.
    QTest::newRow("odd spacing and line ends")
        << QByteArray("(DEFINE-FILE-INFO\r\x1eREADTABLE   \"INTERLISP\"\t\x1ePACKAGE \"INTERLISP\"  )\r\n\r\n"
                      "  \x06\x01(FILECREATED \"x\" y)")
        << int(FileHeader::DefineFileInfo) << QByteArray("INTERLISP") << Syntax::InterlispFile;
    // Without a readtable the name stays empty, yet the header alone makes the syntax
    // InterlispFile, not the Interlisp of a file without one.
    QTest::newRow("no readtable named")
        << QByteArray("(DEFINE-FILE-INFO PACKAGE \"INTERLISP\")\n(FILECREATED \"x\" y)")
        << int(FileHeader::DefineFileInfo) << QByteArray() << Syntax::InterlispFile;
    // Two things make a file compiled: a list after the date, and a string in it that starts with
    // "compiled on ". Blanks around the parenthesis don't matter; the next row has the list but
    // only "compiled", and stays a source.
    QTest::newRow("compiled with blanks around the list")
        << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\")\n(FILECREATED \"d\"  \n (  \"compiled on \" X))")
        << int(FileHeader::Compiled) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("a list after the date that is no compiler's")
        << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\")\n(FILECREATED \"d\" (\"compiled\" X))")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("longer name") << QByteArray("(DEFINE-FILE-INFOS READTABLE \"XCL\")\n(FILECREATED \"d\")")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    // The readtable is complete before the text ends, but an unclosed header counts for nothing,
    // so its name is not reported either.
    QTest::newRow("header not closed") << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\"")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    // A closed header without a FILECREATED form keeps its readtable but is no source, so
    // isSource() has to be false here.
    QTest::newRow("header alone") << QByteArray("(DEFINE-FILE-INFO READTABLE \"INTERLISP\")\n(DEFINEQ (F))")
        << int(FileHeader::HeaderOnly) << QByteArray("INTERLISP") << Syntax::InterlispFile;
    QTest::newRow("FILECREATED in lower case") << QByteArray("(DEFINE-FILE-INFO)\n(filecreated \"d\")")
        << int(FileHeader::DefineFileInfo) << QByteArray() << Syntax::InterlispFile;
    QTest::newRow("INTERLISP: prefix in lower case")
        << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\")\n(interlisp:filecreated \"d\")")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    // The prefixes IL: and INTERLISP: are accepted in either case. With CL: the name is another
    // symbol, so the header counts as standing alone.
    QTest::newRow("another package's prefix")
        << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\")\n(CL:FILECREATED \"d\")")
        << int(FileHeader::HeaderOnly) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("longer name than FILECREATED")
        << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\")\n(FILECREATEDP \"d\")")
        << int(FileHeader::HeaderOnly) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("key readtable in lower case")
        << QByteArray("(DEFINE-FILE-INFO readtable \"XCL\" PACKAGE \"INTERLISP\")\n(filecreated \"d\")")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("readtable LISP")
        << QByteArray("(DEFINE-FILE-INFO PACKAGE \"USER\" READTABLE \"LISP\" BASE 10)\n(IL:FILECREATED \"d\")")
        << int(FileHeader::DefineFileInfo) << QByteArray("LISP") << Syntax::CommonLisp;
    QTest::newRow("readtable OLD-INTERLISP-FILE")
        << QByteArray("(DEFINE-FILE-INFO READTABLE \"OLD-INTERLISP-FILE\")\n(FILECREATED \"d\")")
        << int(FileHeader::DefineFileInfo) << QByteArray("OLD-INTERLISP-FILE") << Syntax::InterlispFile;
    // The parenthesis in "A)" is inside a string, %) is escaped, and %" doesn't end the string
    // that holds the next one. The two after that string close USE and DEFPACKAGE. Counting a
    // hidden one would close the header too early or too late and lose READTABLE.
    QTest::newRow("strings and escapes in the header hide parentheses")
        << QByteArray("(DEFINE-FILE-INFO PACKAGE (DEFPACKAGE \"A)\" (USE %) \"B%\"(\")) READTABLE \"XCL\")\n"
                      "(FILECREATED \"d\")")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("old compiled start with blanks")
        << QByteArray("(FILECREATED \"d\"\r  (\"compiled on \" {DSK}FOO.;1) \"e\")")
        << int(FileHeader::Compiled) << QByteArray() << Syntax::Interlisp;
    // The search for the compiler's string has to end with the FILECREATED form. Here the words
    // stand in a later function, and the file is a source.
    QTest::newRow("compiled on in the code after the form")
        << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\" PACKAGE \"COMPILER\")\n"
                      "(il:filecreated \"d\" il:|{DSK}<x>XCLC-TOP.;1| 100)\n"
                      "(defun banner () (format t \"compiled on ~a\" (il:date)))")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    // Between bars the quotes are characters of a symbol, so there is no string to find, although
    // the bytes are the same.
    QTest::newRow("compiled on in a bar run of the form is no string")
        << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\")\n(il:filecreated \"d\" |\"compiled on \"|)")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("empty") << QByteArray() << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    // the header's name is told apart from the first characters on
    QTest::newRow("name differs in its last letter") << QByteArray("(DEFINE-FILE-INFX)\n(FILECREATED \"d\")")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("name cut short") << QByteArray("(DEFINE-FILE\n(FILECREATED \"d\")")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    // The header and form further on are complete, but the first bytes already rule the file out.
    QTest::newRow("binary start") << QByteArray("\x89PNG\r\n\x1a\n(DEFINE-FILE-INFO)(FILECREATED \"d\")")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    // The four characters "(DEF" and seventeen dropped bytes make twenty-one, so the rest of the
    // name starts after the twentieth byte. A decision from the first twenty bytes has to allow
    // for a name that is only begun.
    QTest::newRow("name broken by dropped bytes past the twentieth")
        << QByteArray("(DEF\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16INE-FILE-INFO READTABLE"
                      " \"XCL\")\n(FILECREATED \"d\")")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    // The literal is split after the escape because F is a hex digit: written together, \x01F
    // would be read as one escape.
    QTest::newRow("name in the first twenty bytes, dropped bytes in it")
        << QByteArray("(DEFINE-\x01" "FILE-INFO)\n(FILECREATED \"d\")")
        << int(FileHeader::DefineFileInfo) << QByteArray() << Syntax::InterlispFile;
}

void TestFileHeader::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    QFETCH(QByteArray, readTable);
    QFETCH(Syntax, syntax);
    const FileHeader h = FileHeader::parse(bytes);
    QCOMPARE(int(h.kind), kind);
    QCOMPARE(h.readTable, readTable);
    // isSource() has to be true for exactly these two kinds, so each row checks it in both
    // directions.
    QCOMPARE(h.isSource(), kind == FileHeader::FileCreated || kind == FileHeader::DefineFileInfo);
    if (h.isSource())
        QCOMPARE(h.syntax(), syntax);
}

void TestFileHeader::onlyTheHeadCounts()
{
    // the FILECREATED form must begin within the cap; the old start within twenty bytes
    const QByteArray header("(DEFINE-FILE-INFO READTABLE \"XCL\")");
    const QByteArray form("(FILECREATED \"d\" X)");
    // The header has 34 bytes and the form 19, so the blanks fill the cap less 53 and the form
    // ends on the last byte allowed.
    const QByteArray near = header + QByteArray(FileHeader::MaxHeadBytes - header.size() - form.size(), ' ') + form;
    QCOMPARE(int(FileHeader::parse(near).kind), int(FileHeader::DefineFileInfo));
    // With as many blanks as the cap, the form starts 34 bytes beyond it. The header is still
    // seen, hence HeaderOnly and not Other.
    const QByteArray far = header + QByteArray(FileHeader::MaxHeadBytes, ' ') + form;
    QCOMPARE(int(FileHeader::parse(far).kind), int(FileHeader::HeaderOnly));
    // After twenty dropped bytes the parenthesis is the twenty-first byte and too late. In the
    // next line eight dropped bytes and the twelve characters of "(FILECREATED" make exactly
    // twenty, which is enough, even with the form left open.
    QCOMPARE(int(FileHeader::parse(QByteArray(20, '\x06') + "(FILECREATED").kind), int(FileHeader::Other));
    QCOMPARE(int(FileHeader::parse(QByteArray(8, '\x06') + "(FILECREATED").kind), int(FileHeader::FileCreated));
}

void TestFileHeader::readsAsFarAsTheHeaderGoes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");

    // a DEFPACKAGE that takes the header past the first bytes read
    QByteArray names;
    // Each turn adds 21 bytes, so the text passes three times HeadBytes by at most 20. The rows
    // built on it also need the total to stay within MaxHeadBytes, or their FILECREATED forms
    // would begin too late to count.
    while (names.size() < 3 * FileHeader::HeadBytes)
        names += "\"SOME-EXPORTED-NAME\" ";
    const QByteArray longHeader = "(DEFINE-FILE-INFO PACKAGE (DEFPACKAGE \"P\" (EXPORT " + names + ")) READTABLE \"XCL\")\n";
    QTest::newRow("long header, source") << QByteArray(longHeader + "(IL:FILECREATED \"d\" X)\n(DEFUN F ())")
        << int(FileHeader::DefineFileInfo);
    QTest::newRow("long header, compiled") << QByteArray(longHeader + "(IL:FILECREATED \"d\" (\"compiled on \" X))\n")
        << int(FileHeader::Compiled);
    // a long FILECREATED form whose compiled-on string comes late
    QTest::newRow("compiled on after a long form") << QByteArray("(FILECREATED \"d\" " + names + " (\"compiled on \" X))")
        << int(FileHeader::Compiled);
    // The run of A's alone is as long as the cap, so the end of the header can't be reached and
    // the FILECREATED form after it doesn't help.
    QTest::newRow("header open beyond the cap")
        << QByteArray("(DEFINE-FILE-INFO PACKAGE (" + QByteArray(FileHeader::MaxHeadBytes, 'A') + ")) (FILECREATED \"d\")")
        << int(FileHeader::Other);
    QTest::newRow("short file") << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\")\n(il:filecreated \"d\")")
        << int(FileHeader::DefineFileInfo);
}

void TestFileHeader::readsAsFarAsTheHeaderGoes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    // The buffer works on the row's own bytes. Opened for reading only, it leaves them unchanged
    // for the parse of the whole text below.
    QBuffer in(&bytes);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(int(FileHeader::read(in).kind), kind);
    // The device has to be back at its start however far the header went, so that a caller can
    // read the file from its first byte afterwards.
    QCOMPARE(in.pos(), qint64(0));
    // the whole text gives the same answer
    QCOMPARE(int(FileHeader::parse(bytes).kind), kind);
}

QTEST_GUILESS_MAIN(TestFileHeader)
#include "tst_fileheader.moc"
