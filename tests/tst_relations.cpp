// The relations by meaning: a table of forms with the relation and enclosing definition of
// every atom, the queries, replacing a file, and checks over the shared corpus.

#include "LispProject.h"
#include "LispLexer.h"
#include "LispReader.h"
#include "LispRelations.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Lisp;

namespace
{

// Atoms are interned, so the tests look them up and often compare them by address. A plain string
// literal would be a different pointer; each name therefore passes through canonicalAtom, which
// also drops a quote mark or a CL: or IL: prefix, so atom("'M399") and atom("M399") are one
// pointer.
const char* atom(const char* name)
{
    return canonicalAtom(QByteArray(name));
}

// The occurrences of a file as ATOM=relation[/free][/indirect][@DEFINITION], in order.
QByteArray describe(const Relations& rel, const QString& file)
{
    QByteArray out;
    for (const Occurrence& o : rel.fileOccurrences(file)) {
        // The blank goes before each entry but the first, so the text has none at its end and can
        // be compared whole with an expected string.
        if (!out.isEmpty())
            out += ' ';
        out += o.atom;
        out += '=';
        out += relationName(o.rel);
        if (o.free)
            out += "/free";
        // The order of the suffixes is fixed, /free before /indirect before @NAME. The expected
        // strings in forms_data are written in that order and would no longer match if two of
        // these steps were swapped.
        if (o.indirect)
            out += "/indirect";
        // The enclosing definition is null for an occurrence outside any definition, such as the
        // DEFINEQ atom itself, and then there is no @ part. The name being defined already lies
        // inside its own definition: FOO=defines@FOO.
        if (o.enclosing) {
            out += '@';
            out += o.enclosing->name;
        }
    }
    return out;
}

// Everything the relations hold for the files, as one text.
QByteArray snapshot(const Relations& rel, const QStringList& files)
{
    // Two projects hold separate Definition objects, so their pointers cannot be compared. Writing
    // names, kinds and positions as text lets an edited project be compared with a fresh one.
    QByteArray out;
    for (const QString& f : files) {
        out += f.toUtf8() + ":\n" + describe(rel, f) + "\n";
        for (const Definition& d : rel.fileDefinitions(f))
            out += QByteArray(d.name) + ' ' + defKindName(d.kind) + ' ' + QByteArray::number(d.pos.row()) + ':'
                    + QByteArray::number(d.pos.col()) + '\n';
    }
    // The totals per relation are added after the files, so a counter that was not brought down
    // when a file was replaced shows up even where the lists themselves agree.
    for (int r = 0; r < RelationCount; r++)
        out += QByteArray(relationName(Relation(r))) + ' ' + QByteArray::number(rel.relationCount(Relation(r))) + '\n';
    return out;
}

// Goes past Project: the text is read from memory and its forms are given straight to setFile. A
// test using it depends neither on files on disk nor on how they are collected, and names the file
// as it likes.
void readInto(Relations& rel, const QString& file, const QByteArray& text)
{
    QBuffer b;
    b.setData(text);
    b.open(QIODevice::ReadOnly);
    Reader r;
    r.read(&b, file);
    rel.setFile(file, r.getTop());
}

// Keeps the order and any repeats of the atoms, so a comparison of the result also tests the order
// in which a query answers.
QStringList atomNames(const QVector<const char*>& atoms)
{
    QStringList res;
    for (const char* a : atoms)
        res << QString::fromLatin1(a);
    return res;
}

// One occurrence with everything it holds, the enclosing definition by name and place.
QByteArray line(const Occurrence& o)
{
    // The text holds every field, with the enclosing definition spelled out rather than as a
    // pointer. Occurrences from different queries can thus be compared by value, and a failed
    // comparison shows a readable line.
    QByteArray out = QByteArray(o.atom) + ' ' + o.file.toUtf8() + ' ' + QByteArray::number(o.pos.row()) + ':'
            + QByteArray::number(o.pos.col()) + '+' + QByteArray::number(o.len) + ' ' + relationName(o.rel);
    if (o.free)
        out += "/free";
    if (o.indirect)
        out += "/indirect";
    if (o.enclosing)
        out += QByteArray(" @") + o.enclosing->name + ' ' + defKindName(o.enclosing->kind) + ' '
                + QByteArray::number(o.enclosing->pos.row()) + ':' + QByteArray::number(o.enclosing->pos.col());
    return out;
}

// Turns a whole answer into texts in its own order, so that comparing two answers tests content
// and order at once.
QByteArrayList lines(const QVector<Occurrence>& occs)
{
    QByteArrayList res;
    for (const Occurrence& o : occs)
        res << line(o);
    return res;
}

// A file of many distinct atoms, with and without a mark or a package prefix, so that
// the tables kept per atom grow more than once while it is analysed.
QByteArray manyAtoms()
{
    // 3000 distinct atoms in a quoted list, A0 to A2999, each occurring once. They belong to the
    // variable BIG, so none of them is a call or a callee.
    QByteArray text = "(RPAQQ BIG (";
    for (int i = 0; i < 3000; i++)
        text += " A" + QByteArray::number(i);
    text += "))\n(DEFINEQ (F (X)";
    // Each round adds a call with four arguments. Over 400 rounds G repeats after 150 names and H
    // after 7, while M and P stay distinct. F thus has 150 + 7 different callees, and H6 is called
    // at rounds 6, 13, ... 398, which makes 57 times. perAtomAsInSourceOrder relies on these
    // numbers.
    for (int i = 0; i < 400; i++)
        text += " (G" + QByteArray::number(i % 150) + " X 'M" + QByteArray::number(i) + " IL:P" + QByteArray::number(i)
                + " #'H" + QByteArray::number(i % 7) + ")";
    // H0 is a second entry of the same DEFINEQ. It calls F and G1, and F refers to H0 and G1 too,
    // so the occurrences of one atom come from more than one definition.
    text += ")\n(H0 (Y) (SETQ Y (F Y)) (G1 Y)))\n";
    return text;
}

// PARENSCOPE_TEST_DATA is a string literal set by the build, joined to the next literal by the
// compiler. The tests for queries run a project over the files found here, CALLS and OTHER.
QString dataDir()
{
    return QStringLiteral(PARENSCOPE_TEST_DATA "/relations");
}

} // namespace

// Qt Test runs the private slots, and calls a slot ending in _data first to fill the table for the
// slot of the same name. Each slot builds its own Relations or Project, so the tests share no
// state and can be run singly. Two kinds of input are used: texts written in the test, passed
// through readInto, and files on disk, passed through Project, which adds collection order and
// replacing.
class tst_Relations : public QObject
{
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
    void names_data();
    void names();
    void definitions();
    void callers();
    void callees();
    void paths_data();
    void paths();
    void freeUses();
    void enclosingAt();
    void replaceKeepsFreshRun();
    void removeAndOrder();
    void deepNesting();
    void perAtomAsInSourceOrder_data();
    void perAtomAsInSourceOrder();
    void positionsOutOfWalkOrder();
    void corpus_data();
    void corpus();
};

