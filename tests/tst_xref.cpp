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
#include <QTemporaryDir>
#include <QtTest>

namespace
{

struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Run runXref(const QStringList& args, const QString& workDir = QString())
{
    Run r;
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(QStringLiteral(PARENSCOPE_XREF), args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString fixtureDir()
{
    return QStringLiteral(PARENSCOPE_TEST_DATA "/xref/proj");
}

QList<QByteArray> splitLines(const QByteArray& text)
{
    QList<QByteArray> res = text.split('\n');
    if (!res.isEmpty() && res.last().isEmpty())
        res.removeLast();
    return res;
}

QByteArray escaped(QByteArray s)
{
    return s.replace('\\', "\\\\").replace('\t', "\\t").replace('\n', "\\n");
}

// A JSON record written back in the line form of the same run.
QByteArray recordLine(const QJsonObject& o, bool dump)
{
    const QByteArray file = escaped(o.value(QStringLiteral("file")).toString().toUtf8());
    const QByteArray row = QByteArray::number(o.value(QStringLiteral("row")).toInt());
    const QByteArray col = QByteArray::number(o.value(QStringLiteral("col")).toInt());
    const QByteArray len = QByteArray::number(o.value(QStringLiteral("len")).toInt());
    const QByteArray kind = o.value(QStringLiteral("kind")).toString().toUtf8();
    const bool isError = kind == "error";
    const QByteArray text = escaped(o.value(isError ? QStringLiteral("message") : QStringLiteral("atom"))
                                        .toString().toUtf8());
    if (dump)
        return file + '\t' + row + '\t' + col + '\t' + len + '\t' + kind + '\t' + text;
    return file + ':' + row + ':' + col + ": " + kind + ' ' + text;
}

} // namespace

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
    void usage_data();
    void usage();
    void check_data();
    void check();
    void help();
    void writeFailure();
    void corpusDefinitions();
    void parseQuery_data();
    void parseQuery();
    void who_data();
    void who();
    void whoJson();
    void whoUnknownSentence_data();
    void whoUnknownSentence();
    void whoQuiet();
    void whoPathsCut();
};

void tst_Xref::escapedText_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("plain") << QByteArray("ALPHA.FN") << QByteArray("ALPHA.FN");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("tab, line feed, backslash")
        << QByteArray("A\tB\nC\\D") << QByteArray("A\\tB\\nC\\\\D");
    QTest::newRow("only specials") << QByteArray("\\\t\n") << QByteArray("\\\\\\t\\n");
    QTest::newRow("other bytes as they are") << QByteArray("%(\x0b\"") << QByteArray("%(\x0b\"");
}

void tst_Xref::escapedText()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QByteArray res(">");
    Xref::appendEscaped(res, in.constData(), in.size());
    QCOMPARE(res, QByteArray(">" + out));
}

void tst_Xref::jsonString_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("plain") << QByteArray("FOO,BAR") << QStringLiteral("FOO,BAR");
    QTest::newRow("quote and backslash") << QByteArray("A\"B\\C") << QStringLiteral("A\"B\\C");
    QTest::newRow("control characters")
        << QByteArray("\t\n\r\x01\x1f\x7f") << QStringLiteral("\t\n\r\u0001\u001f\u007f");
    QTest::newRow("NUL") << QByteArray("\0A", 2) << QString(QChar(0)) + QLatin1Char('A');
    QTest::newRow("well-formed UTF-8 kept")
        << QByteArray("caf\xc3\xa9 \xe2\x86\x90 \xf0\x9f\x98\x80")
        << QString::fromUtf8("caf\xc3\xa9 \xe2\x86\x90 \xf0\x9f\x98\x80");
    QTest::newRow("Latin-1 byte") << QByteArray("CAF\xe9") << QStringLiteral("CAF\u00e9");
    QTest::newRow("lone continuation byte") << QByteArray("\x80Z") << QStringLiteral("\u0080Z");
    QTest::newRow("truncated sequence at end")
        << QByteArray("A\xe2\x86") << QStringLiteral("A\u00e2\u0086");
    QTest::newRow("truncated sequence before ASCII")
        << QByteArray("\xe2\x86Z") << QStringLiteral("\u00e2\u0086Z");
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QStringLiteral("\u00c0\u00af");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\u00ed\u00a0\u0080");
    QTest::newRow("above U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\u00f4\u0090\u0080\u0080");
    QTest::newRow("byte FF") << QByteArray("\xff") << QStringLiteral("\u00ff");
}

