// The faces of definitions: one row per definer and lambda-list shape, the parameter an
// argument fills, and the names the views give files.

#include "LispCallSite.h"
#include "LispFace.h"
#include "LispFileNames.h"
#include "LispProject.h"
#include "LispReader.h"
#include "LispRelations.h"
#include "LispSourceLines.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace Lisp;

namespace
{

// A file read and analysed, with the text its faces are made from.
struct Analysed
{
    // Owns the definitions that find() points into, so a pointer from it lasts no longer than this
    // object.
    Relations rel;
    // Made from the same bytes the reader gets, so that the positions in the definitions fit it.
    SourceText text;
    Syntax syntax = Syntax::Interlisp;
    // A key for rel and not a path that is opened.
    const QString file = QStringLiteral("/p/FILE");

    // The members are ready before the body runs, so file can be used in it. The syntax governs
    // both the reading here and the face made later.
    Analysed(const QByteArray& source, Syntax s) : text(SourceText::fromBytes(source)), syntax(s)
    {
        QBuffer b;
        b.setData(source);
        b.open(QIODevice::ReadOnly);
        Reader r;
        r.read(&b, file, s);
        rel.setFile(file, r.getTop());
    }

    // The last definition of the name with the kind (a MACRO property also defines a
    // property), or null.
    const Definition* find(const QByteArray& name, DefKind kind) const
    {
        // Going on after a hit makes the last one win, and null tells the caller that there is
        // none. Names are compared by their bytes, so plain text from a test row will do.
        const Definition* found = nullptr;
        for (const Definition& d : rel.fileDefinitions(file))
            if (QByteArray(d.name) == name && d.kind == kind)
                found = &d;
        return found;
    }

