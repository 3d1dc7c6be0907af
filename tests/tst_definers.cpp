// The forms that define: one line of source per definer of the tables (cut from Medley's
// files where they use it), the kinds they give, and the definers a project makes itself
// with DEFDEFINER.

#include "LispProject.h"
#include "LispLexer.h"
#include "LispReader.h"
#include "LispRelations.h"
#include "LispRelationsTables.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace Lisp;

namespace
{

// Parses the text from memory and hands the tree to rel under the name file. No Project takes
// part, so what comes out rests on the text alone and not on definers declared in other files.
void readInto(Relations& rel, const QString& file, const QByteArray& text)
{
    // The data is set before the open because QBuffer ignores setData while it is open.
    QBuffer b;
    b.setData(text);
    b.open(QIODevice::ReadOnly);
    Reader r;
    r.read(&b, file);
    // The reader goes away when this function returns, while the callers go on asking rel about
    // the file, so rel has to hold what it needs by then.
    rel.setFile(file, r.getTop());
}

// The file's definitions as "NAME kind[ of OUTER]", joined by "; ".
QByteArray definitionsOf(const Relations& rel, const QString& file)
{
    // Keeps the order of fileDefinitions, so the expected strings of the tables fix the order as
    // well as the content: a record comes before its fields, as in "PUP record; PUPLENGTH field of
    // PUP". A file without definitions gives an empty string.
    QByteArrayList out;
    for (const Definition& d : rel.fileDefinitions(file)) {
        QByteArray s = QByteArray(d.name) + ' ' + defKindName(d.kind);
        // outer is null for a definition that stands by itself; a field has its record here, which
        // gives "KEY field of CASH-ENTRY".
        if (d.outer)
            s += QByteArray(" of ") + d.outer->name;
        out << s;
    }
    return out.join("; ");
}

// The file's occurrences as ATOM=relation[/free][/indirect][@DEFINITION].
QByteArrayList occurrencesOf(const Relations& rel, const QString& file)
{
    // The suffixes are added in a fixed order, free, then indirect, then the definition, and an
    // expectation is compared as a whole string. It must be spelled the same way:
    // DATUM=uses/free@LAFITEMSG matches, DATUM=uses@LAFITEMSG does not.
    QByteArrayList out;
    for (const Occurrence& o : rel.fileOccurrences(file)) {
        QByteArray s = QByteArray(o.atom) + '=' + relationName(o.rel);
        if (o.free)
            s += "/free";
        if (o.indirect)
            s += "/indirect";
        // An occurrence at top level has no enclosing definition and ends without the @ part.
        if (o.enclosing)
            s += '@' + QByteArray(o.enclosing->name);
        out << s;
    }
    return out;
}

// The head of a fixture's form, without a package prefix.
QByteArray headOf(const QByteArray& source)
{
    // "(CL:DEFPARAMETER *XDR-DEBUG* NIL)" loses its parenthesis, is cut at the first space to
    // "CL:DEFPARAMETER", and loses its prefix to give "DEFPARAMETER". The cut relies on a space
    // after the head, so a fixture's head may not be followed by a line break.
    QByteArray head = source.mid(1);
    head = head.left(head.indexOf(' '));
    // The last colon is taken so that a double colon goes with the prefix too. A colon that ends
    // the head belongs to the name, and the test against the size leaves such a head whole.
    const int colon = head.lastIndexOf(':');
    return colon >= 0 && colon + 1 < head.size() ? head.mid(colon + 1) : head;
}

// Replaces what the file held. A short write counts as failure like a failed open, and the bytes
// reach the disk when f is destroyed on return, before the caller lets a project read them.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// One line per definer: the source, its definitions ("NAME kind[ of OUTER]", joined by
// "; ") and occurrences the definitions must hold (ATOM=relation@DEFINITION, space
// separated).
struct DefinerLine
{
    // Names the row in the test output. Nothing is derived from it, so it can tell variants apart,
    // such as "DEFSETF short" and "DEFSETF long"; the coverage check takes the head from the
    // source instead.
    const char* tag;
    // One form on a single row: the placement check uses the column of a position and leaves its
    // row aside. A package prefix on the head is allowed.
    const char* source;
    // The complete list in the order found: one definition too many fails the row as surely as one
    // missing.
    const char* definitions;
    // A selection, not the complete list: occurrences left out here are not reported. Entries are
    // split at spaces, so none may contain one, and an empty string expects nothing beyond the
    // name's own defining occurrence.
    const char* holds;
};

// Backslashes are doubled for C++, so "\\WIN" is the atom \WIN. A definer with several shapes has
// a row for each shape shown here, and a macro property is expected twice under one name, first as
// a property and then as a macro.
const DefinerLine s_lines[] = {
    // today's definers
    { "DEFINEQ",
      "(DEFINEQ (CD.DIR (LAMBDA (DIR) (CNDIR DIR))))",
      "CD.DIR function",
      "CNDIR=calls@CD.DIR DIR=uses@CD.DIR" },
    { "DEFUN",
      "(DEFUN MOVE-TO-HEAD-OF-QUEUE (KEY CASH-FILE) (SETF (CASH-FILE-QUEUE CASH-FILE) KEY))",
      "MOVE-TO-HEAD-OF-QUEUE function",
      "KEY=binds@MOVE-TO-HEAD-OF-QUEUE CASH-FILE-QUEUE=calls@MOVE-TO-HEAD-OF-QUEUE" },
    { "DEFMACRO",
      "(DEFMACRO WITH-LEAF (X) `(LEAF ,X))",
      "WITH-LEAF macro",
      "X=binds@WITH-LEAF" },
    { "RPAQQ",
      "(RPAQQ CDCOMS ((COMMANDS \"CD\")))",
      "CDCOMS variable",
      "COMMANDS=quotes@CDCOMS" },
    { "RPAQ",
      "(RPAQ FILEBROWSER.WINDOW (CREATEW))",
      "FILEBROWSER.WINDOW variable",
      "CREATEW=calls@FILEBROWSER.WINDOW" },
    { "RPAQ?",
      "(RPAQ? LAFITEMAIL.EXT NIL)",
      "LAFITEMAIL.EXT variable",
      "" },
    { "DEFGLOBALVAR",
      "(DEFGLOBALVAR *CASH-FILE-SIZE* 100)",
      "*CASH-FILE-SIZE* variable",
      "" },
    { "DEFGLOBALPARAMETER",
      "(DEFGLOBALPARAMETER *PSEUDOHOSTS* NIL)",
      "*PSEUDOHOSTS* variable",
      "" },
    { "DEFVAR",
      "(DEFVAR *DEFDEFINER-MACROS* NIL \"Names of macros\")",
      "*DEFDEFINER-MACROS* variable",
      "" },
    { "DEFPARAMETER",
      "(CL:DEFPARAMETER *XDR-DEBUG* NIL)",
      "*XDR-DEBUG* variable",
      "" },
    { "DEFCONSTANT",
      "(CL:DEFCONSTANT XDR-WORD-SIZE 4)",
      "XDR-WORD-SIZE variable",
      "" },
    { "PUTPROPS",
      "(PUTPROPS CASH-FILE FILETYPE :COMPILE-FILE)",
      "CASH-FILE property",
      "" },
    // the properties that hold a macro
    { "PUTPROPS MACRO",
      "(PUTPROPS WORDIN MACRO (= . \\WIN))",
      "WORDIN property; WORDIN macro",
      "\\WIN=calls/indirect@WORDIN" },
    { "PUTPROPS DMACRO",
      "(PUTPROPS FIXPIN DMACRO (OPENLAMBDA (STREAM) (\\MAKENUMBER (WORDIN STREAM) (WORDIN STREAM))))",
      "FIXPIN property; FIXPIN macro",
      "STREAM=binds@FIXPIN WORDIN=calls@FIXPIN" },
    { "PUTPROPS BYTEMACRO",
      "(PUTPROPS \\GETBASEBYTE BYTEMACRO (= . GETBASEBYTE))",
      "\\GETBASEBYTE property; \\GETBASEBYTE macro",
      "GETBASEBYTE=calls/indirect@\\GETBASEBYTE" },
    { "PUTPROPS ALTOMACRO",
      "(PUTPROPS NBOX ALTOMACRO ((X) (NBOX1 X)))",
      "NBOX property; NBOX macro",
      "X=binds@NBOX NBOX1=calls@NBOX" },
    { "RECORD",
      "(RECORD PUPADDRESS (PUPNET# . PUPHOST#))",
      "PUPADDRESS record; PUPNET# field of PUPADDRESS; PUPHOST# field of PUPADDRESS",
      "" },
    { "TYPERECORD",
      "(TYPERECORD LAFITEMSG (MSGFILE BEGIN END))",
      "LAFITEMSG record; MSGFILE field of LAFITEMSG; BEGIN field of LAFITEMSG; END field of LAFITEMSG",
      "" },
    { "DATATYPE",
      "(DATATYPE CASH-ENTRY (KEY (VALUE POINTER)))",
      "CASH-ENTRY record; KEY field of CASH-ENTRY; VALUE field of CASH-ENTRY",
      "POINTER=quotes@CASH-ENTRY" },
    { "BLOCKRECORD",
      "(BLOCKRECORD PUP ((PUPLENGTH WORD) (TCONTROL BYTE)))",
      "PUP record; PUPLENGTH field of PUP; TCONTROL field of PUP",
      "WORD=quotes@PUP" },
    { "PROPRECORD",
      "(PROPRECORD FBPROPS (FONT MENU))",
      "FBPROPS record; FONT field of FBPROPS; MENU field of FBPROPS",
      "" },
    { "ASSOCRECORD",
      "(ASSOCRECORD TMAX.PROPS (NGROUP INDEX))",
      "TMAX.PROPS record; NGROUP field of TMAX.PROPS; INDEX field of TMAX.PROPS",
      "" },
    { "HASHLINK",
      "(HASHLINK TYPED-REGION (REGION-INUSE REGION-INUSE-HASH))",
      "TYPED-REGION record; REGION-INUSE field of TYPED-REGION; REGION-INUSE-HASH field of TYPED-REGION",
      "" },
    { "ARRAYRECORD",
      "(ARRAYRECORD SPELLINGARRAY (WORDS COUNT))",
      "SPELLINGARRAY record; WORDS field of SPELLINGARRAY; COUNT field of SPELLINGARRAY",
      "" },
    { "MESARECORD",
      "(MESARECORD Dove.RS232FlowControl ((type WORD) (XOn WORD)))",
      "Dove.RS232FlowControl record; type field of Dove.RS232FlowControl; XOn field of Dove.RS232FlowControl",
      "WORD=quotes@Dove.RS232FlowControl" },
    { "ATOMRECORD",
      "(ATOMRECORD LITATOMPROPS (CLISPWORD MACRO))",
      "LITATOMPROPS record; CLISPWORD field of LITATOMPROPS; MACRO field of LITATOMPROPS",
      "" },
    { "ACCESSFNS",
      "(ACCESSFNS LAFITEMSGFIELDS ((MSGLENGTH (IDIFFERENCE (CDR DATUM) (CAR DATUM)))))",
      "LAFITEMSGFIELDS record; MSGLENGTH field of LAFITEMSGFIELDS",
      "IDIFFERENCE=calls@LAFITEMSGFIELDS" },
    { "CACCESSFNS",
      "(CACCESSFNS STRINGPOINTER ((BASE (\\GETBASEPTR DATUM 0))))",
      "STRINGPOINTER record; BASE field of STRINGPOINTER",
      "\\GETBASEPTR=calls@STRINGPOINTER" },
    // subdeclarations: another layout of the same datum, synonyms, accessors
    { "BLOCKRECORD within",
      "(BLOCKRECORD PUPBASE ((PUPLENGTH WORD) (PUPDEST WORD)) (BLOCKRECORD PUPBASE ((NIL WORD) (PUPDESTNET BYTE) (PUPDESTHOST BYTE))))",
      "PUPBASE record; PUPLENGTH field of PUPBASE; PUPDEST field of PUPBASE; PUPDESTNET field of PUPBASE; PUPDESTHOST field of PUPBASE",
      "BYTE=quotes@PUPBASE" },
    { "SYNONYM within",
      "(BLOCKRECORD PUP ((PUPDESTNET BYTE) (PUPDESTHOST BYTE)) (SYNONYM PUPDESTNET (DESTNET)) (SYNONYM PUPDESTHOST (DESTHOST)))",
      "PUP record; PUPDESTNET field of PUP; PUPDESTHOST field of PUP; DESTNET field of PUP; DESTHOST field of PUP",
      "SYNONYM=quotes@PUP" },
    { "ACCESSFNS within",
      "(DATATYPE LAFITEMSG (BEGIN END) (ACCESSFNS ((MSGLENGTH (IDIFFERENCE (fetch END of DATUM) (fetch BEGIN of DATUM))))))",
      "LAFITEMSG record; BEGIN field of LAFITEMSG; END field of LAFITEMSG; MSGLENGTH field of LAFITEMSG",
      "IDIFFERENCE=calls@LAFITEMSG DATUM=uses/free@LAFITEMSG" },
    { "DEFSTRUCT",
      "(DEFSTRUCT (CASH-FILE (:CONC-NAME CF-)) HASH-FILE (SIZE 0))",
      "CASH-FILE record; HASH-FILE field of CASH-FILE; SIZE field of CASH-FILE",
      "" },
    // the definers of every kind
    { "DEFINLINE",
      "(DEFINLINE UFABS (X) (\\FLOATBOX (ABS X)))",
      "UFABS function",
      "X=binds@UFABS ABS=calls@UFABS" },
    { "DEFINE-PROCEED-FUNCTION",
      "(XCL:DEFINE-PROCEED-FUNCTION USE-VALUE :REPORT \"Use a value\" VALUE)",
      "USE-VALUE function",
      "" },
    { "DEFGENERIC",
      "(DEFGENERIC DRAW (SHAPE WINDOW) (:DOCUMENTATION \"Draw it\"))",
      "DRAW function",
      "SHAPE=binds@DRAW" },
    { "DEFMETHOD",
      "(DEFMETHOD DRAW :AFTER ((S CIRCLE) W &OPTIONAL R) (PAINT S W R))",
      "DRAW function",
      "S=binds@DRAW CIRCLE=quotes@DRAW W=binds@DRAW R=binds@DRAW PAINT=calls@DRAW S=uses@DRAW" },
    { "DEFMETHOD (SETF NAME)",
      "(DEFMETHOD (SETF RADIUS) (NEW (C CIRCLE)) (SET-RADIUS C NEW))",
      "RADIUS setf method",
      "SET-RADIUS=calls@RADIUS NEW=uses@RADIUS" },
    { "DEFINE-MODIFY-MACRO",
      "(DEFINE-MODIFY-MACRO APPENDF (&REST LISTS) APPEND)",
      "APPENDF macro",
      "LISTS=binds@APPENDF APPEND=calls/indirect@APPENDF" },
    { "DEFINE-SPECIAL-FORM",
      "(DEFINE-SPECIAL-FORM THE-ENVIRONMENT (ENV) (COPY-ENV ENV))",
      "THE-ENVIRONMENT special form",
      "COPY-ENV=calls@THE-ENVIRONMENT" },
    { "DEFINE-CONDITION",
      "(DEFINE-CONDITION UNKNOWN-FORM (WARNING) (FORM) (:REPORT (LAMBDA (CONDITION STREAM) (FORMAT STREAM \"Can't find\" FORM))))",
      "UNKNOWN-FORM condition",
      "WARNING=quotes@UNKNOWN-FORM STREAM=binds@UNKNOWN-FORM FORMAT=calls@UNKNOWN-FORM" },
    { "DEFSETF short",
      "(DEFSETF GET-CASH-FILE PUT-CASH-FILE)",
      "GET-CASH-FILE setf method",
      "PUT-CASH-FILE=calls/indirect@GET-CASH-FILE" },
    { "DEFSETF long",
      "(DEFSETF CF-SIZE (CF) (NEW) (LIST 'SET-SIZE CF NEW))",
      "CF-SIZE setf method",
      "CF=binds@CF-SIZE NEW=binds@CF-SIZE LIST=calls@CF-SIZE" },
    { "DEFINE-SETF-METHOD",
      "(DEFINE-SETF-METHOD LDB (BYTESPEC INT) (GET-SETF-METHOD INT))",
      "LDB setf method",
      "BYTESPEC=binds@LDB GET-SETF-METHOD=calls@LDB" },
    { "DEFCOMMAND atom",
      "(DEFCOMMAND cdm (SUBDIR) (/CNDIR SUBDIR))",
      "cdm command",
      "SUBDIR=binds@cdm /CNDIR=calls@cdm" },
    { "DEFCOMMAND string",
      "(DEFCOMMAND \"pwd\" NIL (DIRECTORYNAME))",
      "pwd command",
      "pwd=defines@pwd DIRECTORYNAME=calls@pwd" },
    { "DEFCOMMAND (NAME options)",
      "(DEFCOMMAND (CHECKLAFITE :HISTORY) NIL (LAFITE.CHECK))",
      "CHECKLAFITE command",
      "CHECKLAFITE=defines@CHECKLAFITE :HISTORY=quotes@CHECKLAFITE LAFITE.CHECK=calls@CHECKLAFITE" },
    { "DEFCOMMAND (\"NAME\" options)",
      "(DEFCOMMAND (\"CD\" :EVAL) (&OPTIONAL DIR-NAME) (CNDIR DIR-NAME))",
      "CD command",
      "DIR-NAME=binds@CD CNDIR=calls@CD" },
    { "DEFOPTIMIZER",
      "(DEFOPTIMIZER UFABS1 (X) `(\\FLOATBOX ((OPCODES UBFLOAT1 2) ,X)))",
      "UFABS1 optimizer",
      "X=binds@UFABS1 X=uses@UFABS1" },
    { "DEFTYPE",
      "(DEFTYPE XDR-INTEGER NIL (QUOTE (AND INTEGER (SATISFIES XDR-INTEGER-P))))",
      "XDR-INTEGER type",
      "INTEGER=quotes@XDR-INTEGER" },
    { "DEFCLASS",
      "(DEFCLASS CIRCLE (SHAPE) ((RADIUS :INITFORM 1) CENTER) (:DOCUMENTATION \"round\"))",
      "CIRCLE record; RADIUS field of CIRCLE; CENTER field of CIRCLE",
      "SHAPE=quotes@CIRCLE" },
    { "DEFDEFINER",
      "(XCL:DEFDEFINER IL-DEFUN IL:FUNCTIONS (NAME &REST REST) (CHECK-TYPE NAME SYMBOL))",
      "IL-DEFUN definer",
      "FUNCTIONS=quotes@IL-DEFUN REST=binds@IL-DEFUN CHECK-TYPE=calls@IL-DEFUN" },
    { "DEFDEFINER (NAME options)",
      "(DEFDEFINER (DEFPRESENTATION (:NAME CADR)) IL:PRESENTATIONS (NAME &KEY FIELDS) (LIST NAME FIELDS))",
      "DEFPRESENTATION definer",
      "FIELDS=binds@DEFPRESENTATION" },
};

// Fills the first row, so the forms put after it begin on row 2. The project tests put it before
// every text they write or replace, and close that text with STOP.
const QByteArray s_header = "(FILECREATED \"1-Jan-90 00:00:00\" {DSK}X.;1 100)\n";

} // namespace