void tst_Xref::jsonString()
{
    QFETCH(QByteArray, in);
    QFETCH(QString, decoded);
    QByteArray doc("[");
    Xref::appendJsonString(doc, in.constData(), in.size());
    doc.append(']');
    QJsonParseError err;
    const QJsonDocument json = QJsonDocument::fromJson(doc, &err);
    QVERIFY2(err.error == QJsonParseError::NoError, doc.constData());
    QCOMPARE(json.array().at(0).toString(), decoded);
}

void tst_Xref::lines_data()
{
    const QString dir = fixtureDir();
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<int>("code");

    QTest::newRow("func and call, subdirectory first")
        << QStringList{ dir, "ALPHA.FN" }
        << QByteArrayList{ "sub/BETA:2:2: call ALPHA.FN", "ALPHA:4:2: func ALPHA.FN" } << 0;
    QTest::newRow("call and param")
        << QStringList{ dir, "ALPHA.HELPER" }
        << QByteArrayList{ "ALPHA:6:6: param ALPHA.HELPER", "ALPHA:13:2: call ALPHA.HELPER" } << 0;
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
    QTest::newRow("escaped parenthesis") << QStringList{ dir, "(" }
                                         << QByteArrayList{ "ALPHA:11:18: use (" } << 0;
    QTest::newRow("escaped comma") << QStringList{ dir, "FOO,BAR" }
                                   << QByteArrayList{ "ALPHA:12:8: use FOO,BAR" } << 0;
    QTest::newRow("escaped tab shown as \\t") << QStringList{ dir, "TAB\tATOM" }
                                            << QByteArrayList{ "sub/BETA:3:7: lhs TAB\\tATOM" } << 0;
    QTest::newRow("atom given twice, listed once") << QStringList{ dir, "FOO,BAR", "FOO,BAR" }
                                                   << QByteArrayList{ "ALPHA:12:8: use FOO,BAR" } << 0;
    QTest::newRow("option after DIR") << QStringList{ dir, "ALPHA.FN", "--defs" }
                                      << QByteArrayList{ "ALPHA:4:2: func ALPHA.FN" } << 0;
    QTest::newRow("every definition")
        << QStringList{ "--defs", dir }
        << QByteArrayList{ "ALPHA:4:2: func ALPHA.FN", "BROKEN:2:11: func BROKEN.FN" } << 0;
    QTest::newRow("defs of a called atom") << QStringList{ "--defs", dir, "ALPHA.HELPER" }
                                           << QByteArrayList() << 1;
    QTest::newRow("case-sensitive") << QStringList{ dir, "alpha.fn" } << QByteArrayList() << 1;
    QTest::newRow("not read after STOP") << QStringList{ dir, "AFTER.STOP", "STOP" } << QByteArrayList()
                                         << 1;
    QTest::newRow("not read after an error") << QStringList{ dir, "AFTER.ERROR" } << QByteArrayList() << 1;
    QTest::newRow("dump suffix not collected") << QStringList{ dir, "ONLY.IN.DUMP" } << QByteArrayList()
                                               << 1;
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
    const Run r = runXref({ "--dump", fixtureDir() });
    QFile golden(QStringLiteral(PARENSCOPE_TEST_DATA "/xref/expected-dump.tsv"));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    QCOMPARE(r.code, 0);
    // Line by line first, so that a difference names the line.
    const QList<QByteArray> got = splitLines(r.out);
    const QList<QByteArray> want = splitLines(golden.readAll());
    for (int i = 0; i < qMin(got.size(), want.size()); i++)
        QCOMPARE(got.at(i), want.at(i));
    QCOMPARE(got.size(), want.size());
    // The read error is a record here, and nothing else was said.
    QCOMPARE(r.err, QByteArray());
}

