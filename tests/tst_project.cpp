// The project engine without a window: collection, the run and its sink, the merged
// indexes, and replacing or removing one file against a fresh run.
#include "LispProject.h"
#include "LispLexer.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>

using Lisp::Project;
using Lisp::Reader;

namespace {

// Every call of a run, one line each, in order.
class RecordingSink : public Lisp::ProjectSink
{
public:
    QStringList events;
    void notSource(const QString& path) override { events << "skip " + QFileInfo(path).fileName(); }
    void cannotOpen(const QString& path) override { events << "cannot " + QFileInfo(path).fileName(); }
    void parsing(const QString& path) override { events << "parse " + QFileInfo(path).fileName(); }
    void readError(const QString& path, quint32 row, const QString& message) override
    {
        events << QString("error %1 %2 %3").arg(QFileInfo(path).fileName()).arg(row).arg(message);
    }
    void merging() override
    {
        events << "merging";
        const QByteArrayList all = Lisp::Lexer::getAllSymbols();
        for (const QByteArray& name : all)
            symbolsWhileMerging.insert(name.constData());
    }
    void runDone(int files, qint64) override { events << QString("done %1").arg(files); }
    QSet<const char*> symbolsWhileMerging;
};

QString refText(const Reader::Ref& r)
{
    return QString("%1:%2+%3 %4").arg(r.pos.row()).arg(r.pos.col()).arg(r.len).arg(Lisp::refKindName(r.kind));
}

// Everything a project's indexes hold, as sorted text lines, so that two projects compare
// equal exactly when their indexes do (paths taken relative to 'root').
QStringList canonical(const Project& p, const QString& root)
{
    const QDir dir(root);
    QStringList out;
    for (const QString& f : p.files())
        out << "file " + dir.relativeFilePath(f);
    for (auto t = p.tops().cbegin(); t != p.tops().cend(); ++t)
        out << "top " + dir.relativeFilePath(t.key()) + " " + QString::fromLatin1(t.value().toString(true));
    for (auto e = p.errors().cbegin(); e != p.errors().cend(); ++e)
        out << QString("error %1 %2 %3").arg(dir.relativeFilePath(e.key())).arg(e.value().row).arg(e.value().message);
    for (auto a = p.xrefs().cbegin(); a != p.xrefs().cend(); ++a) {
        for (auto f = a.value().cbegin(); f != a.value().cend(); ++f) {
            QStringList refs;
            for (const Reader::Ref& r : f.value())
                refs << refText(r);
            out << QString("xref %1 %2 %3").arg(a.key(), dir.relativeFilePath(f.key()), refs.join(' '));
        }
    }
    for (auto a = p.props().cbegin(); a != p.props().cend(); ++a) {
        const QList<const char*> names = a.value().uniqueKeys();
        for (const char* name : names) {
            QStringList values; // a multi-hash gives a key's values newest first: kept so
            for (const Reader::Value& v : a.value().values(name))
                values << QString::fromLatin1(v.toString(true));
            out << QString("prop %1 %2 %3").arg(a.key(), name, values.join(" | "));
        }
    }
    for (const QString& f : p.files()) {
        QStringList atoms;
        for (const char* atom : p.fileAtoms(f))
            atoms << atom;
        out << "atoms " + dir.relativeFilePath(f) + " " + atoms.join(' ');
        out << QString("occurrences %1 %2").arg(dir.relativeFilePath(f)).arg(p.fileOccurrenceCount(f));
    }
    std::sort(out.begin(), out.end());
    return out;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

// Copies the directory tree 'from' into 'to'.
void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dst = to + "/" + QDir(from).relativeFilePath(src);
        QDir().mkpath(QFileInfo(dst).absolutePath());
        QVERIFY(QFile::copy(src, dst));
    }
}

// Each file's forms printed back with the position of every element, in the order of the
// files.
QStringList printedTops(const Project& p)
{
    QStringList out;
    for (const QString& f : p.files()) {
        QString text;
        QTextStream ts(&text);
        p.tops().value(f).print(ts);
        ts.flush();
        out << f + "\n" + text;
    }
    return out;
}

