// The checks: a fixture project with one planted case of each category beside the near
// miss that must not be reported, the system sources, the re-check after a replace against
// a full run, and the counts on the shared corpus.

#include "LispChecks.h"
#include "LispProject.h"
#include "LispRelations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Lisp;

namespace
{

// The test data macro has to expand to a string literal, because it is joined to the rest of the
// path at compile time. This tree is the project under check. The system tree below it reaches the
// checks only as known sources, in the rows that ask for it.
const QString s_proj = QStringLiteral(PARENSCOPE_TEST_DATA "/checks/proj");
const QString s_system = QStringLiteral(PARENSCOPE_TEST_DATA "/checks/system");

// The finding as one line of text, with the file relative to dir so that the expected text holds
// wherever the tree lies. The first three arg calls give "PLANTED:8:6", and the last one fills
// severity, category name and message in a single pass, so a percent sign within a message is not
// taken for a place to fill.
QString line(const Finding& f, const QDir& dir)
{
    return QStringLiteral("%1:%2:%3: %4: %5 %6")
        .arg(dir.relativeFilePath(f.file))
        .arg(f.pos.row())
        .arg(f.pos.col())
        .arg(QLatin1String(severityName(f.severity)), QLatin1String(Checks::row(f.category).name), f.message);
}

// Keeps the order of the findings, so comparing two of these lists compares the order too.
QStringList lines(const QVector<Finding>& findings, const QDir& dir)
{
    QStringList out;
    for (const Finding& f : findings)
        out.append(line(f, dir));
    return out;
}

// A directory loaded, run and checked in full by the time the constructor returns. Tests read the
// findings from checks, or change project and then bring checks up to date.
struct Loaded
{
    Project project;
    Checks checks;

    explicit Loaded(const QString& dir, const QStringList& system = QStringList())
    {
        ProjectSink quiet;
        project.setFiles(collectFiles(QDir(dir), quiet));
        project.run(quiet);
        // The known sources go in before the run, because the run makes the findings that they
        // bear on. With an empty list nothing is set, and the project is judged by itself.
        if (!system.isEmpty())
            checks.setKnown(Checks::systemSources(system));
        checks.run(project);
    }
};

} // namespace

// Qt Test calls each test slot once per row of the _data slot that carries its name. The class has
// no fields and each test builds its own project, so a file replaced in one row cannot alter the
// findings of another.
class tst_Checks : public QObject
{
    Q_OBJECT
private slots:
    void planted_data();
    void planted();
    void nothingElse_data();
    void nothingElse();
    void recheck_data();
    void recheck();
    void threads();
    void corpus_data();
    void corpus();
};