    // d is dereferenced at once, so callers check the result of find() first. The file's whole
    // list of definitions goes along with it.
    Face face(const Definition* d) const { return makeFace(*d, text, syntax, rel.fileDefinitions(file)); }
};

// The reverse of defKindName, found by trying the kinds from 0 up to DefKindCount; it relies on
// their values running without gaps. An unknown word gives None.
DefKind kindNamed(const QString& name)
{
    for (int k = 0; k < DefKindCount; k++)
        if (name == QLatin1String(defKindName(DefKind(k))))
            return DefKind(k);
    return DefKind::None;
}

// Writes the parameters as "STREAM:required START:optional" and checks their offsets on the way: a
// wrong one adds a marker to the text, which makes the caller's comparison fail and shows the
// number.
QString parameterList(const Face& f)
{
    QStringList out;
    for (const Parameter& p : f.parameters) {
        // name is the parameter without escapes, text is how it is written in the signature. For
        // A%(B the list shows A(B, while the offset is checked with A%(B.
        out.append(p.name + QLatin1Char(':') + QLatin1String(paramKindName(p.kind)));
        // the offset points at the parameter's text in the signature line
        if (f.signature.mid(p.offset, p.text.size()) != p.text)
            out.append(QStringLiteral("<offset %1 wrong>").arg(p.offset));
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

// A face is what the views show of a definition: signature, comment, parameters, arity and value.
// The tests read a small source through Analysed, find a definition and compare its face with a
// table row. activeParameter() and callSite() check the two halves of an argument hint: which
// argument of which call a place is in, and which parameter that argument fills. The others cover
// the text, names and lines behind the views, and corpus() holds the faces against a large set of
// real files.
class tst_Face : public QObject
{
    Q_OBJECT

private slots:
    void faces_data();
    void faces();
    void activeParameter_data();
    void activeParameter();
    void callSite_data();
    void callSite();
    void sourceText();
    void fileNames_data();
    void fileNames();
    void sourceLinesBuffer();
    void corpus();
};

// Each row gives a source, the definition to look for, and all parts of its face as text, so a
// shape of lambda list can be added without new code.
void tst_Face::faces_data()
{
    QTest::addColumn<QByteArray>("source");
    // A flag in place of Syntax, which would have to be registered as a metatype to be a column.
    QTest::addColumn<bool>("commonLisp");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("parameters");
    // PARSE with one required parameter, one optional and two keys is "1..6": a key takes two
    // arguments, its keyword and its value, so the most is 1 + 1 + 4. Interlisp spread functions
    // begin at 0, as their arguments may be left out.
    QTest::addColumn<QString>("arity"); // "min..max", max -1 unbounded; "-" not judged
    QTest::addColumn<QString>("extra"); // a variable's value, a record's fields

    // Interlisp lambda heads
    QTest::newRow("LAMBDA, comment with % escapes")
            << QByteArray("(DEFINEQ\n(TEDIT.INSERT\n  [LAMBDA (STREAM TEXT CH#ORSEL LOOKS DONTSCROLL)\n"
                          "    (* Inserts TEXT at CH#ORSEL%, then%\n     scrolls%.)\n    (FOO STREAM])\n)\n")
            << false << QByteArray("TEDIT.INSERT") << "function" << "(TEDIT.INSERT STREAM TEXT CH#ORSEL LOOKS DONTSCROLL)"
            << "Inserts TEXT at CH#ORSEL, then scrolls." << "LAMBDA"
            << "STREAM:required TEXT:required CH#ORSEL:required LOOKS:required DONTSCROLL:required" << "0..5" << "";
    // NIL is the empty list and not a parameter named NIL.
    QTest::newRow("LAMBDA NIL")
            << QByteArray("(DEFINEQ (NOW (LAMBDA NIL (DATE))))") << false << QByteArray("NOW") << "function" << "(NOW)"
            << "" << "LAMBDA" << "" << "0..0" << "";
    // A definition may go straight to its argument list; it counts as a LAMBDA.
    QTest::newRow("LAMBDA left out")
            << QByteArray("(DEFINEQ (F2 (A B) (PLUS A B)))") << false << QByteArray("F2") << "function" << "(F2 A B)"
            << "" << "LAMBDA" << "A:required B:required" << "0..2" << "";
    // An atom in place of the list takes all the arguments, shown by the dots after its name. The
    // number of arguments is then not judged.
    QTest::newRow("LAMBDA no-spread")
            << QByteArray("(DEFINEQ (SUMALL (LAMBDA N (for I from 1 to N sum (ARG N I)))))") << false
            << QByteArray("SUMALL") << "function" << "(SUMALL N...)" << "" << "LAMBDA no-spread" << "N:no-spread" << "-"
            << "";
    QTest::newRow("OPENLAMBDA")
            << QByteArray("(DEFINEQ (FAST (OPENLAMBDA (X Y) (IPLUS X Y))))") << false << QByteArray("FAST") << "function"
            << "(FAST X Y)" << "" << "LAMBDA" << "X:required Y:required" << "0..2" << "";
    // The parameters are listed as for a LAMBDA, but the arity of an NLAMBDA is not judged.
    QTest::newRow("NLAMBDA")
            << QByteArray("(DEFINEQ (QSET (NLAMBDA (VAR VAL) (SET VAR (EVAL VAL)))))") << false << QByteArray("QSET")
            << "function" << "(QSET VAR VAL)" << "" << "NLAMBDA" << "VAR:required VAL:required" << "-" << "";
    QTest::newRow("NLAMBDA no-spread")
            << QByteArray("(DEFINEQ (QLIST (NLAMBDA ARGS (* The forms unevaluated.) ARGS)))") << false
            << QByteArray("QLIST") << "function" << "(QLIST ARGS...)" << "The forms unevaluated." << "NLAMBDA no-spread"
            << "ARGS:no-spread" << "-" << "";
    // comments
    QTest::newRow("no comment")
            << QByteArray("(DEFINEQ (BARE (LAMBDA (X) (CAR X))))") << false << QByteArray("BARE") << "function"
            << "(BARE X)" << "" << "LAMBDA" << "X:required" << "0..1" << "";
    // The first comment is an edit stamp, so the second one is shown, with its %" turned into
    // plain quotes.
    QTest::newRow("edit stamp passed over")
            << QByteArray("(DEFINEQ (DOUBLE (LAMBDA (X) (* ; \"Edited  3-Mar-92 10:02 by rmk:\")\n"
                          "(* ; \"Doubles X, as %\"twice%\" would.\") (TIMES 2 X))))")
            << false << QByteArray("DOUBLE") << "function" << "(DOUBLE X)" << "Doubles X, as \"twice\" would." << "LAMBDA"
            << "X:required" << "0..1" << "";
    // With nothing better to show, the stamp is used after all.
    QTest::newRow("edit stamp alone")
            << QByteArray("(DEFINEQ (H (LAMBDA (X) (* rrb \"12-Jan-84 14:05\") X)))") << false << QByteArray("H")
            << "function" << "(H X)" << "rrb 12-Jan-84 14:05" << "LAMBDA" << "X:required" << "0..1" << "";
    // The signature keeps the escape as written, since A(B would look like an opened list; the
    // parameter's name is given without it.
    QTest::newRow("escaped parameter as written")
            << QByteArray("(DEFINEQ (ODD (LAMBDA (A%(B C) A)))") << false << QByteArray("ODD") << "function"
            << "(ODD A%(B C)" << "" << "LAMBDA" << "A(B:required C:required" << "0..2" << "";
    // Common Lisp lambda lists
    QTest::newRow("DEFUN &OPTIONAL &KEY doc string")
            << QByteArray("(DEFUN PARSE (STREAM &OPTIONAL (START 0) &KEY END ((:JUNK J) NIL))\n"
                          "  \"Parses STREAM from START.\"\n  (READ STREAM))")
            << true << QByteArray("PARSE") << "function" << "(PARSE STREAM &OPTIONAL (START 0) &KEY END ((:JUNK J) NIL))"
            << "Parses STREAM from START." << "lambda list" << "STREAM:required START:optional END:key J:key" << "1..6" << "";
    // A maximum of -1 means that there is no upper limit.
    QTest::newRow("DEFUN &REST")
            << QByteArray("(DEFUN SUM (&REST NUMS) (APPLY '+ NUMS))") << true << QByteArray("SUM") << "function"
            << "(SUM &REST NUMS)" << "" << "lambda list" << "NUMS:rest" << "0..-1" << "";
    // The one key would allow two arguments, but other keys are accepted too, so the maximum is
    // open.
    QTest::newRow("DEFUN &ALLOW-OTHER-KEYS")
            << QByteArray("(DEFUN K (&KEY A &ALLOW-OTHER-KEYS) A)") << true << QByteArray("K") << "function"
            << "(K &KEY A &ALLOW-OTHER-KEYS)" << "" << "lambda list" << "A:key" << "0..-1" << "";
    // Y is listed but is a local variable and no argument, so the arity stays at 1..1.
    QTest::newRow("DEFUN &AUX")
            << QByteArray("(DEFUN AUX (X &AUX (Y 2)) (+ X Y))") << true << QByteArray("AUX") << "function"
            << "(AUX X &AUX (Y 2))" << "" << "lambda list" << "X:required Y:aux" << "1..1" << "";
    // A string that is the whole body is what the function returns and may not be taken for its
    // documentation.
    QTest::newRow("DEFUN lone string is the value")
            << QByteArray("(DEFUN NAME () \"Fred\")") << true << QByteArray("NAME") << "function" << "(NAME)" << ""
            << "lambda list" << "" << "0..0" << "";
    // Neighbouring comment lines are joined into one text.
    QTest::newRow("DEFUN ; comment")
            << QByteArray("(DEFUN INC (X)\n  ;; Adds one\n  ;; to X.\n  (1+ X))") << true << QByteArray("INC")
            << "function" << "(INC X)" << "Adds one to X." << "lambda list" << "X:required" << "1..1" << "";
    // The keyword makes this a Common Lisp lambda list although the file is Interlisp, and A now
    // has to be given: 1..2 and not 0..2.
    QTest::newRow("LAMBDA with keywords in DEFINEQ")
            << QByteArray("(DEFINEQ (OPT (CL:LAMBDA (A &OPTIONAL B) A)))") << false << QByteArray("OPT") << "function"
            << "(OPT A &OPTIONAL B)" << "" << "lambda list" << "A:required B:optional" << "1..2" << "";
    // (LOCK) is one argument taken apart: the signature keeps the inner list, and LOCK counts as
    // one required parameter.
    QTest::newRow("DEFMACRO &BODY")
            << QByteArray("(DEFMACRO WITH-LOCK ((LOCK) &BODY BODY) \"Runs BODY holding LOCK.\" `(PROGN ,@BODY))") << true
            << QByteArray("WITH-LOCK") << "macro" << "(WITH-LOCK (LOCK) &BODY BODY)" << "Runs BODY holding LOCK."
            << "macro lambda list" << "LOCK:required BODY:rest" << "1..-1" << "";
    // Both W and E are filled without an argument of the call, which leaves A alone to count.
    QTest::newRow("DEFMACRO &WHOLE &ENVIRONMENT")
            << QByteArray("(DEFMACRO M (&WHOLE W A &ENVIRONMENT E) A)") << true << QByteArray("M") << "macro"
            << "(M &WHOLE W A &ENVIRONMENT E)" << "" << "macro lambda list" << "W:whole A:required E:environment"
            << "1..1" << "";
    // The atom after the dot takes what remains, just as &REST would.
    QTest::newRow("DEFMACRO dotted rest")
            << QByteArray("(DEFMACRO DM (A . REST) A)") << true << QByteArray("DM") << "macro" << "(DM A . REST)" << ""
            << "macro lambda list" << "A:required REST:rest" << "1..-1" << "";
    // Interlisp macros
    QTest::newRow("MACRO property with arguments")
            << QByteArray("(PUTPROPS ADD1VAR MACRO ((X) (SETQ X (ADD1 X))))") << false << QByteArray("ADD1VAR") << "macro"
            << "(ADD1VAR X)" << "" << "macro arguments" << "X:required" << "-" << "";
    QTest::newRow("MACRO property no-spread")
            << QByteArray("(PUTPROPS LIST* MACRO (ARGS (EXPAND ARGS)))") << false << QByteArray("LIST*") << "macro"
            << "(LIST* ARGS...)" << "" << "macro arguments" << "ARGS:no-spread" << "-" << "";
    // The macro stands for another name and has no argument list of its own, so the signature is
    // the bare name and shape and parameters are empty.
    QTest::newRow("MACRO property of another name")
            << QByteArray("(PUTPROPS KWOTE MACRO (= . QUOTE))") << false << QByteArray("KWOTE") << "macro" << "KWOTE" << ""
            << "" << "" << "-" << "";
    // variables and records
    QTest::newRow("RPAQQ")
            << QByteArray("(RPAQQ COLORS (RED GREEN\n   BLUE))") << false << QByteArray("COLORS") << "variable" << "COLORS"
            << "" << "" << "" << "-" << "(RED GREEN BLUE)";
    QTest::newRow("RPAQ string")
            << QByteArray("(RPAQ MSG \"Hello (world)\")") << false << QByteArray("MSG") << "variable" << "MSG" << "" << ""
            << "" << "-" << "\"Hello (world)\"";
    // The text is cut to 60 characters, the three dots included, even in the middle of THETA.
    QTest::newRow("long value shortened")
            << QByteArray("(RPAQ BIG (LIST 'ALPHA 'BETA 'GAMMA 'DELTA 'EPSILON 'ZETA 'ETA 'THETA 'IOTA 'KAPPA))") << false
            << QByteArray("BIG") << "variable" << "BIG" << "" << "" << "" << "-"
            << "(LIST 'ALPHA 'BETA 'GAMMA 'DELTA 'EPSILON 'ZETA 'ETA 'THE...";
    QTest::newRow("DEFVAR doc string")
            << QByteArray("(DEFVAR *LIMIT* 100 \"The most there may be.\")") << true << QByteArray("*LIMIT*") << "variable"
            << "*LIMIT*" << "The most there may be." << "" << "" << "-" << "100";
    // Both halves of the dotted pair are fields.
    QTest::newRow("RECORD fields")
            << QByteArray("(RECORD POINT (X . Y))") << false << QByteArray("POINT") << "record" << "POINT" << "" << ""
            << "" << "-" << "X Y";
    // The field's name is the first element of its list; the type is left out.
    QTest::newRow("DATATYPE fields")
            << QByteArray("(DATATYPE BOX ((WIDTH WORD) (HEIGHT WORD) LABEL))") << false << QByteArray("BOX") << "record"
            << "BOX" << "" << "" << "" << "-" << "WIDTH HEIGHT LABEL";
}

void tst_Face::faces()
{
    QFETCH(QByteArray, source);
    QFETCH(bool, commonLisp);
    QFETCH(QByteArray, name);
    QFETCH(QString, kind);

    const Analysed a(source, commonLisp ? Syntax::CommonLisp : Syntax::Interlisp);
    const Definition* d = a.find(name, kindNamed(kind));
    // Has to precede a.face(d), which dereferences the pointer.
    QVERIFY2(d, "no such definition");
    const Face f = a.face(d);
    QCOMPARE(QString::fromLatin1(defKindName(f.kind)), kind);
    // QTEST compares with the column of the given name in the current row, so these columns need
    // no QFETCH.
    QTEST(f.signature, "signature");
    QTEST(f.comment, "comment");
    QTEST(QString::fromLatin1(lambdaShapeName(f.shape)), "shape");
    QTEST(parameterList(f), "parameters");
    const Arity ar = f.arity;
    // When the arity is not judged its limits are left out of the comparison.
    QTEST(ar.judged ? QStringLiteral("%1..%2").arg(ar.min).arg(ar.max) : QStringLiteral("-"), "arity");
    // One column serves two members: the fields for a record and the value for the other kinds,
    // which is empty for a function.
    QTEST(f.kind == DefKind::Record ? f.fields.join(QLatin1Char(' ')) : f.value, "extra");
}

// argument counts from 0. keyword is the one that names the argument, if any, and is empty
// otherwise.
void tst_Face::activeParameter_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("argument");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("expected"); // the parameter's name, empty for none

    const QByteArray spread = "(DEFINEQ (INS (LAMBDA (STREAM TEXT CH) NIL)))";
    QTest::newRow("first") << spread << QByteArray("INS") << 0 << "" << "STREAM";
    QTest::newRow("last") << spread << QByteArray("INS") << 2 << "" << "CH";
    // The function has three parameters, numbered 0 to 2, so argument 3 fills none.
    QTest::newRow("after the last") << spread << QByteArray("INS") << 3 << "" << "";
    const QByteArray cl = "(DEFUN PARSE (S &OPTIONAL (START 0) &KEY END JUNK) S)";
    QTest::newRow("optional") << cl << QByteArray("PARSE") << 1 << "" << "START";
    // By position alone argument 3 would not tell END from JUNK; the keyword decides.
    QTest::newRow("a key by its keyword") << cl << QByteArray("PARSE") << 3 << ":JUNK" << "JUNK";
    // Keywords are matched without regard to case.
    QTest::newRow("a key written in lower case") << cl << QByteArray("PARSE") << 3 << ":end" << "END";
    // Past the optional parameters and with no keyword yet, the first key is offered.
    QTest::newRow("a key not named yet") << cl << QByteArray("PARSE") << 2 << "" << "END";
    const QByteArray rest = "(DEFUN SUM (A &REST NUMS) A)";
    // Argument 5 lies far beyond the two parameters, but a rest parameter takes all from its own
    // place on.
    QTest::newRow("rest takes the others") << rest << QByteArray("SUM") << 5 << "" << "NUMS";
    QTest::newRow("before the rest") << rest << QByteArray("SUM") << 0 << "" << "A";
    QTest::newRow("no-spread") << QByteArray("(DEFINEQ (QL (NLAMBDA ARGS ARGS)))") << QByteArray("QL") << 4 << "" << "ARGS";
    QTest::newRow("no arguments") << QByteArray("(DEFINEQ (NOW (LAMBDA NIL (DATE))))") << QByteArray("NOW") << 0 << ""
                                  << "";
}

void tst_Face::activeParameter()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, name);
    QFETCH(int, argument);
    QFETCH(QString, keyword);
    // The sources written with DEFUN are Common Lisp and the others here Interlisp, so the table
    // needs no column for it.
    const Analysed a(source, source.startsWith("(DEFUN") ? Syntax::CommonLisp : Syntax::Interlisp);
    const Definition* d = a.find(name, DefKind::Function);
    QVERIFY(d);
    const Face f = a.face(d);
    const int i = f.activeParameter(argument, keyword);
    // A negative index means no parameter and must not reach at().
    QTEST(i < 0 ? QString() : f.parameters.at(i).name, "expected");
}

