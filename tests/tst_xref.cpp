// The command-line cross-reference: record formatting, and the built program run over a
// small fixture project (and over the shared corpus when it is present).

#include "xref/XrefFormat.h"
#include "xref/XrefQuery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace
{

// Runs the built command-line program as a child process and checks its exit code, standard output
// and standard error against expected records. runXref() is the common path and fills a Run;
// splitLines() then cuts the output for comparison. A few tests call the formatting and
// sentence-parsing functions directly instead. Where a second form of output exists, one run
// serves as the reference for another: JSON against lines, many threads against one, questions
// from standard input against the same questions asked singly. Across the tests, exit code 0 goes
// with records found, 1 with none found or an unreadable file, and 2 with wrong usage or failed
// writing, while --check gives 1 when it has findings.
struct Run
{
    // Stays at -1 when the program crashed or did not finish in time, a value no test expects, so
    // such a run cannot pass for a result.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// A null input leaves the program's standard input open and unwritten. A pointer to an empty array
// is different: the channel is closed at once and the program reads end of file.
Run runXref(const QStringList& args, const QString& workDir = QString(), const QByteArray* input = nullptr)
{
    Run r;
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(QStringLiteral(PARENSCOPE_XREF), args);
    if (input) {
        p.write(*input);
        // Marks the end of the questions. Without it a program that reads its input to the end
        // would wait until the time limit.
        p.closeWriteChannel();
    }
    // Up to two minutes, since some runs go over a large corpus. While waiting, QProcess collects
    // both output channels, so a long output does not block the child.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        // Reaps the killed child before the QProcess is destroyed. The output read so far is not
        // handed back.
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The small project most tests read: ALPHA and BROKEN at the top and BETA in sub. BROKEN has a
// read error on row 3, which shows up in many expectations.
QString fixtureDir()
{
    return QStringLiteral(PARENSCOPE_TEST_DATA "/xref/proj");
}

QList<QByteArray> splitLines(const QByteArray& text)
{
    // Text ending in a line feed splits into one empty piece too many: "a\nb\n" gives "a", "b" and
    // "". Only that last piece is dropped, so a surplus blank line at the end still shows as a
    // difference.
    QList<QByteArray> res = text.split('\n');
    if (!res.isEmpty() && res.last().isEmpty())
        res.removeLast();
    return res;
}

// Backslashes go first. Were they replaced after the tabs, the backslash of a new "\t" would
// itself be doubled.
QByteArray escaped(QByteArray s)
{
    return s.replace('\\', "\\\\").replace('\t', "\\t").replace('\n', "\\n");
}

// A JSON record written back in the line form of the same run.
QByteArray recordLine(const QJsonObject& o, bool dump)
{
    // Lets the JSON form be checked against the line form by turning a record back into a line.
    // The file name is escaped like the text, as both may hold special characters.
    const QByteArray file = escaped(o.value(QStringLiteral("file")).toString().toUtf8());
    const QByteArray row = QByteArray::number(o.value(QStringLiteral("row")).toInt());
    const QByteArray col = QByteArray::number(o.value(QStringLiteral("col")).toInt());
    const QByteArray len = QByteArray::number(o.value(QStringLiteral("len")).toInt());
    const QByteArray kind = o.value(QStringLiteral("kind")).toString().toUtf8();
    const bool isError = kind == "error";
    // An error record carries a message where the others carry an atom, under a key of its own.
    const QByteArray text = escaped(o.value(isError ? QStringLiteral("message") : QStringLiteral("atom"))
                                        .toString().toUtf8());
    // A dump record is "ALPHA", 4, 2, 8, "func", "ALPHA.FN" joined by tabs, while the plain form
    // reads "ALPHA:4:2: func ALPHA.FN" and leaves out the length 8.
    if (dump)
        return file + '\t' + row + '\t' + col + '\t' + len + '\t' + kind + '\t' + text;
    return file + ':' + row + ':' + col + ": " + kind + ' ' + text;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is called first and
// supplies the rows for the slot of the same name without that ending.
class tst_Xref : public QObject
{
    Q_OBJECT
private slots:
    void escapedText_data();
    void escapedText();
    void jsonString_data();
    void jsonString();
    void lines_data();
    void lines();
    void dump();
    void relativeDir();
    void json_data();
    void json();
    void grep_data();
    void grep();
    void grepJson();
    void usage_data();
    void usage();
    void check_data();
    void check();
    void help();
    void unreadableFile_data();
    void unreadableFile();
    void jobsAboveCores();
    void writeFailure();
    void sameOutputForAnyJobs_data();
    void sameOutputForAnyJobs();
    void largeFileAmongOthers_data();
    void largeFileAmongOthers();
    void corpusDefinitions();
    void parseQuery_data();
    void parseQuery();
    void who_data();
    void who();
    void whoJson();
    void whoUnknownSentence_data();
    void whoUnknownSentence();
    void whoQuiet();
    void graph_data();
    void graph();
    void whoPathsCut();
    void askMedleyCuts_data();
    void askMedleyCuts();
    void whoFromInput_data();
    void whoFromInput();
    void whoFromInputJson();
    void definitions();
};

void tst_Xref::escapedText_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("plain") << QByteArray("ALPHA.FN") << QByteArray("ALPHA.FN");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The input holds one real tab, one line feed and one backslash; the expected text holds two
    // characters for each of them.
    QTest::newRow("tab, line feed, backslash")
        << QByteArray("A\tB\nC\\D") << QByteArray("A\\tB\\nC\\\\D");
    QTest::newRow("only specials") << QByteArray("\\\t\n") << QByteArray("\\\\\\t\\n");
    // Percent, parenthesis, vertical tab and quote pass unchanged: the escaping guards the line
    // and column structure of the output, not Lisp syntax.
    QTest::newRow("other bytes as they are") << QByteArray("%(\x0b\"") << QByteArray("%(\x0b\"");
}

void tst_Xref::escapedText()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    // The buffer starts with a character, so the test also shows that the function appends and
    // does not overwrite what is there.
    QByteArray res(">");
    Xref::appendEscaped(res, in.constData(), in.size());
    QCOMPARE(res, QByteArray(">" + out));
}

void tst_Xref::jsonString_data()
{
    // The rule behind the rows: well-formed UTF-8 is kept, and a byte that belongs to no
    // well-formed sequence is taken as the Latin-1 character of the same value, so the result is
    // valid JSON whatever the bytes are.
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("plain") << QByteArray("FOO,BAR") << QStringLiteral("FOO,BAR");
    QTest::newRow("quote and backslash") << QByteArray("A\"B\\C") << QStringLiteral("A\"B\\C");
    QTest::newRow("control characters")
        << QByteArray("\t\n\r\x01\x1f\x7f") << QStringLiteral("\t\n\r\u0001\u001f\u007f");
    // The length is given because a constructor that looks for the terminator would stop at the
    // first byte and test an empty string.
    QTest::newRow("NUL") << QByteArray("\0A", 2) << QString(QChar(0)) + QLatin1Char('A');
    QTest::newRow("well-formed UTF-8 kept")
        << QByteArray("caf\xc3\xa9 \xe2\x86\x90 \xf0\x9f\x98\x80")
        << QString::fromUtf8("caf\xc3\xa9 \xe2\x86\x90 \xf0\x9f\x98\x80");
    QTest::newRow("Latin-1 byte") << QByteArray("CAF\xe9") << QStringLiteral("CAF\u00e9");
    QTest::newRow("lone continuation byte") << QByteArray("\x80Z") << QStringLiteral("\u0080Z");
    // E2 86 is the start of a three-byte sequence whose last byte is missing. Both bytes become
    // characters of their own, U+00E2 and U+0086.
    QTest::newRow("truncated sequence at end")
        << QByteArray("A\xe2\x86") << QStringLiteral("A\u00e2\u0086");
    QTest::newRow("truncated sequence before ASCII")
        << QByteArray("\xe2\x86Z") << QStringLiteral("\u00e2\u0086Z");
    // C0 AF would be a two-byte spelling of "/", which fits in one byte. UTF-8 forbids that, so
    // the bytes are taken singly.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QStringLiteral("\u00c0\u00af");
    // ED A0 80 would decode to U+D800, half of a surrogate pair and no character by itself.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\u00ed\u00a0\u0080");
    // F4 90 80 80 would decode to U+110000, one past the last code point.
    QTest::newRow("above U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\u00f4\u0090\u0080\u0080");
    QTest::newRow("byte FF") << QByteArray("\xff") << QStringLiteral("\u00ff");
}

void tst_Xref::jsonString()
{
    QFETCH(QByteArray, in);
    QFETCH(QString, decoded);
    // The string is wrapped in an array so that the parser gets a whole document. The quotes have
    // to come from the function under test, since nothing here adds them.
    QByteArray doc("[");
    Xref::appendJsonString(doc, in.constData(), in.size());
    doc.append(']');
    QJsonParseError err;
    const QJsonDocument json = QJsonDocument::fromJson(doc, &err);
    // Checked before the value: a document that failed to parse yields an empty string, which
    // would only look like wrong decoding.
    QVERIFY2(err.error == QJsonParseError::NoError, doc.constData());
    QCOMPARE(json.array().at(0).toString(), decoded);
}

void tst_Xref::lines_data()
{
    const QString dir = fixtureDir();
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<int>("code");

    // Files of a subdirectory come before those beside it, so sub/BETA precedes ALPHA although it
    // sorts after it by name.
    QTest::newRow("func and call, subdirectory first")
        << QStringList{ dir, "ALPHA.FN" }
        << QByteArrayList{ "sub/BETA:2:2: call ALPHA.FN", "ALPHA:4:2: func ALPHA.FN" } << 0;
    QTest::newRow("call and param")
        << QStringList{ dir, "ALPHA.HELPER" }
        << QByteArrayList{ "ALPHA:6:6: param ALPHA.HELPER", "ALPHA:13:2: call ALPHA.HELPER" } << 0;
    // The records of several atoms are ordered by position and not by atom: ARG2 at 5:17 comes
    // before TMP at 7:12, and on row 8 TMP at column 13 comes before ARG2 at 17.
    QTest::newRow("two atoms merged by position")
        << QStringList{ dir, "TMP", "ARG2" }
        << QByteArrayList{ "ALPHA:5:17: param ARG2", "ALPHA:7:12: local TMP", "ALPHA:8:13: local TMP",
                           "ALPHA:8:17: local ARG2", "ALPHA:9:15: local TMP" }
        << 0;
    QTest::newRow("use and lhs in two files")
        << QStringList{ dir, "ALPHA.VAR" }
        << QByteArrayList{ "sub/BETA:2:11: use ALPHA.VAR", "ALPHA:11:8: lhs ALPHA.VAR",
                           "ALPHA:13:15: use ALPHA.VAR" }
        << 0;
    // The atom is asked for by its name, without the escape the source needs. The source reads
    // "(RPAQQ ALPHA.VAR %()", and column 18 is that of the percent sign.
    QTest::newRow("escaped parenthesis") << QStringList{ dir, "(" }
                                         << QByteArrayList{ "ALPHA:11:18: use (" } << 0;
    QTest::newRow("escaped comma") << QStringList{ dir, "FOO,BAR" }
                                   << QByteArrayList{ "ALPHA:12:8: use FOO,BAR" } << 0;
    // The argument holds a real tab. In the output it appears as backslash and t, so that one
    // record stays on one line.
    QTest::newRow("escaped tab shown as \\t") << QStringList{ dir, "TAB\tATOM" }
                                            << QByteArrayList{ "sub/BETA:3:7: lhs TAB\\tATOM" } << 0;
    // A repeated argument must not repeat its records.
    QTest::newRow("atom given twice, listed once") << QStringList{ dir, "FOO,BAR", "FOO,BAR" }
                                                   << QByteArrayList{ "ALPHA:12:8: use FOO,BAR" } << 0;
    QTest::newRow("option after DIR") << QStringList{ dir, "ALPHA.FN", "--defs" }
                                      << QByteArrayList{ "ALPHA:4:2: func ALPHA.FN" } << 0;
    // BROKEN.FN stands on row 2, before the read error on row 3, so its definition is still known.
    QTest::newRow("every definition")
        << QStringList{ "--defs", dir }
        << QByteArrayList{ "ALPHA:4:2: func ALPHA.FN", "BROKEN:2:11: func BROKEN.FN" } << 0;
    // ALPHA.HELPER occurs as a parameter and in a call but is defined nowhere. Its records are
    // filtered away, and an empty result means exit code 1.
    QTest::newRow("defs of a called atom") << QStringList{ "--defs", dir, "ALPHA.HELPER" }
                                           << QByteArrayList() << 1;
    QTest::newRow("case-sensitive") << QStringList{ dir, "alpha.fn" } << QByteArrayList() << 1;
    QTest::newRow("not read after STOP") << QStringList{ dir, "AFTER.STOP", "STOP" } << QByteArrayList()
                                         << 1;
    // The atom follows the read error of BROKEN. Reading the file ends there, so what comes later
    // never reaches the index.
    QTest::newRow("not read after an error") << QStringList{ dir, "AFTER.ERROR" } << QByteArrayList() << 1;
    QTest::newRow("dump suffix not collected") << QStringList{ dir, "ONLY.IN.DUMP" } << QByteArrayList()
                                               << 1;
    // After "--" the word --json is an atom like any other. It is not found, and the output stays
    // empty instead of holding an empty JSON array.
    QTest::newRow("-- ends the options") << QStringList{ dir, "--", "--json" } << QByteArrayList() << 1;
}

void tst_Xref::lines()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArrayList, expected);
    QFETCH(int, code);
    const Run r = runXref(args);
    QCOMPARE(r.code, code);
    QCOMPARE(splitLines(r.out), expected);
    // BROKEN is read whatever is asked, and its read error is all that standard error
    // carries: the collection's "no source file" lines are dropped.
    QCOMPARE(r.err, QByteArray("BROKEN:3: error: terminating '[' by ')'\n"));
}