// Definitions are checked along two routes. The built-in definers go from one line of source
// through Reader into a bare Relations; the definers made with DEFDEFINER need a Project, since
// the form that declares one and the form that uses it may stand in different files. The table of
// the first route is also held against the analyser's own templates. The tests keep no members:
// each builds its Relations or Project afresh, so they can run singly and in any order.
class tst_Definers : public QObject
{
    Q_OBJECT

private slots:
    void definers_data();
    void definers();
    void everyDefinerHasALine();
    void madeDefiners_data();
    void madeDefiners();
    void madeDefinersFollowChanges();
};

// Turns the static table into test rows. The values must be streamed in the order and with the
// types of the columns, since QTest matches them by position, while definers() fetches them by
// column name.
void tst_Definers::definers_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("definitions");
    QTest::addColumn<QByteArrayList>("holds");
    // An empty holds has to become an empty list. Splitting "" would give a list with one empty
    // string in it, and as an occurrence's text has at least its "=", the search for that string
    // would fail the row.
    for (const DefinerLine& l : s_lines)
        QTest::newRow(l.tag) << QByteArray(l.source) << QByteArray(l.definitions)
                             << (*l.holds ? QByteArray(l.holds).split(' ') : QByteArrayList());
}

// Compares the definitions exactly, then looks for the listed occurrences, and last checks that
// the first definition's name is itself an occurrence at the right place and with the right
// length.
void tst_Definers::definers()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, definitions);
    QFETCH(QByteArrayList, holds);
    Relations rel;
    readInto(rel, QStringLiteral("t"), source);
    QCOMPARE(definitionsOf(rel, QStringLiteral("t")), definitions);
    const QByteArrayList occs = occurrencesOf(rel, QStringLiteral("t"));
    // The message lists all occurrences found, so a wrong suffix or a wrong enclosing definition
    // can be read from the failure.
    for (const QByteArray& h : holds)
        QVERIFY2(occs.contains(h), (h + " not in: " + occs.join(' ')).constData());
    // the definition's name is a defining occurrence inside it
    const QVector<Definition>& defs = rel.fileDefinitions(QStringLiteral("t"));
    // Must come before the uses of defs.first() below, which is undefined on an empty vector.
    QVERIFY(!defs.isEmpty());
    // Checked for the first definition alone: for PUPADDRESS the text is
    // "PUPADDRESS=defines@PUPADDRESS", and its fields are left to the comparison of definitions.
    const QByteArray own = QByteArray(defs.first().name) + "=defines@" + defs.first().name;
    QVERIFY2(occs.contains(own), occs.join(' ').constData());
    // at the definition's place, as long as its token
    bool placed = false;
    for (const Occurrence& o : rel.fileOccurrences(QStringLiteral("t")))
        if (o.rel == Relation::Defines && o.atom == defs.first().name && o.pos == defs.first().pos) {
            // Both lengths must agree with each other first; the next check then holds them
            // against the source.
            QCOMPARE(o.len, defs.first().len);
            // Columns count from 1 and mid() from 0, hence the subtraction. In "(DEFTYPE
            // XDR-INTEGER NIL" the name begins in column 10, the rest from index 9 has its first
            // space at 11, and 11 is the length of XDR-INTEGER. For a quoted command name the
            // closing quote counts too. A fixture's name may therefore hold neither a space nor a
            // closing parenthesis.
            QCOMPARE(int(o.len), QString::fromLatin1(source).mid(int(o.pos.col()) - 1).indexOf(QRegularExpression("[ )]")));
            placed = true;
        }
    // Without this the loop could pass by finding no occurrence at the definition's position at
    // all.
    QVERIFY(placed);
}