// The texts are mostly unfinished, as they are while being typed: the call has to be found from
// what stands before the place, with its closing parenthesis perhaps still to come.
void tst_Face::callSite_data()
{
    QTest::addColumn<QString>("text"); // "@" marks the place
    QTest::addColumn<bool>("commonLisp");
    QTest::addColumn<QString>("head"); // empty: no call
    QTest::addColumn<int>("argument");
    QTest::addColumn<QString>("keyword");

    QTest::newRow("before the first argument") << "(FOO @A B)" << false << "FOO" << 0 << "";
    QTest::newRow("in an argument") << "(FOO A BA@R)" << false << "FOO" << 1 << "";
    QTest::newRow("after the last") << "(FOO A B @" << false << "FOO" << 2 << "";
    // -1 tells the head from the first argument, which is 0.
    QTest::newRow("on the head") << "(FO@O A)" << false << "FOO" << -1 << "";
    QTest::newRow("nested") << "(FOO A (BAR @X))" << false << "BAR" << 0 << "";
    QTest::newRow("after a nested call") << "(FOO A (BAR X) @" << false << "FOO" << 2 << "";
    // With no space after the parenthesis the place still belongs to argument 1; in the row
    // before, the space moves it on to 2.
    QTest::newRow("right after a nested call") << "(FOO A (BAR X)@" << false << "FOO" << 1 << "";
    // The inner list has a list for its head and so no name to show. The call around it is given
    // instead, at the argument the inner list fills.
    QTest::newRow("a list headed by a list") << "(FOO ((LAMBDA (X) X) @" << false << "FOO" << 0 << "";
    // A list without a head yet is treated the same way.
    QTest::newRow("just opened") << "(FOO A (@" << false << "FOO" << 1 << "";
    // The parenthesis within the string closes nothing, so there are three complete arguments
    // before the place.
    QTest::newRow("closed lists before") << "(FOO (A) (B C) \"s)\" @" << false << "FOO" << 3 << "";
    // A%) is a single atom, so FOO is still open.
    QTest::newRow("escaped parenthesis") << "(FOO A%) @" << false << "FOO" << 1 << "";
    QTest::newRow("escaped head") << "(F%(OO @" << false << "F(OO" << 0 << "";
    // The one bracket closes both BAZ and BAR, which leaves FOO with one complete argument.
    QTest::newRow("bracket closes back to its [") << "(FOO [BAR (BAZ X] @" << false << "FOO" << 1 << "";
    // Within a string there is no call to show, although FOO is open around it.
    QTest::newRow("inside a string") << "(FOO \"A @" << false << "" << 0 << "";
    QTest::newRow("top level") << "(FOO A) @" << false << "" << 0 << "";
    QTest::newRow("keyword before") << "(PARSE S :END @" << true << "PARSE" << 2 << ":END";
    // The keyword is itself the argument at the place, number 1; once a space follows, as in the
    // row before, the place is in its value, number 2.
    QTest::newRow("keyword being typed") << "(PARSE S :EN@" << true << "PARSE" << 1 << ":EN";
    // The parenthesis in the comment opens no list.
    QTest::newRow("semicolon comment") << "(FOO A ; (BAR\n @" << true << "FOO" << 1 << "";
    QTest::newRow("bars in an atom") << "(FOO |A (B| @" << true << "FOO" << 1 << "";
    // In Interlisp the bracket would be a list; here [A] is an atom and counts as one argument.
    QTest::newRow("brackets are characters in Common Lisp") << "(FOO [A] @" << true << "FOO" << 1 << "";
}