void tst_Xref::dump()
{
    // Compares the complete dump with a stored file, so an intended change of the records or of
    // the fixture has to be made in that file too.
    const Run r = runXref({ "--dump", fixtureDir() });
    QFile golden(QStringLiteral(PARENSCOPE_TEST_DATA "/xref/expected-dump.tsv"));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    QCOMPARE(r.code, 0);
    // Line by line first, so that a difference names the line.
    const QList<QByteArray> got = splitLines(r.out);
    const QList<QByteArray> want = splitLines(golden.readAll());
    for (int i = 0; i < qMin(got.size(), want.size()); i++)
        QCOMPARE(got.at(i), want.at(i));
    // The loop stops at the shorter list. This catches records missing or added at the end.
    QCOMPARE(got.size(), want.size());
    // The read error is a record here, and nothing else was said.
    QCOMPARE(r.err, QByteArray());
}

void tst_Xref::relativeDir()
{
    // File names are relative to the directory given and not to the working directory: "ALPHA" and
    // not "proj/ALPHA".
    const Run r = runXref({ "proj", "ALPHA.VAR" }, QStringLiteral(PARENSCOPE_TEST_DATA "/xref"));
    QCOMPARE(r.code, 0);
    QCOMPARE(splitLines(r.out), (QByteArrayList{ "sub/BETA:2:11: use ALPHA.VAR", "ALPHA:11:8: lhs ALPHA.VAR",
                                            "ALPHA:13:15: use ALPHA.VAR" }));
    // A slash at the end of the directory must not find its way into the names.
    const Run slash = runXref({ "proj/", "--defs", "BROKEN.FN" }, QStringLiteral(PARENSCOPE_TEST_DATA "/xref"));
    QCOMPARE(splitLines(slash.out), QByteArrayList{ "BROKEN:2:11: func BROKEN.FN" });
}

void tst_Xref::json_data()
{
    const QString dir = fixtureDir();
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("records");
    // The records include the read error of BROKEN, which in a dump is a record and not a message
    // on standard error.
    QTest::newRow("dump") << QStringList{ "--dump", dir } << 43;
    // Three of the six belong to ALPHA.VAR, at sub/BETA 2:11 and ALPHA 11:8 and 13:15. The other
    // atoms hold characters that need escaping in one form or the other.
    QTest::newRow("atoms") << QStringList{ dir, "ALPHA.VAR", "TAB\tATOM", "LINE\nFEED", "BACK\\SLASH" } << 6;
    QTest::newRow("defs") << QStringList{ "--defs", dir } << 2;
    QTest::newRow("nothing found") << QStringList{ dir, "NOT.THERE" } << 0;
}

void tst_Xref::json()
{
    QFETCH(QStringList, args);
    QFETCH(int, records);
    // The same arguments run twice. The plain output is the reference for the JSON, so the two
    // forms cannot drift apart unnoticed.
    const Run text = runXref(args);
    const Run json = runXref(QStringList{ "--json" } + args);
    QCOMPARE(json.code, text.code);
    // An empty result is valid JSON and still gives exit code 1.
    QCOMPARE(json.code, records > 0 ? 0 : 1);

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json.out, &err);
    QVERIFY2(err.error == QJsonParseError::NoError, qPrintable(err.errorString()));
    QVERIFY(doc.isArray());
    const QJsonArray array = doc.array();
    QCOMPARE(array.size(), records);

    // The same records as the line form, in the same order.
    const bool isDump = args.contains(QStringLiteral("--dump"));
    const QList<QByteArray> textLines = splitLines(text.out);
    QCOMPARE(textLines.size(), records);
    for (int i = 0; i < array.size(); i++) {
        const QJsonObject o = array.at(i).toObject();
        const bool isError = o.value(QStringLiteral("kind")).toString() == QLatin1String("error");
        // QJsonObject::keys() returns its keys sorted, so the expected ones are sorted too.
        // Comparing the full list also catches a key too many.
        QStringList keys = { "file", "row", "col", "len", "kind", isError ? "message" : "atom" };
        keys.sort();
        QCOMPARE(o.keys(), keys);
        QCOMPARE(recordLine(o, isDump), textLines.at(i));
        if (!isError) {
            // The atom's source length: its name plus one escape character per escaped byte,
            // which in the fixture are tab, line feed, comma and parenthesis.
            const QString atom = o.value(QStringLiteral("atom")).toString();
            const int escapes = atom.count(QLatin1Char('\t')) + atom.count(QLatin1Char('\n'))
                + atom.count(QLatin1Char(',')) + atom.count(QLatin1Char('('));
            // For the atom with a tab the name has 8 characters, and the source writes one percent
            // sign more, so the length must be 9. The backslash atom needs no escape and is not
            // counted.
            QCOMPARE(o.value(QStringLiteral("len")).toInt(), atom.size() + escapes);
        }
    }
}

// --grep: the sources' text as the window shows it, in editors' form, without reading them.
void tst_Xref::grep_data()
{
    const QString dir = fixtureDir();
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<int>("code");
    // BROKEN is found on row 4, past its read error on row 3, because a text search does not
    // parse. The atom searches above do not see that place.
    QTest::newRow("literal, subdirectory first, every file")
        << QStringList{ dir, "--grep", "ALPHA.VAR" }
        << QByteArrayList{ "sub/BETA:2:11: (ALPHA.FN ALPHA.VAR)", "ALPHA:11:8: (RPAQQ ALPHA.VAR %()",
                           "ALPHA:13:15: (ALPHA.HELPER ALPHA.VAR)", "BROKEN:4:14: (AFTER.ERROR ALPHA.VAR)" } << 0;
    QTest::newRow("case as typed") << QStringList{ dir, "--grep", "alpha.var" } << QByteArrayList() << 1;
    // Ignoring case widens the search while whole atoms narrow it, so names that merely contain
    // the pattern stay out.
    QTest::newRow("case ignored, whole atoms")
        << QStringList{ "--ignore-case", "--whole-atoms", dir, "--grep", "alpha.fn" }
        << QByteArrayList{ "sub/BETA:2:2: (ALPHA.FN ALPHA.VAR)", "ALPHA:4:2: (ALPHA.FN" } << 0;
    // The program receives ^\(RPAQQ \S+ since the doubled backslashes are C++ spelling. The match
    // begins at the start of the line, hence column 1.
    QTest::newRow("regular expression")
        << QStringList{ "--regex", dir, "--grep", "^\\(RPAQQ \\S+" }
        << QByteArrayList{ "ALPHA:11:1: (RPAQQ ALPHA.VAR %()" } << 0;
    // The line shown is escaped like any output, but the column is counted in the source line: TAB
    // follows the six characters of "(SETQ ".
    QTest::newRow("tab and backslash in the line escaped")
        << QStringList{ dir, "--grep", "TAB" } << QByteArrayList{ "sub/BETA:3:7: (SETQ TAB%\\tATOM BACK\\\\SLASH)" } << 0;
}

void tst_Xref::grep()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArrayList, expected);
    QFETCH(int, code);
    const Run r = runXref(args);
    QCOMPARE(r.code, code);
    QCOMPARE(splitLines(r.out), expected);
    // The read error of BROKEN is not reported, as nothing is read as Lisp here.
    QCOMPARE(r.err, QByteArray());
}