// What the relations hold of each file: its definitions and its occurrences with their
// meanings, in the order of the files.
QStringList relationsText(const Project& p)
{
    QStringList out;
    for (const QString& f : p.files()) {
        for (const Lisp::Definition& d : p.relations().fileDefinitions(f))
            out << QString("def %1 %2 %3 %4:%5+%6").arg(f, d.name, Lisp::defKindName(d.kind)).arg(d.pos.row())
                           .arg(d.pos.col()).arg(d.len);
        for (const Lisp::Occurrence& o : p.relations().fileOccurrences(f))
            out << QString("occ %1 %2 %3 %4:%5+%6 %7%8 in %9").arg(f, o.atom, Lisp::relationName(o.rel))
                           .arg(o.pos.row()).arg(o.pos.col()).arg(o.len).arg(o.free ? "free" : "")
                           .arg(o.indirect ? "indirect" : "").arg(o.enclosing ? o.enclosing->name : "-");
    }
    return out;
}

// A project of many small files, so that threads share the work: forms, properties set
// in several files, an atom in every file, read errors, and a file that goes away.
void writeManyFiles(const QString& root)
{
    for (int i = 0; i < 60; i++) {
        QByteArray text = "(FILECREATED \"x\")\n(DEFINEQ\n(F" + QByteArray::number(i) + " (LAMBDA (X Y) (PROG (Z)"
                " (SETQ Z (SHARED X)) (COMMON" + QByteArray::number(i % 7) + " Y Z))))\n)\n"
                "(PUTPROPS SHARED P" + QByteArray::number(i % 3) + " (V " + QByteArray::number(i) + "))\n"
                "(RPAQQ VAR" + QByteArray::number(i) + " \"s\")\n";
        if (i % 11 == 5)
            text += "(BROKEN ]\n";
        text += "STOP\n";
        writeFile(root + QString("/d%1/F%2").arg(i % 4).arg(i, 2, 10, QChar('0')), text);
    }
}

} // namespace

class TestProject : public QObject
{
    Q_OBJECT
    QString d_fixture;
    QString path(const QString& rel) const { return d_fixture + "/" + rel; }

private slots:
    void initTestCase();
    void collection();
    void collectionOrderMatchesCollect();
    void collectionOnThreads_data();
    void collectionOnThreads();
    void runMatchesReaderPerFile();
    void runReportsInOrder();
    void logSinkLines();
    void replaceMatchesFreshRun_data();
    void replaceMatchesFreshRun();
    void replaceFromBufferAndBack();
    void replaceUnreadableFile();
    void findListAtWithoutWindow();
    void atomAtInCommonLispFile_data();
    void atomAtInCommonLispFile();
    void jobsGiveTheSameRun_data();
    void jobsGiveTheSameRun();
    void jobsDefault();
    void releaseBesideTheNextRun_data();
    void releaseBesideTheNextRun();
    void disposeOfValue();
};

void TestProject::initTestCase()
{
    d_fixture = QDir(QStringLiteral(PARENSCOPE_TEST_DATA "/app/project")).absolutePath();
    QVERIFY(QFileInfo(path("A")).isFile());
}

void TestProject::collection()
{
    // Subdirectories first; "dump" skipped in lower case only; a dropped byte before the
    // marker still counts; a file that is no source goes to the sink, not the list.
    RecordingSink sink;
    const QStringList files = collectFiles(QDir(d_fixture), sink);
    const QStringList expected = { path("sub/inner/Y!2"), path("sub/X"), path("A"), path("B"),
                                   path("D.DUMP"), path("ERR"), path("H") };
    QCOMPARE(files, expected);
    QCOMPARE(sink.events, QStringList { "skip NOTES" });
    QVERIFY(collectFiles(QDir(d_fixture + "/does-not-exist"), sink).isEmpty());
}

void TestProject::collectionOnThreads_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("1 thread") << 1;
    QTest::newRow("2 threads") << 2;
    QTest::newRow("8 threads") << 8;
    QTest::newRow("default") << 0;
}