// Each row is a source text and the full output of describe for it. Every occurrence has to be
// listed, in source order, so a row fails on an extra atom as well as on a wrong relation. Numbers
// and strings give no occurrence and do not appear. Names appear in canonical form, so CL:DEFUN is
// expected as DEFUN.
void tst_Relations::forms_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("expected");
    // NIL occurs twice, once as the empty variable list and once as a value, and is "other" both
    // times. FILELST is bound by nothing around it, which makes the SETQ a free one.
    QTest::newRow("SETQ of FILELST in a LAMBDA body")
        << QByteArray("(DEFINEQ (FOO (LAMBDA NIL (SETQ FILELST NIL))))")
        << QByteArray("DEFINEQ=calls FOO=defines@FOO LAMBDA=other@FOO NIL=other@FOO SETQ=calls@FOO FILELST=sets/free@FOO NIL=other@FOO");
    // A clause is a list but not a call: what stands first in it is a form of its own. So EQ and G
    // are calls, while T at the head of the last clause is "other".
    QTest::newRow("COND clause test and body")
        << QByteArray("(DEFINEQ (F (LAMBDA (X) (COND ((EQ X 1) (G X)) (T NIL)))))")
        << QByteArray("DEFINEQ=calls F=defines@F LAMBDA=other@F X=binds@F COND=calls@F EQ=calls@F X=uses@F G=calls@F X=uses@F T=other@F NIL=other@F");
    // The same word has two relations depending on where it stands. At top level V is defined and
    // the call of F in its initial value belongs to V; in the next row, inside a function, V is
    // just set, freely.
    QTest::newRow("RPAQ? at top level defines")
        << QByteArray("(RPAQ? V (F))")
        << QByteArray("RPAQ?=calls V=defines@V F=calls@V");
    QTest::newRow("RPAQ? in a function sets")
        << QByteArray("(DEFINEQ (F (LAMBDA NIL (RPAQ? V 1))))")
        << QByteArray("DEFINEQ=calls F=defines@F LAMBDA=other@F NIL=other@F RPAQ?=calls@F V=sets/free@F");
    QTest::newRow("CL:DEFUN defines")
        << QByteArray("(CL:DEFUN FOO (A) (BAR A))")
        << QByteArray("DEFUN=calls FOO=defines@FOO A=binds@FOO BAR=calls@FOO A=uses@FOO");
    // The quote mark and the name are one token, and both spellings give the same canonical atom.
    // The two occurrences differ in relation alone.
    QTest::newRow("'BAR quotes BAR")
        << QByteArray("(F 'BAR BAR)")
        << QByteArray("F=calls BAR=quotes BAR=uses/free");
    QTest::newRow("free and bound")
        << QByteArray("(DEFINEQ (F (LAMBDA (X Y) (G X Z))))")
        << QByteArray("DEFINEQ=calls F=defines@F LAMBDA=other@F X=binds@F Y=binds@F G=calls@F X=uses@F Z=uses/free@F");
    // A single atom in place of the variable list is itself the variable bound, so the later ARGS
    // is a bound use and has no /free.
    QTest::newRow("NLAMBDA atom argument")
        << QByteArray("(DEFINEQ (F (NLAMBDA ARGS (G ARGS))))")
        << QByteArray("DEFINEQ=calls F=defines@F NLAMBDA=other@F ARGS=binds@F G=calls@F ARGS=uses@F");
    // When the entry has no LAMBDA, the list right after the name is taken as the variable list.
    QTest::newRow("DEFINEQ without LAMBDA")
        << QByteArray("(DEFINEQ (F (X) (G X)))")
        << QByteArray("DEFINEQ=calls F=defines@F X=binds@F G=calls@F X=uses@F");
    // An atom standing directly in the body is a label, and so is the argument of GO. Both are
    // "other" and not uses of a variable. The variables come either bare, as A, or with a value,
    // as (B 1).
    QTest::newRow("PROG")
        << QByteArray("(PROG (A (B 1)) LOOP (SETQ A B) (GO LOOP) (RETURN A))")
        << QByteArray("PROG=calls A=binds B=binds LOOP=other SETQ=calls A=sets B=uses GO=calls LOOP=other RETURN=calls A=uses");
    // The value of B sees the A bound just before it, so A is a plain use; were the scope opened
    // after the whole list, it would come out as uses/free.
    QTest::newRow("PROG*")
        << QByteArray("(PROG* ((A 1) (B A)) (RETURN B))")
        << QByteArray("PROG*=calls A=binds B=binds A=uses RETURN=calls B=uses");
    QTest::newRow("LET")
        << QByteArray("(LET ((A (F)) B) (G A B C))")
        << QByteArray("LET=calls A=binds F=calls B=binds G=calls A=uses B=uses C=uses/free");
    QTest::newRow("LET*")
        << QByteArray("(LET* ((A 1) (B A)) B)")
        << QByteArray("LET*=calls A=binds B=binds A=uses B=uses");
    QTest::newRow("RESETVARS")
        << QByteArray("(RESETVARS ((A 1)) (G A))")
        << QByteArray("RESETVARS=calls A=binds G=calls A=uses");
    // RESETLST binds nothing, unlike RESETVARS above, so X stays free both where RESETSAVE sets it
    // and where G is given it.
    QTest::newRow("RESETLST")
        << QByteArray("(RESETLST (RESETSAVE X 1) (G X))")
        << QByteArray("RESETLST=calls RESETSAVE=calls X=sets/free G=calls X=uses/free");
    // Keys are data whether single or in a list. The last element is not a clause but the default
    // form, so H is a call; read as a clause it would be a quoted key.
    QTest::newRow("SELECTQ")
        << QByteArray("(SELECTQ X (A 1) ((B C) (G)) (H))")
        << QByteArray("SELECTQ=calls X=uses/free A=quotes B=quotes C=quotes G=calls H=calls");
    QTest::newRow("SELECTC")
        << QByteArray("(SELECTC X (K.ONE 1) ((K.TWO K.THREE) (G)) (H))")
        << QByteArray("SELECTC=calls X=uses/free K.ONE=quotes K.TWO=quotes K.THREE=quotes G=calls H=calls");
    // Unlike SELECTQ, the last element here is a clause like the others, and its OTHERWISE is a
    // marker, not a key.
    QTest::newRow("CASE")
        << QByteArray("(CASE X (A 1) ((B C) 2) (OTHERWISE (G)))")
        << QByteArray("CASE=calls X=uses/free A=quotes B=quotes C=quotes OTHERWISE=other G=calls");
    QTest::newRow("QUOTE")
        << QByteArray("(QUOTE (A B))")
        << QByteArray("QUOTE=calls A=quotes B=quotes");
    // A function handed over by name counts as a call with /indirect, so that callers finds FOO
    // here. FUNCTION itself is an ordinary call.
    QTest::newRow("MAPC")
        << QByteArray("(MAPC L (FUNCTION FOO))")
        << QByteArray("MAPC=calls L=uses/free FUNCTION=calls FOO=calls/indirect");
    QTest::newRow("MAPC 2")
        << QByteArray("(MAPC L (FUNCTION (LAMBDA (X) (G X))))")
        << QByteArray("MAPC=calls L=uses/free FUNCTION=calls LAMBDA=other X=binds G=calls X=uses");
    // With #' the mark is part of the atom's token, so there is one occurrence fewer than with
    // FUNCTION. Before a list, as in the next row, the mark is an occurrence of its own with
    // relation "other".
    QTest::newRow("MAPC 3")
        << QByteArray("(MAPC L #'FOO)")
        << QByteArray("MAPC=calls L=uses/free FOO=calls/indirect");
    QTest::newRow("MAPC 4")
        << QByteArray("(MAPC L #'(LAMBDA (X) X))")
        << QByteArray("MAPC=calls L=uses/free #'=other LAMBDA=other X=binds X=uses");
    // Names and values alternate: A takes 1 and B takes A. The second A is a value and therefore a
    // use.
    QTest::newRow("SETQ")
        << QByteArray("(SETQ A 1 B A)")
        << QByteArray("SETQ=calls A=sets/free B=sets/free A=uses/free");
    QTest::newRow("SETQQ")
        << QByteArray("(SETQQ A (B C))")
        << QByteArray("SETQQ=calls A=sets/free B=quotes C=quotes");
    // SET evaluates its first argument, so the variable being set is known when that argument is
    // quoted. In the third row of SET the plain A is a variable that is read, giving uses and not
    // sets.
    QTest::newRow("SET")
        << QByteArray("(SET 'A 1)")
        << QByteArray("SET=calls A=sets/free");
    QTest::newRow("SET 2")
        << QByteArray("(SET (QUOTE A) 1)")
        << QByteArray("SET=calls QUOTE=calls A=sets/free");
    QTest::newRow("SET 3")
        << QByteArray("(SET A 1)")
        << QByteArray("SET=calls A=uses/free");
    QTest::newRow("SAVESETQ")
        << QByteArray("(SAVESETQ A 1)")
        << QByteArray("SAVESETQ=calls A=sets/free");
    QTest::newRow("RPAQ")
        << QByteArray("(RPAQ A (F))")
        << QByteArray("RPAQ=calls A=defines@A F=calls@A");
    QTest::newRow("RPAQQ")
        << QByteArray("(RPAQQ A (B C))")
        << QByteArray("RPAQQ=calls A=defines@A B=quotes@A C=quotes@A");
    QTest::newRow("SETF")
        << QByteArray("(SETF A 1)")
        << QByteArray("SETF=calls A=sets/free");
    // A place that is a list is walked as a call, so A is used and not set. An atom as the place,
    // as in the row before, is set.
    QTest::newRow("SETF 2")
        << QByteArray("(SETF (CAR A) 1)")
        << QByteArray("SETF=calls CAR=calls A=uses/free");
    // The variable is set, not defined, and the items added to it are data, so adding to a list
    // elsewhere does not create a second definition of it.
    QTest::newRow("ADDTOVAR")
        << QByteArray("(ADDTOVAR L A B)")
        << QByteArray("ADDTOVAR=calls L=sets/free A=quotes B=quotes");
    // The words of an iterative statement are "other", and what follows each is read by its role:
    // a variable after for, a form after in and do. X is bound for the rest of the statement, so
    // only L and Y are free.
    QTest::newRow("for")
        << QByteArray("(for X in L do (G X Y))")
        << QByteArray("for=other X=binds in=other L=uses/free do=other G=calls X=uses Y=uses/free");
    QTest::newRow("for 2")
        << QByteArray("(for X in L collect (G X) finally (H X))")
        << QByteArray("for=other X=binds in=other L=uses/free collect=other G=calls X=uses finally=other H=calls X=uses");
    // Two variables follow bind. The underscore and the 0 after it give A its first value, and B
    // comes without one. Both stay bound through the for part, so the SETQ of A at the end is not
    // free.
    QTest::newRow("bind")
        << QByteArray("(bind A _ 0 B for X in L when (G X) unless B do (SETQ A X))")
        << QByteArray("bind=other A=binds _=other B=binds for=other X=binds in=other L=uses/free when=other G=calls X=uses unless=other B=uses do=other SETQ=calls A=sets X=uses");
    QTest::newRow("for 3")
        << QByteArray("(for X in L as Y in M join (LIST X Y))")
        << QByteArray("for=other X=binds in=other L=uses/free as=other Y=binds in=other M=uses/free join=other LIST=calls X=uses Y=uses");
    QTest::newRow("for 4")
        << QByteArray("(for X in L sum X while X until Y)")
        << QByteArray("for=other X=binds in=other L=uses/free sum=other X=uses while=other X=uses until=other Y=uses/free");
    QTest::newRow("RPAQQ 2")
        << QByteArray("(RPAQQ FOOCOMS ((FNS A B) (VARS C)))")
        << QByteArray("RPAQQ=calls FOOCOMS=defines@FOOCOMS FNS=quotes@FOOCOMS A=quotes@FOOCOMS B=quotes@FOOCOMS VARS=quotes@FOOCOMS C=quotes@FOOCOMS");
    QTest::newRow("DEFGLOBALVAR")
        << QByteArray("(DEFGLOBALVAR GV (F))")
        << QByteArray("DEFGLOBALVAR=calls GV=defines@GV F=calls@GV");
    QTest::newRow("CL:DEFVAR")
        << QByteArray("(CL:DEFVAR DV 1 \"doc\")")
        << QByteArray("DEFVAR=calls DV=defines@DV");
    QTest::newRow("DEFGLOBALPARAMETER")
        << QByteArray("(DEFGLOBALPARAMETER GP 2)")
        << QByteArray("DEFGLOBALPARAMETER=calls GP=defines@GP");
    QTest::newRow("CL:DEFPARAMETER")
        << QByteArray("(CL:DEFPARAMETER PP 3)")
        << QByteArray("DEFPARAMETER=calls PP=defines@PP");
    QTest::newRow("CL:DEFCONSTANT")
        << QByteArray("(CL:DEFCONSTANT CC 4)")
        << QByteArray("DEFCONSTANT=calls CC=defines@CC");
    // &BODY marks the kind of the parameter after it and is not bound itself. Inside the backquote
    // PROGN is data, while the atoms behind a comma are evaluated again and count as uses of the
    // bound X and BODY.
    QTest::newRow("DEFMACRO")
        << QByteArray("(DEFMACRO MAC (X &BODY BODY) `(PROGN ,X ,@BODY))")
        << QByteArray("DEFMACRO=calls MAC=defines@MAC X=binds@MAC &BODY=other@MAC BODY=binds@MAC `=other@MAC PROGN=quotes@MAC X=uses@MAC BODY=uses@MAC");
    // The parameter list may be nested; A and B are bound from the inner list just as C is from
    // the outer.
    QTest::newRow("CL:DEFMACRO")
        << QByteArray("(CL:DEFMACRO MAC2 ((A B) C) (LIST A B C))")
        << QByteArray("DEFMACRO=calls MAC2=defines@MAC2 A=binds@MAC2 B=binds@MAC2 C=binds@MAC2 LIST=calls@MAC2 A=uses@MAC2 B=uses@MAC2 C=uses@MAC2");
    // The dot of a pair is an occurrence of its own, named "." and with relation "other". Field
    // names are defined along with the record, inside the record's definition.
    QTest::newRow("RECORD")
        << QByteArray("(RECORD PT (PX . PY))")
        << QByteArray("RECORD=calls PT=defines@PT PX=defines@PT .=other@PT PY=defines@PT");
    QTest::newRow("TYPERECORD")
        << QByteArray("(TYPERECORD TR (A (B C)))")
        << QByteArray("TYPERECORD=calls TR=defines@TR A=defines@TR B=defines@TR C=defines@TR");
    // In a field written as a list only the first atom is the field; the rest describes its type
    // and is quoted. In the TYPERECORD row above, by contrast, the atoms of an inner list are all
    // fields.
    QTest::newRow("DATATYPE")
        << QByteArray("(DATATYPE DT ((F1 POINTER) (F2 BITS 8) F3))")
        << QByteArray("DATATYPE=calls DT=defines@DT F1=defines@DT POINTER=quotes@DT F2=defines@DT BITS=quotes@DT F3=defines@DT");
    QTest::newRow("BLOCKRECORD")
        << QByteArray("(BLOCKRECORD BR ((F1 WORD) F2))")
        << QByteArray("BLOCKRECORD=calls BR=defines@BR F1=defines@BR WORD=quotes@BR F2=defines@BR");
    QTest::newRow("PROPRECORD")
        << QByteArray("(PROPRECORD PR (P1 P2))")
        << QByteArray("PROPRECORD=calls PR=defines@PR P1=defines@PR P2=defines@PR");
    QTest::newRow("ASSOCRECORD")
        << QByteArray("(ASSOCRECORD AR (A1 A2))")
        << QByteArray("ASSOCRECORD=calls AR=defines@AR A1=defines@AR A2=defines@AR");
    // What follows a field name is code and is walked as such. DATUM is not bound by the form, so
    // it comes out as a free use.
    QTest::newRow("ACCESSFNS")
        << QByteArray("(ACCESSFNS AF ((F1 (CAR DATUM)) (F2 (CDR DATUM))))")
        << QByteArray("ACCESSFNS=calls AF=defines@AF F1=defines@AF CAR=calls@AF DATUM=uses/free@AF F2=defines@AF CDR=calls@AF DATUM=uses/free@AF");
    // After the fields come initial values. This second A names a field already defined, hence
    // "other" and not another definition, while the form F is a call made by R2.
    QTest::newRow("RECORD 2")
        << QByteArray("(RECORD R2 (A B) A _ (F))")
        << QByteArray("RECORD=calls R2=defines@R2 A=defines@R2 B=defines@R2 A=other@R2 _=other@R2 F=calls@R2");
    QTest::newRow("PUTPROPS")
        << QByteArray("(PUTPROPS FOO FILETYPE :COMPILE-FILE)")
        << QByteArray("PUTPROPS=calls FOO=defines@FOO FILETYPE=quotes@FOO :COMPILE-FILE=quotes@FOO");
    // The value of a MACRO property is a parameter list and a body, so X is bound and BAR is
    // called. Other properties, such as FILETYPE in the row above, are plain data.
    QTest::newRow("PUTPROPS 2")
        << QByteArray("(PUTPROPS FOO MACRO ((X) (BAR X)))")
        << QByteArray("PUTPROPS=calls FOO=defines@FOO MACRO=quotes@FOO X=binds@FOO BAR=calls@FOO X=uses@FOO");
    // The value names another function to stand in for FOO, so BAR is an indirect call. In the
    // expected text "==other" is the atom "=" followed by the separator and its relation.
    QTest::newRow("PUTPROPS 3")
        << QByteArray("(PUTPROPS FOO MACRO (= . BAR))")
        << QByteArray("PUTPROPS=calls FOO=defines@FOO MACRO=quotes@FOO ==other@FOO .=other@FOO BAR=calls/indirect@FOO");
    // The percent sign escapes the colon, and the atom comes out as DECLARE:. Forms inside it
    // still count as being at top level, which is why RPAQQ defines A here.
    QTest::newRow("DECLARE%:")
        << QByteArray("(DECLARE%: DONTCOPY (RPAQQ A 1))")
        << QByteArray("DECLARE:=calls DONTCOPY=quotes RPAQQ=calls A=defines@A");
    // The written-out form of a backquote. The lists headed by the comma atoms hold evaluated
    // forms, so B and C are uses while A is data. The backslashes are doubled only for the C++
    // literal.
    QTest::newRow("BQUOTE")
        << QByteArray("(BQUOTE (A (\\, B) (\\,@ C)))")
        << QByteArray("BQUOTE=calls A=quotes \\,=other B=uses/free \\,@=other C=uses/free");
    // The record and field path is "other" whether it is a list, as here, or a lone field, as in
    // the next row. The object after "of" is evaluated and so is a use.
    QTest::newRow("fetch")
        << QByteArray("(fetch (PT PX) of P)")
        << QByteArray("fetch=calls PT=other PX=other of=other P=uses/free");
    QTest::newRow("replace")
        << QByteArray("(replace PX of P with 1)")
        << QByteArray("replace=calls PX=other of=other P=uses/free with=other");
    QTest::newRow("create")
        << QByteArray("(create PT PX _ 1 PY _ A)")
        << QByteArray("create=calls PT=other PX=other _=other PY=other _=other A=uses/free");
    QTest::newRow("if")
        << QByteArray("(if A then (B) elseif C then D else E)")
        << QByteArray("if=calls A=uses/free then=other B=calls elseif=other C=uses/free then=other D=uses/free else=other E=uses/free");
    // The step form (1+ I), the end test and the result all see I, so each is a bound use; N is
    // the one free variable. The list holding the end test is no call.
    QTest::newRow("CL:DO")
        << QByteArray("(CL:DO ((I 0 (1+ I))) ((> I N) I) (PRINT I))")
        << QByteArray("DO=calls I=binds 1+=calls I=uses >=calls I=uses N=uses/free I=uses PRINT=calls I=uses");
    // F is bound as a name, and the later (F 1) is still listed as a call. A call of a local
    // function is not told apart from a call of a global one.
    QTest::newRow("CL:FLET")
        << QByteArray("(CL:FLET ((F (X) (G X))) (F 1))")
        << QByteArray("FLET=calls F=binds X=binds G=calls X=uses F=calls");
    QTest::newRow("CL:DOLIST")
        << QByteArray("(CL:DOLIST (X L) (G X))")
        << QByteArray("DOLIST=calls X=binds L=uses/free G=calls X=uses");
    QTest::newRow("CL:MULTIPLE-VALUE-BIND")
        << QByteArray("(CL:MULTIPLE-VALUE-BIND (A B) (F) (G A B))")
        << QByteArray("MULTIPLE-VALUE-BIND=calls A=binds B=binds F=calls G=calls A=uses B=uses");
    QTest::newRow("DESTRUCTURING-BIND")
        << QByteArray("(DESTRUCTURING-BIND (A (B)) L (G A B))")
        << QByteArray("DESTRUCTURING-BIND=calls A=binds B=binds L=uses/free G=calls A=uses B=uses");
    QTest::newRow("CL:BLOCK")
        << QByteArray("(CL:BLOCK B (CL:RETURN-FROM B 1))")
        << QByteArray("BLOCK=calls B=other RETURN-FROM=calls B=other");
    QTest::newRow("CL:TAGBODY")
        << QByteArray("(CL:TAGBODY L1 (GO L1))")
        << QByteArray("TAGBODY=calls L1=other GO=calls L1=other");
    QTest::newRow("THE")
        << QByteArray("(THE FIXNUM (F))")
        << QByteArray("THE=calls FIXNUM=quotes F=calls");
    QTest::newRow("DECLARE")
        << QByteArray("(DECLARE (SPECVARS A))")
        << QByteArray("DECLARE=calls SPECVARS=quotes A=quotes");
    QTest::newRow("push")
        << QByteArray("(push L 1)")
        << QByteArray("push=calls L=sets/free");
    // Keys of SELECT are evaluated, so (F) in key position is a call. Under SELECTQ the same list
    // would be a list of quoted keys.
    QTest::newRow("SELECT")
        << QByteArray("(SELECT X (1 2) ((F) 3) 4)")
        << QByteArray("SELECT=calls X=uses/free F=calls");
    // The options after the name are data. A slot may be an atom or a list whose first atom is the
    // slot.
    QTest::newRow("CL:DEFSTRUCT")
        << QByteArray("(CL:DEFSTRUCT (S (:CONC-NAME S-)) A (B 1))")
        << QByteArray("DEFSTRUCT=calls S=defines@S :CONC-NAME=quotes@S S-=quotes@S A=defines@S B=defines@S");
    QTest::newRow("lambda head")
        << QByteArray("((LAMBDA (X) X) 1)")
        << QByteArray("LAMBDA=other X=binds X=uses");
    // In the function argument of a mapping function a quoted LAMBDA is code: X is bound in it and
    // G is called. The quote mark before the list is an occurrence of its own.
    QTest::newRow("MAPCAR")
        << QByteArray("(MAPCAR L '(LAMBDA (X) (G X)))")
        << QByteArray("MAPCAR=calls L=uses/free '=other LAMBDA=other X=binds G=calls X=uses");
    QTest::newRow("DEFINEQ 7")
        << QByteArray("(DEFINEQ (F (LAMBDA (X) (LET ((Y X)) (G Y Z)))))")
        << QByteArray("DEFINEQ=calls F=defines@F LAMBDA=other@F X=binds@F LET=calls@F Y=binds@F X=uses@F G=calls@F Y=uses@F Z=uses/free@F");
    QTest::newRow("IL:SETQ")
        << QByteArray("(IL:SETQ CL:FOO 1)")
        << QByteArray("SETQ=calls FOO=sets/free");
    // Without an atom for the name nothing is defined: the rest becomes data and no occurrence has
    // an enclosing definition.
    QTest::newRow("DEFSTRUCT without a name")
        << QByteArray("(CL:DEFSTRUCT (\"S\" :A) B)")
        << QByteArray("DEFSTRUCT=calls :A=quotes B=quotes");
    // Each definer is given too little or the wrong thing in place of a name. No definition may
    // come of it, which the missing @ shows, but the atoms are still recorded.
    QTest::newRow("definers without names")
        << QByteArray("(DEFINEQ X (1 2) ((F) (LAMBDA))) (CL:DEFUN) (RECORD) (PUTPROPS) (RPAQ (F))")
        << QByteArray("DEFINEQ=calls X=quotes F=calls LAMBDA=other DEFUN=calls RECORD=calls PUTPROPS=calls RPAQ=calls F=calls");
    // The quoted atom is an indirect call only as the function argument of APPLY or APPLY*, in
    // either spelling of the quote. Given to LIST it stays data, and FN, a variable, is a use
    // because its value is not known.
    QTest::newRow("a quoted function given to APPLY* calls it")
        << QByteArray("(DEFINEQ (F (LAMBDA (FN) (APPLY* 'G 1) (APPLY (QUOTE H) NIL) (APPLY FN NIL) (LIST 'G))))")
        << QByteArray("DEFINEQ=calls F=defines@F LAMBDA=other@F FN=binds@F APPLY*=calls@F G=calls/indirect@F "
                      "APPLY=calls@F QUOTE=calls@F H=calls/indirect@F NIL=other@F APPLY=calls@F FN=uses@F "
                      "NIL=other@F LIST=calls@F G=quotes@F");
    // The function's place depends on the name: MAPC, MAPHASH and SORT have it after the data,
    // CL:MAPCAR before. 'NIL stands for no function and therefore stays quoted.
    QTest::newRow("mapping functions take functions after the list")
        << QByteArray("(MAPC L 'G (QUOTE H)) (CL:MAPCAR #'K L) (MAPHASH A 'M) (SORT L 'NIL)")
        << QByteArray("MAPC=calls L=uses/free G=calls/indirect QUOTE=calls H=calls/indirect MAPCAR=calls "
                      "K=calls/indirect L=uses/free MAPHASH=calls A=uses/free M=calls/indirect SORT=calls "
                      "L=uses/free NIL=quotes");
    // The positions in the map are numbers and give nothing. FOO must be data, or each function
    // would seem to be called once more from its own file's map.
    QTest::newRow("FILEMAP is data")
        << QByteArray("(DECLARE%: DONTCOPY (FILEMAP (NIL (10 20 (FOO 11 . 19)))))")
        << QByteArray("DECLARE:=calls DONTCOPY=quotes FILEMAP=calls NIL=quotes FOO=quotes .=other");
    QTest::newRow("FILECREATED")
        << QByteArray("(FILECREATED \"date\" \"file\")")
        << QByteArray("FILECREATED=calls");
    QTest::newRow("G")
        << QByteArray("(G `(A ,B))")
        << QByteArray("G=calls `=other A=quotes B=uses/free");}