// Each row: an atom of the fixture and its findings exactly; a near miss has none.
void tst_Checks::planted_data()
{
    // QFETCH finds a column by the name of its variable and needs the same type. The plain
    // literals for the atom are turned into QString by the stream operator of the row.
    QTest::addColumn<bool>("system");
    QTest::addColumn<QString>("atom");
    QTest::addColumn<QStringList>("expected");

    // An empty list is a demand, not a gap: the atom must have no finding of any category.
    const QStringList none;
    QTest::newRow("call of a function nothing defines") << false << "MISSING.FN"
        << QStringList { "PLANTED:8:6: warning: undefined-function MISSING.FN, called in CALLER" };
    QTest::newRow("near miss: a function made by MOVD in a P command") << false << "MOVED.FN" << none;
    QTest::newRow("near miss: a function made by PUTD") << false << "PUT.FN" << none;
    QTest::newRow("near miss: a vocabulary function") << false << "CAR" << none;
    // Tested again two rows down with the system sources. Only the flag differs, so the pair shows
    // that the finding goes because of them.
    QTest::newRow("a function only the system defines, without it") << false << "SYS.FN"
        << QStringList { "PLANTED:13:6: warning: undefined-function SYS.FN, called in CALLER" };
    QTest::newRow("near miss: a function the system defines") << true << "SYS.FN" << none;
    QTest::newRow("near miss: a function the system calls") << true << "STR.LENGTH" << none;
    // The list is compared in order: OTHER comes before PLANTED, and at 33:2, where two findings
    // share a position, the warning comes before the information.
    QTest::newRow("a name defined in two files, once not in the commands") << false << "DUP.FN"
        << QStringList { "OTHER:4:2: information: defined-again DUP.FN, a function also defined in PLANTED:33",
                         "PLANTED:33:2: warning: not-in-commands DUP.FN, defined by DEFINEQ but not listed in "
                         "PLANTEDCOMS under FNS: the next MAKEFILE drops it",
                         "PLANTED:33:2: information: defined-again DUP.FN, a function also defined in OTHER:4" };
    QTest::newRow("near miss: a name defined once, listed under FNS") << false << "CALLER" << none;
    QTest::newRow("a name listed under FNS that the file does not define") << false << "LISTED.FN"
        << QStringList { "PLANTED:3:56: warning: listed-not-defined LISTED.FN, listed under FNS in PLANTEDCOMS "
                         "but not defined in the file" };
    QTest::newRow("near miss: a record where the RECORDS are computed") << false << "COMPUTED.REC" << none;
    QTest::newRow("a PROG variable nothing uses") << false << "UNUSED.LOCAL"
        << QStringList { "PLANTED:17:12: warning: bound-unused UNUSED.LOCAL, bound in BINDER and not used in its scope" };
    QTest::newRow("near miss: a PROG variable used") << false << "USED.LOCAL" << none;
    QTest::newRow("near miss: a bound variable a callee uses freely") << false << "FOR.CALLEE" << none;
    QTest::newRow("near miss: a special variable by its name, bound for a callee") << false << "XCL::*SPECIAL.X*" << none;
    QTest::newRow("near miss: a function's own parameter") << false << "UNUSED.PARAM" << none;
    QTest::newRow("an inner LAMBDA's parameter nothing uses") << false << "IGNORED"
        << QStringList { "PLANTED:27:36: warning: bound-unused IGNORED, bound in ORDINARY and not used in its scope" };
    // An argument is matched to its parameter by position, so an unused parameter before a used
    // one still holds a place and cannot simply be dropped.
    QTest::newRow("near miss: an inner LAMBDA's parameter before one that is used") << false << "POSITIONAL" << none;
    QTest::newRow("a LET variable nothing uses") << false << "B"
        << QStringList { "PLANTED:28:18: warning: bound-unused B, bound in ORDINARY and not used in its scope" };
    QTest::newRow("near miss: a LET variable used") << false << "A" << none;
    QTest::newRow("near miss: a global bound anew by RESETVARS") << false << "KNOWN.VAR" << none;
    QTest::newRow("a variable used freely and made nowhere") << false << "MISPELT.VAR"
        << QStringList { "PLANTED:23:22: warning: free-unbound MISPELT.VAR, used freely in CALLEE and defined, declared or bound nowhere" };
    QTest::newRow("a variable set freely and made nowhere") << false << "SET.NOWHERE"
        << QStringList { "PLANTED:24:11: warning: free-unbound SET.NOWHERE, set freely in CALLEE and defined, declared or bound nowhere" };
    QTest::newRow("near miss: a free variable declared in GLOBALVARS") << false << "DECLARED.VAR" << none;
    QTest::newRow("too many arguments for a spread LAMBDA, too few are NIL")
        << false << "TAKES.TWO"
        << QStringList { "PLANTED:44:6: warning: argument-count TAKES.TWO, called in ARITY.CALLER with 3 arguments; "
                         "it takes 2 arguments" };
    // The function accepts one or two arguments, so each end of the range has its own call and its
    // own wording: 0 falls below "at least 1" and 3 exceeds "at most 2".
    QTest::newRow("too few and too many for a Common Lisp lambda list, a quoted string one argument") << false << "CL.TWO"
        << QStringList { "PLANTED:47:6: warning: argument-count CL.TWO, called in ARITY.CALLER with 0 arguments; "
                         "it takes at least 1",
                         "PLANTED:48:6: warning: argument-count CL.TWO, called in ARITY.CALLER with 3 arguments; "
                         "it takes at most 2" };
    // a line longer than the columns a position holds: its later places are all one
    QTest::newRow("a call past the last column, beside another at the same place") << false << "TAKES.ONE"
        << QStringList { "LONGLINE:6:4095: warning: argument-count TAKES.ONE, called in WIDE.FN with 2 arguments; "
                         "it takes 1 argument" };
    // This call shares 6:4095 with the call of TAKES.ONE above. Telling calls apart by position
    // alone could charge the wrong function with the wrong number of arguments.
    QTest::newRow("near miss: the other call at that place") << false << "TWO.ARGS" << none;
    QTest::newRow("near miss: a binding past the last column, not judged") << false << "WIDE.UNUSED" << none;
    QTest::newRow("near miss: an NLAMBDA called with many arguments") << false << "QUOTER" << none;
    QTest::newRow("near miss: a call in the arguments of a macro") << false << "NOT.A.CALL" << none;
    QTest::newRow("near miss: a call in the arguments of CHARCODE") << false << "FF" << none;
    QTest::newRow("near miss: a binding of a let in lower case, not read as LET") << false << "lower.var" << none;
    QTest::newRow("near miss: a call in upper case of a function defined in lower case") << false << "LOWER.FN2" << none;
    QTest::newRow("near miss: a call in a file read out of its frame") << false << "FRAME.MISSING" << none;
    QTest::newRow("near miss: a Common Lisp variable") << false << "*PRINT-BASE*" << none;
    QTest::newRow("a variable only the system defines, without it") << false << "SYS.VAR"
        << QStringList { "PLANTED:23:57: warning: free-unbound SYS.VAR, used freely in CALLEE and defined, declared or bound nowhere" };
    QTest::newRow("near miss: a variable the system defines") << true << "SYS.VAR" << none;
}

