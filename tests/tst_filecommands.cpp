// A file's commands variable read as the file package reads it, and the commands of the
// shared corpora's files as the oracle of the definitions the relations find.

#include "LispFileCommands.h"
#include "LispProject.h"
#include "LispReader.h"
#include "LispRelations.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QtTest>

#include <algorithm>

using namespace Lisp;

namespace
{

// The text goes through an in-memory buffer because the reader takes a device. Buffer and reader
// are locals, so the returned value has to outlive both.
Reader::Value readTop(const QByteArray& text)
{
    QBuffer b;
    // The data has to be set before the open: setData does nothing on a buffer that is already
    // open.
    b.setData(text);
    b.open(QIODevice::ReadOnly);
    Reader r;
    r.read(&b, QStringLiteral("t"));
    return r.getTop();
}

// The commands as "TYPE:NAME,NAME" (with "*VAR" after the type when indirect), joined by
// spaces.
QByteArray describe(const FileCommands& c)
{
    QByteArrayList out;
    for (const FileCommands::Command& cmd : c.commands()) {
        // The type becomes a byte array first, so that adding ':' appends a character instead of
        // moving a pointer.
        QByteArray s = QByteArray(cmd.type) + ':';
        // A null indirect means the names stand in the command itself. With a variable, the names
        // follow its colon, as in "FNS:*CDFNS:F1,F2"; without names the text ends at that colon.
        if (cmd.indirect)
            s += QByteArray("*") + cmd.indirect + ':';
        QByteArrayList names;
        for (const char* n : cmd.names)
            names << n;
        out << s + names.join(',');
    }
    return out.join(' ');
}

// The rows of commands_data leave this form out of their sources; commands() puts it in front of
// each of them.
const QByteArray s_header = "(FILECREATED \"1-Jan-90 00:00:00\" {DSK}CD.;8 100)\n";

QString sharedDir()
{
    return QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus");
}

// What counts as a definition of a name that a command of the type lists.
bool fits(const char* type, DefKind kind)
{
    // As a byte array the type is compared by its characters; comparing the bare pointer with a
    // literal would compare addresses.
    const QByteArray t(type);
    if (t == "FNS")
        return kind == DefKind::Function;
    // This is wider than FNS: a name defined as a macro is found under FUNCTIONS but is a miss
    // under FNS.
    if (t == "FUNCTIONS")
        return kind == DefKind::Function || kind == DefKind::Macro || kind == DefKind::Definer
                || kind == DefKind::SpecialForm;
    if (t == "VARS" || t == "INITVARS" || t == "VARIABLES" || t == "CONSTANTS")
        return kind == DefKind::Variable;
    if (t == "MACROS")
        return kind == DefKind::Macro;
    if (t == "RECORDS")
        return kind == DefKind::Record;
    return false;
}

// An empty result makes oracle() skip the command, as for PROP or STRUCTURES. A type given a group
// here needs a case in fits() too, or each of its names counts as a miss. The group names must
// match the list that oracle() reports and checks.
QByteArray groupOf(const char* type)
{
    const QByteArray t(type);
    if (t == "FNS" || t == "FUNCTIONS")
        return "functions";
    if (t == "VARS" || t == "INITVARS" || t == "VARIABLES" || t == "CONSTANTS")
        return "variables";
    if (t == "MACROS")
        return "macros";
    if (t == "RECORDS")
        return "records";
    return QByteArray();
}

// The tally of one group. Each listed name is either found or missed for exactly one cause, so
// found plus the sum of the causes equals listed.
struct Share
{
    int listed = 0;
    int found = 0;
    QMap<QByteArray, int> causes;
    QMap<QByteArray, QStringList> examples;

    // A group that lists nothing counts as 100, which avoids a division by zero and passes any
    // floor. The factor 100.0 comes first to keep the division out of integers: 198 of 200 gives
    // 99.
    double percent() const { return listed ? 100.0 * found / listed : 100.0; }
    void miss(const QByteArray& cause, const QString& example)
    {
        causes[cause]++;
        // The count goes on after the examples stop: nine misses of one cause are reported as
        // nine, with six examples.
        if (examples[cause].size() < 6)
            examples[cause] << example;
    }
};

} // namespace