void TestProject::collectionOnThreads()
{
    // Files are classified on threads while the walk goes on; the sources and the sink's
    // lines come in the order of collection all the same: directories first, names in
    // order, in trees large enough for every thread to take part.
    QFETCH(int, jobs);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QStringList sources, others;
    const QByteArray header = "(DEFINE-FILE-INFO READTABLE \"XCL\")\n";
    for (int d = 0; d < 3; d++) {
        for (int i = 0; i < 150; i++) {
            const QString dir = d == 2 ? tmp.path() : tmp.path() + QString("/d%1").arg(d);
            const QString name = QString("%1/F%2").arg(dir).arg(i, 3, 10, QChar('0'));
            switch (i % 5) {
            case 0: writeFile(name, "(FILECREATED \"x\")\nSTOP\n"); sources << name; break;
            case 1: writeFile(name, header + "(FILECREATED \"x\")\nSTOP\n"); sources << name; break;
            case 2: writeFile(name, header + "(FILECREATED \"x\" (\"compiled on \" X))"); others << name; break;
            case 3: writeFile(name, "plain text"); others << name; break;
            case 4: writeFile(name + ".dump", "(FILECREATED \"x\")\n"); break; // never read
            }
        }
    }
    // the subdirectories' files come before those of the top, d0 before d1
    const auto order = [](QStringList l) {
        std::sort(l.begin(), l.end(), Project::collectionOrder);
        return l;
    };
    RecordingSink sink;
    const QStringList files = collectFiles(QDir(tmp.path()), sink, jobs);
    QCOMPARE(files, order(sources));
    QStringList skipped;
    for (const QString& f : order(others))
        skipped << "skip " + QFileInfo(f).fileName();
    QCOMPARE(sink.events, skipped);
}

void TestProject::collectionOrderMatchesCollect()
{
    Lisp::ProjectSink quiet;
    const QStringList files = collectFiles(QDir(d_fixture), quiet);
    QStringList shuffled = files;
    std::reverse(shuffled.begin(), shuffled.end());
    std::sort(shuffled.begin(), shuffled.end(), Project::collectionOrder);
    QCOMPARE(shuffled, files);
    // a file of a directory comes after that directory's subdirectories, not by name
    QVERIFY(Project::collectionOrder("/p/zz/a", "/p/A"));
    QVERIFY(!Project::collectionOrder("/p/A", "/p/zz/a"));
    QVERIFY(Project::collectionOrder("/p/a/b/c", "/p/a/a"));
}

void TestProject::runMatchesReaderPerFile()
{
    // The merged indexes hold, per file, exactly what that file's own reader found.
    Lisp::ProjectSink quiet;
    Project p;
    p.setFiles(collectFiles(QDir(d_fixture), quiet));
    p.run(quiet);
    QCOMPARE(p.tops().size(), p.files().size());
    for (const QString& f : p.files()) {
        QFile in(f);
        QVERIFY(in.open(QIODevice::ReadOnly));
        Reader r;
        const bool ok = r.read(&in, f);
        QCOMPARE(p.tops().value(f).toString(true), r.getTop().toString(true));
        QCOMPARE(p.error(f).isError(), !ok);
        QCOMPARE(p.error(f).message, r.getError());
        QCOMPARE(p.fileAtoms(f).size(), r.xrefAtomCount());
        for (int i = 0; i < r.xrefAtomCount(); i++) {
            const char* atom = r.xrefAtom(i);
            QCOMPARE(p.fileAtoms(f).at(i), atom);
            const QList<Reader::Ref> mine = p.xrefs().value(atom).value(f);
            const QList<Reader::Ref> theirs = r.xrefList(i);
            QCOMPARE(mine.size(), theirs.size());
            for (int k = 0; k < mine.size(); k++)
                QCOMPARE(refText(mine.at(k)), refText(theirs.at(k)));
        }
    }
    // FOO's property L is set in A and in B: both settings are kept
    bool found = false;
    for (auto a = p.props().cbegin(); a != p.props().cend(); ++a) {
        if (qstrcmp(a.key(), "FOO") != 0)
            continue;
        found = true;
        QStringList keys;
        for (const char* k : a.value().keys())
            keys << k;
        keys.sort();
        QCOMPARE(keys, QStringList({ "K", "L", "L", "M" }));
    }
    QVERIFY(found);
}