// Every head of a definer row has its line above: a row added without one fails here.
void tst_Definers::everyDefinerHasALine()
{
    // A set, because several fixtures share a head: the PUTPROPS rows all add the same one.
    QSet<QByteArray> covered;
    for (const DefinerLine& l : s_lines)
        covered.insert(headOf(l.source));
    const Rel::TemplateRows rows = Rel::templates();
    // Counts names and not rows, as one template row can serve several heads.
    int definers = 0;
    for (int r = 0; r < rows.count; r++) {
        const Rel::Template& t = rows.rows[r];
        // A row of kind None makes no definition and needs no fixture.
        if (t.kind == DefKind::None)
            continue;
        // names holds the heads of a row separated by single spaces; each is looked up by itself,
        // without a package prefix, which is why headOf takes the prefix off.
        for (const QByteArray& name : QByteArray(t.names).split(' ')) {
            QVERIFY2(covered.contains(name), ("no line for the definer " + name).constData());
            definers++;
        }
    }
    // A floor and not the exact number: it keeps the test from passing on a table that is empty or
    // whose kinds are all None, where the loop would check nothing.
    QVERIFY(definers >= 30);
}

// Each row gives one or two small files and the definitions expected in the one that uses the
// definer. The rows vary where the definer stands, how its head and the defined name are written,
// and where the form is used.
void tst_Definers::madeDefiners_data()
{
    QTest::addColumn<QString>("definerFile");
    QTest::addColumn<QByteArray>("definer");
    QTest::addColumn<QString>("userFile");
    QTest::addColumn<QByteArray>("use");
    QTest::addColumn<QByteArray>("definitions"); // of the user file

    // Its type is IL:FUNCTIONS, so what IL-DEFUN defines is expected to be of kind function.
    // Several rows share it.
    const QByteArray ilDefun = "(XCL:DEFDEFINER IL-DEFUN IL:FUNCTIONS (NAME &REST REST) (CHECK-TYPE NAME SYMBOL))\n";
    // By name A-DEFS sorts before B-USES and, in the next row, Z-DEFS after it. The result is the
    // same, so a use must not depend on its definer having been read earlier.
    QTest::newRow("definer's file first")
        << "A-DEFS" << ilDefun << "B-USES" << QByteArray("(IL-DEFUN FOO (X) (BAR X))\n") << QByteArray("FOO function");
    QTest::newRow("definer's file after the use")
        << "Z-DEFS" << ilDefun << "B-USES" << QByteArray("(IL-DEFUN FOO (X) (BAR X))\n") << QByteArray("FOO function");
    // The definer is declared as IL-DEFCONV and used as IL-CONVERT::IL-DEFCONV: the prefix of the
    // head does not hinder the match. The defined name, on the other hand, keeps its prefix in the
    // result.
    QTest::newRow("head in another package")
        << "IL-CONVERT" << QByteArray("(XCL:DEFDEFINER IL-DEFCONV IL:FUNCTIONS (NAME ARGLIST &REST REST) (LIST NAME))\n")
        << "IL-LOOPS" << QByteArray("(IL-CONVERT::IL-DEFCONV IL-CONVERT::@ (&REST IL-CONVERT::ARGS) (CAR IL-CONVERT::ARGS))\n")
        << QByteArray("IL-CONVERT::@ function");
    // IL:PRESENTATIONS is the project's own type, and the result is the general kind "definition".
    QTest::newRow("a type of the project's own")
        << "TEXTMODULES" << QByteArray("(DEFDEFINER DEFPRESENTATION IL:PRESENTATIONS (NAME &KEY FIELDS) (LIST NAME FIELDS))\n")
        << "USES" << QByteArray("(DEFPRESENTATION HASH-DOT :INCLUDE (PREFIX-QUOTE (TYPE :HASH-DOT)))\n")
        << QByteArray("HASH-DOT definition");
    // The name is the first element of the list, the rest being options. IL:STRUCTURES gives a
    // record, but INUSE is not expected as a field of it.
    QTest::newRow("named by a list")
        << "DEFS" << QByteArray("(DEFDEFINER DEFREGION IL:STRUCTURES (NAME &REST SLOTS) (LIST NAME))\n")
        << "USES" << QByteArray("(DEFREGION (TYPED-REGION (:TYPE LIST)) INUSE)\n") << QByteArray("TYPED-REGION record");
    // Inside the body of MAKE-FOO the same form defines nothing: FOO must be absent from the list.
    QTest::newRow("inside a definition it is a call")
        << "DEFS" << ilDefun << "USES" << QByteArray("(DEFUN MAKE-FOO () (IL-DEFUN FOO (X) X))\n")
        << QByteArray("MAKE-FOO function");
    // The forms within a DECLARE: still count as top level, so here the definer does define. The %
    // is the Interlisp escape before the colon.
    QTest::newRow("inside DECLARE: at top level")
        << "DEFS" << ilDefun << "USES" << QByteArray("(DECLARE%: EVAL@COMPILE (IL-DEFUN FOO (X) X))\n")
        << QByteArray("FOO function");
    // The empty user file name tells madeDefiners() to write one file and to look at the definer's
    // own, so the definer is listed there as well.
    QTest::newRow("in the definer's own file")
        << "DEFS" << ilDefun + "(IL-DEFUN FOO (X) X)\n" << "" << QByteArray() << QByteArray("IL-DEFUN definer; FOO function");
}