// Qt Test pairs each slot with the slot of the same name plus _data and runs it once per row.
// commands() checks small texts against exact answers, while oracle() measures whole corpora
// against floors.
class tst_FileCommands : public QObject
{
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void oracle_data();
    void oracle();
};

void tst_FileCommands::commands_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("commands");

    // An element that is a list stands for its first atom, so (LocalDiskVolume NIL) gives
    // LocalDiskVolume.
    QTest::newRow("named by PRETTYCOMPRINT")
        << QByteArray("(PRETTYCOMPRINT CDCOMS)\n(RPAQQ CDCOMS ((FNS CDFun CDSepr) (INITVARS (LocalDiskVolume NIL)) (VARS CDMenu)))")
        << QByteArray("CDCOMS") << QByteArray("FNS:CDFun,CDSepr INITVARS:LocalDiskVolume VARS:CDMenu");
    // OTHERCOMS comes first in the text, so the answer FNS:B shows that the file's name goes
    // before the order of the forms.
    QTest::newRow("the file's name when PRETTYCOMPRINT names none")
        << QByteArray("(RPAQQ OTHERCOMS ((FNS A)))\n(RPAQQ CDCOMS ((FNS B)))") << QByteArray("CDCOMS") << QByteArray("FNS:B");
    QTest::newRow("else the first *COMS")
        << QByteArray("(RPAQQ X 1)\n(RPAQQ XFORMSCOMS ((VARS XFORMSVARS)))\n(RPAQQ YCOMS ((FNS B)))")
        << QByteArray("XFORMSCOMS") << QByteArray("VARS:XFORMSVARS");
    QTest::newRow("package prefixes")
        << QByteArray("(IL:PRETTYCOMPRINT IL:CASH-FILECOMS)\n(IL:RPAQQ IL:CASH-FILECOMS ((IL:P (PROVIDE \"CASH-FILE\")) "
                      "(IL:STRUCTURES CASH-FILE) (IL:FUNCTIONS PRINT-CASH-FILE)))")
        << QByteArray("CASH-FILECOMS") << QByteArray("STRUCTURES:CASH-FILE FUNCTIONS:PRINT-CASH-FILE");
    QTest::newRow("COMS and DECLARE: in their places")
        << QByteArray("(RPAQQ CDCOMS ((FNS A) (COMS (FNS B) (DECLARE%: EVAL@COMPILE DONTCOPY (RECORDS R1) "
                      "(COMS (MACROS M)))) (VARS V)))")
        << QByteArray("CDCOMS") << QByteArray("FNS:A FNS:B RECORDS:R1 MACROS:M VARS:V");
    // The NEQ form belongs to the tag before it. If it were not passed over, it would be taken for
    // a command of type NEQ.
    QTest::newRow("a DECLARE: tag that takes a form")
        << QByteArray("(RPAQQ CDCOMS ((DECLARE%: EVAL@COMPILEWHEN (NEQ (COMPILEMODE) 'D) (FNS A))))")
        << QByteArray("CDCOMS") << QByteArray("FNS:A");
    // CDFNS is set after the commands that use it, so its value has to be looked up in the whole
    // file. The second command lists the variable itself, not its value.
    QTest::newRow("names from a variable")
        << QByteArray("(RPAQQ CDCOMS ((FNS * CDFNS) (VARS CDFNS)))\n(RPAQQ CDFNS (F1 F2))")
        << QByteArray("CDCOMS") << QByteArray("FNS:*CDFNS:F1,F2 VARS:CDFNS");
    // PROP passes over the property FILETYPE and keeps CD, while (WORD 16) gives WORD. The P and
    // GLOBALVARS commands leave no entry.
    QTest::newRow("comments, forms and property names are no names")
        << QByteArray("(RPAQQ CDCOMS ((* \"the menu\") (FNS A (* inline note) B) (P (SETQ X 1)) (PROP FILETYPE CD) "
                      "(GLOBALVARS G) (CONSTANTS (WORD 16) BYTE)))")
        << QByteArray("CDCOMS") << QByteArray("FNS:A,B PROP:CD CONSTANTS:WORD,BYTE");
    QTest::newRow("commands named by strings")
        << QByteArray("(RPAQQ CDCOMS ((COMMANDS \"cd\" cdm \"ls\") (PROPS (CD FILETYPE))))")
        << QByteArray("CDCOMS") << QByteArray("COMMANDS:cd,cdm,ls PROPS:CD");
    // The COMS command stays as an entry without names, and the commands read from the variable
    // follow it, before VARS.
    QTest::newRow("COMS of a variable's value, in its place")
        << QByteArray("(RPAQQ CDCOMS ((FNS A) (COMS * CDMORECOMS) (VARS V)))\n(RPAQQ CDMORECOMS ((FNS B)))")
        << QByteArray("CDCOMS") << QByteArray("FNS:A COMS:*CDMORECOMS: FNS:B VARS:V");
    QTest::newRow("COMS of a variable set elsewhere")
        << QByteArray("(RPAQQ CDCOMS ((COMS * ELSEWHERECOMS) (FNS A)))")
        << QByteArray("CDCOMS") << QByteArray("COMS:*ELSEWHERECOMS: FNS:A");
    QTest::newRow("EXPORT holds commands")
        << QByteArray("(RPAQQ CDCOMS ((EXPORT (RECORDS R1) (CONSTANTS C1)) (FNS A)))")
        << QByteArray("CDCOMS") << QByteArray("RECORDS:R1 CONSTANTS:C1 FNS:A");
    QTest::newRow("EVAL-WHEN holds commands after its situations")
        << QByteArray("(RPAQQ CDCOMS ((EVAL-WHEN (COMPILE LOAD EVAL) (STRUCTURES S1 S2)) (FUNCTIONS F)))")
        << QByteArray("CDCOMS") << QByteArray("STRUCTURES:S1,S2 FUNCTIONS:F");
    // Each atom makes a VARS command of its own, so V1 and V2 stay on their sides of FNS; NIL
    // makes none.
    QTest::newRow("an atom among the commands is a variable")
        << QByteArray("(RPAQQ CDCOMS (V1 (FNS A) V2 NIL))")
        << QByteArray("CDCOMS") << QByteArray("VARS:V1 FNS:A VARS:V2");
    QTest::newRow("no commands variable") << QByteArray("(RPAQQ X 1)\n(DEFINEQ (F (LAMBDA NIL NIL)))")
                                          << QByteArray() << QByteArray();
}