void tst_Checks::planted()
{
    QFETCH(bool, system);
    QFETCH(QString, atom);
    QFETCH(QStringList, expected);
    Loaded p(s_proj, system ? QStringList { s_system } : QStringList());
    // The checks are asked by canonical atom, so the name from the row goes through canonicalAtom
    // first, package prefix included, as in XCL::*SPECIAL.X*.
    QCOMPARE(lines(p.checks.atomFindings(canonicalAtom(atom.toLatin1())), QDir(s_proj)), expected);
}

// The rows above are every finding of the fixture: none beside them.
void tst_Checks::nothingElse_data()
{
    QTest::addColumn<bool>("system");
    QTest::addColumn<int>("count");
    QTest::newRow("alone") << false << 17;
    QTest::newRow("with the system sources") << true << 14;
}

void tst_Checks::nothingElse()
{
    QFETCH(bool, system);
    QFETCH(int, count);
    Loaded p(s_proj, system ? QStringList { s_system } : QStringList());
    const QVector<Finding> all = p.checks.findings();
    QCOMPARE(all.size(), count);
    // The counts per category are read separately from the list of findings, so both have to come
    // to the same total.
    int sum = 0;
    for (int c = 0; c < Checks::CategoryCount; c++)
        sum += p.checks.count(c);
    QCOMPARE(sum, count);
    // sorted by file in the project's order, then by position
    for (int i = 1; i < all.size(); i++) {
        // The rank of a file is its index in the project's list, not its name in the alphabet.
        // Within one file only a step backwards fails: equal positions are allowed, as with the
        // two findings for DUP.FN at PLANTED 33:2.
        const int a = p.project.files().indexOf(all.at(i - 1).file), b = p.project.files().indexOf(all.at(i).file);
        QVERIFY(a < b || (a == b && !(all.at(i).pos < all.at(i - 1).pos)));
    }
}