void tst_Relations::forms()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, expected);
    Relations rel;
    readInto(rel, QStringLiteral("t"), source);
    QCOMPARE(describe(rel, QStringLiteral("t")), expected);
}

void tst_Relations::names_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("canonical");
    QTest::newRow("plain") << QByteArray("FOO") << QByteArray("FOO");
    QTest::newRow("CL:") << QByteArray("CL:DEFUN") << QByteArray("DEFUN");
    QTest::newRow("IL:") << QByteArray("IL:SETQ") << QByteArray("SETQ");
    // Both colons of an internal name go with the prefix; leaving one would give a different atom.
    QTest::newRow("CL:: internal") << QByteArray("CL::%%EQCODEP") << QByteArray("%%EQCODEP");
    QTest::newRow("other package kept") << QByteArray("XCL:STREAM") << QByteArray("XCL:STREAM");
    // Dropping the prefix here would leave an empty name, so the atom is kept as it is. A mark
    // alone is kept in the same way.
    QTest::newRow("prefix alone kept") << QByteArray("CL:") << QByteArray("CL:");
    QTest::newRow("quote mark dropped") << QByteArray("'FOO") << QByteArray("FOO");
    // The mark goes first and the prefix after it, since the prefix is at the start of the name
    // only once the mark is gone.
    QTest::newRow("function mark and prefix dropped") << QByteArray("#'CL:FOO") << QByteArray("FOO");
    QTest::newRow("comma-at dropped") << QByteArray(",@BODY") << QByteArray("BODY");
    QTest::newRow("a mark alone kept") << QByteArray("'") << QByteArray("'");
}