void tst_Xref::grepJson()
{
    const Run r = runXref(QStringList{ "--json", fixtureDir(), "--grep", "ALPHA.FN" });
    QCOMPARE(r.code, 0);
    const QJsonArray a = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(a.size(), 2);
    // The first match is in sub/BETA, so the one in ALPHA is the second.
    const QJsonObject o = a.at(1).toObject();
    QCOMPARE(o.value("file").toString(), QString("ALPHA"));
    // Matches of a text search name their row "line", while the records of an atom search call it
    // "row".
    QCOMPARE(o.value("line").toInt(), 4);
    QCOMPARE(o.value("col").toInt(), 2);
    // The length of the match, the 8 characters of ALPHA.FN. The text shown is the whole line with
    // its parenthesis.
    QCOMPARE(o.value("len").toInt(), 8);
    QCOMPARE(o.value("text").toString(), QString("(ALPHA.FN"));
    const Run none = runXref(QStringList{ "--json", fixtureDir(), "--grep", "NOWHERE" });
    QCOMPARE(none.code, 1);
    QCOMPARE(QJsonDocument::fromJson(none.out).array().size(), 0);
}

// Each row is a command line the program must turn down before it writes anything. The message is
// a fragment looked for in standard error, so the wording around it may change.
void tst_Xref::usage_data()
{
    const QString dir = fixtureDir();
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no arguments") << QStringList() << QByteArray("usage: parenscope-xref");
    QTest::newRow("no atom") << QStringList{ dir } << QByteArray("usage: parenscope-xref");
    QTest::newRow("dump with atom") << QStringList{ "--dump", dir, "ALPHA.FN" } << QByteArray("usage:");
    QTest::newRow("defs and dump") << QStringList{ "--defs", "--dump", dir } << QByteArray("usage:");
    QTest::newRow("unknown option") << QStringList{ "--frob", dir, "X" } << QByteArray("--frob");
    QTest::newRow("missing directory") << QStringList{ dir + "/no-such-dir", "X" }
                                       << QByteArray("cannot read directory");
    // The path exists but is a plain file, so testing for existence alone would not be enough.
    QTest::newRow("file as directory") << QStringList{ "--dump", dir + "/ALPHA" }
                                       << QByteArray("cannot read directory");
    // The output has to stay empty here as well: no opening bracket may be written before the
    // directory has been checked.
    QTest::newRow("json and missing directory") << QStringList{ "--json", "--defs", dir + "/nope" }
                                                << QByteArray("cannot read directory");
    QTest::newRow("graph without a name") << QStringList{ dir, "--graph" } << QByteArray("needs a NAME");
    QTest::newRow("graph with an atom") << QStringList{ dir, "ALPHA.FN", "--graph", "ALPHA.FN" }
                                        << QByteArray("--graph takes no ATOM");
    QTest::newRow("graph and who") << QStringList{ dir, "--graph", "A", "--who", "WHO CALLS A" }
                                   << QByteArray("--graph excludes");
    QTest::newRow("graph and grep") << QStringList{ dir, "--graph", "A", "--grep", "A" } << QByteArray("excludes");
    QTest::newRow("depth without graph") << QStringList{ dir, "ALPHA.FN", "--depth", "2" }
                                         << QByteArray("go with --graph");
    // Zero is the value just below the permitted range. The next row covers an argument that is no
    // number at all.
    QTest::newRow("depth zero") << QStringList{ dir, "--graph", "A", "--depth", "0" } << QByteArray("from 1 to 10");
    QTest::newRow("depth not a number") << QStringList{ dir, "--graph", "A", "--depth", "two" } << QByteArray("two");
    QTest::newRow("two sides") << QStringList{ dir, "--graph", "A", "--callers", "--callees" }
                               << QByteArray("exclude each other");
    QTest::newRow("unknown format") << QStringList{ dir, "--graph", "A", "--format", "png" } << QByteArray("png");
    QTest::newRow("json and dot") << QStringList{ "--json", dir, "--graph", "A", "--format", "dot" }
                                  << QByteArray("exclude each other");
    QTest::newRow("grep without pattern") << QStringList{ dir, "--grep" } << QByteArray("PATTERN");
    QTest::newRow("grep with who") << QStringList{ dir, "--grep", "X", "--who", "WHO CALLS X" }
                                   << QByteArray("--grep excludes");
    QTest::newRow("regex without grep") << QStringList{ dir, "X", "--regex" } << QByteArray("go with --grep");
    QTest::newRow("bad regular expression") << QStringList{ dir, "--regex", "--grep", "(X" }
                                            << QByteArray("bad pattern");
    // The first name in the list is valid. Only the unknown one may be named in the message.
    QTest::newRow("unknown check") << QStringList{ dir, "--check=undefined-function,no-such-check" }
                                   << QByteArray("unknown check: no-such-check");
    QTest::newRow("check with an atom") << QStringList{ dir, "--check", "X" } << QByteArray("--check takes no ATOM");
    QTest::newRow("system without check") << QStringList{ dir, "X", "--system", dir } << QByteArray("--system needs --check");
    QTest::newRow("system not a directory") << QStringList{ dir, "--check", "--system", dir + "/ALPHA" }
                                            << QByteArray("cannot read directory");
}

void tst_Xref::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    const Run r = runXref(args);
    // Together the three checks say that a wrong command line gives code 2, a reason on standard
    // error and nothing a script could take for a result.
    QCOMPARE(r.code, 2);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.contains(message), r.err.constData());
}

// --check: the findings as lines sorted by file and position, or JSON; the categories
// named; the system sources; exit status 1 with findings, 0 without.
void tst_Xref::check_data()
{
    const QString proj = QStringLiteral(PARENSCOPE_TEST_DATA "/checks/proj");
    const QString system = QStringLiteral(PARENSCOPE_TEST_DATA "/checks/system");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QList<QByteArray>>("lines");
    // STR.LENGTH and SYS.FN are reported here because the project alone does not define them. The
    // next row adds the system sources, and only MISSING.FN is left.
    QTest::newRow("one category") << QStringList{ proj, "--check", "undefined-function" } << 1
        << QList<QByteArray>{ "PLANTED:8:6: warning: undefined-function MISSING.FN, called in CALLER",
                              "PLANTED:12:6: warning: undefined-function STR.LENGTH, called in CALLER",
                              "PLANTED:13:6: warning: undefined-function SYS.FN, called in CALLER" };
    QTest::newRow("with system sources") << QStringList{ proj, "--check=undefined-function", "--system", system } << 1
        << QList<QByteArray>{ "PLANTED:8:6: warning: undefined-function MISSING.FN, called in CALLER" };
    // A function defined twice is reported at both places, each naming the other: OTHER:4 and
    // PLANTED:33. The findings are sorted by file and row, so the one on row 3 of PLANTED falls
    // between them.
    QTest::newRow("two categories, files in order") << QStringList{ "--check", "defined-again,listed-not-defined", proj }
        << 1
        << QList<QByteArray>{ "OTHER:4:2: information: defined-again DUP.FN, a function also defined in PLANTED:33",
                              "PLANTED:3:56: warning: listed-not-defined LISTED.FN, listed under FNS in PLANTEDCOMS "
                              "but not defined in the file",
                              "PLANTED:33:2: information: defined-again DUP.FN, a function also defined in OTHER:4" };
    // No findings give exit code 0, the reverse of a search, where finding nothing gives 1.
    QTest::newRow("no findings") << QStringList{ "--check", "bound-unused", fixtureDir() } << 0 << QList<QByteArray>();
    // The brackets stand on lines of their own and each finding on one line, with a comma after
    // each but the last. CL.TWO is called with 0 and with 3 arguments, which covers both ends of
    // its range of 1 to 2.
    QTest::newRow("json") << QStringList{ "--json", proj, "--check", "argument-count" } << 1
        << QList<QByteArray>{ "[",
                              "{\"file\":\"LONGLINE\",\"row\":6,\"col\":4095,\"len\":9,\"severity\":\"warning\","
                              "\"category\":\"argument-count\",\"atom\":\"TAKES.ONE\",\"message\":\"TAKES.ONE, called in "
                              "WIDE.FN with 2 arguments; it takes 1 argument\"},",
                              "{\"file\":\"PLANTED\",\"row\":44,\"col\":6,\"len\":9,\"severity\":\"warning\","
                              "\"category\":\"argument-count\",\"atom\":\"TAKES.TWO\",\"message\":\"TAKES.TWO, called in "
                              "ARITY.CALLER with 3 arguments; it takes 2 arguments\"},",
                              "{\"file\":\"PLANTED\",\"row\":47,\"col\":6,\"len\":6,\"severity\":\"warning\","
                              "\"category\":\"argument-count\",\"atom\":\"CL.TWO\",\"message\":\"CL.TWO, called in "
                              "ARITY.CALLER with 0 arguments; it takes at least 1\"},",
                              "{\"file\":\"PLANTED\",\"row\":48,\"col\":6,\"len\":6,\"severity\":\"warning\","
                              "\"category\":\"argument-count\",\"atom\":\"CL.TWO\",\"message\":\"CL.TWO, called in "
                              "ARITY.CALLER with 3 arguments; it takes at most 2\"}",
                              "]" };
}

void tst_Xref::check()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QList<QByteArray>, lines);
    const Run r = runXref(args);
    QCOMPARE(r.code, code);
    // Compared as a list in order, so the sorting of the findings is tested along with their text.
    QCOMPARE(splitLines(r.out), lines);
}

void tst_Xref::help()
{
    const Run r = runXref({ "--help" });
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());
    // Looks for the pieces a user has to find in the help. The layout stays free, and a missing
    // piece is named in the failure.
    for (const char* word : { "usage: parenscope-xref", "--defs", "--dump", "--json", "RELPATH:ROW:COL: KIND ATOM",
                              "use, call, func, param, local, lhs", "Exit status", "(DEFINE-FILE-INFO",
                              "compiled on", "\"XCL\"", "CR LF",
                              "above the number of cores", "cannot open file" })
        QVERIFY2(r.out.contains(word), word);
}

namespace
{

// The program started as the user "nobody" when the test runs as root, for whom no mode
// makes a file unreadable.
// Starts the program as the user nobody when the tests run as root, through setpriv: nothing
// of this process runs in the child between its fork and the program's start (a forked child
// of a process with threads may wait for ever on a lock another thread held).
struct Unprivileged
{
    // What to start: the target itself, or setpriv with the target placed behind its own options.
    QString program;
    QStringList args;
    // False only when the tests run as root and setpriv is not installed. The caller must look at
    // it before starting, because the program name is then empty.
    bool possible = true;

