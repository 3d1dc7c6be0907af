#ifndef LISPRELATIONSTABLES_H
#define LISPRELATIONSTABLES_H

// What the relations know of Lisp's forms: the templates of the special forms, definers
// and declarations, one row per form, and the words of the iterative statement and of
// record access, with the table the walk looks them up in. Private to the relations' units.

#include "LispRelations.h"

#include <QHash>

#include <vector>

namespace Lisp
{
namespace Rel
{

// ---------------------------------------------------------------- templates

// How a special form's arguments are read. Pattern letters, one per argument position; a
// letter followed by '*' stands for every later argument:
//   e  evaluated           q  quoted (data)          b  variable list that binds
//   l  lambda list         s  an atom set             S  a quoted atom set (else e)
//   f  a function          c  COND clause             k  case clause (keys quoted)
//   t  PROG statement      o  a name, neither called nor evaluated
//   p  (VAR FORM ...): VAR binds, the forms are evaluated
//   F  a function argument: 'FOO and (QUOTE FOO) call FOO (indirect), else evaluated
//   L  a lambda list when a list, else a function's name (called, indirect)
//   O  an option (KEYWORD VALUE ...): the keyword quoted, the values evaluated
enum Handler : quint8 {
    Pattern,      // the pattern alone
    LambdaExpr,   // (LAMBDA args . body)
    Definer,      // the first argument names a definition of the row's kind, then the pattern
    DefineQ,      // (DEFINEQ (NAME DEF) ...)
    VarDefiner,   // RPAQ and kin: a definition at top level, a setting elsewhere
    Pairs,        // (SETQ A x B y): atoms set, values evaluated
    Select,       // (SELECTQ x clauses... default)
    SelectEval,   // (SELECT x (k1 k2 body)... default), keys evaluated
    Iterative,    // for X in L do ...
    IfThen,       // (if A then B elseif C else D)
    RecordDecl,   // (RECORD NAME fields . defaults)
    RecordAccess, // (fetch (R F) of X), (create R F _ V)
    PutProps,     // (PUTPROPS NAME PROP VALUE ...)
    TopForms,     // forms that keep the top level: DECLARE:, PROGN, EVAL-WHEN
    BackquoteForm, // (BQUOTE template)
    Do,           // (CL:DO ((VAR INIT STEP)...) (END RESULT...) . body)
    LocalFunctions, // (FLET ((F args . body)...) . body)
    Defstruct,    // (CL:DEFSTRUCT NAME-OR-(NAME OPTIONS) slots)
    ListDefiner,  // a Definer whose name may also be (NAME options...) or a string
    DefDefiner,   // (DEFDEFINER NAME-OR-(NAME OPTIONS) TYPE args . body): a definer of TYPE
    Method,       // (DEFMETHOD NAME qualifiers... specialized-args . body)
    Defclass      // (DEFCLASS NAME (SUPERS) (SLOTS) options...)
};

// How record declarations list their fields.
enum FieldStyle : quint8 { NoFields, Structure, Typed, Accessors };

struct Template
{
    const char* names;   // the heads, space-separated, without package prefix
    Handler handler;
    const char* pattern; // the arguments after the head (after the name for definers)
    DefKind kind;        // what a definer defines
    FieldStyle fields;
    // the comment of each row says what is in doubt and what was chosen
};

// The table of rows, in their order.
struct TemplateRows
{
    const Template* rows;
    int count;
};
TemplateRows templates();
// The row of every head of the iterative statement (for, while, collect ...).
const Template& iterativeTemplate();

// What the forms of a definer made by DEFDEFINER define, by the type DEFDEFINER names
// (FUNCTIONS, VARIABLES ...; canonical); Other for a type of the project's own.
DefKind definedByType(const char* type);

// The word lists an atom is in.
enum WordFlag : quint8 { IsWord = 1, IsBinder = 2, RecordWord = 4, IfWord = 8, MacroProperty = 16 };

// What the walk knows of the few hundred atoms with a meaning of their own, looked up for
// every form's head and many atoms: open addressing on the atoms' addresses, made once and
// only read after, so that threads share it. At most a quarter full, so that a look-up
// for an ordinary atom (the most frequent) meets a free slot within a probe or two; the
// slots are 16 bytes, a template held as its number, so that the table stays in the
// fastest cache.
class SpecialAtoms
{
public:
    struct Info
    {
        const Template* head = nullptr;    // the template of a head as written
        const Template* named = nullptr;   // the template of a head by its canonical name
        quint8 words = 0;                  // WordFlag bits
    };

    // Made from every atom's info; each atom once.
    explicit SpecialAtoms(const QHash<const char*, Info>& infos);

    const Template* head(const char* a) const { const Slot* e = find(a); return e ? templateOf(e->head) : nullptr; }
    const Template* named(const char* a) const { const Slot* e = find(a); return e ? templateOf(e->named) : nullptr; }
    bool is(const char* a, WordFlag w) const { const Slot* e = find(a); return e && (e->words & w); }

private:
    struct Slot
    {
        const char* atom;
        quint8 head;   // template numbers: 0 none, i + 1 row i, past them the iterative statement's
        quint8 named;
        quint8 words;
    };
    std::vector<Slot> d_slots;

    // the rows the numbers stand for: templates().rows and iterativeTemplate()
    const Template* d_rows;
    int d_count;
    const Template* d_iterative;

    quint8 number(const Template* t) const;
    const Template* templateOf(quint8 n) const
    {
        if (n == 0)
            return nullptr;
        return n > d_count ? d_iterative : &d_rows[n - 1];
    }

    static size_t hashOf(const char* a) { return size_t((quint64(quintptr(a)) * 0x9E3779B97F4A7C15ull) >> 40); }

    // The atom's slot; null for an atom without one.
    const Slot* find(const char* a) const
    {
        const size_t mask = d_slots.size() - 1;
        for (size_t k = hashOf(a) & mask;; k = (k + 1) & mask) {
            const Slot& e = d_slots[k];
            if (e.atom == a)
                return &e;
            if (!e.atom)
                return nullptr;
        }
    }
};

// The interned special atoms and the template of each head, made once.
struct Names
{
    // the templates by canonical name and by the name as written (the heads of the
    // iterative statement included), and the word lists
    const SpecialAtoms special;
    const char* nil;
    const char* t;
    const char* macro;
    const char* arrow;
    const char* arrowAlt;
    const char* comma;
    const char* commaAt;
    const char* commaBs;
    const char* commaAtBs;
    const char* otherwise;
    const char* equal;
    const char* dot;
    const char* quote;
    const char* old;
    const char* declare;
    const char* lambda;
    const char* nlambda;
    const char* openlambda;

    bool isArrow(const char* a) const { return a == arrow || a == arrowAlt; }
    bool isLambda(const char* a) const { return a == lambda || a == nlambda || a == openlambda; }

    // Made once, at the first call; read by every thread after.
    static const Names& get();

private:
    Names();
};

} // namespace Rel
} // namespace Lisp

#endif // LISPRELATIONSTABLES_H