void tst_Relations::names()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, canonical);
    const char* got = canonicalAtom(written);
    QCOMPARE(QByteArray(got), canonical);
    // interned: the same address as the reader's atom of that name
    QCOMPARE(got, Lexer::getSymbol(canonical).constData());
}

void tst_Relations::definitions()
{
    Project p;
    // The order in which the files are collected is the order of the answers. The tests below
    // count on CALLS coming before OTHER.
    p.setFiles(collectFiles(QDir(dataDir())));
    ProjectSink sink;
    p.run(sink);
    const Relations& rel = p.relations();
    // Each name appears once, in the order of collection and then of source. The last two, USER
    // and WITH-LEAF, come from OTHER.
    QCOMPARE(atomNames(rel.definedAtoms()),
             (QStringList{ "CALLSCOMS", "TOP", "MID", "LEAF", "LOOPA", "LOOPB", "COUNTER", "USER", "WITH-LEAF" }));
    const QVector<const Definition*> leaf = rel.definitions(atom("LEAF"));
    QCOMPARE(leaf.size(), 1);
    QCOMPARE(leaf.first()->kind, DefKind::Function);
    QCOMPARE(leaf.first()->file, dataDir() + "/CALLS");
    QCOMPARE(leaf.first()->pos, RowCol(15, 2));
    // The position is that of the name, while formStart is the bracket one column before it. The
    // form is thus the function's own entry, not the DEFINEQ around it.
    QCOMPARE(leaf.first()->formStart, RowCol(15, 1));
    QCOMPARE(leaf.first()->formEnd, RowCol(18, 7));
    QCOMPARE(rel.definitions(atom("USER")).first()->kind, DefKind::Function);
    // the atom as the reader has it under a cursor on 'LEAF or CL:LEAF finds the same
    QCOMPARE(rel.definitions(Lexer::getSymbol("'LEAF").constData()), leaf);
    // getSymbol interns the name as written, prefix included, so this passes only if the query
    // brings the atom to its canonical form first.
    QCOMPARE(rel.definitions(Lexer::getSymbol("CL:LEAF").constData()), leaf);
    QCOMPARE(rel.definitions(atom("WITH-LEAF"), DefKind::Macro).size(), 1);
    // The kind narrows the answer: a macro is not found when functions are asked for.
    QCOMPARE(rel.definitions(atom("WITH-LEAF"), DefKind::Function).size(), 0);
    QCOMPARE(rel.definitions(atom("COUNTER")).first()->kind, DefKind::Variable);
    QCOMPARE(rel.fileDefinitions(dataDir() + "/OTHER").size(), 2);
    QVERIFY(rel.fileDefinitions(QStringLiteral("nowhere")).isEmpty());
    // Nine names are defined in all. Without the variables CALLSCOMS and COUNTER and the macro
    // WITH-LEAF, six functions remain.
    QCOMPARE(rel.definitionCount(DefKind::Function), 6);
}