void TestProject::runReportsInOrder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    copyTree(d_fixture, tmp.path());
    Lisp::ProjectSink quiet;
    Project p;
    p.setFiles(collectFiles(QDir(tmp.path()), quiet));
    QVERIFY(QFile::remove(tmp.filePath("B"))); // gone between collection and run
    RecordingSink sink;
    p.run(sink);
    const QStringList expected = { "parse Y!2", "parse X", "parse A", "cannot B", "parse D.DUMP", "parse ERR",
                                   QString("error ERR %1 %2").arg(p.error(tmp.filePath("ERR")).row)
                                           .arg(p.error(tmp.filePath("ERR")).message),
                                   "parse H", "merging", "done 7" };
    QCOMPARE(sink.events, expected);
    QVERIFY(p.error(tmp.filePath("ERR")).isError());
    QVERIFY(!p.tops().contains(tmp.filePath("B")));
}

void TestProject::logSinkLines()
{
    // The window's Message Log lines, word for word.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    writeFile(tmp.filePath("GOOD.LSP"), "(FILECREATED \"x\")\n(FOO)\nSTOP\n");
    writeFile(tmp.filePath("BAD"), "(FILECREATED \"x\")\n(FOO)\n)\n");
    writeFile(tmp.filePath("TEXT"), "not lisp\n");
    QTest::ignoreMessage(QtDebugMsg, QString("no source file \"%1\"").arg(tmp.filePath("TEXT")).toUtf8());
    const QStringList files = collectFiles(QDir(tmp.path()));
    QCOMPARE(files.size(), 2);
    Project p;
    p.setFiles(files + QStringList { tmp.filePath("GONE.X") });
    Lisp::LogSink log;
    QTest::ignoreMessage(QtDebugMsg, "*** parsing \"BAD\"");
    QTest::ignoreMessage(QtCriticalMsg, QString("ERROR  \"BAD\" %1 \"%2\"")
                                                .arg(3).arg("unexpected token ')'").toUtf8());
    QTest::ignoreMessage(QtDebugMsg, "*** parsing \"GOOD\"");
    QTest::ignoreMessage(QtCriticalMsg, "cannot open file for reading \"GONE\"");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^parsed 3 files in \\d+ \\[ms\\]$"));
    p.run(log);
    QCOMPARE(p.error(tmp.filePath("BAD")).message, QString("unexpected token ')'"));
}

void TestProject::replaceMatchesFreshRun_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("change a file's forms and props") << "change";
    QTest::newRow("add files at top and in a subdirectory") << "add";
    QTest::newRow("delete files") << "delete";
    QTest::newRow("a file gets and loses a read error") << "error";
    QTest::newRow("all at once") << "all";
}

void TestProject::replaceMatchesFreshRun()
{
    QFETCH(QString, what);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    copyTree(d_fixture, tmp.path());
    Lisp::ProjectSink quiet;
    Project p;
    p.setFiles(collectFiles(QDir(tmp.path()), quiet));
    p.run(quiet);

    QStringList replaced, removed;
    const bool all = what == "all";
    if (what == "change" || all) {
        // FOO loses K and L in A, B's L stays; a new property and atom appear
        writeFile(tmp.filePath("A"), "(FILECREATED \"1-Jan-90\" A.;2)\n(DEFINEQ\n(FOO (LAMBDA (X) (QUUX X)))\n)\n"
                                     "(PUTPROPS FOO M 30 N 4)\n(PUTPROPS NEWATOM P 1)\nSTOP\n");
        writeFile(tmp.filePath("sub/X"), "(FILECREATED \"3-Jan-90\" X.;2)\n(RPAQQ X_VAR 11)\n(RPAQQ Y_VAR 12)\nSTOP\n");
        replaced << tmp.filePath("A") << tmp.filePath("sub/X");
    }
    if (what == "add" || all) {
        writeFile(tmp.filePath("AA"), "(FILECREATED \"x\")\n(PUTPROPS FOO L 5)\n(SETQ BAR 1)\nSTOP\n");
        writeFile(tmp.filePath("sub/new/Z"), "(FILECREATED \"x\")\n(DEFINEQ (ZED (LAMBDA NIL (FOO))))\nSTOP\n");
        writeFile(tmp.filePath("0FIRST"), "(FILECREATED \"x\")\n(FOO BAR)\nSTOP\n");
        replaced << tmp.filePath("AA") << tmp.filePath("sub/new/Z") << tmp.filePath("0FIRST");
    }
    if (what == "delete" || all) {
        QVERIFY(QFile::remove(tmp.filePath("B")));
        QVERIFY(QFile::remove(tmp.filePath("sub/inner/Y!2")));
        removed << tmp.filePath("B") << tmp.filePath("sub/inner/Y!2");
    }
    if (what == "error" || all) {
        writeFile(tmp.filePath("H"), "(FILECREATED \"7-Jan-90\" H.;2)\n(RPAQQ HVAR (1 2]\n(FOO\n");
        writeFile(tmp.filePath("ERR"), "(FILECREATED \"8-Jan-90\" ERR.;2)\n(RPAQQ ERRVAR 1)\nSTOP\n");
        replaced << tmp.filePath("H") << tmp.filePath("ERR");
    }
    for (const QString& f : replaced)
        QVERIFY(p.replaceFile(f, quiet));
    for (const QString& f : removed)
        p.removeFile(f);

    Project fresh;
    fresh.setFiles(collectFiles(QDir(tmp.path()), quiet));
    fresh.run(quiet);
    QCOMPARE(p.files(), fresh.files());
    QCOMPARE(canonical(p, tmp.path()), canonical(fresh, tmp.path()));
}