// Writes the row's files to a directory of its own and runs a project over it, so the definer
// reaches the user's file the way it does in a real run.
void tst_Definers::madeDefiners()
{
    QFETCH(QString, definerFile);
    QFETCH(QByteArray, definer);
    QFETCH(QString, userFile);
    QFETCH(QByteArray, use);
    QFETCH(QByteArray, definitions);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath(definerFile), s_header + definer + "STOP\n"));
    if (!userFile.isEmpty())
        QVERIFY(writeFile(dir.filePath(userFile), s_header + use + "STOP\n"));
    // Once with one job and once with four, each with a new Project, so that the result may depend
    // neither on the number of jobs nor on what the first run left behind.
    for (int jobs : { 1, 4 }) {
        Project p;
        p.setJobs(jobs);
        p.setFiles(collectFiles(QDir(dir.path())));
        ProjectSink sink;
        p.run(sink);
        // Must be the path as collectFiles gives it, since the relations are asked by that string.
        const QString user = dir.filePath(userFile.isEmpty() ? definerFile : userFile);
        QCOMPARE(definitionsOf(p.relations(), user), definitions);
        // the name's occurrence defines it, inside the definition
        for (const Definition& d : p.relations().fileDefinitions(user)) {
            // The same definition is asked for across the whole project by name and kind. The two
            // files of a row define different names, so the first hit has to come from the user's
            // file.
            const QVector<const Definition*> found = p.relations().definitions(d.name, d.kind);
            QVERIFY(!found.isEmpty());
            QCOMPARE(found.first()->file, user);
        }
    }
}