void tst_Relations::callers()
{
    Project p;
    p.setFiles(collectFiles(QDir(dataDir())));
    ProjectSink sink;
    p.run(sink);
    const Relations& rel = p.relations();
    const QVector<Caller> c = rel.callers(atom("LEAF"));
    // TOP once, MID twice, LOOPA through FUNCTION, USER; WITH-LEAF's 'LEAF is data
    QCOMPARE(c.size(), 4);
    // Callers come in file and source order, and each holds its call sites in the same order. MID
    // calls LEAF twice and still is one caller with two sites.
    QCOMPARE(QByteArray(c[0].caller->name), QByteArray("TOP"));
    QCOMPARE(c[0].sites.size(), 1);
    QCOMPARE(c[0].sites[0].pos, RowCol(8, 6));
    QCOMPARE(QByteArray(c[1].caller->name), QByteArray("MID"));
    QCOMPARE(c[1].sites.size(), 2);
    QCOMPARE(c[1].sites[1].pos, RowCol(13, 6));
    QCOMPARE(QByteArray(c[2].caller->name), QByteArray("LOOPA"));
    QVERIFY(c[2].sites[0].indirect);
    QCOMPARE(QByteArray(c[3].caller->name), QByteArray("USER"));
    // Counts sites and not callers: 1 + 2 + 1 + 1 over the four callers is 5, the indirect one
    // included.
    QCOMPARE(rel.count(atom("LEAF"), Relation::Calls), 5);
    QCOMPARE(rel.count(atom("LEAF"), Relation::Quotes), 2); // in the FNS list and the macro
    // a call at top level has no caller
    const QVector<Caller> top = rel.callers(atom("TOP"));
    QCOMPARE(top.size(), 2);
    // Calls outside any definition are gathered under a null caller, so code that goes through the
    // callers must test the pointer before reading a name.
    QVERIFY(top[0].caller == nullptr);
    QCOMPARE(QByteArray(top[1].caller->name), QByteArray("USER"));
}

void tst_Relations::callees()
{
    Project p;
    p.setFiles(collectFiles(QDir(dataDir())));
    ProjectSink sink;
    p.run(sink);
    const Relations& rel = p.relations();
    // MID makes three calls, two of them to LEAF. callees gives each called atom once, in the
    // order of its first call, while calls below keeps all three.
    QCOMPARE(atomNames(rel.callees(atom("MID"))), (QStringList{ "LEAF", "CAR" }));
    // Special forms such as SETQ and LET are among the callees, as are functions that no file of
    // the project defines.
    QCOMPARE(atomNames(rel.callees(atom("LEAF"))), (QStringList{ "SETQ", "ADD1" }));
    QCOMPARE(atomNames(rel.callees(atom("USER"))), (QStringList{ "TOP", "LET", "LEAF" }));
    QCOMPARE(rel.calls(atom("MID")).size(), 3);
    // COUNTER is defined, but as a variable. Only definitions of functions and macros have
    // callees.
    QVERIFY(rel.callees(atom("COUNTER")).isEmpty());
}

void tst_Relations::paths_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    // The depth counts calls and not atoms: TOP MID LEAF needs 2, so with a depth of 1 just TOP
    // LEAF is left.
    QTest::addColumn<int>("depth");
    QTest::addColumn<QStringList>("expected"); // paths joined by " "

    // The order is part of the test. The longer path comes first here, so paths are not sorted by
    // length.
    QTest::newRow("two ways down") << QByteArray("TOP") << QByteArray("LEAF") << 5
                                   << QStringList{ "TOP MID LEAF", "TOP LEAF" };
    QTest::newRow("depth cuts the longer") << QByteArray("TOP") << QByteArray("LEAF") << 1
                                           << QStringList{ "TOP LEAF" };
    QTest::newRow("across files") << QByteArray("USER") << QByteArray("MID") << 5
                                  << QStringList{ "USER TOP MID" };
    // LOOPA and LOOPB call each other. An atom already on the path is not entered again, so the
    // search ends well before the depth of 10 is used up.
    QTest::newRow("mutual recursion ends") << QByteArray("LOOPA") << QByteArray("LEAF") << 10
                                           << QStringList{ "LOOPA LEAF" };
    // When start and target are the same atom the answer is one path of that atom alone, with no
    // call in it.
    QTest::newRow("recursion to itself is no path") << QByteArray("LOOPA") << QByteArray("LOOPA") << 10
                                                    << QStringList{ "LOOPA" };
    QTest::newRow("no way up") << QByteArray("LEAF") << QByteArray("TOP") << 10 << QStringList();
    // Without a target the paths run down until nothing further can be called or a loop is cut.
    // LOOPA LOOPB ends there because LOOPB leads back to LOOPA; MAPC and FUNCTION have no
    // definition here to go on into.
    QTest::newRow("down from, loops cut") << QByteArray("LOOPA") << QByteArray() << 4
                                          << QStringList{ "LOOPA LOOPB", "LOOPA MAPC", "LOOPA FUNCTION",
                                                          "LOOPA LEAF SETQ", "LOOPA LEAF ADD1" };
}