    Unprivileged(const QString& target, const QStringList& targetArgs) : program(target), args(targetArgs)
    {
        // For an ordinary user the mode of a file already decides, so the target can be started
        // directly.
        if (::geteuid() != 0)
            return;
        program = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        possible = !program.isEmpty();
        // The target comes after setpriv's options and its own arguments last, so they pass
        // through untouched. Clearing the groups keeps root's supplementary groups from granting
        // access.
        args = QStringList { "--reuid=65534", "--regid=65534", "--clear-groups", target } + targetArgs;
    }
};

} // namespace

void tst_Xref::unreadableFile_data()
{
    QTest::addColumn<QStringList>("args"); // DIR stands for the project
    QTest::addColumn<QByteArray>("out");   // a line that is still written

    // The lines looked for begin with the name of the readable file and the separator of the form
    // asked for, a colon or, in a dump, a tab.
    QTest::newRow("atoms") << QStringList { "DIR", "ALPHA.FN" } << QByteArray("ALPHA:");
    QTest::newRow("dump") << QStringList { "--dump", "DIR" } << QByteArray("ALPHA\t");
    QTest::newRow("definitions") << QStringList { "--defs", "DIR" } << QByteArray("ALPHA:");
    QTest::newRow("question") << QStringList { "DIR", "--who", "WHERE IS ALPHA.FN DEFINED" } << QByteArray("ALPHA:");
}

void tst_Xref::unreadableFile()
{
    // Named on standard error, the others read, and exit 1: the answer lacks what the file holds.
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QFile::copy(fixtureDir() + "/ALPHA", tmp.filePath("ALPHA")));
    // The same text under a second name, so the answer from ALPHA is complete by itself and the
    // failure on SECRET is the only difference.
    QVERIFY(QFile::copy(fixtureDir() + "/ALPHA", tmp.filePath("SECRET")));
    // QTemporaryDir makes a directory for its owner alone. The other user needs to list and enter
    // it, or the run would fail at the directory and not at the file.
    QVERIFY(QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ReadOther | QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(tmp.filePath("ALPHA"), QFileDevice::ReadOwner | QFileDevice::ReadOther));
    // An empty set of permissions, so not even the owner may read the file. The directory stays
    // writable for the owner, which lets it be removed afterwards.
    QVERIFY(QFile::setPermissions(tmp.filePath("SECRET"), QFileDevice::Permissions()));
    // The placeholder is filled in here because the temporary directory does not exist yet when
    // the rows are made.
    for (QString& a : args)
        if (a == "DIR")
            a = tmp.path();
    const Unprivileged run(QStringLiteral(PARENSCOPE_XREF), args);
    if (!run.possible)
        QSKIP("running as root without setpriv to become the user nobody: no file can be made unreadable");
    QProcess p;
    p.start(run.program, run.args);
    QVERIFY(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    const QByteArray stdOut = p.readAllStandardOutput();
    // The message comes from setpriv and not from the program, so the switch of user failed and
    // nothing was tested.
    if (err.startsWith("setpriv:"))
        QSKIP("running as root without the right to change to the user nobody: no file can be made unreadable");
    // A directory above the temporary one may be closed to the other user. That depends on the
    // machine, so the case is skipped.
    if (err.contains("cannot read directory"))
        QSKIP("the user nobody cannot reach the temporary directory");
    QVERIFY2(err.contains("parenscope-xref: SECRET: cannot open file for reading\n"), err.constData());
    QVERIFY(stdOut.contains(out));
    // The code is 1 although a record was found and written: a script must be able to tell an
    // incomplete answer from a complete one.
    QCOMPARE(p.exitCode(), 1);
}

void tst_Xref::jobsAboveCores()
{
    // As many threads as asked for would each take memory for nothing: the same output.
    const Run one = runXref({ "--jobs", "1", "--dump", fixtureDir() });
    const Run many = runXref({ "--jobs", "100000", "--dump", fixtureDir() });
    QCOMPARE(one.code, 0);
    QCOMPARE(many.code, 0);
    // Without this, two runs that both printed nothing would count as equal.
    QVERIFY(!one.out.isEmpty());
    QCOMPARE(many.out, one.out);
    QCOMPARE(many.err, one.err);
}

void tst_Xref::writeFailure()
{
    // Writing to this Linux device fails as if the disk were full, which is a simple way to reach
    // the failure.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full to make writing fail");
    QProcess p;
    // The redirection belongs to the QProcess and holds for the second start below as well.
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QStringLiteral(PARENSCOPE_XREF), { "--dump", fixtureDir() });
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("cannot write the output"));
    // the same when the files are formatted on threads
    p.start(QStringLiteral(PARENSCOPE_XREF), { "--jobs", "4", "--json", "--dump", fixtureDir() });
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("cannot write the output"));
}

void tst_Xref::sameOutputForAnyJobs_data()
{
    // Each file's records are formatted on the threads of --jobs and written in the order
    // of the files: every form of output is the same byte for byte.
    // DIR stands where the directory goes; without it, after the options and before the atoms
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QByteArray>("input");
    // The larger corpus may be absent. Its rows are still made, and the test skips them one by
    // one.
    const QString medley = QStringLiteral(PARENSCOPE_SHARED_DIR "/bench/medley");
    // sentences read from the standard input, answered in turn; one of them unknown
    const QByteArray sentences("WHO CALLS PRINT\nWHO CALLS MOVD?\nWHAT DOES ALPHA CALL\nWHO LOVES X\n"
                               "WHERE IS ALPHA DEFINED\nWHO CALLS SETQ\nSHOW PATHS FROM DRAWPLOT DEPTH 2\n"
                               "SHOW PATHS FROM MAKEFILE TO PRINT DEPTH 3\nWHO USES FILE\n");
    for (const QString& dir : { fixtureDir(), QStringLiteral(PARENSCOPE_TEST_DATA "/app/project"),
                                QStringLiteral(PARENSCOPE_TEST_DATA "/xref/medley"), medley }) {
        // The shared corpus is compared first, and the small cuts are recognized by the end of
        // their path, since the last directory of both is called medley. Distinct names keep the
        // rows apart in the report.
        const QString name = dir == medley ? "medley" : dir.endsWith("xref/medley") ? "cuts" : QDir(dir).dirName();
        QTest::newRow(qPrintable(name + " dump")) << QStringList { "--dump" } << dir << QByteArray();
        QTest::newRow(qPrintable(name + " json dump")) << QStringList { "--json", "--dump" } << dir << QByteArray();
        QTest::newRow(qPrintable(name + " defs")) << QStringList { "--defs" } << dir << QByteArray();
        QTest::newRow(qPrintable(name + " json defs")) << QStringList { "--json", "--defs" } << dir << QByteArray();
        QTest::newRow(qPrintable(name + " definitions")) << QStringList { "--definitions" } << dir << QByteArray();
        QTest::newRow(qPrintable(name + " json definitions"))
                << QStringList { "--json", "--definitions" } << dir << QByteArray();
        // DIR is written out because --who takes the next word as its sentence, so the directory
        // cannot simply be put after the options.
        QTest::newRow(qPrintable(name + " who from input")) << QStringList { "DIR", "--who", "-" } << dir << sentences;
        QTest::newRow(qPrintable(name + " json who from input"))
                << QStringList { "--json", "DIR", "--who", "-" } << dir << sentences;
    }
    // findings that share a place (a line longer than a position's columns) in one order
    QTest::newRow("medley check") << QStringList { "--check" } << medley << QByteArray();
    QTest::newRow("checks fixture json check")
            << QStringList { "--json", "--check" } << QStringLiteral(PARENSCOPE_TEST_DATA "/checks/proj") << QByteArray();
    QTest::newRow("atoms") << QStringList { "ALPHA.VAR", "TAB\tATOM", "NOT.THERE" } << fixtureDir() << QByteArray();
    QTest::newRow("json atoms") << QStringList { "--json", "ALPHA.VAR", "BACK\\SLASH" } << fixtureDir() << QByteArray();
    QTest::newRow("json nothing found") << QStringList { "--json", "NOT.THERE" } << fixtureDir() << QByteArray();
}

void tst_Xref::sameOutputForAnyJobs()
{
    QFETCH(QStringList, args);
    QFETCH(QString, dir);
    QFETCH(QByteArray, input);
    if (!QFileInfo(dir).isDir())
        QSKIP(qPrintable("no corpus at " + dir));
    QStringList line;
    // Two ways to build the command line: replace the placeholder where it stands, or sort the
    // words and put the directory between options and atoms.
    if (args.contains("DIR")) {
        for (const QString& a : args)
            line << (a == "DIR" ? dir : a);
    } else {
        // the directory after the options, the atoms after it
        QStringList atoms;
        // With --json and ALPHA.VAR the first goes to the options and the second to the atoms, so
        // the line becomes --json, the directory, ALPHA.VAR.
        for (const QString& a : args)
            (a.startsWith("--") ? line : atoms) << a;
        line << dir << atoms;
    }
    // A row without input passes null, so the child's standard input is left alone rather than
    // closed.
    const auto run = [&](int jobs) {
        return runXref(QStringList { "--jobs", QString::number(jobs) } + line, QString(),
                       input.isEmpty() ? nullptr : &input);
    };
    // The run on one thread is the reference for the others.
    const Run one = run(1);
    if (input.isEmpty()) {
        // Both codes are legitimate here: findings of a check and a search without result give 1.
        // Code 2 or a crash would make the comparison below worthless.
        QVERIFY(one.code == 0 || one.code == 1);
        QVERIFY(!one.out.isEmpty());
        if (args.contains("--json"))
            QVERIFY(QJsonDocument::fromJson(one.out).isArray());
    } else {
        // the unknown question
        QCOMPARE(one.code, 2);
        // In JSON each question yields one line, the unknown one included, so the nine sentences
        // give nine lines. In plain form an answer may take many lines or none.
        const int answers = splitLines(one.out).size();
        if (args.contains("--json"))
            QCOMPARE(answers, input.count('\n'));
        else
            QVERIFY(answers > 0);
    }
    for (int jobs : { 2, 3, 8 }) {
        const Run many = run(jobs);
        QCOMPARE(many.code, one.code);
        // Compares the bytes as a whole. The message names the number of threads and leaves out an
        // output that can be very long.
        QVERIFY2(many.out == one.out, qPrintable(QString("--jobs %1 differs").arg(jobs)));
        // Standard error has to be the same too, so messages about files may not depend on which
        // thread finishes first.
        QCOMPARE(many.err, one.err);
    }
}