void TestProject::replaceFromBufferAndBack()
{
    // An editor's text stands in for the file; replacing from disk again restores the run.
    Lisp::ProjectSink quiet;
    Project p;
    p.setFiles(collectFiles(QDir(d_fixture), quiet));
    p.run(quiet);
    const QStringList before = canonical(p, d_fixture);
    p.replaceFile(path("B"), QByteArray("(FILECREATED \"x\")\n(PUTPROPS FOO L 40)\n(SETQ BUFVAR 1)\nSTOP\n"), quiet);
    const QStringList changed = canonical(p, d_fixture);
    QVERIFY(changed != before);
    QVERIFY(changed.contains("prop FOO L 2 | 40") || changed.contains("prop FOO L 40 | 2"));
    QVERIFY(p.replaceFile(path("B"), quiet));
    QCOMPARE(canonical(p, d_fixture), before);
}

void TestProject::replaceUnreadableFile()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    copyTree(d_fixture, tmp.path());
    Lisp::ProjectSink quiet;
    Project p;
    p.setFiles(collectFiles(QDir(tmp.path()), quiet));
    p.run(quiet);
    QVERIFY(QFile::remove(tmp.filePath("A")));
    RecordingSink sink;
    QVERIFY(!p.replaceFile(tmp.filePath("A"), sink));
    QCOMPARE(sink.events, QStringList { "cannot A" });
    QVERIFY(p.files().contains(tmp.filePath("A"))); // listed still, as after a run that cannot open it
    QVERIFY(!p.tops().contains(tmp.filePath("A")));
    QVERIFY(p.fileAtoms(tmp.filePath("A")).isEmpty());

    Project fresh;
    fresh.setFiles(p.files());
    fresh.run(quiet);
    QCOMPARE(canonical(p, tmp.path()), canonical(fresh, tmp.path()));
}

void TestProject::findListAtWithoutWindow()
{
    Lisp::ProjectSink quiet;
    Project p;
    p.setFiles({ path("A") });
    p.run(quiet);
    // line 5 of A is "    (BAR X)))": BAR at column 6
    const QPair<Reader::List*, int> at = p.findListAt(path("A"), 5, 6);
    QVERIFY(at.first != nullptr);
    QVERIFY(at.second >= 0);
    QCOMPARE(QByteArray(at.first->elements.at(at.second).getAtom()), QByteArray("BAR"));
    const QPair<Reader::List*, int> none = p.findListAt(path("NOFILE"), 1, 1);
    QVERIFY(none.first == nullptr);
    QCOMPARE(none.second, -1);
}