void tst_Relations::paths()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(int, depth);
    QFETCH(QStringList, expected);
    Project p;
    p.setFiles(collectFiles(QDir(dataDir())));
    ProjectSink sink;
    p.run(sink);
    QStringList got;
    // A row with no target name passes a null pointer, which asks for all the ways down from the
    // start.
    for (const QVector<const char*>& path : p.relations().paths(atom(from), to.isEmpty() ? nullptr : atom(to), depth))
        got << atomNames(path).join(' ');
    QCOMPARE(got, expected);
}

void tst_Relations::freeUses()
{
    Project p;
    p.setFiles(collectFiles(QDir(dataDir())));
    ProjectSink sink;
    p.run(sink);
    const Relations& rel = p.relations();
    // LEAF reads COUNTER freely; USER binds its own COUNTER with LET
    const QVector<Occurrence> free = rel.usesFreely(atom("COUNTER"));
    // Two uses of COUNTER exist, but the one in USER is bound by its LET. Only the use in LEAF
    // remains, and setting is counted apart from using, by setsFreely.
    QCOMPARE(free.size(), 1);
    QCOMPARE(QByteArray(free[0].enclosing->name), QByteArray("LEAF"));
    QCOMPARE(rel.occurrences(atom("COUNTER"), Relation::Uses).size(), 2);
    QCOMPARE(rel.setsFreely(atom("COUNTER")).size(), 1);
    QCOMPARE(rel.binders(atom("COUNTER")).size(), 1);
    QCOMPARE(QByteArray(rel.binders(atom("COUNTER"))[0].enclosing->name), QByteArray("USER"));
    QCOMPARE(rel.occurrences(atom("COUNTER"), Relation::Defines).size(), 1);
}

void tst_Relations::enclosingAt()
{
    Project p;
    p.setFiles(collectFiles(QDir(dataDir())));
    ProjectSink sink;
    p.run(sink);
    const Relations& rel = p.relations();
    const QString calls = dataDir() + "/CALLS";
    QCOMPARE(QByteArray(rel.enclosingAt(calls, RowCol(11, 8))->name), QByteArray("MID"));
    // The opening bracket itself belongs to the definition, while the row above it lies between
    // two definitions and gives null.
    QCOMPARE(QByteArray(rel.enclosingAt(calls, RowCol(10, 1))->name), QByteArray("MID"));
    QVERIFY(rel.enclosingAt(calls, RowCol(9, 1)) == nullptr);
    QVERIFY(rel.enclosingAt(calls, RowCol(30, 2)) == nullptr);
    // Variables enclose positions too, not just functions: a place inside the form that defines
    // COUNTER answers with COUNTER.
    QCOMPARE(QByteArray(rel.enclosingAt(calls, RowCol(29, 10))->name), QByteArray("COUNTER"));
}

void tst_Relations::replaceKeepsFreshRun()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Works on copies, since the test overwrites OTHER further down and must leave the test data
    // as it is.
    for (const QString& name : { QStringLiteral("CALLS"), QStringLiteral("OTHER") })
        QVERIFY(QFile::copy(dataDir() + '/' + name, tmp.path() + '/' + name));
    const QString other = tmp.path() + "/OTHER";
    // The new text drops USER and WITH-LEAF, adds USER2 and defines TOP a second time. Replacing
    // must therefore take away, add, and merge with what CALLS already holds.
    const QByteArray changed = "(FILECREATED \"x\" OTHER)\n"
                               "(CL:DEFUN USER2 (B) (MID B) (SETQ COUNTER B))\n"
                               "(DEFINEQ (TOP (LAMBDA NIL (LEAF))))\n";
    Project edited;
    edited.setFiles(collectFiles(QDir(tmp.path())));
    ProjectSink sink;
    edited.run(sink);
    // The file on disk still has its old content at this point, so the text handed over has to be
    // what is analysed.
    edited.replaceFile(other, changed, sink);

    // The same text now goes to disk for the fresh run. The file must be closed before that run
    // reads it, as written data may still be in the buffer. Both projects use one directory, so
    // file names in the two snapshots agree.
    QFile f(other);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(changed);
    f.close();
    Project fresh;
    fresh.setFiles(collectFiles(QDir(tmp.path())));
    fresh.run(sink);

    QCOMPARE(snapshot(edited.relations(), edited.files()), snapshot(fresh.relations(), fresh.files()));
    // TOP is now defined in both files, in collection order
    const QVector<const Definition*> top = edited.relations().definitions(atom("TOP"));
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->file, tmp.path() + "/CALLS");
    QCOMPARE(top[1]->file, other);
    QVERIFY(edited.relations().definitions(atom("USER")).isEmpty());
    // The callers are TOP in CALLS and the new USER2. A third one would mean that calls from the
    // replaced text had stayed behind.
    QCOMPARE(edited.relations().callers(atom("MID")).size(), 2);
    QCOMPARE(edited.relations().memoryUsed() > 0, true);
}

void tst_Relations::removeAndOrder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("sub")));
    const QString a = tmp.path() + "/A", b = tmp.path() + "/sub/B";
    ProjectSink sink;
    Project p;
    // Just the name is given here; the file is written before run reads it. B is left out, so that
    // replaceFile has to add it later.
    p.setFiles(QStringList{ a });
    // Returns true only when the file was opened and every byte was taken. The file is closed as f
    // goes out of scope, so its content is on disk when the lambda returns.
    auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    QVERIFY(write(a, "(FILECREATED \"x\" A)\n(DEFINEQ (F (LAMBDA NIL (G))))\n"));
    QVERIFY(write(b, "(FILECREATED \"x\" B)\n(DEFINEQ (F (LAMBDA NIL (G))))\n"));
    p.run(sink);
    // a file added later that collection lists first comes first in every answer
    QVERIFY(p.replaceFile(b, sink));
    // sub/B was added last and yet comes first, so the new file was put into its place in the
    // order and not at the end.
    QCOMPARE(p.files(), (QStringList{ b, a }));
    const QVector<const Definition*> defs = p.relations().definitions(atom("F"));
    QCOMPARE(defs.size(), 2);
    QCOMPARE(defs[0]->file, b);
    const QVector<Caller> c = p.relations().callers(atom("G"));
    QCOMPARE(c.size(), 2);
    QCOMPARE(c[0].sites[0].file, b);
    p.removeFile(b);
    // Both files define F and both call G, so each answer falls from two to one. An answer of zero
    // would mean that the entries of A went as well.
    QCOMPARE(p.relations().definitions(atom("F")).size(), 1);
    QCOMPARE(p.relations().callers(atom("G")).size(), 1);
    QCOMPARE(p.relations().relationCount(Relation::Defines), 1);
    // Clearing the project empties its relations too, the counters included.
    p.clear();
    QVERIFY(p.relations().definedAtoms().isEmpty());
    QCOMPARE(p.relations().relationCount(Relation::Calls), 0);
}

void tst_Relations::deepNesting()
{
    // nested far deeper than the walk follows by recursion: the atoms are still recorded
    const int depth = 5000;
    // X stands in 5000 brackets inside the body of F, so a walk by plain recursion would need
    // thousands of frames.
    QByteArray text = "(DEFINEQ (F (LAMBDA NIL ";
    text += QByteArray(depth, '(') + "X" + QByteArray(depth, ')') + ")))";
    Relations rel;
    readInto(rel, QStringLiteral("t"), text);
    const QVector<Occurrence> x = rel.occurrences(atom("X"));
    QCOMPARE(x.size(), 1);
    // As the head of a list X would normally be a call. At this depth the forms are no longer
    // interpreted and the atom is recorded as "other", but the definition around it is still
    // known.
    QCOMPARE(x[0].rel, Relation::Other);
    QCOMPARE(QByteArray(x[0].enclosing->name), QByteArray("F"));
}