void tst_Xref::largeFileAmongOthers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("dump") << QStringList { "--dump" };
    QTest::newRow("json dump") << QStringList { "--json", "--dump" };
    QTest::newRow("definitions") << QStringList { "--definitions" };
}

// A file whose records take many megabytes, between small ones: its records are written
// in pieces while it is formatted, and the output is still the same for any --jobs.
void tst_Xref::largeFileAmongOthers()
{
    QFETCH(QStringList, options);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The header that makes each of the three files a source. The empty line after it puts the
    // body on row 3.
    const QByteArray header("(FILECREATED \"1-Jan-2026 10:00:00\" {DSK}<X>.;1 1)\n\n");
    // The file is closed when the lambda returns, so its text is on disk before the program
    // starts.
    const auto writeFile = [&](const QString& name, const QByteArray& body) {
        QFile f(tmp.path() + '/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(header + body) > 0);
    };
    QByteArray big("(DEFINEQ\n");
    // For i = 501 the line is "(BIG.FN501 (X) (SETQ VAR1 (CONS X (QUOTE Q501))))": the variables
    // repeat after 500, the functions and quoted atoms do not. The 40000 functions must bring a
    // dump of more than 4194304 bytes, about 105 for each.
    for (int i = 0; i < 40000; i++)
        big += "(BIG.FN" + QByteArray::number(i) + " (X) (SETQ VAR" + QByteArray::number(i % 500)
               + " (CONS X (QUOTE Q" + QByteArray::number(i) + "))))\n";
    big += ")\n";
    // The small files are named so that one sorts before and one after the large file. Records of
    // M written in pieces would be seen at once if those of Z got in between.
    writeFile(QStringLiteral("A"), "(DEFINEQ (SMALL.A (X) (PRINT X)))\n");
    writeFile(QStringLiteral("M"), big);
    writeFile(QStringLiteral("Z"), "(DEFINEQ (SMALL.Z (Y) (BIG.FN7 Y)))\n");
    const auto run = [&](int jobs) {
        return runXref(QStringList { "--jobs", QString::number(jobs) } + options + QStringList { tmp.path() });
    };
    const Run one = run(1);
    QCOMPARE(one.code, 0);
    // records from all three files, the large one's many
    QVERIFY(one.out.size() > 4 * 1024 * 1024 || options.contains("--definitions"));
    // The last function of the large file is looked for, which shows that its records were not cut
    // short.
    QVERIFY(one.out.contains("SMALL.A") && one.out.contains("SMALL.Z") && one.out.contains("BIG.FN39999"));
    if (options.contains("--json"))
        QVERIFY(QJsonDocument::fromJson(one.out).isArray());
    for (int jobs : { 2, 8 }) {
        const Run many = run(jobs);
        QCOMPARE(many.code, one.code);
        QVERIFY2(many.out == one.out, qPrintable(QString("--jobs %1 differs").arg(jobs)));
        QCOMPARE(many.err, one.err);
    }
}

// The first function defined in 'bytes' by a DEFINEQ form: "(DEFINEQ" at the start of a
// line and "(NAME" at the start of a later one. Rows count CR and LF each as a line end.
static bool findDefinition(const QByteArray& bytes, QByteArray& name, int& row)
{
    int line = 1;
    bool inDefineq = false;
    int start = 0;
    while (start < bytes.size()) {
        // A line ends at either character, so a CR LF pair counts as two line ends with an empty
        // line between them. The row must be counted this way to match the program's.
        int end = start;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            end++;
        const QByteArray text = bytes.mid(start, end - start);
        // The DEFINEQ line itself is not searched. The name is expected on a later line, and lines
        // in between that do not begin with a parenthesis are passed over.
        if (!inDefineq)
            inDefineq = text.startsWith("(DEFINEQ");
        else if (text.startsWith('(')) {
            // Starts after the parenthesis and stops at a delimiter, an escape, a control
            // character or a byte above ASCII. For "(FOO (LAMBDA" it ends at 4, and the name is
            // the three characters from 1.
            int i = 1;
            while (i < text.size() && QByteArray("()[]\" \t%").indexOf(text[i]) < 0 && text[i] > 32
                   && uchar(text[i]) < 127)
                i++;
            // A name cut off by something other than a blank, such as an escape in the middle, is
            // not complete and must not be used.
            const bool delimited = i == text.size() || text[i] == ' ' || text[i] == '\t';
            // An empty name and a comment, which begins with an asterisk, are no definitions.
            if (i > 1 && delimited && text[1] != '*') {
                name = text.mid(1, i - 1);
                row = line;
                return true;
            }
            // Gives up at the first form that is unclear instead of looking further, so the caller
            // simply tries another file.
            return false;
        }
        line++;
        // Steps over the line end itself. At the end of the text this goes past the size, which
        // the loop condition allows for.
        start = end + 1;
    }
    return false;
}

void tst_Xref::corpusDefinitions()
{
    const QString corpus = QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus/lispusers");
    if (!QFileInfo(corpus).isDir())
        QSKIP("the shared corpus (../shared/corpus/lispusers) is not present");

    const Run r = runXref({ "--defs", corpus });
    QCOMPARE(r.code, 0);
    const QList<QByteArray> defs = splitLines(r.out);

    // Files of the corpus's top directory that are sources, checked independently of the
    // program: the first bytes, without the ones a reader drops, read "(FILECREATED".
    int checked = 0;
    // Only the top directory, in order of name, so the same files are chosen on each run.
    const QStringList names = QDir(corpus).entryList(QDir::Files, QDir::Name);
    for (const QString& f : names) {
        // Three confirmed files are enough; the output for the whole corpus has already been read
        // by then.
        if (checked == 3)
            break;
        // The program does not collect files with this suffix, so a definition in one could not be
        // in its output.
        if (QFileInfo(f).suffix() == QLatin1String("dump"))
            continue;
        QFile in(corpus + QLatin1Char('/') + f);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = in.readAll();
        QByteArray head;
        // Keeps printable characters and the white space from 9 to 13. The marker has 12
        // characters, so up to 8 dropped bytes among the first 20 still leave room for it.
        for (char c : bytes.left(20))
            if ((c >= 32 && c < 127) || (c >= 9 && c <= 13))
                head.append(c);
        if (!head.startsWith("(FILECREATED"))
            continue;
        QByteArray name;
        int row = 0;
        if (!findDefinition(bytes, name, row))
            continue;
        // A read error before the definition would keep it out of the index.
        const QByteArray errPrefix = QFile::encodeName(f) + ':';
        bool errorBefore = false;
        // An error line starts with the file name and the row, as in "BROKEN:3: error:", so the
        // number after the first colon is compared. Text that is no number counts as 0, and the
        // file is then passed over.
        for (const QByteArray& e : splitLines(r.err))
            if (e.startsWith(errPrefix) && e.mid(errPrefix.size()).split(':').value(0).toInt() <= row)
                errorBefore = true;
        if (errorBefore)
            continue;
        // The column is 2 because the name follows the parenthesis at the start of the line.
        const QByteArray expected = QFile::encodeName(f) + ':' + QByteArray::number(row) + ":2: func " + name;
        QVERIFY2(defs.contains(expected), expected.constData());
        checked++;
    }
    // Files can be passed over for several reasons, and a loop that confirmed none of them would
    // otherwise succeed.
    QVERIFY2(checked > 0, "no DEFINEQ found in the corpus's top directory");
}

void tst_Xref::parseQuery_data()
{
    QTest::addColumn<QByteArray>("sentence");
    // The kind travels as an int, since QFETCH needs a type known to Qt's type system.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("atom");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("depth");
    typedef Xref::Query Q;
    QTest::newRow("who calls") << QByteArray("WHO CALLS FOO") << int(Q::WhoCalls) << QByteArray("FOO") << QByteArray() << 0;
    // The words of a sentence may be in any case, but the atom is kept as typed. Blanks around the
    // sentence do not count.
    QTest::newRow("words in any case, atom as typed, its question mark kept")
        << QByteArray("  who Calls foo? ") << int(Q::WhoCalls) << QByteArray("foo?") << QByteArray() << 0;
    // Standing alone, the mark is punctuation and is dropped. The next row has it attached to the
    // name, where it belongs to the atom.
    QTest::newRow("a question mark alone ends the sentence")
        << QByteArray("WHO CALLS MOVD ?") << int(Q::WhoCalls) << QByteArray("MOVD") << QByteArray() << 0;
    QTest::newRow("a name ending in a question mark")
        << QByteArray("WHO CALLS MOVD?") << int(Q::WhoCalls) << QByteArray("MOVD?") << QByteArray() << 0;
    QTest::newRow("a name ending in a question mark, then one alone")
        << QByteArray("WHO CALLS LOAD? ?") << int(Q::WhoCalls) << QByteArray("LOAD?") << QByteArray() << 0;
    // The mark on RECOMP? stays, as that is a name, and the one on the closing word is dropped, as
    // that word is fixed.
    QTest::newRow("question mark on the last word of the sentence")
        << QByteArray("where is RECOMP? defined?") << int(Q::WhereDefined) << QByteArray("RECOMP?") << QByteArray() << 0;
    QTest::newRow("question mark on CALL") << QByteArray("WHAT DOES FOO CALL?") << int(Q::WhatCalls)
                                           << QByteArray("FOO") << QByteArray() << 0;
    QTest::newRow("question mark on FREELY") << QByteArray("WHO USES X FREELY?") << int(Q::WhoUsesFreely)
                                             << QByteArray("X") << QByteArray() << 0;
    // "4?" is read as 4: a mark after the number cannot belong to a name.
    QTest::newRow("question mark on a depth") << QByteArray("SHOW PATHS FROM A DEPTH 4?") << int(Q::Paths)
                                              << QByteArray("A") << QByteArray() << 4;
    // In this form the sentence ends with a name, so the mark is kept as part of it. The depth of
    // 0 stands for a sentence that gives none.
    QTest::newRow("question mark on the last name of a path") << QByteArray("SHOW PATHS FROM A TO B?") << int(Q::Paths)
                                                              << QByteArray("A") << QByteArray("B?") << 0;
    QTest::newRow("a question mark is no sentence") << QByteArray("?") << int(Q::Invalid) << QByteArray()
                                                    << QByteArray() << 0;
    QTest::newRow("who sets freely") << QByteArray("WHO SETS X FREELY") << int(Q::WhoSetsFreely) << QByteArray("X")
                                     << QByteArray() << 0;
    QTest::newRow("who uses freely") << QByteArray("WHO USES X FREELY") << int(Q::WhoUsesFreely) << QByteArray("X")
                                     << QByteArray() << 0;
    QTest::newRow("who binds") << QByteArray("WHO BINDS X") << int(Q::WhoBinds) << QByteArray("X") << QByteArray() << 0;
    QTest::newRow("what does call") << QByteArray("WHAT DOES FOO CALL") << int(Q::WhatCalls) << QByteArray("FOO")
                                    << QByteArray() << 0;
    QTest::newRow("what does use freely") << QByteArray("WHAT DOES FOO USE FREELY") << int(Q::WhatUsesFreely)
                                          << QByteArray("FOO") << QByteArray() << 0;
    QTest::newRow("where is defined") << QByteArray("WHERE IS FOO DEFINED") << int(Q::WhereDefined)
                                      << QByteArray("FOO") << QByteArray() << 0;
    QTest::newRow("paths to") << QByteArray("SHOW PATHS FROM A TO B") << int(Q::Paths) << QByteArray("A")
                              << QByteArray("B") << 0;
    QTest::newRow("paths from with depth") << QByteArray("SHOW PATHS FROM A DEPTH 4") << int(Q::Paths)
                                           << QByteArray("A") << QByteArray() << 4;
    QTest::newRow("paths to with depth") << QByteArray("SHOW PATHS FROM A TO B DEPTH 2") << int(Q::Paths)
                                         << QByteArray("A") << QByteArray("B") << 2;
    // FREELY goes with using and setting. After a call it makes the sentence invalid and is not
    // silently ignored.
    QTest::newRow("calls freely is no sentence") << QByteArray("WHO CALLS FOO FREELY") << int(Q::Invalid)
                                                 << QByteArray() << QByteArray() << 0;
    QTest::newRow("missing atom") << QByteArray("WHO CALLS") << int(Q::Invalid) << QByteArray() << QByteArray() << 0;
    // The atom and depth in a row for an invalid sentence are not compared, so this A has no
    // influence on the result.
    QTest::newRow("depth not a number") << QByteArray("SHOW PATHS FROM A DEPTH X") << int(Q::Invalid)
                                        << QByteArray("A") << QByteArray() << 0;
    QTest::newRow("trailing words") << QByteArray("WHERE IS FOO DEFINED NOW") << int(Q::Invalid) << QByteArray()
                                    << QByteArray() << 0;
    QTest::newRow("empty") << QByteArray("") << int(Q::Invalid) << QByteArray() << QByteArray() << 0;
}

void tst_Xref::parseQuery()
{
    QFETCH(QByteArray, sentence);
    QFETCH(int, kind);
    QFETCH(QByteArray, atom);
    QFETCH(QByteArray, to);
    QFETCH(int, depth);
    const Xref::Query q = Xref::parseQuery(sentence);
    QCOMPARE(int(q.kind), kind);
    // What the other fields hold after a failed parse is left open.
    if (kind == Xref::Query::Invalid)
        return;
    QCOMPARE(q.atom, atom);
    QCOMPARE(q.to, to);
    QCOMPARE(q.depth, depth);
}

void tst_Xref::who_data()
{
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<int>("code");
    // MID calls LEAF twice, and both places are listed. The answers go file by file and by
    // position within a file.
    QTest::newRow("who calls: every site, by caller")
        << QStringLiteral("WHO CALLS LEAF")
        << QByteArrayList{ "CALLS:8:6: calls LEAF in TOP", "CALLS:12:6: calls LEAF in MID",
                           "CALLS:13:6: calls LEAF in MID", "CALLS:23:23: calls LEAF in LOOPA",
                           "OTHER:2:48: calls LEAF in USER" }
        << 0;
    // A call outside any definition has no caller to name, so it ends in "at top level". The
    // sentence also shows lower-case words and a question mark alone.
    QTest::newRow("a call at top level") << QStringLiteral("who calls TOP ?")
                                         << QByteArrayList{ "CALLS:30:2: calls TOP at top level",
                                                            "OTHER:2:21: calls TOP in USER" }
                                         << 0;
    QTest::newRow("who sets") << QStringLiteral("WHO SETS COUNTER")
                              << QByteArrayList{ "CALLS:17:11: sets COUNTER in LEAF" } << 0;
    QTest::newRow("who binds") << QStringLiteral("WHO BINDS COUNTER")
                               << QByteArrayList{ "OTHER:2:35: binds COUNTER in USER" } << 0;
    QTest::newRow("who uses") << QStringLiteral("WHO USES COUNTER")
                              << QByteArrayList{ "CALLS:17:25: uses COUNTER in LEAF", "OTHER:2:53: uses COUNTER in USER" }
                              << 0;
    // USER binds COUNTER at 2:35, so its use at 2:53 is not free and disappears from the answer
    // above. The use in LEAF has no binding around it and remains.
    QTest::newRow("who uses freely: not where LET binds it")
        << QStringLiteral("WHO USES COUNTER FREELY") << QByteArrayList{ "CALLS:17:25: uses COUNTER in LEAF" } << 0;
    // Calls of functions the project does not define, such as CAR, are part of the answer, and a
    // function called twice appears twice.
    QTest::newRow("what does call") << QStringLiteral("WHAT DOES MID CALL")
                                    << QByteArrayList{ "CALLS:12:6: calls LEAF in MID", "CALLS:13:6: calls LEAF in MID",
                                                       "CALLS:13:12: calls CAR in MID" }
                                    << 0;
    // The use of COUNTER in USER is bound by USER itself, so nothing is free. The empty answer
    // gives exit code 1.
    QTest::newRow("what does use freely: nothing") << QStringLiteral("WHAT DOES USER USE FREELY") << QByteArrayList()
                                                   << 1;
    QTest::newRow("where is defined") << QStringLiteral("WHERE IS COUNTER DEFINED")
                                      << QByteArrayList{ "CALLS:29:8: defines COUNTER as variable" } << 0;
    QTest::newRow("a macro") << QStringLiteral("WHERE IS WITH-LEAF DEFINED")
                             << QByteArrayList{ "OTHER:3:11: defines WITH-LEAF as macro" } << 0;
    // One line per path and not per call: MID calls LEAF twice, yet the path through MID appears
    // once.
    QTest::newRow("paths") << QStringLiteral("SHOW PATHS FROM TOP TO LEAF")
                           << QByteArrayList{ "TOP -> MID -> LEAF", "TOP -> LEAF" } << 0;
    // LOOPA and LOOPB call each other. A path does not return to a function it already holds, or
    // the search would never end.
    QTest::newRow("paths through mutual recursion") << QStringLiteral("SHOW PATHS FROM LOOPB TO LEAF")
                                                    << QByteArrayList{ "LOOPB -> LOOPA -> LEAF" } << 0;
    // The words of a sentence ignore case, the atom does not.
    QTest::newRow("atoms are case-sensitive") << QStringLiteral("WHO CALLS leaf") << QByteArrayList() << 1;
    QTest::newRow("an unknown atom") << QStringLiteral("WHO CALLS NOT.THERE") << QByteArrayList() << 1;
}

void tst_Xref::who()
{
    QFETCH(QString, sentence);
    QFETCH(QByteArrayList, expected);
    QFETCH(int, code);
    const Run r = runXref({ QStringLiteral(PARENSCOPE_TEST_DATA "/relations"), QStringLiteral("--who"), sentence });
    QCOMPARE(r.code, code);
    QCOMPARE(splitLines(r.out), expected);
    // The project of these questions has no read error, so any message would be a surprise.
    QCOMPARE(r.err, QByteArray());
}

void tst_Xref::whoJson()
{
    const Run r = runXref({ QStringLiteral("--json"), QStringLiteral(PARENSCOPE_TEST_DATA "/relations"),
                            QStringLiteral("--who"), QStringLiteral("WHO CALLS LEAF") });
    QCOMPARE(r.code, 0);
    QJsonParseError err;
    const QJsonArray a = QJsonDocument::fromJson(r.out, &err).array();
    QVERIFY2(err.error == QJsonParseError::NoError, r.out.constData());
    QCOMPARE(a.size(), 5);
    // The fourth of the five places is the call in LOOPA at 23:23.
    const QJsonObject loop = a.at(3).toObject();
    QCOMPARE(loop.value(QStringLiteral("file")).toString(), QStringLiteral("CALLS"));
    QCOMPARE(loop.value(QStringLiteral("line")).toInt(), 23);
    QCOMPARE(loop.value(QStringLiteral("col")).toInt(), 23);
    QCOMPARE(loop.value(QStringLiteral("relation")).toString(), QStringLiteral("calls"));
    QCOMPARE(loop.value(QStringLiteral("atom")).toString(), QStringLiteral("LEAF"));
    QCOMPARE(loop.value(QStringLiteral("definition")).toString(), QStringLiteral("LOOPA"));
    QCOMPARE(loop.value(QStringLiteral("kind")).toString(), QStringLiteral("function"));
    // This call is an indirect one, which the plain form does not show. The first record below
    // serves as the contrast.
    QCOMPARE(loop.value(QStringLiteral("indirect")).toBool(), true);
    QCOMPARE(a.at(0).toObject().value(QStringLiteral("indirect")).toBool(), false);

    const Run paths = runXref({ QStringLiteral("--json"), QStringLiteral(PARENSCOPE_TEST_DATA "/relations"),
                                QStringLiteral("--who"), QStringLiteral("SHOW PATHS FROM TOP TO LEAF") });
    const QJsonArray p = QJsonDocument::fromJson(paths.out, &err).array();
    QVERIFY2(err.error == QJsonParseError::NoError, paths.out.constData());
    QCOMPARE(p.size(), 2);
    // The path is an array of names, here TOP, MID and LEAF.
    QCOMPARE(p.at(0).toObject().value(QStringLiteral("path")).toArray().size(), 3);

    const Run none = runXref({ QStringLiteral("--json"), QStringLiteral(PARENSCOPE_TEST_DATA "/relations"),
                               QStringLiteral("--who"), QStringLiteral("WHO SETS NOT.THERE") });
    QCOMPARE(none.code, 1);
    QVERIFY(QJsonDocument::fromJson(none.out, &err).array().isEmpty());
    // Needed beside the check for an empty array, because a document that failed to parse looks
    // empty as well.
    QCOMPARE(err.error, QJsonParseError::NoError);
}

void tst_Xref::whoUnknownSentence_data()
{
    QTest::addColumn<QStringList>("args");
    const QString dir = QStringLiteral(PARENSCOPE_TEST_DATA "/relations");
    // A sentence that is not understood is treated like a wrong command line, with code 2, and is
    // kept apart from an answer with nothing in it, which gives 1.
    QTest::newRow("not a sentence") << QStringList{ dir, "--who", "WHO LOVES FOO" };
    QTest::newRow("too many words") << QStringList{ dir, "--who", "WHO CALLS FOO AND BAR" };
    // The option stands last and its value is missing.
    QTest::newRow("no sentence") << QStringList{ dir, "--who" };
    QTest::newRow("with an ATOM") << QStringList{ dir, "FOO", "--who", "WHO CALLS FOO" };
    QTest::newRow("with --dump") << QStringList{ "--dump", dir, "--who", "WHO CALLS FOO" };
}

void tst_Xref::whoUnknownSentence()
{
    QFETCH(QStringList, args);
    const Run r = runXref(args);
    QCOMPARE(r.code, 2);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.contains("usage: parenscope-xref"), r.err.constData());
    if (args.contains(QStringLiteral("WHO LOVES FOO"))) {
        // the sentences it knows are listed
        QVERIFY2(r.err.contains("WHO CALLS FN"), r.err.constData());
        QVERIFY2(r.err.contains("SHOW PATHS FROM FN [TO FN] [DEPTH N]"), r.err.constData());
    }
}