void tst_Face::callSite()
{
    QFETCH(QString, text);
    QFETCH(bool, commonLisp);
    // The mark is taken out again, and its index is then the place in the text without it.
    const int at = text.indexOf(QLatin1Char('@'));
    const QString source = text.left(at) + text.mid(at + 1);
    const CallSite s = callSiteAt(source, 0, at, commonLisp ? Syntax::CommonLisp : Syntax::Interlisp);
    QTEST(s.head, "head");
    // Where no call is expected the argument and keyword of the row mean nothing and are not
    // compared.
    if (s.isValid()) {
        QTEST(s.argument, "argument");
        QTEST(s.keyword, "keyword");
    }
}

void tst_Face::sourceText()
{
    // CR, LF and CR LF each end a line, as the reader counts rows
    const SourceText t = SourceText::fromBytes("AB\rCD\r\nEF\nG");
    // Rows and columns count from 1, offsets from 0.
    QCOMPARE(t.offset(RowCol(1, 1)), 0);
    QCOMPARE(t.text().at(t.offset(RowCol(2, 2))), QLatin1Char('D'));
    // CR LF has to count as one end; counted as two, E would be on row 4.
    QCOMPARE(t.text().at(t.offset(RowCol(3, 1))), QLatin1Char('E'));
    QCOMPARE(t.text().at(t.offset(RowCol(4, 1))), QLatin1Char('G'));
    // Row 2 has two characters. A place past the end of its row gives -1 and does not run on into
    // the next; the same holds for a row past the last and for an unset place.
    QCOMPARE(t.offset(RowCol(2, 9)), -1);
    QCOMPARE(t.offset(RowCol(5, 1)), -1);
    QCOMPARE(t.offset(RowCol()), -1);
}