void tst_Relations::perAtomAsInSourceOrder_data()
{
    QTest::addColumn<QByteArray>("text");
    for (const char* name : { "CALLS", "OTHER" }) {
        QFile f(dataDir() + '/' + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QTest::newRow(name) << f.readAll();
    }
    QTest::newRow("many atoms") << manyAtoms();
    // more occurrences than a 16-bit index counts
    QByteArray big = "(DEFINEQ (BIG (X)";
    // Three occurrences a round make 69000, and DEFINEQ, BIG and the bound X bring it to 69003,
    // above the 65536 values of a 16-bit index. Each of the 500 G names is called 46 times.
    for (int i = 0; i < 23000; i++)
        big += " (G" + QByteArray::number(i % 500) + " X 'Q" + QByteArray::number(i % 3) + ")";
    QTest::newRow("many occurrences") << big + "))\n";
    // past the last column a position can hold, every atom of the line shares one
    QTest::newRow("long line") << "(DEFINEQ (LONG (X) (LIST" + QByteArray(4100, ' ')
            + "'A B (C X) 'D (RECORD R (F1 F2)) (fetch (R F1) of X) X)))\n(PUTPROPS LONG MACRO ((Y) (LIST Y)))\n";
}

// Each atom's occurrences, counts, calls and callees are the file's occurrences in source
// order taken by atom: the per-atom runs and the source order are two views of one store.
void tst_Relations::perAtomAsInSourceOrder()
{
    QFETCH(QByteArray, text);
    Relations rel;
    readInto(rel, QStringLiteral("t"), text);
    const QVector<Occurrence> all = rel.fileOccurrences(QStringLiteral("t"));
    QVERIFY(!all.isEmpty());
    // the file's occurrences taken by atom, and the calls by the definition they are in
    QVector<const char*> atoms;
    // The keys are pointers, hashed by address and not by text. That works because each name has a
    // single interned address.
    QHash<const char*, QVector<Occurrence>> byAtom, callsIn;
    for (int i = 0; i < all.size(); i++) {
        const Occurrence& o = all[i];
        // Asks that no position be smaller than the one before, not that each be greater, since
        // several atoms may share one position.
        if (i > 0)
            QVERIFY2(!(o.pos < all[i - 1].pos), qPrintable(line(o)));
        if (!byAtom.contains(o.atom))
            atoms.append(o.atom);
        byAtom[o.atom].append(o);
        // The same rule as in calls: only functions and macros make calls. A call in a variable's
        // initial value is left out here. The key is the name, so calls from several definitions
        // of one atom are joined in source order.
        if (o.rel == Relation::Calls && o.enclosing
                && (o.enclosing->kind == DefKind::Function || o.enclosing->kind == DefKind::Macro))
            callsIn[o.enclosing->name].append(o);
    }
    for (const char* a : qAsConst(atoms)) {
        const QVector<Occurrence>& mine = byAtom[a];
        QCOMPARE(lines(rel.occurrences(a)), lines(mine));
        // Goes through every relation, including those the atom does not have: for these the
        // answer must be empty and the count 0.
        for (int r = 0; r < RelationCount; r++) {
            QVector<Occurrence> withRel;
            for (const Occurrence& o : mine)
                if (o.rel == Relation(r))
                    withRel.append(o);
            QCOMPARE(lines(rel.occurrences(a, Relation(r))), lines(withRel));
            QCOMPARE(rel.count(a, Relation(r)), withRel.size());
        }
        // the calls inside the atom's functions and macros, and what they call, once each
        const QVector<Occurrence> calls = callsIn.value(a);
        QCOMPARE(lines(rel.calls(a)), lines(calls));
        // The set tells which atoms have been seen, while the list keeps the order of first call,
        // which a set would lose.
        QByteArrayList callees, found;
        QSet<const char*> seen;
        for (const Occurrence& o : calls)
            if (!seen.contains(o.atom)) {
                seen.insert(o.atom);
                callees << QByteArray(o.atom);
            }
        for (const char* c : rel.callees(a))
            found << QByteArray(c);
        QCOMPARE(found, callees);
    }
    if (text.contains("(LONG (X)")) {
        // the occurrences that share the last column stay in the order they were written
        QByteArrayList tied;
        // LIST comes before the 4100 blanks and keeps its own column; the atoms after them are
        // tied. The PUTPROPS form is on the next line and has ordinary columns.
        for (const Occurrence& o : all)
            if (o.pos.col() == RowCol::MaxCol)
                tied << QByteArray(o.atom);
        QCOMPARE(tied.join(' '), QByteArray("A B C X D RECORD R F1 F2 fetch R F1 of X X"));
    }
    if (text.startsWith("(DEFINEQ (BIG")) {
        QVERIFY(all.size() > 0x10000);
        // 23000 rounds over 500 names give 46 calls for each, and G499 is the last name of the
        // cycle. In all, BIG makes one call a round.
        QCOMPARE(rel.count(atom("G499"), Relation::Calls), 46);
        QCOMPARE(rel.calls(atom("BIG")).size(), 23000);
    }
    if (text == manyAtoms()) {
        QCOMPARE(rel.count(atom("A2999"), Relation::Quotes), 1);
        QCOMPARE(rel.count(atom("'M399"), Relation::Quotes), 1);
        QCOMPARE(rel.count(atom("P399"), Relation::Uses), 1);
        // 150 names from G and 7 from H. The atoms with M and P are arguments and not called, so
        // they add nothing.
        QCOMPARE(rel.callees(atom("F")).size(), 150 + 7);
        QCOMPARE(rel.occurrences(atom("H6"), Relation::Calls).size(), 57);
    }
}

// Forms whose positions do not follow the order the walk meets their atoms in (the reader
// never makes such; a tree built by hand can): the occurrences still come in source order,
// those at one position in the order of the walk.
void tst_Relations::positionsOutOfWalkOrder()
{
    typedef Reader::Value Value;
    // The names must be interned here, as no reader makes them: the forms hold bare pointers and
    // the queries compare by address.
    const char* sym[] = { atom("DEFINEQ"), atom("F"), atom("X"), atom("SETQ"), atom("B"), atom("A") };
    Reader::List* setq = new Reader::List();
    // SETQ B A written as if A came first, then B and SETQ on one later place
    setq->append(Value(sym[3]), RowCol(3, 9));
    setq->append(Value(sym[4]), RowCol(3, 9));
    setq->append(Value(sym[5]), RowCol(2, 5));
    // The reader sets the end of a list as it closes one; a tree made by hand has to set it for
    // the definition to have its extent. The ends lie behind every atom's position.
    setq->end = RowCol(3, 12);
    Reader::List* args = new Reader::List();
    args->append(Value(sym[2]), RowCol(1, 14));
    Reader::List* entry = new Reader::List();
    entry->append(Value(sym[1]), RowCol(1, 11));
    entry->append(Value(args), RowCol(1, 13));
    entry->append(Value(setq), RowCol(2, 1));
    entry->end = RowCol(3, 13);
    Reader::List* defineq = new Reader::List();
    defineq->append(Value(sym[0]), RowCol(1, 2));
    defineq->append(Value(entry), RowCol(1, 10));
    defineq->end = RowCol(3, 14);
    Reader::List* top = new Reader::List();
    top->append(Value(defineq), RowCol(1, 1));
    const Value file(top);
    Relations rel;
    rel.setFile(QStringLiteral("t"), file);
    // The walk meets SETQ, B and A in that order. A comes first because of its position 2:5, and
    // SETQ and B, both at 3:9, keep the order of the walk.
    QCOMPARE(describe(rel, QStringLiteral("t")),
             QByteArray("DEFINEQ=calls F=defines@F X=binds@F A=uses/free@F SETQ=calls@F B=sets/free@F"));
    const QVector<Occurrence> all = rel.fileOccurrences(QStringLiteral("t"));
    // Each atom occurs once in this tree, so its own list must be exactly that one line.
    for (const Occurrence& o : all)
        QCOMPARE(lines(rel.occurrences(o.atom)), QByteArrayList() << line(o));
    // Index 4 is SETQ, after DEFINEQ, F, X and A. It is the one call inside F, since DEFINEQ
    // stands outside.
    QCOMPARE(lines(rel.calls(atom("F"))), QByteArrayList() << line(all.at(4)));
}

// The rows are added whether the directories exist or not; corpus skips the ones that are missing.
void tst_Relations::corpus_data()
{
    QTest::addColumn<QString>("dir");
    QTest::newRow("lispusers") << QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus/lispusers");
    QTest::newRow("library") << QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus/library");
    QTest::newRow("medley") << QStringLiteral(PARENSCOPE_SHARED_DIR "/bench/medley");
}

namespace
{

// Every list below 'top' whose head is the atom 'head' (any package prefix), with the list
// holding it; 'topOnly' keeps those at top level and inside top-level DECLARE: forms.
QVector<Reader::List*> listsHeadedBy(const Reader::Value& top, const char* head, bool topOnly)
{
    // A stack of its own replaces recursion, so deep nesting in a source costs heap and not call
    // stack. Lists are taken from the end, so the result is not in source order and callers must
    // not count on it.
    QVector<Reader::List*> res;
    if (top.type() != Reader::Value::List_)
        return res;
    const char* declare = atom("DECLARE:");
    QVector<Reader::List*> stack { top.getList() };
    while (!stack.isEmpty()) {
        Reader::List* l = stack.takeLast();
        for (const Reader::Value& v : l->elements) {
            if (v.type() != Reader::Value::List_)
                continue;
            Reader::List* sub = v.getList();
            // An empty list has no head to ask for. The literal given instead is not an interned
            // atom and so equals neither 'head' nor 'declare', which are compared by address;
            // 'head' must therefore come from atom().
            const char* h = sub->elements.isEmpty() ? "" : canonicalAtom(sub->elements.at(0).getAtom());
            if (h == head)
                res.append(sub);
            // A list that matched is searched as well, so a SETQ inside a SETQ is found too. With
            // topOnly the search goes down into DECLARE: forms alone, nested ones included.
            if (!topOnly || h == declare)
                stack.append(sub);
        }
    }
    return res;
}

// The corpus's sources: those collection finds, and the files written by newer Medley
// versions, which begin with their reader environment, (DEFINE-FILE-INFO ...).
QStringList corpusFiles(const QString& dir)
{
    QStringList files = collectFiles(QDir(dir));
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Compiled files are passed over by their ending, before they are opened.
        if (path.endsWith(QLatin1String(".LCOM")) || path.endsWith(QLatin1String(".DFASL")))
            continue;
        QFile f(path);
        // 17 is the length of the text compared with, so only the beginning of each file is read.
        // The last test keeps out a file that collection has already found.
        if (f.open(QIODevice::ReadOnly) && f.read(17) == "(DEFINE-FILE-INFO" && !files.contains(path))
            files.append(path);
    }
    // The files found here were put at the end; sorting by the project's own rule restores the
    // order collection would give.
    std::sort(files.begin(), files.end(), Project::collectionOrder);
    return files;
}

} // namespace