void tst_Xref::graph_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("nodes"); // NAME:KIND:FILE:ROW:LEVEL, sorted
    QTest::addColumn<QStringList>("edges"); // FROM->TO, ~ when indirect, sorted
    const QString dir = QStringLiteral(PARENSCOPE_TEST_DATA "/graph");
    // MAPPER and USESVISIT call VISIT and get level -1, the centre has 0 and what it calls has 1.
    // PRINT is not defined in the project, so its file is empty and its row 0.
    QTest::newRow("both sides, depth 1") << QStringList{ dir, "--graph", "VISIT", "--depth", "1", "--format", "json" } << 0
            << QStringList{ "MAPPER:function:SHAPES:60:-1", "PRINT:system::0:1", "USESVISIT:function:SHAPES:69:-1",
                            "VISIT:function:SHAPES:65:0" }
            << QStringList{ "MAPPER->VISIT~", "USESVISIT->VISIT", "VISIT->PRINT" };
    QTest::newRow("callers, --json") << QStringList{ "--json", dir, "--graph", "CHAIN3", "--callers" } << 0
            << QStringList{ "CHAIN1:function:SHAPES:6:-2", "CHAIN2:function:SHAPES:10:-1", "CHAIN3:function:SHAPES:14:0" }
            << QStringList{ "CHAIN1->CHAIN2", "CHAIN2->CHAIN3" };
    // Without --depth the graph reaches at least the second level. DBOTTOM is called from both
    // sides and still appears as one node with two edges.
    QTest::newRow("callees, default depth") << QStringList{ dir, "--graph", "DTOP", "--callees", "--format", "json" } << 0
            << QStringList{ "DBOTTOM:function:SHAPES:38:2", "DLEFT:function:SHAPES:27:1", "DRIGHT:function:SHAPES:33:1",
                            "DTOP:function:SHAPES:22:0", "NULL:system::0:2" }
            << QStringList{ "DLEFT->DBOTTOM", "DLEFT->NULL", "DRIGHT->DBOTTOM", "DTOP->DLEFT", "DTOP->DRIGHT" };
    // The name itself is always drawn, but with nothing around it the exit code is 1.
    QTest::newRow("a name nobody calls or defines") << QStringList{ dir, "--graph", "NOBODY", "--format", "json" } << 1
            << QStringList{ "NOBODY:system::0:0" } << QStringList();
}

