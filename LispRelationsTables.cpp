#include "LispRelationsTables.h"

#include "LispLexer.h"
#include "LispRelationsNames.h"

#include <QSet>

#include <cstring>

namespace Lisp
{
namespace Rel
{

namespace
{

const Template s_templates[] = {
    // Lambda expressions in any evaluated place (as the argument of FUNCTION, as a list's
    // head) or quoted: a quoted lambda is taken as code, as APPLY and the mapping functions
    // take it. An atom argument list binds (NLAMBDA's list of arguments; LAMBDA's count).
    { "LAMBDA NLAMBDA OPENLAMBDA", LambdaExpr, "", DefKind::None, NoFields },
    // Variable lists bind; (VAR INIT) binds VAR and evaluates INIT. Atoms among PROG's
    // statements are labels.
    { "PROG PROG*", Pattern, "bt*", DefKind::None, NoFields },
    { "LET LET*", Pattern, "be*", DefKind::None, NoFields },
    { "RESETVARS", Pattern, "be*", DefKind::None, NoFields },
    // RESETLST takes forms only (no variable list in Medley); RESETSAVE and RESETVAR set a
    // variable given as an atom.
    { "RESETLST RESETFORM", Pattern, "e*", DefKind::None, NoFields },
    { "RESETVAR RESETSAVE", Pattern, "se*", DefKind::None, NoFields },
    { "MULTIPLE-VALUE-BIND", Pattern, "be*", DefKind::None, NoFields },
    { "DESTRUCTURING-BIND", Pattern, "le*", DefKind::None, NoFields },
    { "DOLIST DOTIMES", Pattern, "pe*", DefKind::None, NoFields },
    { "DO DO*", Do, "", DefKind::None, NoFields },
    { "FLET LABELS MACROLET", LocalFunctions, "", DefKind::None, NoFields },
    // Each clause's test and body are evaluated; the clause itself is no call.
    { "COND", Pattern, "c*", DefKind::None, NoFields },
    // The last argument of SELECTQ is the default, evaluated like a clause body.
    // SELECTC's keys are constants the compiler puts in their place: data, as SELECTQ's.
    { "SELECTQ SELCHARQ SELECTC", Select, "", DefKind::None, NoFields },
    { "SELECT", SelectEval, "", DefKind::None, NoFields },
    // CASE and the CL type cases have no default argument; T and OTHERWISE are keys too.
    { "CASE ECASE CCASE TYPECASE ETYPECASE CTYPECASE", Pattern, "ek*", DefKind::None, NoFields },
    { "QUOTE", Pattern, "q*", DefKind::None, NoFields },
    // (FUNCTION FOO) calls FOO, marked indirect; (FUNCTION (LAMBDA ...)) binds; the second
    // argument (a funarg's variables) is taken as evaluated.
    { "FUNCTION", Pattern, "fe*", DefKind::None, NoFields },
    // A function given quoted to APPLY, FUNCALL or a mapping function is called, marked
    // indirect; a quoted name anywhere else stays data. Interlisp's MAPC and kin take the
    // functions after the list; Common Lisp's, folded onto the same names, take the
    // function first, where (FUNCTION F) or #'F marks it all the same.
    { "APPLY APPLY* FUNCALL MAPATOMS", Pattern, "Fe*", DefKind::None, NoFields },
    { "MAPC MAPCAR MAPLIST MAPCON MAPCONC MAP MAPHASH SORT SUBSET EVERY SOME NOTANY NOTEVERY",
      Pattern, "eFFe*", DefKind::None, NoFields },
    { "SETQ SETF PSETQ PSETF SAVESETQ", Pairs, "", DefKind::None, NoFields },
    { "SETQQ", Pattern, "sq*", DefKind::None, NoFields },
    // SET sets its first argument only when that is written quoted; otherwise the variable
    // is not known from the text and the argument is evaluated.
    { "SET", Pattern, "Se*", DefKind::None, NoFields },
    // The modifying macros set an atom given as their place; the variable is also read,
    // which is not recorded apart.
    { "push PUSH pushnew PUSHNEW add ADD pop POP INCF DECF change CHANGE", Pattern, "se*", DefKind::None, NoFields },
    // ADDTOVAR and APPENDTOVAR set the variable (not a definition: it must be defined
    // elsewhere); the items are data.
    { "ADDTOVAR APPENDTOVAR", Pattern, "sq*", DefKind::None, NoFields },
    // At top level (also inside DECLARE: and PROGN there) these define the variable; in a
    // function they set it. RPAQQ's value is data.
    { "RPAQ RPAQ?", VarDefiner, "e*", DefKind::Variable, NoFields },
    { "RPAQQ", VarDefiner, "q*", DefKind::Variable, NoFields },
    { "DEFGLOBALVAR DEFGLOBALPARAMETER DEFVAR DEFPARAMETER DEFCONSTANT", Definer, "e*", DefKind::Variable, NoFields },
    { "DEFINEQ", DefineQ, "", DefKind::Function, NoFields },
    { "DEFUN", Definer, "le*", DefKind::Function, NoFields },
    { "DEFMACRO", Definer, "le*", DefKind::Macro, NoFields },
    // A function the compiler may open where it is called.
    { "DEFINLINE", Definer, "le*", DefKind::Function, NoFields },
    // (DEFINE-PROCEED-FUNCTION NAME :KEY VALUE ... VARIABLES): taken as data.
    { "DEFINE-PROCEED-FUNCTION", Definer, "q*", DefKind::Function, NoFields },
    // The generic function; each method is one more definition of it, its specializers
    // (the classes after each required variable) data. A method named (SETF NAME) is a
    // setf method of NAME.
    { "DEFGENERIC", Definer, "lO*", DefKind::Function, NoFields },
    { "DEFMETHOD", Method, "", DefKind::Function, NoFields },
    // The third argument names the function the macro applies.
    { "DEFINE-MODIFY-MACRO", Definer, "lfe*", DefKind::Macro, NoFields },
    { "DEFINE-SPECIAL-FORM", Definer, "le*", DefKind::SpecialForm, NoFields },
    // The parents and the slots are data; the options' values are evaluated (a :REPORT
    // lambda is code).
    { "DEFINE-CONDITION", Definer, "qqO*", DefKind::Condition, NoFields },
    // The setf method of the accessor named. DEFSETF's short form names the updating
    // function (called), the long one has a lambda list and the store variables.
    { "DEFSETF", Definer, "Lle*", DefKind::SetfMethod, NoFields },
    { "DEFINE-SETF-METHOD", Definer, "le*", DefKind::SetfMethod, NoFields },
    // A command of the executive: its name an atom, a string ("cd") or (NAME :EVAL ...).
    { "DEFCOMMAND", ListDefiner, "le*", DefKind::Command, NoFields },
    // The optimizer of the function named; the arguments are a lambda list.
    { "DEFOPTIMIZER", Definer, "le*", DefKind::Optimizer, NoFields },
    { "DEFTYPE", Definer, "le*", DefKind::Type, NoFields },
    // The head it names becomes a definer of the type it names, for the whole project.
    { "DEFDEFINER", DefDefiner, "qle*", DefKind::Definer, NoFields },
    // RECORD and TYPERECORD: every atom of the field structure names a field.
    { "RECORD TYPERECORD", RecordDecl, "", DefKind::Record, Structure },
    // DATATYPE and BLOCKRECORD: a field is an atom or (NAME TYPE ...), the type is data.
    // PROPRECORD and ASSOCRECORD list field atoms the same way.
    // MESARECORD (a Mesa record's layout) and ATOMRECORD (properties of an atom) too.
    { "DATATYPE BLOCKRECORD PROPRECORD ASSOCRECORD HASHLINK ARRAYRECORD MESARECORD ATOMRECORD", RecordDecl, "",
      DefKind::Record, Typed },
    // ACCESSFNS and CACCESSFNS: (FIELD ACCESSFORM [SETFORM]) entries; the forms are evaluated.
    { "ACCESSFNS CACCESSFNS", RecordDecl, "", DefKind::Record, Accessors },
    { "DEFSTRUCT", Defstruct, "", DefKind::Record, NoFields },
    // A class: its slots are its fields, the superclasses and the slot options data.
    { "DEFCLASS", Defclass, "", DefKind::Record, NoFields },
    // The record's name and field in an access are neither calls nor uses; the datum and
    // the new values are evaluated.
    { "fetch FETCH ffetch FFETCH replace REPLACE freplace FREPLACE create CREATE ncreate NCREATE type? TYPE?",
      RecordAccess, "", DefKind::None, NoFields },
    // A MACRO property defines a macro; other properties are data. Only top-level PUTPROPS
    // defines; elsewhere the form is data.
    { "PUTPROPS", PutProps, "", DefKind::Property, NoFields },
    // DECLARE: tags (DONTCOPY, EVAL@COMPILE ...) are data; its forms are read as forms of
    // the file.
    { "DECLARE: PROGN EVAL-WHEN", TopForms, "", DefKind::None, NoFields },
    // Declarations, file-package commands met as forms, and the file's header: all data.
    { "DECLARE GLOBALVARS SPECVARS LOCALVARS FILECREATED PRETTYCOMPRINT FILESLOAD CONSTANTS FILEMAP",
      Pattern, "q*", DefKind::None, NoFields },
    // (THE TYPE FORM): the type is data.
    { "THE", Pattern, "qe*", DefKind::None, NoFields },
    // GO names a label; RETURN-FROM and BLOCK a block.
    { "GO", Pattern, "o*", DefKind::None, NoFields },
    { "RETURN-FROM BLOCK", Pattern, "oe*", DefKind::None, NoFields },
    { "TAGBODY", Pattern, "t*", DefKind::None, NoFields },
    // Interlisp's IF: the words then, else and elseif are neither calls nor uses.
    { "if IF", IfThen, "", DefKind::None, NoFields },
    // A backquoted template is data except where a comma evaluates.
    { "BQUOTE", BackquoteForm, "", DefKind::None, NoFields },
};

const Template s_iterative = { "", Iterative, "", DefKind::None, NoFields };

// The words of the iterative statement. Lists are taken as one when their head is one of
// the first group, written as it is (CL:DO and CL:WHEN keep their own rows); within one,
// every word of both groups in either case is a keyword.
const char* const s_isHeads =
    "for bind as while until do to from in on collect join sum count first thereis always never "
    "repeatwhile repeatuntil unless when largest smallest "
    "FOR BIND WHILE UNTIL DO COLLECT SUM JOIN REPEATWHILE REPEATUNTIL";
const char* const s_isWords =
    "old by finally eachtime inside outof suchthat declare declare: within collect join sum count "
    "thereis always never largest smallest first when unless while until do to from in on as bind for "
    "repeatwhile repeatuntil";
// Words after which the iterative statement binds variables.
const char* const s_isBinders = "for as bind FOR AS BIND";
// The types a DEFDEFINER names (the file package's types), with what their definers define.
struct DefinedType
{
    const char* type;
    DefKind kind;
};
const DefinedType s_definedTypes[] = {
    { "FUNCTIONS", DefKind::Function },
    { "FNS", DefKind::Function },
    { "MACROS", DefKind::Macro },
    { "VARIABLES", DefKind::Variable },
    { "VARS", DefKind::Variable },
    { "STRUCTURES", DefKind::Record },
    { "RECORDS", DefKind::Record },
    { "TYPES", DefKind::Type },
    { "SETFS", DefKind::SetfMethod },
    { "OPTIMIZERS", DefKind::Optimizer },
    { "COMMANDS", DefKind::Command },
    { "SPECIAL-FORMS", DefKind::SpecialForm },
    { "DEFINE-TYPES", DefKind::Definer },
};

// The words of record access (fetch (R F) of X, create R copying X ...) and of IF.
const char* const s_recordWords = "of with using copying reusing smashing";
const char* const s_ifWords = "then else elseif";
// The properties that hold a macro (the compilers' own kinds beside MACRO): a PUTPROPS of
// one defines a macro.
const char* const s_macroProperties = "MACRO DMACRO BYTEMACRO ALTOMACRO";

void addWords(QSet<const char*>& set, const char* words, bool bothCases)
{
    for (const QByteArray& w : QByteArray(words).split(' ')) {
        if (w.isEmpty())
            continue;
        set.insert(Lexer::getSymbol(w).constData());
        if (bothCases) {
            set.insert(Lexer::getSymbol(w.toUpper()).constData());
            set.insert(Lexer::getSymbol(w.toLower()).constData());
        }
    }
}

// Every atom of the tables with its rows and word lists.
QHash<const char*, SpecialAtoms::Info> specialAtoms()
{
    QHash<const char*, SpecialAtoms::Info> infos;
    for (const Template& t : s_templates) {
        for (const QByteArray& n : QByteArray(t.names).split(' ')) {
            SpecialAtoms::Info& info = infos[Lexer::getSymbol(n).constData()];
            info.named = &t;
            info.head = &t;
            // the definers of Medley's own extensions live in its package XCL, and files
            // write them XCL:DEFDEFINER as often as DEFDEFINER
            if (t.kind != DefKind::None) {
                SpecialAtoms::Info& xcl = infos[Lexer::getSymbol("XCL:" + n).constData()];
                xcl.named = &t;
                xcl.head = &t;
            }
        }
    }
    QSet<const char*> words;
    addWords(words, s_isHeads, false);
    for (const char* w : qAsConst(words))
        infos[w].head = &s_iterative;
    const auto addFlag = [&infos](const char* list, bool bothCases, WordFlag flag) {
        QSet<const char*> words;
        addWords(words, list, bothCases);
        for (const char* w : qAsConst(words))
            infos[w].words |= flag;
    };
    addFlag(s_isWords, true, IsWord);
    addFlag(s_isBinders, false, IsBinder);
    addFlag(s_recordWords, true, RecordWord);
    addFlag(s_ifWords, true, IfWord);
    addFlag(s_macroProperties, false, MacroProperty);
    return infos;
}

enum { TemplateCount = sizeof(s_templates) / sizeof(s_templates[0]) };
static_assert(TemplateCount + 1 < 256, "a template's number fits a byte");

} // namespace

DefKind definedByType(const char* type)
{
    if (!type)
        return DefKind::Other;
    for (const DefinedType& t : s_definedTypes)
        if (std::strcmp(t.type, type) == 0)
            return t.kind;
    return DefKind::Other;
}

TemplateRows templates()
{
    return TemplateRows { s_templates, TemplateCount };
}

const Template& iterativeTemplate()
{
    return s_iterative;
}

SpecialAtoms::SpecialAtoms(const QHash<const char*, Info>& infos)
    : d_rows(s_templates), d_count(TemplateCount), d_iterative(&s_iterative)
{
    size_t size = 64;
    while (size < size_t(infos.size()) * 4)
        size *= 2;
    d_slots.assign(size, Slot { nullptr, 0, 0, 0 });
    const size_t mask = size - 1;
    for (auto i = infos.cbegin(); i != infos.cend(); ++i) {
        size_t k = hashOf(i.key()) & mask;
        while (d_slots[k].atom)
            k = (k + 1) & mask;
        d_slots[k] = Slot { i.key(), number(i.value().head), number(i.value().named), i.value().words };
    }
}

quint8 SpecialAtoms::number(const Template* t) const
{
    if (!t)
        return 0;
    return t == d_iterative ? quint8(d_count + 1) : quint8(t - d_rows + 1);
}

Names::Names() : special(specialAtoms())
{
    lambda = Lexer::getSymbol("LAMBDA").constData();
    nlambda = Lexer::getSymbol("NLAMBDA").constData();
    openlambda = Lexer::getSymbol("OPENLAMBDA").constData();
    nil = Lexer::getSymbol("NIL").constData();
    t = Lexer::getSymbol("T").constData();
    macro = Lexer::getSymbol("MACRO").constData();
    arrow = Lexer::getSymbol("_").constData();
    arrowAlt = Lexer::getSymbol("\xe2\x86\x90").constData();
    comma = Lexer::getSymbol(",").constData();
    commaAt = Lexer::getSymbol(",@").constData();
    commaBs = Lexer::getSymbol("\\,").constData();
    commaAtBs = Lexer::getSymbol("\\,@").constData();
    otherwise = Lexer::getSymbol("OTHERWISE").constData();
    equal = Lexer::getSymbol("=").constData();
    dot = Lexer::getSymbol(".").constData();
    old = Lexer::getSymbol("old").constData();
    declare = Lexer::getSymbol("declare").constData();
    quote = Lexer::getSymbol("QUOTE").constData();
    synonym = Lexer::getSymbol("SYNONYM").constData();
}

const Names& Names::get()
{
    static const Names* s_names = new Names();
    return *s_names;
}

} // namespace Rel

bool Relations::isSpecialForm(const char* atom)
{
    if (!atom || !*atom)
        return false;
    // as the walk finds a head's template: as written, else by the name without its
    // package prefix (a marked head is no form's)
    const Rel::SpecialAtoms& special = Rel::Names::get().special;
    if (special.head(atom))
        return true;
    const Rel::AtomInfo info = Rel::classify(atom);
    return info.name && info.name != atom && info.mark == Rel::NoMark && special.named(info.name);
}

const char* relationName(Relation r)
{
    static const char* const names[RelationCount] = { "defines", "calls", "binds", "sets", "uses", "quotes", "other" };
    return int(r) < RelationCount ? names[int(r)] : "?";
}

const char* defKindName(DefKind k)
{
    static const char* const names[DefKindCount] = { "", "function", "macro", "variable", "record", "field", "property",
                                                     "condition", "setf method", "special form", "command",
                                                     "optimizer", "type", "definer", "definition" };
    return int(k) < DefKindCount ? names[int(k)] : "?";
}

} // namespace Lisp