void tst_Xref::relativeDir()
{
    const Run r = runXref({ "proj", "ALPHA.VAR" }, QStringLiteral(PARENSCOPE_TEST_DATA "/xref"));
    QCOMPARE(r.code, 0);
    QCOMPARE(splitLines(r.out), (QByteArrayList{ "sub/BETA:2:11: use ALPHA.VAR", "ALPHA:11:8: lhs ALPHA.VAR",
                                            "ALPHA:13:15: use ALPHA.VAR" }));
    const Run slash = runXref({ "proj/", "--defs", "BROKEN.FN" }, QStringLiteral(PARENSCOPE_TEST_DATA "/xref"));
    QCOMPARE(splitLines(slash.out), QByteArrayList{ "BROKEN:2:11: func BROKEN.FN" });
}

void tst_Xref::json_data()
{
    const QString dir = fixtureDir();
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("records");
    QTest::newRow("dump") << QStringList{ "--dump", dir } << 43;
    QTest::newRow("atoms") << QStringList{ dir, "ALPHA.VAR", "TAB\tATOM", "LINE\nFEED", "BACK\\SLASH" } << 6;
    QTest::newRow("defs") << QStringList{ "--defs", dir } << 2;
    QTest::newRow("nothing found") << QStringList{ dir, "NOT.THERE" } << 0;
}

void tst_Xref::json()
{
    QFETCH(QStringList, args);
    QFETCH(int, records);
    const Run text = runXref(args);
    const Run json = runXref(QStringList{ "--json" } + args);
    QCOMPARE(json.code, text.code);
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
            QCOMPARE(o.value(QStringLiteral("len")).toInt(), atom.size() + escapes);
        }
    }
}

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
    QTest::newRow("file as directory") << QStringList{ "--dump", dir + "/ALPHA" }
                                       << QByteArray("cannot read directory");
    QTest::newRow("json and missing directory") << QStringList{ "--json", "--defs", dir + "/nope" }
                                                << QByteArray("cannot read directory");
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
    QTest::newRow("one category") << QStringList{ proj, "--check", "undefined-function" } << 1
        << QList<QByteArray>{ "PLANTED:8:6: warning: undefined-function MISSING.FN, called in CALLER",
                              "PLANTED:12:6: warning: undefined-function STR.LENGTH, called in CALLER",
                              "PLANTED:13:6: warning: undefined-function SYS.FN, called in CALLER" };
    QTest::newRow("with system sources") << QStringList{ proj, "--check=undefined-function", "--system", system } << 1
        << QList<QByteArray>{ "PLANTED:8:6: warning: undefined-function MISSING.FN, called in CALLER" };
    QTest::newRow("two categories, files in order") << QStringList{ "--check", "defined-again,listed-not-defined", proj }
        << 1
        << QList<QByteArray>{ "OTHER:4:2: information: defined-again DUP.FN, a function also defined in PLANTED:33",
                              "PLANTED:3:56: warning: listed-not-defined LISTED.FN, listed under FNS in PLANTEDCOMS "
                              "but not defined in the file",
                              "PLANTED:33:2: information: defined-again DUP.FN, a function also defined in OTHER:4" };
    QTest::newRow("no findings") << QStringList{ "--check", "bound-unused", fixtureDir() } << 0 << QList<QByteArray>();
    QTest::newRow("json") << QStringList{ "--json", proj, "--check", "argument-count" } << 1
        << QList<QByteArray>{ "[",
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
    QCOMPARE(splitLines(r.out), lines);
}

void tst_Xref::help()
{
    const Run r = runXref({ "--help" });
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());
    for (const char* word : { "usage: parenscope-xref", "--defs", "--dump", "--json", "RELPATH:ROW:COL: KIND ATOM",
                              "use, call, func, param, local, lhs", "Exit status", "(DEFINE-FILE-INFO",
                              "compiled on", "\"XCL\"", "CR LF" })
        QVERIFY2(r.out.contains(word), word);
}

void tst_Xref::writeFailure()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full to make writing fail");
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QStringLiteral(PARENSCOPE_XREF), { "--dump", fixtureDir() });
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("cannot write the output"));
}