void tst_Xref::graph()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QStringList, nodes);
    QFETCH(QStringList, edges);
    const Run r = runXref(args);
    QCOMPARE(r.code, code);
    QCOMPARE(r.err, QByteArray());
    QJsonParseError err;
    const QJsonObject doc = QJsonDocument::fromJson(r.out, &err).object();
    QCOMPARE(err.error, QJsonParseError::NoError);
    const QJsonArray n = doc.value(QStringLiteral("nodes")).toArray();
    QStringList gotNodes, gotEdges;
    for (const QJsonValue& v : n) {
        const QJsonObject o = v.toObject();
        // Yields text such as "VISIT:function:SHAPES:65:0", which is easier to compare and to read
        // in a failure than nested objects.
        gotNodes.append(QStringLiteral("%1:%2:%3:%4:%5").arg(o.value("name").toString(), o.value("kind").toString(),
                                                             o.value("file").toString())
                                .arg(o.value("row").toInt()).arg(o.value("level").toInt()));
    }
    for (const QJsonValue& v : doc.value(QStringLiteral("edges")).toArray()) {
        const QJsonObject e = v.toObject();
        // An edge gives its two ends as indexes into the array of nodes. They are turned into
        // names, so the order of the nodes does not matter for the expectation.
        gotEdges.append(n.at(e.value("from").toInt()).toObject().value("name").toString() + "->"
                        + n.at(e.value("to").toInt()).toObject().value("name").toString()
                        + (e.value("indirect").toBool() ? "~" : ""));
    }
    // The order of nodes and edges in the output is not part of what is tested.
    gotNodes.sort();
    gotEdges.sort();
    QCOMPARE(gotNodes, nodes);
    QCOMPARE(gotEdges, edges);

    // the same graph as DOT and as SVG: one node statement per node, every name drawn
    QStringList dotArgs = args;
    // --json excludes other formats, so it has to go before the same graph can be asked for as DOT
    // or SVG.
    dotArgs.removeAll(QStringLiteral("--json"));
    const int f = dotArgs.indexOf(QStringLiteral("--format"));
    // Takes out the option together with its value. Without a format the program writes DOT, as
    // the checks on the next run expect.
    if (f >= 0)
        dotArgs.erase(dotArgs.begin() + f, dotArgs.begin() + f + 2);
    const Run dot = runXref(dotArgs);
    QCOMPARE(dot.code, code);
    QVERIFY(dot.out.startsWith("digraph calls {"));
    // One arrow per edge, so a lost or doubled edge shows although the DOT text is not parsed.
    QCOMPARE(dot.out.count(" -> "), edges.size());
    const Run svg = runXref(dotArgs + QStringList{ "--format", "svg" });
    QCOMPARE(svg.code, code);
    QXmlStreamReader xml(svg.out);
    // Reads to the end, as an error in the markup is found only when the reader reaches it. The
    // loop also ends at the first error.
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The name is the part of the expected node before its first colon. It is looked for as the
    // complete content of a text element, so a longer name does not count.
    for (const QString& node : nodes)
        QVERIFY2(svg.out.contains(">" + node.section(QLatin1Char(':'), 0, 0).toUtf8() + "</text>"), qPrintable(node));
}

void tst_Xref::whoQuiet()
{
    const QString dir = fixtureDir();
    const Run loud = runXref({ dir, QStringLiteral("--who"), QStringLiteral("WHO CALLS ALPHA.FN") });
    QCOMPARE(loud.code, 0);
    QCOMPARE(splitLines(loud.out), QByteArrayList{ "sub/BETA:2:2: calls ALPHA.FN at top level" });
    QCOMPARE(loud.err, QByteArray("BROKEN:3: error: terminating '[' by ')'\n"));
    // The option silences the message about the unreadable rest of BROKEN but changes neither the
    // answer nor the exit code.
    const Run quiet = runXref({ QStringLiteral("-q"), dir, QStringLiteral("--who"), QStringLiteral("WHO CALLS ALPHA.FN") });
    QCOMPARE(quiet.code, 0);
    QCOMPARE(quiet.out, loud.out);
    QCOMPARE(quiet.err, QByteArray());
}