void tst_Face::fileNames_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    const QStringList two { "/m/sources/LLARITH", "/m/CLTL2/LLARITH", "/m/sources/TEDIT" };
    // A name that two files share is told apart by the directory below the root.
    QTest::newRow("two of one name") << two << "/m" << "/m/CLTL2/LLARITH" << "CLTL2/LLARITH";
    // A slash at the end of the root makes no difference.
    QTest::newRow("the other of them") << two << "/m/" << "/m/sources/LLARITH" << "sources/LLARITH";
    QTest::newRow("one of its name") << two << "/m" << "/m/sources/TEDIT" << "TEDIT";
    // The version is dropped and the extension does not tell files apart: FOO.LSP!3 and FOO!2
    // count as one name, so the directory is added and the extension kept.
    QTest::newRow("version and extension")
            << QStringList { "/m/a/FOO.LSP!3", "/m/b/FOO!2" } << "/m" << "/m/a/FOO.LSP!3" << "a/FOO.LSP";
    QTest::newRow("unique with extension") << QStringList { "/m/a/BAR.LSP" } << "/m" << "/m/a/BAR.LSP" << "BAR";
    // A path that is not below the root cannot be shortened and is given whole.
    QTest::newRow("outside the root")
            << QStringList { "/m/a/X", "/elsewhere/X" } << "/m" << "/elsewhere/X" << "/elsewhere/X";
    // "/mm" begins with the letters of "/m" but is another directory, so the root must be compared
    // up to a slash.
    QTest::newRow("root a prefix of a sibling")
            << QStringList { "/m/X", "/mm/X" } << "/m" << "/mm/X" << "/mm/X";
}