// In a Common Lisp file written in lower case, a place anywhere in a name as written finds
// the name in capitals; bar runs keep their case.
void TestProject::atomAtInCommonLispFile_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<QByteArray>("atom");
    // line 19 is "    (boxregion (|fetch| streamsubregion |of| streamviewport)" (dropped bytes aside)
    QTest::newRow("first letter") << 19 << 6 << QByteArray("BOXREGION");
    QTest::newRow("last letter") << 19 << 14 << QByteArray("BOXREGION");
    QTest::newRow("bar run") << 19 << 18 << QByteArray("fetch");
    QTest::newRow("after the bar run") << 19 << 25 << QByteArray("STREAMSUBREGION");
    QTest::newRow("parameter") << 11 << 31 << QByteArray("STREAMVIEWPORT");
    QTest::newRow("definition name") << 10 << 2 << QByteArray("DRAWPLOT");
}

void TestProject::atomAtInCommonLispFile()
{
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(QByteArray, atom);
    const QString file = QStringLiteral(PARENSCOPE_TEST_DATA "/xref/medley/PLOTBOXPATCH-CUT");
    Lisp::ProjectSink quiet;
    Project p;
    p.setFiles({ file });
    p.run(quiet);
    QCOMPARE(p.syntax(file), Lisp::Syntax::CommonLisp);
    QVERIFY(!p.error(file).isError());
    const QPair<Reader::List*, int> at = p.findListAt(file, quint32(row), quint32(col));
    QVERIFY(at.first != nullptr);
    QVERIFY(at.second >= 0);
    QCOMPARE(QByteArray(at.first->elements.at(at.second).getAtom()), atom);
    // the index holds the name in capitals, at the place as written
    const char* sym = Lisp::Lexer::getSymbol(atom).constData();
    QVERIFY(p.xrefs().value(sym).contains(file));
}

void TestProject::jobsGiveTheSameRun_data()
{
    QTest::addColumn<QString>("dir");
    QTest::newRow("fixture") << d_fixture;
    QTest::newRow("xref fixture") << QStringLiteral(PARENSCOPE_TEST_DATA "/xref/proj");
    QTest::newRow("many files") << QString(); // made by the test
    QTest::newRow("medley") << QStringLiteral(PARENSCOPE_SHARED_DIR "/bench/medley");
    QTest::newRow("lispusers") << QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus/lispusers");
}

void TestProject::jobsGiveTheSameRun()
{
    // Reading on one thread and on eight gives the same sink calls in the same order, the
    // same indexes, the same forms, positions included, and the same relations; the sink is
    // told of the merge once, when the symbol table holds every atom of the index.
    QFETCH(QString, dir);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    bool removeOne = false;
    QString removed;
    if (dir.isEmpty()) {
        writeManyFiles(tmp.path());
        dir = tmp.path();
        removeOne = true;
    } else if (!QFileInfo(dir).isDir()) {
        QSKIP(qPrintable("no corpus at " + dir));
    }
    Lisp::ProjectSink quiet;
    const QStringList files = collectFiles(QDir(dir), quiet);
    QVERIFY(!files.isEmpty());
    if (removeOne) {
        removed = QFileInfo(files.at(17)).fileName();
        QVERIFY(QFile::remove(files.at(17))); // gone between collection and run
    }

    QStringList events[2], tops[2], indexes[2], relations[2];
    for (int i = 0; i < 2; i++) {
        Project p;
        p.setJobs(i == 0 ? 1 : 8);
        QCOMPARE(p.jobs(), i == 0 ? 1 : 8);
        p.setFiles(files);
        RecordingSink sink;
        p.run(sink);
        events[i] = sink.events;
        // while the index was merged, every atom it holds was in the symbol table; the empty
        // name (written "||" in Common Lisp files) is the one the table does not list
        for (auto a = p.xrefs().cbegin(); a != p.xrefs().cend(); ++a)
            QVERIFY2(sink.symbolsWhileMerging.contains(a.key()) || *a.key() == 0, a.key());
        tops[i] = printedTops(p);
        indexes[i] = canonical(p, dir);
        relations[i] = relationsText(p);
    }
    QCOMPARE(events[1], events[0]);
    QCOMPARE(events[0].count("merging"), 1);
    QCOMPARE(tops[1], tops[0]);
    QCOMPARE(indexes[1], indexes[0]);
    QCOMPARE(relations[1], relations[0]);
    QVERIFY(events[0].size() > files.size());
    QVERIFY(!relations[0].isEmpty());
    if (removeOne) {
        QVERIFY(events[0].contains("cannot " + removed));
        QVERIFY(events[0].filter(QRegularExpression("^error F\\d+ 7 unexpected token ']'$")).size() >= 4);
    }
}