void tst_Xref::whoPathsCut()
{
    // two functions on each of 15 levels, each calling both of the next: 2^14 paths down
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QByteArray text = "(FILECREATED \"x\" LEVELS)\n(DEFINEQ\n";
    // Levels 0 to 14, each function calling both of the next level. The functions of the last
    // level call nothing and end the paths.
    for (int level = 0; level < 15; level++) {
        for (const char* side : { "A", "B" }) {
            text += "(L" + QByteArray::number(level) + side + " (LAMBDA NIL";
            if (level < 14)
                text += " (L" + QByteArray::number(level + 1) + "A) (L" + QByteArray::number(level + 1) + "B)";
            text += "))\n";
        }
    }
    text += ")\n";
    QFile f(tmp.path() + QStringLiteral("/LEVELS"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    // The file object lives until the test ends, so it is closed by hand. Text still in its buffer
    // would be missing when the program reads.
    f.close();
    const Run all = runXref({ tmp.path(), QStringLiteral("--who"), QStringLiteral("SHOW PATHS FROM L0A DEPTH 14") });
    QCOMPARE(all.code, 0);
    const QList<QByteArray> lines = splitLines(all.out);
    // From L0A there are 2^14 = 16384 paths, more than the limit of 10000. The output must stop
    // exactly there, and the message below must say so.
    QCOMPARE(lines.size(), int(Xref::MaxPaths));
    QCOMPARE(lines.first(), QByteArray("L0A -> L1A -> L2A -> L3A -> L4A -> L5A -> L6A -> L7A -> L8A -> L9A -> L10A -> "
                                       "L11A -> L12A -> L13A -> L14A"));
    QCOMPARE(all.err, QByteArray("parenscope-xref: only the first 10000 paths are shown\n"));
    const Run few = runXref({ tmp.path(), QStringLiteral("--who"), QStringLiteral("SHOW PATHS FROM L10A DEPTH 4") });
    // Four levels below L10A give 2^4 = 16 paths. That is under the limit, so nothing is cut and
    // no message appears.
    QCOMPARE(splitLines(few.out).size(), 16);
    QCOMPARE(few.err, QByteArray());
}

namespace
{
    QString medleyCuts() { return QStringLiteral(PARENSCOPE_TEST_DATA "/xref/medley"); }
}

// Questions about cuts of Medley's files: names ending in "?", bindings of *PACKAGE*, and a
// Common Lisp file written in lower case whose names are asked in capitals.
void tst_Xref::askMedleyCuts_data()
{
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QByteArrayList>("expected");
    // The two names differ only in the mark. Rows 13 and 14 belong to MOVD? and row 15 to MOVD, so
    // taking the mark for punctuation would mix the answers.
    QTest::newRow("MOVD? is a name of its own") << QStringLiteral("WHO CALLS MOVD?")
        << QByteArrayList{ "MOVES:13:2: calls MOVD? at top level", "MOVES:14:2: calls MOVD? at top level" };
    QTest::newRow("MOVD, not in the comment") << QStringLiteral("WHO CALLS MOVD")
        << QByteArrayList{ "MOVES:15:2: calls MOVD at top level" };
    QTest::newRow("MOVD and a question mark alone") << QStringLiteral("who calls MOVD ?")
        << QByteArrayList{ "MOVES:15:2: calls MOVD at top level" };
    QTest::newRow("a LET binds *PACKAGE*") << QStringLiteral("WHO BINDS *PACKAGE*")
        << QByteArrayList{ "MOVES:8:12: binds *PACKAGE* in INSP.SEL" };
    QTest::newRow("and *READTABLE*") << QStringLiteral("WHO BINDS *READTABLE*")
        << QByteArrayList{ "MOVES:9:12: binds *READTABLE* in INSP.SEL" };
    // The file writes its names in lower case and the index holds them in capitals, so the
    // question has to use capitals.
    QTest::newRow("a lower-case call in capitals") << QStringLiteral("WHO CALLS BOXREGION")
        << QByteArrayList{ "PLOTBOXPATCH-CUT:19:6: calls BOXREGION in DRAWPLOT" };
    QTest::newRow("the name as written is no atom") << QStringLiteral("WHO CALLS boxregion") << QByteArrayList();
    QTest::newRow("a lower-case definition") << QStringLiteral("WHERE IS DRAWPLOT DEFINED")
        << QByteArrayList{ "PLOTBOXPATCH-CUT:10:2: defines DRAWPLOT as function" };
    QTest::newRow("a lower-case parameter") << QStringLiteral("WHO BINDS STREAMVIEWPORT")
        << QByteArrayList{ "PLOTBOXPATCH-CUT:11:31: binds STREAMVIEWPORT in DRAWPLOT" };
}

void tst_Xref::askMedleyCuts()
{
    QFETCH(QString, sentence);
    QFETCH(QByteArrayList, expected);
    const Run r = runXref({ medleyCuts(), QStringLiteral("--who"), sentence });
    QCOMPARE(splitLines(r.out), expected);
    // The expected code follows from the expected lines, so the rows need no column for it.
    QCOMPARE(r.code, expected.isEmpty() ? 1 : 0);
    QCOMPARE(r.err, QByteArray());
}

void tst_Xref::whoFromInput_data()
{
    // One unknown line makes the code 2, whatever the other lines give. Otherwise one answer is
    // enough for 0, and no answer at all gives 1.
    QTest::addColumn<QByteArrayList>("sentences");
    QTest::addColumn<int>("code");
    QTest::newRow("one") << QByteArrayList{ "WHO CALLS MOVD?" } << 0;
    // Blank lines are passed over, and a carriage return at the end of a line does not become part
    // of the question.
    QTest::newRow("several, blank lines and CR LF")
        << QByteArrayList{ "WHO CALLS MOVD?", "", "WHO BINDS *PACKAGE*\r", "where is DRAWPLOT defined?", "WHO CALLS NONE" }
        << 0;
    QTest::newRow("none answered") << QByteArrayList{ "WHO CALLS NONE", "WHO SETS NOTHING" } << 1;
    // The known questions before and after the unknown one are still answered.
    QTest::newRow("a line that is no question") << QByteArrayList{ "WHO CALLS MOVD", "WHO LOVES MOVD", "WHO CALLS MOVD?" } << 2;
    QTest::newRow("no input") << QByteArrayList() << 1;
}

// The answers to the lines of standard input are those of the same questions asked one by
// one, in the order of the lines.
void tst_Xref::whoFromInput()
{
    QFETCH(QByteArrayList, sentences);
    QFETCH(int, code);
    // The last line gets its line feed too. An empty list stays empty, so the last row sends no
    // byte at all.
    QByteArray input = sentences.join('\n');
    if (!input.isEmpty())
        input += '\n';
    QByteArray expected, expectedErr;
    for (const QByteArray& s : qAsConst(sentences)) {
        // The question asked singly must not contain the carriage return, since it is the
        // program's reading of lines that is expected to remove it.
        const QByteArray q = QByteArray(s).replace('\r', QByteArray());
        if (q.trimmed().isEmpty())
            continue;
        const Run one = runXref({ medleyCuts(), QStringLiteral("--who"), QString::fromUtf8(q) });
        // Asked singly, an unknown sentence prints the usage, while from standard input it gives
        // one short line. That line is therefore built here and not copied from the single run.
        if (one.code == 2)
            expectedErr += "parenscope-xref: unknown question: " + q + '\n';
        else
            expected += one.out;
    }
    // The "-" in place of a sentence makes the program read its questions from standard input. The
    // address is passed even for an empty input, so the channel is closed.
    const Run r = runXref({ medleyCuts(), QStringLiteral("--who"), QStringLiteral("-") }, QString(), &input);
    QCOMPARE(r.out, expected);
    QCOMPARE(r.err, expectedErr);
    QCOMPARE(r.code, code);
}

void tst_Xref::whoFromInputJson()
{
    // Five lines of which one is blank: an answer, an unknown question, an empty answer and paths
    // are all covered.
    const QByteArrayList sentences { "WHO CALLS MOVD?", "WHO LOVES X", "", "WHO CALLS NONE", "SHOW PATHS FROM DRAWPLOT" };
    QByteArray input = sentences.join('\n') + '\n';
    const Run r = runXref({ QStringLiteral("--json"), medleyCuts(), QStringLiteral("--who"), QStringLiteral("-") },
                          QString(), &input);
    QCOMPARE(r.code, 2);
    const QList<QByteArray> lines = splitLines(r.out);
    QCOMPARE(lines.size(), 4); // one value per line of input, blank lines passed over
    int i = 0;
    for (const QByteArray& s : sentences) {
        if (s.isEmpty())
            continue;
        QJsonParseError err;
        // The index moves on only for lines that are not blank, so it stays in step with the
        // output. The message below therefore uses the index before this one.
        const QJsonDocument got = QJsonDocument::fromJson(lines.at(i++), &err);
        QVERIFY2(err.error == QJsonParseError::NoError, lines.at(i - 1).constData());
        const Run one = runXref({ QStringLiteral("--json"), medleyCuts(), QStringLiteral("--who"), QString::fromUtf8(s) });
        if (one.code == 2) {
            // In JSON the unknown question has its place among the answers as an object that
            // repeats the sentence, so answers can still be matched to questions by their order.
            QCOMPARE(got.object().value(QStringLiteral("error")).toString(), QStringLiteral("unknown question"));
            QCOMPARE(got.object().value(QStringLiteral("sentence")).toString(), QString::fromUtf8(s));
        } else {
            // Compared as documents, because the single run spreads its array over several lines
            // and the answer here takes just one.
            QCOMPARE(got, QJsonDocument::fromJson(one.out));
        }
    }
    // The calls of MOVD? on rows 13 and 14. It shows that the comparison above was not between two
    // empty arrays.
    QCOMPARE(QJsonDocument::fromJson(lines.at(0)).array().size(), 2);
}

// Every definition of the project; each is what WHERE IS gives for its name, and the JSON
// form holds the same records.
void tst_Xref::definitions()
{
    const Run tsv = runXref({ medleyCuts(), QStringLiteral("--definitions") });
    QCOMPARE(tsv.code, 0);
    QCOMPARE(splitLines(tsv.out), (QByteArrayList{ "MOVES\t2\t8\tvariable\tMOVESCOMS", "MOVES\t5\t2\tfunction\tINSP.SEL",
                                                  "PLOTBOXPATCH-CUT\t7\t8\tvariable\tPLOTBOXPATCHCOMS",
                                                  "PLOTBOXPATCH-CUT\t10\t2\tfunction\tDRAWPLOT" }));
    // Two projects are asked, since the second also holds macros and definitions in more than one
    // file.
    for (const QString& dir : { medleyCuts(), QStringLiteral(PARENSCOPE_TEST_DATA "/relations") }) {
        const Run all = runXref({ dir, QStringLiteral("--definitions") });
        QCOMPARE(all.code, 0);
        const QList<QByteArray> lines = splitLines(all.out);
        QVERIFY(!lines.isEmpty());
        for (const QByteArray& l : lines) {
            const QList<QByteArray> f = l.split('\t');
            QCOMPARE(f.size(), 5);
            // Each definition listed is asked for by name in a run of its own, so the two ways of
            // finding definitions check each other.
            const Run where = runXref({ dir, QStringLiteral("--who"), QString::fromUtf8("WHERE IS " + f[4] + " DEFINED") });
            const QByteArray line = f[0] + ':' + f[1] + ':' + f[2] + ": defines " + f[4] + " as " + f[3];
            // A name may have several definitions, so the line has to be among the answers and
            // need not be the only one.
            QVERIFY2(where.out.contains(line), qPrintable(line + " / " + where.out));
        }
        const Run json = runXref({ QStringLiteral("--json"), dir, QStringLiteral("--definitions") });
        QCOMPARE(json.code, 0);
        QJsonParseError err;
        const QJsonArray a = QJsonDocument::fromJson(json.out, &err).array();
        QCOMPARE(err.error, QJsonParseError::NoError);
        QCOMPARE(a.size(), lines.size());
        for (int i = 0; i < a.size(); i++) {
            const QJsonObject o = a.at(i).toObject();
            // Puts the record together in the order of the tab-separated form: file, row, column,
            // kind, name.
            const QByteArray back = o.value(QStringLiteral("file")).toString().toUtf8() + '\t'
                    + QByteArray::number(o.value(QStringLiteral("row")).toInt()) + '\t'
                    + QByteArray::number(o.value(QStringLiteral("col")).toInt()) + '\t'
                    + o.value(QStringLiteral("kind")).toString().toUtf8() + '\t'
                    + o.value(QStringLiteral("name")).toString().toUtf8();
            QCOMPARE(back, lines.at(i));
        }
    }
    // nothing defined: exit 1 and an empty array
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Run none = runXref({ QStringLiteral("--json"), tmp.path(), QStringLiteral("--definitions") });
    QCOMPARE(none.code, 1);
    // The exact bytes of an empty array, with the brackets on separate lines as in a filled one.
    QCOMPARE(none.out, QByteArray("[\n]\n"));
    const Run withAtom = runXref({ medleyCuts(), QStringLiteral("--definitions"), QStringLiteral("FOO") });
    // The option lists the whole project, so an atom beside it is taken as wrong usage and not as
    // a filter.
    QCOMPARE(withAtom.code, 2);
}

QTEST_GUILESS_MAIN(tst_Xref)
#include "tst_xref.moc"