// A file replaced (or removed) and the checks brought up to date by update: the same
// findings as a full run, and exactly the files whose findings changed are told.
void tst_Checks::recheck_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text"); // empty: the file is removed
    QTest::addColumn<QStringList>("changed");

    // OTHER's DUP.FN stays where it was, at 4:2
    const QByteArray head("(FILECREATED \"31-Dec-2026 05:00:00\" OTHER)\n(RPAQQ OTHERCOMS ((FNS DUP.FN)))\n(DEFINEQ\n");
    QTest::newRow("the missing function defined elsewhere") << "OTHER"
        << head + "(DUP.FN (LAMBDA (Z) Z)) (MISSING.FN (LAMBDA (Q) Q)))\n" << QStringList { "OTHER", "PLANTED" };
    // With one definition of DUP.FN left, the defined-again finding goes from both files. OTHER
    // also still lists DUP.FN, which it no longer defines.
    QTest::newRow("the second definition dropped") << "OTHER" << head + "(OTHER.FN (LAMBDA (Z) Z)))\n"
        << QStringList { "OTHER", "PLANTED" };
    // The removed file is told as well, because the findings it had are gone.
    QTest::newRow("the file removed") << "OTHER" << QByteArray() << QStringList { "OTHER", "PLANTED" };
    // The free use could see the binding in BINDER, so PLANTED loses the bound-unused finding.
    // OTHER gains none, since the variable is bound somewhere and DUP.FN has not moved.
    QTest::newRow("a free use of the unused variable elsewhere") << "OTHER"
        << head + "(DUP.FN (LAMBDA (Z) (LIST Z UNUSED.LOCAL))))\n" << QStringList { "PLANTED" };
    QTest::newRow("the misspelt variable defined") << "OTHER"
        << head + "(DUP.FN (LAMBDA (Z) Z)))\n(RPAQQ MISPELT.VAR 3)\n" << QStringList { "OTHER", "PLANTED" };
    // An empty list here means that replacing a file is no reason to tell it: only a difference in
    // its findings is.
    QTest::newRow("nothing that changes a finding") << "OTHER" << head + "(DUP.FN (LAMBDA (Z) (CDR Z))))\n"
        << QStringList();
    QTest::newRow("a new finding in the file itself") << "OTHER" << head + "(DUP.FN (LAMBDA (Z) (NEW.MISSING Z))))\n"
        << QStringList { "OTHER" };
    // DUP.FN moves from row 33 to row 1 of PLANTED. The finding in OTHER quotes that place in its
    // message, so OTHER counts as changed although its own text is the same.
    QTest::newRow("the file itself loses a call") << "PLANTED"
        << QByteArray("(DEFINEQ (DUP.FN (LAMBDA (Z) Z)))\n") << QStringList { "OTHER", "PLANTED" };
}

void tst_Checks::recheck()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, changed);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Only files directly in the fixture directory are copied, so a fixture put in a subdirectory
    // would be absent from these rows.
    for (const QString& name : QDir(s_proj).entryList(QDir::Files))
        QVERIFY(QFile::copy(s_proj + '/' + name, tmp.filePath(name)));
    const QDir dir(tmp.path());
    // Runs the full check before the change, which gives update the earlier findings to compare
    // with.
    Loaded p(tmp.path());
    ProjectSink quiet;
    const QString path = dir.absoluteFilePath(file);
    // Empty text stands for removal, so a row cannot use it to replace a file with nothing.
    if (text.isEmpty())
        p.project.removeFile(path);
    else
        p.project.replaceFile(path, text, quiet);
    QStringList told;
    // The project must already hold the change when update is called. The answer is compared in
    // order too, OTHER before PLANTED.
    for (const QString& f : p.checks.update(p.project, path))
        told.append(dir.relativeFilePath(f));
    QCOMPARE(told, changed);
    // A fresh object carries nothing over from the earlier run. Neither it nor p.checks was given
    // system sources, so the two sets of findings can be compared directly.
    Checks full;
    full.run(p.project);
    QCOMPARE(lines(p.checks.findings(), dir), lines(full.findings(), dir));
}