void tst_FileCommands::commands()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, commands);
    // The row without PRETTYCOMPRINT that expects CDCOMS depends on this path: CD.;8 without its
    // version leads to that name.
    const FileCommands c = FileCommands::read(QStringLiteral("/x/CD.;8"), readTop(s_header + source + "\nSTOP\n"));
    // A null variable becomes an empty byte array, which equals the empty column of the row
    // without commands.
    QCOMPARE(QByteArray(c.variable()), variable);
    QCOMPARE(describe(c), commands);
    if (c.variable())
        QVERIFY(c.start() < c.end());
}

void tst_FileCommands::oracle_data()
{
    QTest::addColumn<QStringList>("dirs");
    // the least share of listed names with a definition in the listing file, per kind:
    // functions, variables, macros, records.
    QTest::addColumn<QVector<double>>("floors");
    // The floors are matched to the groups by position, so their order has to stay that of the
    // list in oracle().
    QTest::newRow("lispusers") << QStringList { "lispusers" } << QVector<double> { 99, 99, 98, 98 };
    QTest::newRow("library") << QStringList { "library" } << QVector<double> { 99, 99, 98, 98 };
    QTest::newRow("both") << QStringList { "lispusers", "library" } << QVector<double> { 99, 99, 98, 98 };
}

// Each collected file's commands list names; the share of them that the relations find
// defined in that file, with the misses by cause.
void tst_FileCommands::oracle()
{
    QFETCH(QStringList, dirs);
    QFETCH(QVector<double>, floors);
    QStringList files;
    ProjectSink sink; // silent
    for (const QString& d : dirs) {
        const QDir dir(sharedDir() + '/' + d);
        // Without the corpus the row is skipped, not failed; QSKIP also leaves the function, so
        // nothing below runs on a partial list.
        if (!dir.exists())
            QSKIP(qPrintable("the shared corpus is not there: " + dir.path()));
        files += collectFiles(dir, sink);
    }
    Project p;
    p.setFiles(files);
    p.run(sink);
    const Relations& rel = p.relations();

    QMap<QByteArray, Share> shares;
    int commandFiles = 0;
    for (const QString& file : p.files()) {
        const FileCommands coms = FileCommands::read(file, p.tops().value(file));
        if (!coms.variable())
            continue;
        commandFiles++;
        // the names the file mentions outside its commands, and what it defines
        QSet<const char*> mentioned;
        // Positions equal to start or end count as inside the commands. Sets and hashes of const
        // char* compare addresses, so these lookups need an atom to have one address in the
        // commands, occurrences and definitions alike.
        for (const Occurrence& o : rel.fileOccurrences(file))
            if (o.pos < coms.start() || coms.end() < o.pos)
                mentioned.insert(o.atom);
        QHash<const char*, QVector<DefKind>> defined;
        for (const Definition& d : rel.fileDefinitions(file))
            defined[d.name].append(d.kind);
        const QString name = QFileInfo(file).fileName();
        for (const FileCommands::Command& cmd : coms.commands()) {
            const QByteArray group = groupOf(cmd.type);
            if (group.isEmpty())
                continue;
            Share& s = shares[group];
            for (const char* n : cmd.names) {
                s.listed++;
                // A name without definitions gives an empty list, for which any_of is false. With
                // several definitions, one fitting kind is enough.
                const QVector<DefKind> kinds = defined.value(n);
                if (std::any_of(kinds.begin(), kinds.end(), [&](DefKind k) { return fits(cmd.type, k); })) {
                    s.found++;
                    continue;
                }
                const QString example = name + ' ' + cmd.type + ' ' + n;
                // The first cause that applies takes the miss, so the order matters: a name
                // defined as the wrong kind is counted there even when the file also has a read
                // error.
                if (!kinds.isEmpty())
                    s.miss(QByteArray("defined as ") + defKindName(kinds.first()), example);
                else if (p.error(file).isError())
                    s.miss("the file has a read error", example);
                else if (!mentioned.contains(n))
                    s.miss("nowhere in the file but its commands (the oracle's error)", example);
                else if (p.syntax(file) != Syntax::Interlisp)
                    s.miss("in a file of Common Lisp syntax", example);
                else if (!rel.definitions(n).isEmpty())
                    s.miss("defined in another file", example);
                else
                    s.miss("used in the file, defined by none of its forms (the oracle's error, or a form not read "
                           "as a definition)", example);
            }
        }
    }
    // Without this check a run that read no commands would pass, since each empty share counts as
    // 100 percent.
    QVERIFY(commandFiles > 0);
    qInfo("%s: %d files, %d with a commands variable", qPrintable(dirs.join('+')), p.files().size(), commandFiles);
    const QByteArrayList groups { "functions", "variables", "macros", "records" };
    for (int g = 0; g < groups.size(); g++) {
        const Share& s = shares.value(groups.at(g));
        qInfo("  %s: %d of %d listed names defined in the listing file, %.2f%%", groups.at(g).constData(), s.found,
              s.listed, s.percent());
        for (auto c = s.causes.cbegin(); c != s.causes.cend(); ++c)
            qInfo("    %d %s: %s", c.value(), c.key().constData(), qPrintable(s.examples.value(c.key()).join(", ")));
        // A failed check leaves the function, so the causes are printed before it; the groups
        // after the failing one are not reported.
        QVERIFY2(s.percent() >= floors.at(g), qPrintable(QString("%1 at %2%, below %3%")
                                                             .arg(QString(groups.at(g))).arg(s.percent()).arg(floors.at(g))));
    }
}

QTEST_GUILESS_MAIN(tst_FileCommands)
#include "tst_filecommands.moc"