// Changing, adding or removing the definer's file changes the forms that use it; changing
// the user's file keeps them.
void tst_Definers::madeDefinersFollowChanges()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The paths serve as keys for the whole test. After the run the new contents are passed to
    // replaceFile directly, and the files on disk stay as first written.
    const QString defs = dir.filePath("DEFS"), uses = dir.filePath("USES");
    const QByteArray definer = s_header + "(XCL:DEFDEFINER IL-DEFUN IL:FUNCTIONS (NAME &REST REST) NAME)\nSTOP\n";
    // IL-DEFUN stays a defined name here but as a plain function, so the unchanged form in USES
    // has to turn from a definition into a call.
    const QByteArray noDefiner = s_header + "(DEFUN IL-DEFUN (NAME) NAME)\nSTOP\n";
    QVERIFY(writeFile(defs, definer));
    QVERIFY(writeFile(uses, s_header + "(IL-DEFUN FOO (X) (BAR X))\nSTOP\n"));
    Project p;
    p.setFiles(collectFiles(QDir(dir.path())));
    ProjectSink sink;
    p.run(sink);
    // Relations are looked up by canonical atom, so the names are made canonical once and used in
    // all the steps below.
    const char* foo = canonicalAtom(QByteArray("FOO"));
    const char* bar = canonicalAtom(QByteArray("BAR"));
    const char* ilDefun = canonicalAtom(QByteArray("IL-DEFUN"));
    // BAR's caller: FOO while IL-DEFUN defines, the top level (null) while it is a call
    const auto callerOfBar = [&]() -> const char* {
        // The size is tested first, as first() needs an element. Null stands for a single caller
        // at top level, but also comes back when BAR has no caller or several.
        const QVector<Caller> c = p.relations().callers(bar);
        return c.size() == 1 && c.first().caller ? c.first().caller->name : nullptr;
    };
    QCOMPARE(p.relations().definitions(foo).size(), 1);
    QCOMPARE(callerOfBar(), foo);

    // DEFS alone is handed over, yet the checks are about USES: the project has to analyse the
    // dependent file again by itself.
    p.replaceFile(defs, noDefiner, sink);
    QVERIFY(p.relations().definitions(foo).isEmpty());
    // QCOMPARE wants both sides of one type, hence the cast of nullptr.
    QCOMPARE(callerOfBar(), static_cast<const char*>(nullptr));
    // Shows that the new text of DEFS was taken in, so FOO's absence comes from the changed
    // definer and not from a file that was lost.
    QCOMPARE(p.relations().definitions(ilDefun, DefKind::Function).size(), 1);

    // Back to the first state: the change must work in both directions, so nothing of the step
    // before may linger.
    p.replaceFile(defs, definer, sink);
    QCOMPARE(p.relations().definitions(foo).size(), 1);
    QCOMPARE(callerOfBar(), foo);

    // the user's file read again is analysed with the project's definers
    p.replaceFile(uses, s_header + "(IL-DEFUN FOO (X) (BAR X))\n(IL-DEFUN BAZ (Y) Y)\nSTOP\n", sink);
    // BAZ is new in the replaced text, and both forms define although DEFS was not passed again.
    QCOMPARE(definitionsOf(p.relations(), uses), QByteArray("FOO function; BAZ function"));
    QCOMPARE(callerOfBar(), foo);

    // Takes the file out of the project while it remains in the directory. USES is not touched
    // after this, so FOO and BAZ can disappear only through the loss of their definer.
    p.removeFile(defs);
    QVERIFY(p.relations().definitions(foo).isEmpty());
    QVERIFY(p.relations().definitions(canonicalAtom(QByteArray("BAZ"))).isEmpty());
    // The call of BAR is still there, now with no definition around it.
    QCOMPARE(callerOfBar(), static_cast<const char*>(nullptr));
}

// Runs with a QCoreApplication, so no display is needed. The include after it brings in the moc
// output, which a Q_OBJECT class declared in a .cpp file requires.
QTEST_GUILESS_MAIN(tst_Definers)
#include "tst_definers.moc"
