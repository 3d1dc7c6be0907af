// Medley's own trees: sources with a DEFINE-FILE-INFO header are collected and read with the
// readtable it names, compiled files are not, and CR LF files keep their rows.
#include "LispProject.h"
#include "LispFileHeader.h"
#include "LispLexer.h"
#include "MedleyHead.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using Lisp::Project;
using Lisp::Syntax;

// QTest stores the columns of a data table as QVariant, so this type must be known to the
// meta-type system before addColumn<Syntax>() and QFETCH(Syntax, ...) can use it.
Q_DECLARE_METATYPE(Lisp::Syntax)

namespace
{
    // Keeps what collection and reading report, so that a test can compare it as plain lists.
    // Paths are cut to the file name, which frees the expected lists from the place of the test
    // data but makes equal names in different directories look the same.
    class RecordingSink : public Lisp::ProjectSink
    {
    public:
        QStringList notSources;
        QStringList errors;
        void notSource(const QString& path) override { notSources << QFileInfo(path).fileName(); }
        void readError(const QString& path, quint32 row, const QString& message) override
        {
            // The row and message go into the text because the tests compare the whole list with
            // an empty one: a failure then prints where reading stopped making sense.
            errors << QString("%1:%2 %3").arg(QFileInfo(path).fileName()).arg(row).arg(message);
        }
    };

    QString fixtures() { return QStringLiteral(PARENSCOPE_TEST_DATA "/medley"); }