// The findings do not depend on the number of threads.
void tst_Checks::threads()
{
    const QString lispusers = QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus/lispusers");
    if (!QDir(lispusers).exists())
        QSKIP("the shared corpus is not there (" PARENSCOPE_SHARED_DIR "/corpus/lispusers)");
    Project project;
    ProjectSink quiet;
    project.setFiles(collectFiles(QDir(lispusers), quiet));
    project.run(quiet);
    Checks one, many;
    one.run(project, 1);
    many.run(project, 6);
    // Without this, two runs that found nothing would compare as equal and the test would show
    // nothing.
    QVERIFY(one.findings().size() > 0);
    QCOMPARE(lines(one.findings(), QDir(lispusers)), lines(many.findings(), QDir(lispusers)));
}

// On the shared corpus, each tree with and without the other as system sources: the
// checks that the system sources bear on find something in each tree, and the system
// sources take findings away (not so for undefined-function, free-unbound and argument-count: a place in
// the arguments of a form the system sources make known is judged where it was not).
void tst_Checks::corpus_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("system");
    QTest::newRow("lispusers with library") << "lispusers" << "library";
    QTest::newRow("library with lispusers") << "library" << "lispusers";
}

void tst_Checks::corpus()
{
    QFETCH(QString, tree);
    QFETCH(QString, system);
    const QString dir = QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus/") + tree;
    const QString sys = QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus/") + system;
    if (!QDir(dir).exists() || !QDir(sys).exists())
        QSKIP("the shared corpus is not there (" PARENSCOPE_SHARED_DIR "/corpus)");
    Loaded alone(dir);
    Loaded with(dir, QStringList { sys });
    // These categories must still have findings after the system sources are applied, so that
    // known sources which silence a whole category make the test fail.
    for (int c : { Checks::UndefinedFunction, Checks::FreeUnbound, Checks::BoundUnused })
        QVERIFY2(with.checks.count(c) > 0, Checks::row(c).name);
    // Categories in which the system sources can add findings as well as remove them. They are
    // left out of both the comparison of counts and the search for each finding below.
    const auto gated = [](int c) {
        return c == Checks::UndefinedFunction || c == Checks::FreeUnbound || c == Checks::ArgumentCount;
    };
    for (int c = 0; c < Checks::CategoryCount; c++)
        if (!gated(c))
            QVERIFY2(with.checks.count(c) <= alone.checks.count(c), Checks::row(c).name);
    // Stricter than the loop above, which would accept a drop: a definition in the system sources
    // must neither add to the definitions counted as repeated nor take from them.
    QCOMPARE(with.checks.count(Checks::DefinedAgain), alone.checks.count(Checks::DefinedAgain));
    // This category may gain single findings, but its total must still fall, and strictly.
    QVERIFY(with.checks.count(Checks::UndefinedFunction) < alone.checks.count(Checks::UndefinedFunction));
    // every other finding with the system sources is one without them too
    const QStringList list = lines(alone.checks.findings(), QDir(dir));
    // The two runs are matched by their rendered lines, so a finding with the same place but
    // another message counts as a new one. Equal counts alone would not reveal one finding
    // exchanged for another.
    const QSet<QString> all(list.cbegin(), list.cend());
    for (const Finding& f : with.checks.findings())
        if (!gated(f.category))
            QVERIFY2(all.contains(line(f, QDir(dir))), qPrintable(line(f, QDir(dir))));
}

// Starts a QCoreApplication without the GUI, so the tests run where there is no display.
QTEST_GUILESS_MAIN(tst_Checks)

#include "tst_checks.moc"