// The first function defined in 'bytes' by a DEFINEQ form: "(DEFINEQ" at the start of a
// line and "(NAME" at the start of a later one. Rows count CR and LF each as a line end.
static bool findDefinition(const QByteArray& bytes, QByteArray& name, int& row)
{
    int line = 1;
    bool inDefineq = false;
    int start = 0;
    while (start < bytes.size()) {
        int end = start;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            end++;
        const QByteArray text = bytes.mid(start, end - start);
        if (!inDefineq)
            inDefineq = text.startsWith("(DEFINEQ");
        else if (text.startsWith('(')) {
            int i = 1;
            while (i < text.size() && QByteArray("()[]\" \t%").indexOf(text[i]) < 0 && text[i] > 32
                   && uchar(text[i]) < 127)
                i++;
            const bool delimited = i == text.size() || text[i] == ' ' || text[i] == '\t';
            if (i > 1 && delimited && text[1] != '*') {
                name = text.mid(1, i - 1);
                row = line;
                return true;
            }
            return false;
        }
        line++;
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
    const QStringList names = QDir(corpus).entryList(QDir::Files, QDir::Name);
    for (const QString& f : names) {
        if (checked == 3)
            break;
        if (QFileInfo(f).suffix() == QLatin1String("dump"))
            continue;
        QFile in(corpus + QLatin1Char('/') + f);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = in.readAll();
        QByteArray head;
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
        for (const QByteArray& e : splitLines(r.err))
            if (e.startsWith(errPrefix) && e.mid(errPrefix.size()).split(':').value(0).toInt() <= row)
                errorBefore = true;
        if (errorBefore)
            continue;
        const QByteArray expected = QFile::encodeName(f) + ':' + QByteArray::number(row) + ":2: func " + name;
        QVERIFY2(defs.contains(expected), expected.constData());
        checked++;
    }
    QVERIFY2(checked > 0, "no DEFINEQ found in the corpus's top directory");
}

void tst_Xref::parseQuery_data()
{
    QTest::addColumn<QByteArray>("sentence");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("atom");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("depth");
    typedef Xref::Query Q;
    QTest::newRow("who calls") << QByteArray("WHO CALLS FOO") << int(Q::WhoCalls) << QByteArray("FOO") << QByteArray() << 0;
    QTest::newRow("words in any case, atom as typed, question mark")
        << QByteArray("  who Calls foo? ") << int(Q::WhoCalls) << QByteArray("foo") << QByteArray() << 0;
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
    QTest::newRow("calls freely is no sentence") << QByteArray("WHO CALLS FOO FREELY") << int(Q::Invalid)
                                                 << QByteArray() << QByteArray() << 0;
    QTest::newRow("missing atom") << QByteArray("WHO CALLS") << int(Q::Invalid) << QByteArray() << QByteArray() << 0;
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
    QTest::newRow("who calls: every site, by caller")
        << QStringLiteral("WHO CALLS LEAF")
        << QByteArrayList{ "CALLS:8:6: calls LEAF in TOP", "CALLS:12:6: calls LEAF in MID",
                           "CALLS:13:6: calls LEAF in MID", "CALLS:23:23: calls LEAF in LOOPA",
                           "OTHER:2:48: calls LEAF in USER" }
        << 0;
    QTest::newRow("a call at top level") << QStringLiteral("who calls TOP?")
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
    QTest::newRow("who uses freely: not where LET binds it")
        << QStringLiteral("WHO USES COUNTER FREELY") << QByteArrayList{ "CALLS:17:25: uses COUNTER in LEAF" } << 0;
    QTest::newRow("what does call") << QStringLiteral("WHAT DOES MID CALL")
                                    << QByteArrayList{ "CALLS:12:6: calls LEAF in MID", "CALLS:13:6: calls LEAF in MID",
                                                       "CALLS:13:12: calls CAR in MID" }
                                    << 0;
    QTest::newRow("what does use freely: nothing") << QStringLiteral("WHAT DOES USER USE FREELY") << QByteArrayList()
                                                   << 1;
    QTest::newRow("where is defined") << QStringLiteral("WHERE IS COUNTER DEFINED")
                                      << QByteArrayList{ "CALLS:29:8: defines COUNTER as variable" } << 0;
    QTest::newRow("a macro") << QStringLiteral("WHERE IS WITH-LEAF DEFINED")
                             << QByteArrayList{ "OTHER:3:11: defines WITH-LEAF as macro" } << 0;
    QTest::newRow("paths") << QStringLiteral("SHOW PATHS FROM TOP TO LEAF")
                           << QByteArrayList{ "TOP -> MID -> LEAF", "TOP -> LEAF" } << 0;
    QTest::newRow("paths through mutual recursion") << QStringLiteral("SHOW PATHS FROM LOOPB TO LEAF")
                                                    << QByteArrayList{ "LOOPB -> LOOPA -> LEAF" } << 0;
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
    const QJsonObject loop = a.at(3).toObject();
    QCOMPARE(loop.value(QStringLiteral("file")).toString(), QStringLiteral("CALLS"));
    QCOMPARE(loop.value(QStringLiteral("line")).toInt(), 23);
    QCOMPARE(loop.value(QStringLiteral("col")).toInt(), 23);
    QCOMPARE(loop.value(QStringLiteral("relation")).toString(), QStringLiteral("calls"));
    QCOMPARE(loop.value(QStringLiteral("atom")).toString(), QStringLiteral("LEAF"));
    QCOMPARE(loop.value(QStringLiteral("definition")).toString(), QStringLiteral("LOOPA"));
    QCOMPARE(loop.value(QStringLiteral("kind")).toString(), QStringLiteral("function"));
    QCOMPARE(loop.value(QStringLiteral("indirect")).toBool(), true);
    QCOMPARE(a.at(0).toObject().value(QStringLiteral("indirect")).toBool(), false);

    const Run paths = runXref({ QStringLiteral("--json"), QStringLiteral(PARENSCOPE_TEST_DATA "/relations"),
                                QStringLiteral("--who"), QStringLiteral("SHOW PATHS FROM TOP TO LEAF") });
    const QJsonArray p = QJsonDocument::fromJson(paths.out, &err).array();
    QVERIFY2(err.error == QJsonParseError::NoError, paths.out.constData());
    QCOMPARE(p.size(), 2);
    QCOMPARE(p.at(0).toObject().value(QStringLiteral("path")).toArray().size(), 3);

    const Run none = runXref({ QStringLiteral("--json"), QStringLiteral(PARENSCOPE_TEST_DATA "/relations"),
                               QStringLiteral("--who"), QStringLiteral("WHO SETS NOT.THERE") });
    QCOMPARE(none.code, 1);
    QVERIFY(QJsonDocument::fromJson(none.out, &err).array().isEmpty());
    QCOMPARE(err.error, QJsonParseError::NoError);
}

void tst_Xref::whoUnknownSentence_data()
{
    QTest::addColumn<QStringList>("args");
    const QString dir = QStringLiteral(PARENSCOPE_TEST_DATA "/relations");
    QTest::newRow("not a sentence") << QStringList{ dir, "--who", "WHO LOVES FOO" };
    QTest::newRow("too many words") << QStringList{ dir, "--who", "WHO CALLS FOO AND BAR" };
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

void tst_Xref::whoQuiet()
{
    const QString dir = fixtureDir();
    const Run loud = runXref({ dir, QStringLiteral("--who"), QStringLiteral("WHO CALLS ALPHA.FN") });
    QCOMPARE(loud.code, 0);
    QCOMPARE(splitLines(loud.out), QByteArrayList{ "sub/BETA:2:2: calls ALPHA.FN at top level" });
    QCOMPARE(loud.err, QByteArray("BROKEN:3: error: terminating '[' by ')'\n"));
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
    f.close();
    const Run all = runXref({ tmp.path(), QStringLiteral("--who"), QStringLiteral("SHOW PATHS FROM L0A DEPTH 14") });
    QCOMPARE(all.code, 0);
    const QList<QByteArray> lines = splitLines(all.out);
    QCOMPARE(lines.size(), int(Xref::MaxPaths));
    QCOMPARE(lines.first(), QByteArray("L0A -> L1A -> L2A -> L3A -> L4A -> L5A -> L6A -> L7A -> L8A -> L9A -> L10A -> "
                                       "L11A -> L12A -> L13A -> L14A"));
    QCOMPARE(all.err, QByteArray("parenscope-xref: only the first 10000 paths are shown\n"));
    const Run few = runXref({ tmp.path(), QStringLiteral("--who"), QStringLiteral("SHOW PATHS FROM L10A DEPTH 4") });
    QCOMPARE(splitLines(few.out).size(), 16);
    QCOMPARE(few.err, QByteArray());
}

QTEST_GUILESS_MAIN(tst_Xref)
#include "tst_xref.moc"