    QByteArray readAll(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened gives an empty array; crlfKeepsRows() catches that by
        // asking for a line feed in the result.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void writeFile(const QString& path, const QByteArray& bytes)
    {
        // The file is closed when the helper returns, so the bytes are on disk before the caller
        // collects the directory.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }

    // Every occurrence of the project as "atom row:col+len kind", in the order of the files.
    QStringList occurrences(const Project& p, const QString& path)
    {
        QStringList out;
        // The table goes from atom to path to references. An atom that does not occur in this file
        // yields an empty list and adds nothing.
        for (auto a = p.xrefs().cbegin(); a != p.xrefs().cend(); ++a) {
            for (const Lisp::Reader::Ref& r : a.value().value(path))
                out << QString("%1 %2:%3+%4 %5").arg(QString::fromLatin1(a.key())).arg(r.pos.row())
                           .arg(r.pos.col()).arg(r.len).arg(Lisp::refKindName(r.kind));
        }
        // Sorting makes the lists of two files comparable whatever order the table is walked in.
        // The order is that of text, not of rows: "FOO 10:1" comes before "FOO 2:1".
        out.sort();
        return out;
    }

    // The files below 'root' the way collection walks them, hidden names and "*.dump" left out.
    void walk(const QString& root, const std::function<void(const QString&)>& visit)
    {
        // Subdirectories come before the files of a directory, each group by name.
        // publishedTrees() compares the result with collectFiles() as an ordered list, so a change
        // of order here fails even when the same files are found.
        const QDir dir(root);
        for (const QString& d : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            walk(dir.filePath(d), visit);
        for (const QString& f : dir.entryList(QDir::Files, QDir::Name))
            if (QFileInfo(f).suffix() != QLatin1String("dump"))
                visit(dir.filePath(f));
    }

    // Files of the published trees whose read errors have another cause than the syntax:
    // the bytes after the header are no text.
    const char* const s_binaryData[] = {
        // a spelling array dumped as raw bits after a few forms
        "lispusers/proofreader/PROOFREADER-SPELLINGARRAY",
    };
}

// Each slot with a twin named "_data" runs once per row of that twin. The fixture tests need only
// the test data directory; publishedTrees() needs the corpus and is skipped without it.
class TestMedley : public QObject
{
    Q_OBJECT
private slots:
    void collectsHeaderedSources();
    void readsWithTheNamedReadtable_data();
    void readsWithTheNamedReadtable();
    void crlfKeepsRows();
    void publishedTrees_data();
    void publishedTrees();
};

void TestMedley::collectsHeaderedSources()
{
    RecordingSink sink;
    const QStringList files = collectFiles(QDir(fixtures()), sink);
    QStringList names;
    for (const QString& f : files)
        names << QFileInfo(f).fileName();
    // subdirectory first; every header variant is a source, the compiled files with a header
    // and without are not
    QCOMPARE(names, (QStringList { "LAFITE-MAIL-CUT", "TEXEC-CUT", "ARMODES-HEAD", "BICLOCK-HEAD", "CL-TTYEDIT-HEAD",
                                   "FORMACRO-HEAD", "INSPECTCODE-TEDIT-HEAD", "LAYOUT-SEDIT-HEAD", "PLOTBOXPATCH-HEAD",
                                   "RPCRPC-HEAD", "TSET-HEAD" }));
    // Files passed over must also be told to the sink, in the order of the walk, not just be
    // missing from the result.
    QCOMPARE(sink.notSources, (QStringList { "AISBLT-HEAD.LCOM", "DATEFORMAT-EDITOR-HEAD.LCOM", "LABEL-HEAD.LCOM",
                                             "SUPERPARENTHESES-HEAD.LCOM" }));
}

void TestMedley::readsWithTheNamedReadtable_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Syntax>("syntax");
    QTest::addColumn<QStringList>("atoms");
    // character atoms in an Interlisp file of Lafite, and in TEXEC (XCL) brackets written
    // plain, "\" escapes and "|;;|" in its comments
    QTest::newRow("Interlisp readtable") << "project/LAFITE-MAIL-CUT" << Syntax::InterlispFile
        << QStringList { "#\\Space", "#\\(", "#\\)", "#\\\"", "#\\<" };
    QTest::newRow("XCL readtable") << "project/TEXEC-CUT" << Syntax::CommonLisp
        << QStringList { "[", "]", "TEXEC.BACKSKREAD", "{WMEDLEY}<library>TEXEC.;6" };
    QTest::newRow("XCL header, escaped semicolon in its FILECREATED") << "ARMODES-HEAD" << Syntax::CommonLisp
        << QStringList { "{PHYLUM}<BURWELL>LISP>ARMODES.;10", "ARMODESCOMS" };
    // XCL files written in lower case: names in capitals but for escapes and bar runs
    QTest::newRow("lower-case FILECREATED form") << "CL-TTYEDIT-HEAD" << Syntax::CommonLisp
        << QStringList { "FILECREATED", "{ERINYES}<LISPUSERS>MEDLEY>CL-TTYEDIT.;2", "changes", "to:", "VARS",
                         "CL-TTYEDITCOMS", "USERMACROS", "" };
    // File names are taken relative to the medley fixtures, so this row climbs out to a
    // neighbouring directory.
    QTest::newRow("lower-case code") << "../xref/medley/PLOTBOXPATCH-CUT" << Syntax::CommonLisp
        << QStringList { "DEFINEQ", "DRAWPLOT", "LAMBDA", "BOXREGION", "fetch", "type?", "PLOTPROP", "'NOLEFT" };
}

void TestMedley::readsWithTheNamedReadtable()
{
    QFETCH(QString, file);
    QFETCH(Syntax, syntax);
    QFETCH(QStringList, atoms);
    const QString path = fixtures() + QLatin1Char('/') + file;
    Project p;
    // The project is given no syntax: it must work it out from the file itself, which the
    // comparison of p.syntax() below checks.
    p.setFiles({ path });
    RecordingSink sink;
    p.run(sink);
    QCOMPARE(sink.errors, QStringList());
    QCOMPARE(p.syntax(path), syntax);
    for (const QString& a : atoms) {
        // The cross reference is looked up by the lexer's own symbol for the name, so the row's
        // text goes through getSymbol() first, here and for the second read.
        const char* atom = Lisp::Lexer::getSymbol(a.toLatin1()).constData();
        QVERIFY2(p.xrefs().value(atom).contains(path), qPrintable(a));
    }
    // the same file read as a file without a header: the syntax matters
    QFile in(path);
    QVERIFY(in.open(QIODevice::ReadOnly));
    Lisp::Reader plain;
    const bool clean = plain.read(&in, path, Syntax::Interlisp);
    int found = 0;
    for (const QString& a : atoms)
        found += plain.getXref().contains(Lisp::Lexer::getSymbol(a.toLatin1()).constData());
    // Either the read fails or at least one atom is missing. For a row of four atoms, a clean read
    // must find three or fewer; finding all four would mean the row cannot tell the syntaxes
    // apart.
    QVERIFY(!clean || found < atoms.size());
}

void TestMedley::crlfKeepsRows()
{
    // A file of CR LF lines gives every atom the row and column of its LF twin.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray lf = readAll(fixtures() + "/project/LAFITE-MAIL-CUT");
    // The fixture must hold line feeds only: a CR already there would become CR CR LF below, and
    // the twins would no longer have the same rows.
    QVERIFY(lf.contains('\n') && !lf.contains('\r'));
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    writeFile(tmp.filePath("LF"), lf);
    writeFile(tmp.filePath("CRLF"), crlf);
    Project p;
    p.setFiles(collectFiles(QDir(tmp.path())));
    // Both copies must be taken for sources, or the comparison below would have nothing on one
    // side.
    QCOMPARE(p.files().size(), 2);
    RecordingSink sink;
    p.run(sink);
    QCOMPARE(sink.errors, QStringList());
    const QStringList want = occurrences(p, tmp.filePath("LF"));
    // Guards against two empty or nearly empty lists passing as equal.
    QVERIFY(want.size() > 100);
    QCOMPARE(occurrences(p, tmp.filePath("CRLF")), want);
    QCOMPARE(decode(crlf), decode(lf));
}

// The counts are exact, so adding or removing a corpus file means changing them. The last row
// expects the sums, 399 sources and 287 compiled files, and so also fails if another tree with
// such files lies beside the two.
void TestMedley::publishedTrees_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<int>("sources");
    QTest::addColumn<int>("compiledFiles");
    QTest::addColumn<int>("compiledWithoutHeader");
    QTest::newRow("lispusers") << "lispusers" << 297 << 206 << 24;
    QTest::newRow("library") << "library" << 102 << 81 << 0;
    QTest::newRow("both as one project") << "" << 297 + 102 << 206 + 81 << 24;
}

void TestMedley::publishedTrees()
{
    QFETCH(QString, dir);
    QFETCH(int, sources);
    QFETCH(int, compiledFiles);
    QFETCH(int, compiledWithoutHeader);
    const QString corpus = QDir(QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus")).absolutePath();
    const QString root = dir.isEmpty() ? corpus : corpus + QLatin1Char('/') + dir;
    // Both trees are required for every row, even one that reads a single tree; otherwise the row
    // counts as skipped, not failed.
    if (!QFileInfo(corpus + "/lispusers").isDir() || !QFileInfo(corpus + "/library").isDir())
        QSKIP("the published Medley trees (../shared/corpus/lispusers and library) are not present");

    // the test's own account of every file's first bytes
    QStringList expected, compiled;
    int bare = 0; // compiled files without a header
    QHash<QString, QString> readTables;
    walk(root, [&](const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        // The kind and the readtable are judged from at most the first 65536 bytes, not the whole
        // file.
        const QByteArray head = f.read(65536);
        std::string table;
        const MedleyHead::Kind kind = MedleyHead::kindOf(head.constData(), size_t(head.size()), &table);
        if (kind == MedleyHead::Source) {
            expected << QFileInfo(path).absoluteFilePath();
        } else if (kind == MedleyHead::Compiled) {
            compiled << QFileInfo(path).absoluteFilePath();
            if (!head.startsWith("(DEFINE-FILE-INFO"))
                bare++;
        }
        // Recorded for every file that opens, whatever its kind, under the absolute path that the
        // lookup by collected file uses later.
        readTables.insert(QFileInfo(path).absoluteFilePath(), QString::fromStdString(table));
    });
    QCOMPARE(expected.size(), sources);
    QCOMPARE(compiled.size(), compiledFiles);
    QCOMPARE(bare, compiledWithoutHeader);

    RecordingSink quiet;
    const QStringList files = collectFiles(QDir(root), quiet);
    QCOMPARE(files, expected);
    for (const QString& c : qAsConst(compiled))
        QVERIFY2(!files.contains(c), qPrintable(c));

    Project p;
    p.setFiles(files);
    RecordingSink sink;
    p.run(sink);
    QSet<QString> binary;
    // Joined to the corpus and not to the root of the row, so that the paths match the collected
    // ones in all three rows.
    for (const char* f : s_binaryData)
        binary << corpus + QLatin1Char('/') + QLatin1String(f);
    int interlisp = 0, xcl = 0;
    for (const QString& f : files) {
        const QString table = readTables.value(f);
        const Project::FileError e = p.error(f);
        if (table == QLatin1String("INTERLISP")) {
            interlisp++;
            QCOMPARE(p.syntax(f), Syntax::InterlispFile);
            // Only the listed binary files may fail to read here; the XCL branch below allows no
            // exception.
            QVERIFY2(!e.isError() || binary.contains(f), qPrintable(QString("%1:%2 %3").arg(f).arg(e.row).arg(e.message)));
        } else if (table == QLatin1String("XCL") || table == QLatin1String("LISP")) {
            xcl++;
            QCOMPARE(p.syntax(f), Syntax::CommonLisp);
            QVERIFY2(!e.isError(), qPrintable(QString("%1:%2 %3").arg(f).arg(e.row).arg(e.message)));
        } else {
            // Any other table name, or none, must give the plain syntax. Read errors are not
            // checked for these files.
            QCOMPARE(p.syntax(f), Syntax::Interlisp);
        }
    }
    // The exception list is checked the other way too: a listed file that reads without error
    // fails the test, so stale entries are noticed. The contains() test is needed because the
    // library row does not hold files of lispusers.
    for (const QString& b : qAsConst(binary))
        if (files.contains(b))
            QVERIFY2(p.error(b).isError(), qPrintable(b + " reads cleanly: no longer an exception"));
    // The XCL number also counts the files whose table is named LISP.
    qInfo("%s: %d sources, %d with the Interlisp readtable, %d with XCL, %d compiled files left out",
          qPrintable(root), int(files.size()), interlisp, xcl, int(compiled.size()));
}

QTEST_GUILESS_MAIN(TestMedley)
#include "tst_medley.moc"