void tst_Face::fileNames()
{
    QFETCH(QStringList, files);
    QFETCH(QString, root);
    QFETCH(QString, path);
    FileNames names;
    // The whole set has to be known before a name is asked for, as a file's name depends on
    // whether another file shares it.
    names.setFiles(files, root);
    QTEST(names.name(path), "expected");
}

void tst_Face::sourceLinesBuffer()
{
    // an editor's buffer stands for the file until it is forgotten
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("SRC"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("(on disk)\n");
    // Closed before SourceLines reads it, as the text may still sit in the QFile's buffer.
    f.close();
    // Room for a single file, so that the question about OTHER below would push out a text that is
    // not protected.
    SourceLines lines(1);
    QCOMPARE(lines.line(path, 1), QStringLiteral("(on disk)"));
    // From here on the buffer answers for path, although the file was already read from disk.
    lines.setText(path, "(in the buffer)\n");
    QCOMPARE(lines.line(dir.filePath(QStringLiteral("OTHER")), 1), QString()); // may not push the buffer out
    QCOMPARE(lines.text(path).text(), QStringLiteral("(in the buffer)\n"));
    // Ends the buffer's rule, so the next question goes back to the disk.
    lines.forget(path);
    QCOMPARE(lines.line(path, 1), QStringLiteral("(on disk)"));
}

// On the shared corpus, read by the run's threads: every spread function's face lists as
// many parameters as the analysis counted, and every signature names its function.
void tst_Face::corpus()
{
    const QString dir = QStringLiteral(PARENSCOPE_SHARED_DIR "/corpus/library");
    // The corpus lies outside the project's own test data, so its absence skips the test and does
    // not fail it.
    if (!QFileInfo(dir).isDir())
        QSKIP("the shared corpus (../shared/corpus/library) is not there");
    Project p;
    ProjectSink quiet;
    p.setFiles(collectFiles(QDir(dir), quiet));
    p.setJobs(4);
    p.run(quiet);
    // Reads the texts itself, apart from the run; the positions in the definitions apply to them
    // because the files do not change in between.
    SourceLines lines;
    int functions = 0, withComment = 0, checked = 0;
    for (const QString& file : p.files()) {
        for (const Definition& d : p.relations().fileDefinitions(file)) {
            if (d.kind != DefKind::Function)
                continue;
            functions++;
            const Face f = makeFace(d, lines.text(file), p.syntax(file), p.relations().fileDefinitions(file));
            if (!f.comment.isEmpty())
                withComment++;
            // Without an argument list there is no signature to check. Such a function still
            // counts in functions, which the share below is taken of.
            if (f.shape == LambdaShape::None)
                continue;
            checked++;
            QVERIFY2(f.signature.startsWith(QLatin1Char('(') + f.name), qPrintable(file + QLatin1Char(' ') + f.signature));
            // In a spread function each parameter takes one argument, so the two numbers must
            // agree; optional, key and rest parameters would not match one to one. A negative
            // maximum has no number to compare with.
            if (f.shape == LambdaShape::Spread && f.arity.max >= 0)
                QVERIFY2(f.parameters.size() == f.arity.max, qPrintable(file + QLatin1Char(' ') + f.signature));
        }
    }
    qInfo("%d functions, %d with an argument list, %d with a comment", functions, checked, withComment);
    // Makes sure that a large part of the corpus was really read; with few functions the shares
    // below would say little.
    QVERIFY(functions > 1000);
    // nearly every function of a Medley library file has an argument list and most say
    // what they do
    QVERIFY2(checked > functions * 95 / 100, qPrintable(QStringLiteral("%1 of %2").arg(checked).arg(functions)));
    QVERIFY2(withComment > functions / 3, qPrintable(QStringLiteral("%1 of %2").arg(withComment).arg(functions)));
}

// Runs without a display, as the faces are plain data.
QTEST_GUILESS_MAIN(tst_Face)
#include "tst_face.moc"
