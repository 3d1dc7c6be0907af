// What the first bytes of a file tell: the old FILECREATED start, a DEFINE-FILE-INFO header
// before the FILECREATED form of a source or of a compiled file, and the readtable it names.
#include "LispFileHeader.h"

#include <QFile>
#include <QtTest>

using namespace Lisp;

Q_DECLARE_METATYPE(Lisp::Syntax)

class TestFileHeader : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void onlyTheHeadCounts();
};

namespace
{
    QByteArray fixture(const char* name)
    {
        QFile f(QStringLiteral(PARENSCOPE_TEST_DATA "/medley/") + QLatin1String(name));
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
    QTest::addColumn<Syntax>("syntax");

    // cut from the published trees
    QTest::newRow("compiled file") << fixture("AISBLT-HEAD.LCOM")
        << int(FileHeader::Compiled) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("control bytes before keywords and form") << fixture("ARMODES-HEAD")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("header before a form of another package") << fixture("RPCRPC-HEAD")
        << int(FileHeader::HeaderOnly) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("header holding a list") << fixture("INSPECTCODE-TEDIT-HEAD")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;

    QTest::newRow("old start") << QByteArray("(FILECREATED \"1-Jan-90\" FOO)")
        << int(FileHeader::FileCreated) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("old start after a dropped byte") << QByteArray("\xff\x06(FILECREATED \"x\")")
        << int(FileHeader::FileCreated) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("old start after a blank") << QByteArray(" (FILECREATED \"x\")")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("odd spacing and line ends")
        << QByteArray("(DEFINE-FILE-INFO\r\x1eREADTABLE   \"INTERLISP\"\t\x1ePACKAGE \"INTERLISP\"  )\r\n\r\n"
                      "  \x06\x01(FILECREATED \"x\" y)")
        << int(FileHeader::DefineFileInfo) << QByteArray("INTERLISP") << Syntax::InterlispFile;
    QTest::newRow("no readtable named")
        << QByteArray("(DEFINE-FILE-INFO PACKAGE \"INTERLISP\")\n(FILECREATED \"x\" y)")
        << int(FileHeader::DefineFileInfo) << QByteArray() << Syntax::InterlispFile;
    QTest::newRow("compiled with blanks around the list")
        << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\")\n(FILECREATED \"d\"  \n (  \"compiled on \" X))")
        << int(FileHeader::Compiled) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("a list after the date that is no compiler's")
        << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\")\n(FILECREATED \"d\" (\"compiled\" X))")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
    QTest::newRow("longer name") << QByteArray("(DEFINE-FILE-INFOS READTABLE \"XCL\")\n(FILECREATED \"d\")")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("header not closed") << QByteArray("(DEFINE-FILE-INFO READTABLE \"XCL\"")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("header alone") << QByteArray("(DEFINE-FILE-INFO READTABLE \"INTERLISP\")\n(DEFINEQ (F))")
        << int(FileHeader::HeaderOnly) << QByteArray("INTERLISP") << Syntax::InterlispFile;
    QTest::newRow("FILECREATED in lower case") << QByteArray("(DEFINE-FILE-INFO)\n(filecreated \"d\")")
        << int(FileHeader::HeaderOnly) << QByteArray() << Syntax::InterlispFile;
    QTest::newRow("empty") << QByteArray() << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    // the header's name is told apart from the first characters on
    QTest::newRow("name differs in its last letter") << QByteArray("(DEFINE-FILE-INFX)\n(FILECREATED \"d\")")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("name cut short") << QByteArray("(DEFINE-FILE\n(FILECREATED \"d\")")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("binary start") << QByteArray("\x89PNG\r\n\x1a\n(DEFINE-FILE-INFO)(FILECREATED \"d\")")
        << int(FileHeader::Other) << QByteArray() << Syntax::Interlisp;
    QTest::newRow("name broken by dropped bytes past the twentieth")
        << QByteArray("(DEF\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16INE-FILE-INFO READTABLE"
                      " \"XCL\")\n(FILECREATED \"d\")")
        << int(FileHeader::DefineFileInfo) << QByteArray("XCL") << Syntax::CommonLisp;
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
    QCOMPARE(h.isSource(), kind == FileHeader::FileCreated || kind == FileHeader::DefineFileInfo);
    if (h.isSource())
        QCOMPARE(h.syntax(), syntax);
}

void TestFileHeader::onlyTheHeadCounts()
{
    // the FILECREATED form must begin within the first bytes; the old start within twenty
    const QByteArray header("(DEFINE-FILE-INFO READTABLE \"XCL\")");
    const QByteArray form("(FILECREATED \"d\" X)");
    const QByteArray near = header + QByteArray(FileHeader::HeadBytes - header.size() - form.size(), ' ') + form;
    QCOMPARE(int(FileHeader::parse(near).kind), int(FileHeader::DefineFileInfo));
    const QByteArray far = header + QByteArray(FileHeader::HeadBytes, ' ') + form;
    QCOMPARE(int(FileHeader::parse(far).kind), int(FileHeader::HeaderOnly));
    QCOMPARE(int(FileHeader::parse(QByteArray(20, '\x06') + "(FILECREATED").kind), int(FileHeader::Other));
    QCOMPARE(int(FileHeader::parse(QByteArray(8, '\x06') + "(FILECREATED").kind), int(FileHeader::FileCreated));
}

QTEST_GUILESS_MAIN(TestFileHeader)
#include "tst_fileheader.moc"