void TestProject::jobsDefault()
{
    // As many threads as cores, at most eight; a number set is kept.
    Project p;
    QCOMPARE(p.jobs(), qBound(1, QThread::idealThreadCount(), int(Project::maxDefaultJobs)));
    p.setJobs(3);
    QCOMPARE(p.jobs(), 3);
    p.setJobs(0);
    QCOMPARE(p.jobs(), qBound(1, QThread::idealThreadCount(), int(Project::maxDefaultJobs)));
}

void TestProject::releaseBesideTheNextRun_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("rounds");
    QTest::newRow("fixture, 1 thread") << d_fixture << 1 << 3;
    QTest::newRow("many files, 1 thread") << QString() << 1 << 3;
    QTest::newRow("many files, 8 threads") << QString() << 8 << 3;
    QTest::newRow("medley, 8 threads") << QStringLiteral(PARENSCOPE_SHARED_DIR "/bench/medley") << 8 << 1;
}

void TestProject::releaseBesideTheNextRun()
{
    // The indexes taken out of a project are freed on another thread while the project
    // reads the same files again and replaces one: the project is empty once they are
    // taken, and the run and the replacement give what they gave before. (Under the
    // sanitizers this also shows a piece of memory used by two threads at once.)
    QFETCH(QString, dir);
    QFETCH(int, jobs);
    QFETCH(int, rounds);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    if (dir.isEmpty()) {
        writeManyFiles(tmp.path());
        dir = tmp.path();
    } else if (!QFileInfo(dir).isDir()) {
        QSKIP(qPrintable("no corpus at " + dir));
    }
    Lisp::ProjectSink quiet;
    const QStringList files = collectFiles(QDir(dir), quiet);
    QVERIFY(files.size() >= 2);

    Project p;
    p.setJobs(jobs);
    p.setFiles(files);
    p.run(quiet);
    const QStringList index = canonical(p, dir);
    const QStringList relations = relationsText(p);
    QVERIFY(!p.xrefs().isEmpty());

    Lisp::Disposal disposal;
    for (int round = 0; round < rounds; round++) {
        std::unique_ptr<Lisp::Disposal::Item> old = p.takeContents();
        QVERIFY(old);
        QVERIFY(p.files().isEmpty());
        QVERIFY(p.tops().isEmpty());
        QVERIFY(p.xrefs().isEmpty());
        QVERIFY(p.props().isEmpty());
        QVERIFY(p.errors().isEmpty());
        QVERIFY(p.fileAtoms(files.first()).isEmpty());
        QVERIFY(p.relations().definedAtoms().isEmpty());
        disposal.dispose(std::move(old));
        p.setFiles(files);
        p.run(quiet);
        QVERIFY(p.replaceFile(files.at(1), quiet));
        QCOMPARE(canonical(p, dir), index);
        QCOMPARE(relationsText(p), relations);
    }
    disposal.wait();
    QVERIFY(!disposal.busy());
}

void TestProject::disposeOfValue()
{
    // A value of any type handed over is freed on the disposal's thread, once.
    struct Tracked
    {
        std::atomic<int>* freed;
        std::thread::id* where;
        Tracked(std::atomic<int>* f, std::thread::id* w) : freed(f), where(w) {}
        Tracked(Tracked&& o) noexcept : freed(o.freed), where(o.where) { o.freed = nullptr; }
        ~Tracked()
        {
            if (freed) {
                *where = std::this_thread::get_id();
                ++*freed;
            }
        }
    };
    std::atomic<int> freed { 0 };
    std::thread::id where;
    Lisp::Disposal disposal;
    disposal.disposeOf(Tracked(&freed, &where));
    disposal.wait();
    QCOMPARE(freed.load(), 1);
    QVERIFY(where != std::this_thread::get_id());
}

QTEST_GUILESS_MAIN(TestProject)
#include "tst_project.moc"