void tst_Relations::corpus()
{
    QFETCH(QString, dir);
    if (!QFileInfo(dir).isDir())
        QSKIP(qPrintable("the shared corpus is not here: " + dir));
    Project p;
    ProjectSink sink;
    p.setFiles(corpusFiles(dir));
    if (p.files().isEmpty())
        QSKIP(qPrintable("no source files collected in " + dir));
    p.run(sink);
    const Relations& rel = p.relations();
    const char* setq = atom("SETQ");
    // The lexer takes "(*" for the start of a comment, so a variable list such as
    // (*FNNAME*) is lost and the body's first forms stand where the variables were; those
    // are the only SETQ heads allowed to be neither a call nor data.
    const QRegularExpression lostList(QStringLiteral("\\(\\*[^\\s(]"));
    int heads = 0, lost = 0;
    for (auto t = p.tops().cbegin(); t != p.tops().cend(); ++t) {
        // Maps the place of each SETQ to its relation, with row and column packed into one number:
        // row 3, column 5 gives 3 * 4096 + 5 = 12293. Two occurrences at one place share a key,
        // and the later one stays.
        QHash<quint32, Relation> at;
        for (const Occurrence& o : rel.fileOccurrences(t.key()))
            if (o.atom == setq)
                at.insert(o.pos.row() << 12 | o.pos.col(), o.rel);
        QByteArray text;
        for (Reader::List* l : listsHeadedBy(t.value(), setq, false)) {
            const RowCol pos = l->elementPositions.at(0);
            // A head with no occurrence at its place counts as "other". A lost atom thus goes on
            // to the checks below instead of passing unseen.
            const Relation r = at.value(pos.row() << 12 | pos.col(), Relation::Other);
            heads++;
            if (r == Relation::Calls || r == Relation::Quotes)
                continue;
            // a stray "]" can close a function early and leave its later forms as entries
            // of the DEFINEQ, which name functions
            Reader::List* outer = l->outer;
            if (r == Relation::Defines && outer && !outer->elements.isEmpty()
                    && canonicalAtom(outer->elements.at(0).getAtom()) == atom("DEFINEQ")) {
                lost++;
                continue;
            }
            // A head that is neither a call nor data must at least lie in a definition, because
            // the search for the lost variable list needs the start of that form.
            const Definition* d = rel.enclosingAt(t.key(), pos);
            QVERIFY2(d, qPrintable(QString("%1:%2: SETQ head is %3").arg(t.key()).arg(pos.row()).arg(relationName(r))));
            // The source is read at most once per file, and only when such a head turns up, which
            // spares most of the reading.
            if (text.isEmpty()) {
                QFile f(t.key());
                QVERIFY(f.open(QIODevice::ReadOnly));
                text = f.readAll();
            }
            const QList<QByteArray> lines = text.split('\n');
            QString form;
            // Rows count from 1 and the list from 0, hence the row less one. The second condition
            // stops at the end of the text if a position lies beyond the lines found by the split.
            for (quint32 row = d->formStart.row(); row <= pos.row() && int(row) <= lines.size(); row++)
                form += QString::fromLatin1(lines.at(int(row) - 1)) + '\n';
            // The pattern wants "(*" followed directly by something other than a blank or a
            // bracket. (*FNNAME*) matches, while an ordinary comment with a blank after the star
            // does not excuse the head.
            QVERIFY2(form.contains(lostList),
                     qPrintable(QString("%1:%2: SETQ head is %3").arg(t.key()).arg(pos.row()).arg(relationName(r))));
            lost++;
        }
        // every top-level CL:DEFUN and DEFMACRO names a definition at its name
        for (const char* definer : { atom("DEFUN"), atom("DEFMACRO") }) {
            // Searches top level and DECLARE: only, since a DEFUN deeper down may be data or part
            // of a macro's template.
            for (Reader::List* l : listsHeadedBy(t.value(), definer, true)) {
                // Forms without an atom in the name's place define nothing, as the rows in
                // forms_data show, and are passed over.
                if (l->elements.size() < 2 || l->elements.at(1).type() != Reader::Value::Atom)
                    continue;
                bool found = false;
                // The query answers for all files, and the same name may be defined in several of
                // them. File and position must both match, or a definition elsewhere would hide a
                // missing one here.
                for (const Definition* d : rel.definitions(l->elements.at(1).getAtom()))
                    found = found || (d->file == t.key() && d->pos == l->elementPositions.at(1));
                QVERIFY2(found, qPrintable(QString("%1:%2: %3 without a definition")
                                           .arg(t.key()).arg(l->elementPositions.at(1).row())
                                           .arg(l->elements.at(1).getAtom())));
            }
        }
    }
    // Without this the test would pass on a corpus in which no SETQ was found at all.
    QVERIFY(heads > 0);
    // Keeps the exceptions under one in a hundred: with 5000 heads 49 may be lost, but 50 fail the
    // test. A change in the walk that loses many calls is caught even if each case has an excuse.
    QVERIFY(lost * 100 < heads);
    QString counts;
    for (int r = 0; r < RelationCount; r++)
        counts += QString(" %1=%2").arg(relationName(Relation(r))).arg(rel.relationCount(Relation(r)));
    // Starts at 1, so the kind numbered 0 is left out of the report.
    for (int k = 1; k < DefKindCount; k++)
        counts += QString(" %1=%2").arg(defKindName(DefKind(k))).arg(rel.definitionCount(DefKind(k)));
    // For information only: the numbers are printed so that two runs can be compared by eye, and
    // nothing is tested against them.
    qInfo("%s: %d files, %d SETQ heads, %d after a lost variable list or a stray bracket;%s", qPrintable(QFileInfo(dir).fileName()), p.files().size(), heads, lost,
          qPrintable(counts));
}

// Makes a main function without a GUI application, so the tests run where there is no display. The
// moc file is included after it because the class with Q_OBJECT is declared in this source and not
// in a header.
QTEST_GUILESS_MAIN(tst_Relations)
#include "tst_relations.moc"
