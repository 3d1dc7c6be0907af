#include "LispRelations.h"

#include "LispLexer.h"

#include <QSet>

#include <algorithm>
#include <memory>
#include <cstring>
#include <utility>

namespace Lisp
{

namespace
{

typedef Reader::Value Value;
typedef Reader::List List;

// ---------------------------------------------------------------- names

// What the first characters of an atom say before its name proper.
enum Mark : quint8 { NoMark, QuoteMark, FunctionMark, BackquoteMark, CommaMark };

struct AtomInfo
{
    const char* name; // canonical; null for an atom that is only a mark ("'", "#'", ...)
    Mark mark;
};

const char* intern(const char* s, int len)
{
    return Lexer::getSymbol(QByteArray(s, len)).constData();
}

// The package prefixes folded: Medley reads IL: and INTERLISP: as the Interlisp package a
// source is read in, and the Common Lisp symbols its files name as CL:X (CL:DEFUN, CL:LET)
// are the same ones other files write without the prefix.
int packagePrefix(const char* s)
{
    static const char* const prefixes[] = { "IL:", "INTERLISP:", "CL:", "LISP:" };
    for (const char* p : prefixes) {
        const size_t n = std::strlen(p);
        if (std::strncmp(s, p, n) == 0) {
            const size_t more = s[n] == ':' ? 1 : 0; // CL::INTERNAL
            return s[n + more] ? int(n + more) : 0;
        }
    }
    return 0;
}

// Atoms with a mark or a package prefix, each with its AtomInfo: open addressing on the
// atoms' addresses, at most half full.
class MarkedAtoms
{
public:
    MarkedAtoms() : d_slots(256, Slot { nullptr, AtomInfo { nullptr, NoMark } }) {}

    const AtomInfo* find(const char* a) const
    {
        const size_t mask = d_slots.size() - 1;
        for (size_t k = hashOf(a) & mask;; k = (k + 1) & mask) {
            const Slot& e = d_slots[k];
            if (e.atom == a)
                return &e.info;
            if (!e.atom)
                return nullptr;
        }
    }

    // Adds an atom not yet in the table.
    void insert(const char* a, AtomInfo info)
    {
        if ((d_count + 1) * 2 > d_slots.size())
            grow();
        place(a, info);
        d_count++;
    }

private:
    struct Slot
    {
        const char* atom;
        AtomInfo info;
    };
    std::vector<Slot> d_slots; // a power of two
    size_t d_count = 0;

    static size_t hashOf(const char* a) { return size_t((quint64(quintptr(a)) * 0x9E3779B97F4A7C15ull) >> 32); }

    void place(const char* a, AtomInfo info)
    {
        const size_t mask = d_slots.size() - 1;
        size_t k = hashOf(a) & mask;
        while (d_slots[k].atom)
            k = (k + 1) & mask;
        d_slots[k] = Slot { a, info };
    }

    void grow()
    {
        std::vector<Slot> old(d_slots.size() * 2, Slot { nullptr, AtomInfo { nullptr, NoMark } });
        old.swap(d_slots);
        for (const Slot& e : old)
            if (e.atom)
                place(e.atom, e.info);
    }
};

// The mark and prefix of an atom that may have either, remembered per atom.
AtomInfo classifyMarked(const char* atom)
{
    AtomInfo info { atom, NoMark };
    const char c = atom[0];
    // One table per thread, so that the files of a run can be analysed on several threads
    // at once; an atom's entry is the same in each.
    static thread_local MarkedAtoms s_cache;
    if (const AtomInfo* hit = s_cache.find(atom))
        return *hit;
    const char* s = atom;
    if (c == '\'') {
        info.mark = QuoteMark;
        s += 1;
    } else if (c == '#' && s[1] == '\'') {
        info.mark = FunctionMark;
        s += 2;
    } else if (c == '`') {
        info.mark = BackquoteMark;
        s += 1;
    } else if (c == ',') {
        info.mark = CommaMark;
        s += s[1] == '@' ? 2 : 1;
    }
    s += packagePrefix(s);
    if (!*s)
        info.name = info.mark == NoMark ? atom : nullptr;
    else if (s != atom)
        info.name = intern(s, int(std::strlen(s)));
    s_cache.insert(atom, info);
    return info;
}

// Most atoms carry neither a mark nor a package prefix; their first bytes tell.
Q_ALWAYS_INLINE AtomInfo classify(const char* atom)
{
    switch (atom[0]) {
    case '\'':
    case '#':
    case '`':
    case ',':
        return classifyMarked(atom);
    case 'C':
    case 'I':
    case 'L':
        if ((atom[1] == 'L' && atom[2] == ':')
                || (atom[0] == 'L' && atom[1] == 'I' && atom[2] == 'S' && atom[3] == 'P' && atom[4] == ':')
                || (atom[0] == 'I' && atom[1] == 'N' && atom[2] == 'T' && std::strncmp(atom, "INTERLISP:", 10) == 0))
            return classifyMarked(atom);
        return AtomInfo { atom, NoMark };
    default:
        return AtomInfo { atom, NoMark };
    }
}

// ---------------------------------------------------------------- templates

// How a special form's arguments are read. Pattern letters, one per argument position; a
// letter followed by '*' stands for every later argument:
//   e  evaluated           q  quoted (data)          b  variable list that binds
//   l  lambda list         s  an atom set             S  a quoted atom set (else e)
//   f  a function          c  COND clause             k  case clause (keys quoted)
//   t  PROG statement      o  a name, neither called nor evaluated
//   p  (VAR FORM ...): VAR binds, the forms are evaluated
//   F  a function argument: 'FOO and (QUOTE FOO) call FOO (indirect), else evaluated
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
    Defstruct     // (CL:DEFSTRUCT NAME-OR-(NAME OPTIONS) slots)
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
    { "SELECTQ SELCHARQ", Select, "", DefKind::None, NoFields },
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
    // RECORD and TYPERECORD: every atom of the field structure names a field.
    { "RECORD TYPERECORD", RecordDecl, "", DefKind::Record, Structure },
    // DATATYPE and BLOCKRECORD: a field is an atom or (NAME TYPE ...), the type is data.
    // PROPRECORD and ASSOCRECORD list field atoms the same way.
    { "DATATYPE BLOCKRECORD PROPRECORD ASSOCRECORD HASHLINK ARRAYRECORD", RecordDecl, "", DefKind::Record, Typed },
    // ACCESSFNS: (FIELD ACCESSFORM [SETFORM]) entries; the forms are evaluated.
    { "ACCESSFNS", RecordDecl, "", DefKind::Record, Accessors },
    { "DEFSTRUCT", Defstruct, "", DefKind::Record, NoFields },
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

// The word lists an atom is in.
enum WordFlag : quint8 { IsWord = 1, IsBinder = 2, RecordWord = 4, IfWord = 8 };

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
    explicit SpecialAtoms(const QHash<const char*, Info>& infos)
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

    const Template* head(const char* a) const { const Slot* e = find(a); return e ? templateOf(e->head) : nullptr; }
    const Template* named(const char* a) const { const Slot* e = find(a); return e ? templateOf(e->named) : nullptr; }
    bool is(const char* a, WordFlag w) const { const Slot* e = find(a); return e && (e->words & w); }

private:
    struct Slot
    {
        const char* atom;
        quint8 head;   // template numbers: 0 none, i + 1 s_templates[i], past them s_iterative
        quint8 named;
        quint8 words;
    };
    std::vector<Slot> d_slots;

    enum { TemplateCount = sizeof(s_templates) / sizeof(s_templates[0]) };
    static_assert(TemplateCount + 1 < 256, "a template's number fits a byte");

    static quint8 number(const Template* t)
    {
        if (!t)
            return 0;
        return t == &s_iterative ? quint8(TemplateCount + 1) : quint8(t - s_templates + 1);
    }
    static const Template* templateOf(quint8 n)
    {
        if (n == 0)
            return nullptr;
        return n > TemplateCount ? &s_iterative : &s_templates[n - 1];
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

    Names() : special(specialAtoms())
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
    }

    static QHash<const char*, SpecialAtoms::Info> specialAtoms()
    {
        QHash<const char*, SpecialAtoms::Info> infos;
        for (const Template& t : s_templates) {
            for (const QByteArray& n : QByteArray(t.names).split(' ')) {
                SpecialAtoms::Info& info = infos[Lexer::getSymbol(n).constData()];
                info.named = &t;
                info.head = &t;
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
        addFlag("of with using copying reusing smashing", true, RecordWord);
        addFlag("then else elseif", true, IfWord);
        return infos;
    }

    bool isArrow(const char* a) const { return a == arrow || a == arrowAlt; }
    bool isLambda(const char* a) const { return a == lambda || a == nlambda || a == openlambda; }

    static const Names& get()
    {
        static const Names* s_names = new Names();
        return *s_names;
    }
};

// ---------------------------------------------------------------- per-file data

// The atom's length in the source: the reader's own measure, one escape character
// before each delimiter in the name.
int sourceLength(const char* name)
{
    // bit c set for the delimiters below 64 (white space, '(', ')', '"'); '[' and ']'
    // apart
    const quint64 low = (1ull << ' ') | (1ull << '(') | (1ull << ')') | (1ull << '"') | (0x1Full << 9);
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        const unsigned c = *p;
        n += 1 + int(c < 64 ? (low >> c) & 1 : (c == '[' || c == ']'));
    }
    return n;
}


enum OccFlag : quint8 { FreeFlag = 1, IndirectFlag = 2 };

// The relation, the flags, the token's length and the enclosing definition of an
// occurrence in one word, written at once.
struct OccBits
{
    enum { NoDefinition = 0x7FFFF };
    // bits 0-2 the relation, 3-4 the flags, 5-12 the token's length when it differs from
    // the name's (a mark, a prefix; at most 255; 0 for the name's own, measured when
    // asked), 13-31 the index of the enclosing definition in the file, NoDefinition at top
    // level (a file has fewer definitions than rows)
    quint32 bits;

    static quint32 pack(Relation rel, quint8 flags, int len, int definition)
    {
        const quint32 def = definition >= 0 && definition < NoDefinition ? quint32(definition) : quint32(NoDefinition);
        return quint32(rel) | quint32(flags) << 3 | quint32(qMin(len, 255)) << 5 | def << 13;
    }
    Relation rel() const { return Relation(bits & 7); }
    quint8 flags() const { return quint8(bits >> 3 & 3); }
    quint16 len() const { return quint16(bits >> 5 & 0xFF); }
    int enclosing() const { return int(bits >> 13) == NoDefinition ? -1 : int(bits >> 13); }
};

// A position as one number in the order of RowCol's operator<: the row above the column.
quint32 positionKey(RowCol p)
{
    return quint32(p.row()) << RowCol::ColBits | p.col();
}

// An occurrence as the walk finds it, with the group of its atom in the file.
struct Found : OccBits
{
    RowCol pos;
    qint32 group;
};

// An occurrence as a file keeps it, 8 bytes, as a project holds them by the million: the
// atom is that of the group it is stored in.
struct Occ : OccBits
{
    RowCol pos;
};

} // namespace

struct FileData
{
    QString file;
    int order = 0;
    QVector<Definition> defs;
    QVector<QPair<int, int>> defRange; // each definition's occurrences, a range of the source order
    // The occurrences grouped by atom, each group in source order: group g holds
    // occs[starts[g]] up to occs[starts[g + 1]] (excluded), all of atoms[g]. The groups are
    // in the order of the atoms' addresses, so that find() is a binary search.
    QVector<Occ> occs;
    QVector<const char*> atoms;
    QVector<int> starts;               // atoms.size() + 1 entries
    // The occurrences in source order, as indexes into occs: in 16 bits for a file of at
    // most 65536 occurrences (nearly every file), else in 32 bits; the other one empty.
    QVector<quint16> shortOrder;
    QVector<int> longOrder;
    int relCount[RelationCount] = {};

    enum { ShortOrderLimit = 0x10000 };

    static bool atomBefore(const char* a, const char* b) { return quintptr(a) < quintptr(b); }

    // The index into occs of the i-th occurrence in source order.
    int sourceAt(int i) const { return occs.size() <= ShortOrderLimit ? shortOrder.at(i) : longOrder.at(i); }

    // The index of the atom's group, or -1.
    int find(const char* a) const
    {
        const auto i = std::lower_bound(atoms.cbegin(), atoms.cend(), a, atomBefore);
        return i != atoms.cend() && *i == a ? int(i - atoms.cbegin()) : -1;
    }

    // The atom of occs[k].
    const char* atomOf(int k) const
    {
        const auto g = std::upper_bound(starts.cbegin(), starts.cend(), k) - starts.cbegin() - 1;
        return atoms.at(int(g));
    }
};

namespace
{

// ---------------------------------------------------------------- the walk

// A file's atoms numbered in the order of their first occurrence, by open addressing on
// the atoms' addresses. One per thread, reused from file to file: a slot counts only when
// its stamp is the current file's, so that nothing is cleared between files.
class Grouping
{
public:
    std::vector<const char*> atoms;   // the atom of each group
    std::vector<int> counts;          // the occurrences of each group
    std::vector<std::pair<quintptr, int>> sorted; // room for the groups by address

    // Starts a file.
    void begin()
    {
        atoms.clear();
        counts.clear();
        d_size = 256;
        if (d_table.size() < d_size)
            d_table.resize(d_size, Slot { nullptr, 0, 0 });
        nextStamp();
    }

    // The atom's group, a new one when the atom is new to the file.
    int insert(const char* a)
    {
        const size_t mask = d_size - 1;
        for (size_t k = hashOf(a) & mask;; k = (k + 1) & mask) {
            Slot& e = d_table[k];
            if (e.stamp != d_stamp) {
                e = Slot { a, d_stamp, qint32(atoms.size()) };
                atoms.push_back(a);
                counts.push_back(1);
                if (atoms.size() * 2 > d_size)
                    grow();
                return int(atoms.size()) - 1;
            }
            if (e.atom == a) {
                counts[size_t(e.group)]++;
                return e.group;
            }
        }
    }

    static Grouping& get()
    {
        static thread_local Grouping s_grouping;
        return s_grouping;
    }

private:
    struct Slot
    {
        const char* atom;
        quint32 stamp;
        qint32 group;
    };
    // The first d_size slots are the table, a power of two at least twice as long as
    // atoms: it grows with the file from a small one, so that a small file's look-ups stay
    // within a few cache lines of a table that grew for a large one.
    std::vector<Slot> d_table;
    size_t d_size = 0;
    quint32 d_stamp = 0;

    static size_t hashOf(const char* a) { return size_t((quint64(quintptr(a)) * 0x9E3779B97F4A7C15ull) >> 32); }

    // A stamp no slot holds yet.
    void nextStamp()
    {
        if (++d_stamp == 0) {
            // the stamps went round: every slot is made free again
            std::fill(d_table.begin(), d_table.end(), Slot { nullptr, 0, 0 });
            d_stamp = 1;
        }
    }

    void grow()
    {
        d_size *= 2;
        if (d_table.size() < d_size)
            d_table.resize(d_size, Slot { nullptr, 0, 0 });
        nextStamp();
        const size_t mask = d_size - 1;
        for (size_t g = 0; g < atoms.size(); g++) {
            size_t k = hashOf(atoms[g]) & mask;
            while (d_table[k].stamp == d_stamp)
                k = (k + 1) & mask;
            d_table[k] = Slot { atoms[g], d_stamp, qint32(g) };
        }
    }
};

class Analyser
{
public:
    Analyser(FileData& out)
        : d(out), n(Names::get()), d_occs(s_buffer), d_scope(s_scope), d_defs(s_defs), d_groups(Grouping::get())
    {
        d_groups.begin();
        d_occs.clear();
        d_scope.clear();
        d_defs.clear();
    }

    // The occurrences found, in the order of the walk, in a buffer that grows once per
    // thread; valid until the next Analyser on the thread.
    std::vector<Found>& run(const Value& top)
    {
        if (top.type() == Value::List_) {
            List* l = top.getList();
            for (int i = 0; i < l->elements.size(); i++) {
                d_top = true;
                i = evalArg(l, i);
            }
        }
        d.defs = QVector<Definition>(d_defs.begin(), d_defs.end());
        d_defs.clear();
        return d_occs;
    }

    // True when the occurrences were found in source order.
    bool inOrder() const { return d_inOrder; }

private:
    // Lists nested deeper than this are walked flat, their atoms recorded as other, so
    // that the walk's own recursion stays shallow whatever the input.
    enum { MaxDepth = 400 };

    FileData& d;
    const Names& n;
    static thread_local std::vector<Found> s_buffer;
    std::vector<Found>& d_occs;
    // the variables bound around the current place, and the definitions so far: buffers
    // that grow once per thread
    static thread_local std::vector<const char*> s_scope;
    static thread_local std::vector<Definition> s_defs;
    std::vector<const char*>& d_scope;
    std::vector<Definition>& d_defs;
    Grouping& d_groups; // the atoms of the occurrences found
    int d_enclosing = -1;
    int d_depth = 0;
    bool d_top = false;
    // d_inOrder holds while every occurrence found stands at or after the one before;
    // d_lastKey is the last one's positionKey
    bool d_inOrder = true;
    quint32 d_lastKey = 0;

    static RowCol posOf(const List* l, int i)
    {
        return i < l->elementPositions.size() ? l->elementPositions.at(i) : RowCol();
    }

    static const char* rawAtom(const List* l, int i)
    {
        const Value& v = l->elements.at(i);
        return v.type() == Value::Atom ? v.getAtom() : nullptr;
    }

    static List* listAt(const List* l, int i)
    {
        const Value& v = l->elements.at(i);
        return v.type() == Value::List_ ? v.getList() : nullptr;
    }

    const char* nameAt(const List* l, int i) const
    {
        const char* a = rawAtom(l, i);
        return a ? classify(a).name : nullptr;
    }

    void record(const List* l, int i, const char* name, Relation rel, quint8 flags = 0)
    {
        if (name == n.dot) {
            // the dot of a dotted pair names nothing
            rel = Relation::Other;
            flags = 0;
        }
        // the name's own length is left to be measured when asked for: measuring every name
        // would read each one's bytes again
        const char* raw = l->elements.at(i).getAtom();
        const int len = raw == name ? 0 : sourceLength(raw);
        const RowCol pos = posOf(l, i);
        const quint32 key = positionKey(pos);
        d_inOrder = d_inOrder && key >= d_lastKey;
        d_lastKey = key;
        // written field by field in place: a whole record made first and copied would be
        // read back before its parts were stored
        d_occs.emplace_back();
        Found& found = d_occs.back();
        found.bits = OccBits::pack(rel, flags, len, d_enclosing);
        found.pos = pos;
        found.group = d_groups.insert(name);
    }

    bool isBound(const char* a) const
    {
        for (size_t i = d_scope.size(); i-- > 0;)
            if (d_scope[i] == a)
                return true;
        return false;
    }

    bool isConstant(const char* a) const { return a == n.nil || a == n.t || a[0] == ':'; }

    // -------- elements by the role of their place

    // Records an atom that is only a mark ("'", "#'", "`", ",") as other and gives the
    // index of the element it applies to, or -1.
    int markedNext(const List* l, int i)
    {
        record(l, i, rawAtom(l, i), Relation::Other);
        return i + 1 < l->elements.size() ? i + 1 : -1;
    }

    // An evaluated element; returns the index of the last element used.
    int evalArg(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::List_) {
            form(v.getList(), posOf(l, i));
            return i;
        }
        if (v.type() != Value::Atom)
            return i;
        return evalAtom(l, i, classify(v.getAtom()));
    }

    // An evaluated atom, element i of l, as classify() gave it.
    int evalAtom(List* l, int i, AtomInfo info)
    {
        if (!info.name) {
            const int j = markedNext(l, i);
            if (j < 0)
                return i;
            marked(l, j, info.mark);
            return j;
        }
        switch (info.mark) {
        case QuoteMark:
        case BackquoteMark:
            record(l, i, info.name, Relation::Quotes);
            break;
        case FunctionMark:
            record(l, i, info.name, Relation::Calls, IndirectFlag);
            break;
        default:
            useAtom(l, i, info.name);
            break;
        }
        return i;
    }

    void useAtom(const List* l, int i, const char* name)
    {
        if (isConstant(name))
            record(l, i, name, Relation::Other);
        else
            record(l, i, name, Relation::Uses, isBound(name) ? 0 : FreeFlag);
    }

    // The element after a mark: quoted, a function, a template, or evaluated.
    void marked(List* l, int j, Mark mark)
    {
        switch (mark) {
        case QuoteMark:
            quoteArg(l, j);
            break;
        case FunctionMark:
            functionArg(l, j);
            break;
        case BackquoteMark:
            backquoteArg(l, j);
            break;
        default:
            evalArg(l, j);
            break;
        }
    }

    int quoteArg(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::List_) {
            datum(v.getList());
        } else if (v.type() == Value::Atom) {
            quoteAtom(l, i, classify(v.getAtom()));
        }
        return i;
    }

    // A quoted atom, element i of l, as classify() gave it.
    int quoteAtom(const List* l, int i, AtomInfo info)
    {
        record(l, i, info.name ? info.name : rawAtom(l, i), info.name ? Relation::Quotes : Relation::Other);
        return i;
    }

    void datum(List* l)
    {
        if (!enter(l))
            return;
        const char* head = l->elements.isEmpty() ? nullptr : nameAt(l, 0);
        if (head && n.isLambda(head)) {
            lambdaExpr(l);
        } else {
            for (int i = 0; i < l->elements.size(); i++)
                quoteArg(l, i);
        }
        leave();
    }

    int functionArg(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::Atom) {
            const AtomInfo info = classify(v.getAtom());
            if (info.name && info.mark == NoMark && !isConstant(info.name)) {
                record(l, i, info.name, Relation::Calls, IndirectFlag);
                return i;
            }
        }
        return evalArg(l, i);
    }

    // 'FOO or (QUOTE FOO) where a function is expected calls FOO; the rest is evaluated.
    int quotedFunctionArg(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::Atom) {
            const AtomInfo info = classify(v.getAtom());
            if (info.mark == QuoteMark && info.name && !isConstant(info.name)) {
                record(l, i, info.name, Relation::Calls, IndirectFlag);
                return i;
            }
        } else if (List* q = listAt(l, i)) {
            const char* fn = q->elements.size() == 2 ? nameAt(q, 1) : nullptr;
            if (fn && nameAt(q, 0) == n.quote && classify(rawAtom(q, 1)).mark == NoMark && !isConstant(fn)) {
                if (enter(q)) {
                    record(q, 0, n.quote, Relation::Calls);
                    record(q, 1, fn, Relation::Calls, IndirectFlag);
                    leave();
                }
                return i;
            }
        }
        return evalArg(l, i);
    }

    int backquoteArg(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::List_) {
            backquote(v.getList());
        } else if (v.type() == Value::Atom) {
            const AtomInfo info = classify(v.getAtom());
            if (info.mark == CommaMark && info.name)
                useAtom(l, i, info.name);
            else
                quoteArg(l, i);
        }
        return i;
    }

    void backquote(List* l)
    {
        if (!enter(l))
            return;
        const int size = l->elements.size();
        const char* head = size > 0 ? rawAtom(l, 0) : nullptr;
        if (head && (head == n.commaBs || head == n.commaAtBs)) {
            record(l, 0, head, Relation::Other);
            for (int i = 1; i < size; i++)
                i = evalArg(l, i);
        } else {
            for (int i = 0; i < size; i++) {
                const char* a = rawAtom(l, i);
                if (a && (a == n.comma || a == n.commaAt) && i + 1 < size) {
                    record(l, i, a, Relation::Other);
                    i = evalArg(l, i + 1);
                } else {
                    i = backquoteArg(l, i);
                }
            }
        }
        leave();
    }

    // A binding place: an atom binds. With 'push' false the variable comes into scope only
    // when the caller pushes the name given back (after an initial value it must not see).
    const char* bindAtom(const List* l, int i, bool push = true)
    {
        const char* a = nameAt(l, i);
        if (!a)
            return nullptr;
        if (isConstant(a) || a[0] == '&') {
            record(l, i, a, Relation::Other);
            return nullptr;
        }
        record(l, i, a, Relation::Binds);
        if (push)
            d_scope.push_back(a);
        return a;
    }

    void pushBound(const char* a)
    {
        if (a)
            d_scope.push_back(a);
    }

    void bindList(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::Atom) {
            bindAtom(l, i);
            return;
        }
        if (v.type() != Value::List_)
            return;
        List* vars = v.getList();
        if (!enter(vars))
            return;
        for (int k = 0; k < vars->elements.size(); k++) {
            List* pair = listAt(vars, k);
            if (!pair) {
                bindAtom(vars, k);
                continue;
            }
            bindPair(pair);
        }
        leave();
    }

    // (VAR INIT ...) or (VAR _ INIT): VAR binds, INIT is evaluated outside its scope.
    void bindPair(List* pair)
    {
        if (!enter(pair))
            return;
        const char* var = nullptr;
        List* pattern = pair->elements.isEmpty() ? nullptr : listAt(pair, 0);
        if (!pair->elements.isEmpty() && !pattern)
            var = bindAtom(pair, 0, false);
        for (int m = 1; m < pair->elements.size(); m++) {
            const char* a = rawAtom(pair, m);
            if (a && n.isArrow(a))
                record(pair, m, a, Relation::Other);
            else
                m = evalArg(pair, m);
        }
        if (pattern)
            lambdaList(pattern, false);
        pushBound(var);
        leave();
    }

    // A lambda list: Interlisp's list of atoms (or one atom), or Common Lisp's with &-words,
    // defaults, (KEY VAR) pairs and destructuring.
    void lambdaList(List* l, bool destructuring)
    {
        if (!enter(l))
            return;
        bool afterWord = false;
        for (int i = 0; i < l->elements.size(); i++) {
            const char* a = nameAt(l, i);
            if (a) {
                if (a[0] == '&')
                    afterWord = true;
                bindAtom(l, i);
                continue;
            }
            List* sub = listAt(l, i);
            if (!sub)
                continue;
            if (!afterWord && destructuring) {
                lambdaList(sub, true);
                continue;
            }
            // (VAR DEFAULT SUPPLIED-P) or ((KEYWORD VAR) DEFAULT)
            if (!enter(sub))
                continue;
            const char* var = nullptr;
            if (!sub->elements.isEmpty()) {
                List* key = listAt(sub, 0);
                if (key) {
                    if (enter(key)) {
                        for (int k = 0; k < key->elements.size(); k++) {
                            if (k == 0)
                                quoteArg(key, k);
                            else
                                var = bindAtom(key, k, false);
                        }
                        leave();
                    }
                } else {
                    var = bindAtom(sub, 0, false);
                }
            }
            const char* supplied = nullptr;
            for (int m = 1; m < sub->elements.size(); m++) {
                if (m == 2)
                    supplied = bindAtom(sub, m, false);
                else
                    m = evalArg(sub, m);
            }
            pushBound(var);
            pushBound(supplied);
            leave();
        }
        leave();
    }

    void lambdaArg(List* l, int i, bool destructuring)
    {
        List* args = listAt(l, i);
        if (args)
            lambdaList(args, destructuring);
        else
            bindAtom(l, i);
    }

    // -------- forms

    bool enter(List* l)
    {
        if (d_depth >= MaxDepth) {
            flat(l);
            return false;
        }
        d_depth++;
        return true;
    }
    void leave() { d_depth--; }

    // Every atom below l as other, with a stack of its own.
    void flat(List* l)
    {
        QVector<QPair<List*, int>> stack;
        stack.append(qMakePair(l, 0));
        while (!stack.isEmpty()) {
            QPair<List*, int>& top = stack.last();
            if (top.second >= top.first->elements.size()) {
                stack.removeLast();
                continue;
            }
            const int i = top.second++;
            List* cur = top.first;
            if (List* sub = listAt(cur, i))
                stack.append(qMakePair(sub, 0));
            else if (const char* a = rawAtom(cur, i))
                record(cur, i, a, Relation::Other);
        }
    }

    struct ScopeMark
    {
        Analyser& a;
        size_t size;
        int enclosing;
        bool top;
        explicit ScopeMark(Analyser& an) : a(an), size(an.d_scope.size()), enclosing(an.d_enclosing), top(an.d_top) {}
        ~ScopeMark()
        {
            a.d_scope.resize(size);
            a.d_enclosing = enclosing;
            a.d_top = top;
        }
    };

    void form(List* l, RowCol start)
    {
        if (l->elements.isEmpty())
            return;
        if (!enter(l))
            return;
        ScopeMark mark(*this);
        const bool top = d_top;
        d_top = false;
        const Value& head = l->elements.at(0);
        if (head.type() == Value::Atom) {
            const char* raw = head.getAtom();
            // one look-up for the heads as written; a prefixed head is looked up again
            const Template* t = n.special.head(raw);
            const AtomInfo info = classify(raw);
            if (!t && info.name != raw && info.name && info.mark == NoMark)
                t = n.special.named(info.name);
            if (t && t->handler == Iterative) {
                iterative(l);
            } else if (t) {
                special(l, start, *t, top, info.name);
            } else if (!info.name) {
                // ('(LAMBDA ...) args) and the like: the marked head, then the arguments
                const int j = evalArg(l, 0);
                args(l, j + 1, "e*");
            } else {
                record(l, 0, info.name, Relation::Calls, info.mark == FunctionMark ? IndirectFlag : 0);
                args(l, 1, "e*");
            }
        } else {
            if (head.type() == Value::List_)
                evalArg(l, 0);
            args(l, 1, "e*");
        }
        leave();
    }

    // The arguments from 'from' on, by the pattern's letters.
    void args(List* l, int from, const char* pattern)
    {
        const char* p = pattern;
        for (int i = from; i < l->elements.size(); i++) {
            const char role = *p ? *p : 'e';
            if (*p && p[1] != '*')
                p++;
            i = arg(l, i, role);
        }
    }

    int arg(List* l, int i, char role)
    {
        const Value& v = l->elements.at(i);
        const bool isAtom = v.type() == Value::Atom;
        AtomInfo info { nullptr, NoMark };
        if (isAtom) {
            info = classify(v.getAtom());
            if (!info.name && role != 't' && role != 'o') {
                const int j = markedNext(l, i);
                if (j < 0)
                    return i;
                if (role == 'S' && info.mark == QuoteMark && rawAtom(l, j)) {
                    setAtom(l, j);
                    return j;
                }
                if (role == 'F' && info.mark == QuoteMark && nameAt(l, j) && !isConstant(nameAt(l, j))) {
                    record(l, j, nameAt(l, j), Relation::Calls, IndirectFlag);
                    return j;
                }
                if (role == 'q')
                    quoteArg(l, j);
                else
                    marked(l, j, info.mark);
                return j;
            }
        }
        switch (role) {
        case 'q':
            return isAtom ? quoteAtom(l, i, info) : quoteArg(l, i);
        case 'b':
            bindList(l, i);
            return i;
        case 'p':
            if (List* pair = listAt(l, i))
                bindPair(pair);
            else
                bindAtom(l, i);
            return i;
        case 'l':
            lambdaArg(l, i, true);
            return i;
        case 's':
            if (v.type() == Value::Atom)
                setAtom(l, i);
            else
                evalArg(l, i);
            return i;
        case 'S':
            if (List* q = listAt(l, i)) {
                if (q->elements.size() == 2 && nameAt(q, 0) == n.quote
                        && rawAtom(q, 1)) {
                    if (enter(q)) {
                        record(q, 0, nameAt(q, 0), Relation::Calls);
                        setAtom(q, 1);
                        leave();
                    }
                    return i;
                }
            }
            if (isAtom && info.mark == QuoteMark) {
                record(l, i, info.name, Relation::Sets, isBound(info.name) ? 0 : FreeFlag);
                return i;
            }
            return evalArg(l, i);
        case 'f':
            return functionArg(l, i);
        case 'F':
            return quotedFunctionArg(l, i);
        case 'c':
            if (List* clause = listAt(l, i)) {
                if (enter(clause)) {
                    args(clause, 0, "e*");
                    leave();
                }
                return i;
            }
            return evalArg(l, i);
        case 'k':
            caseClause(l, i);
            return i;
        case 't':
        case 'o':
            if (isAtom) {
                record(l, i, info.name ? info.name : v.getAtom(), Relation::Other);
                return i;
            }
            return evalArg(l, i);
        default:
            return isAtom ? evalAtom(l, i, info) : evalArg(l, i);
        }
    }

    void setAtom(const List* l, int i)
    {
        const AtomInfo info = classify(rawAtom(l, i));
        const char* a = info.name ? info.name : rawAtom(l, i);
        if (isConstant(a))
            record(l, i, a, Relation::Other);
        else
            record(l, i, a, Relation::Sets, isBound(a) ? 0 : FreeFlag);
    }

    // (KEY body...) or ((KEY1 KEY2) body...): the keys quoted, the body evaluated.
    void caseClause(List* l, int i)
    {
        List* clause = listAt(l, i);
        if (!clause) {
            evalArg(l, i);
            return;
        }
        if (!enter(clause))
            return;
        if (!clause->elements.isEmpty()) {
            const char* key = nameAt(clause, 0);
            if (key && (key == n.t || key == n.otherwise))
                record(clause, 0, key, Relation::Other);
            else
                quoteArg(clause, 0);
        }
        args(clause, 1, "e*");
        leave();
    }

    // -------- special forms

    // headName: the head's canonical name
    void special(List* l, RowCol start, const Template& t, bool top, const char* headName)
    {
        const int size = l->elements.size();
        if (t.handler != LambdaExpr)
            record(l, 0, headName, Relation::Calls);
        switch (t.handler) {
        case Pattern:
            args(l, 1, t.pattern);
            break;
        case LambdaExpr:
            lambdaExpr(l);
            break;
        case Definer:
            if (size > 1 && nameAt(l, 1)) {
                define(l, 1, t.kind, start);
                args(l, 2, t.pattern);
            } else {
                args(l, 1, "e*");
            }
            break;
        case VarDefiner:
            if (size > 1 && nameAt(l, 1) && top) {
                define(l, 1, t.kind, start);
                args(l, 2, t.pattern);
            } else {
                if (size > 1)
                    arg(l, 1, 's');
                args(l, 2, t.pattern);
            }
            break;
        case DefineQ:
            for (int i = 1; i < size; i++) {
                List* entry = listAt(l, i);
                if (entry && entry->elements.isEmpty())
                    continue; // an empty entry, [] or ( ), defines nothing
                if (entry)
                    defineqEntry(entry, posOf(l, i));
                else
                    quoteArg(l, i);
            }
            break;
        case Pairs:
            for (int i = 1; i < size; i++)
                i = arg(l, i, ((i - 1) % 2) == 0 ? 's' : 'e');
            break;
        case Select:
            if (size > 1)
                evalArg(l, 1);
            for (int i = 2; i < size; i++)
                i = i == size - 1 ? evalArg(l, i) : arg(l, i, 'k');
            break;
        case SelectEval:
            if (size > 1)
                evalArg(l, 1);
            for (int i = 2; i < size; i++)
                i = arg(l, i, i == size - 1 ? 'e' : 'c');
            break;
        case Iterative: // taken by form() before the head is recorded
            iterative(l);
            break;
        case IfThen:
            for (int i = 1; i < size; i++) {
                const char* a = nameAt(l, i);
                if (a && n.special.is(a, IfWord))
                    record(l, i, a, Relation::Other);
                else
                    i = evalArg(l, i);
            }
            break;
        case RecordDecl:
            recordDecl(l, start, t);
            break;
        case RecordAccess:
            recordAccess(l);
            break;
        case PutProps:
            putProps(l, start, top);
            break;
        case TopForms:
            for (int i = 1; i < size; i++) {
                if (rawAtom(l, i) && classify(rawAtom(l, i)).name) {
                    quoteArg(l, i);
                    continue;
                }
                d_top = top;
                i = evalArg(l, i);
            }
            break;
        case BackquoteForm:
            for (int i = 1; i < size; i++)
                i = backquoteArg(l, i);
            break;
        case Do:
            doForm(l);
            break;
        case LocalFunctions:
            localFunctions(l);
            break;
        case Defstruct:
            defstruct(l, start);
            break;
        }
    }

    void lambdaExpr(List* l)
    {
        ScopeMark mark(*this);
        record(l, 0, nameAt(l, 0), Relation::Other);
        if (l->elements.size() > 1)
            lambdaArg(l, 1, false);
        args(l, 2, "e*");
    }

    // Adds the definition named by element i of l and makes it the enclosing one.
    int define(const List* l, int i, DefKind kind, RowCol start, const Definition* outer = nullptr)
    {
        const int index = int(d_defs.size());
        Definition def;
        def.name = nameAt(l, i);
        def.kind = kind;
        def.file = d.file;
        def.pos = posOf(l, i);
        def.len = quint16(qMin(l->elements.at(i).atomLength(true), 0xffff));
        def.formStart = start;
        def.formEnd = l->end;
        def.outer = outer;
        d_defs.push_back(def);
        if (kind != DefKind::Field)
            d_enclosing = index;
        record(l, i, def.name, Relation::Defines);
        return index;
    }


    void defineqEntry(List* entry, RowCol start)
    {
        if (!enter(entry))
            return;
        ScopeMark mark(*this);
        if (nameAt(entry, 0)) {
            define(entry, 0, DefKind::Function, start);
            List* def = entry->elements.size() > 1 ? listAt(entry, 1) : nullptr;
            const char* h = def && !def->elements.isEmpty() ? nameAt(def, 0) : nullptr;
            if (h && n.isLambda(h)) {
                args(entry, 1, "e*");
            } else if (entry->elements.size() > 1) {
                // (NAME ARGS . BODY), LAMBDA left out
                lambdaArg(entry, 1, false);
                args(entry, 2, "e*");
            }
        } else {
            args(entry, 0, "e*");
        }
        leave();
    }

    void recordDecl(List* l, RowCol start, const Template& t)
    {
        const int size = l->elements.size();
        int i = 1;
        int index = -1;
        if (size > 1 && nameAt(l, 1)) {
            index = define(l, 1, t.kind, start);
            i = 2;
        }
        if (i < size) {
            fields(l, i, t.fields, index);
            i++;
        }
        // defaults and subdeclarations: FIELD _ FORM evaluates FORM, the rest is data
        for (; i < size; i++) {
            const char* a = rawAtom(l, i);
            const char* next = i + 1 < size ? rawAtom(l, i + 1) : nullptr;
            if (a && n.isArrow(a) && i + 1 < size) {
                record(l, i, a, Relation::Other);
                i = evalArg(l, i + 1);
            } else if (a && next && n.isArrow(next)) {
                record(l, i, classify(a).name ? classify(a).name : a, Relation::Other);
            } else {
                i = quoteArg(l, i);
            }
        }
    }

    void field(const List* l, int i, int record)
    {
        const char* a = nameAt(l, i);
        if (!a)
            return;
        if (a == n.nil || a == n.dot || record < 0) {
            this->record(l, i, a, a == n.nil ? Relation::Other : Relation::Quotes);
            return;
        }
        define(l, i, DefKind::Field, posOf(l, i), nullptr);
        d_defs.back().formEnd = posOf(l, i);
        d_defs.back().outer = reinterpret_cast<const Definition*>(quintptr(record + 1)); // resolved later
    }

    void fields(List* l, int i, FieldStyle style, int record)
    {
        List* fieldList = listAt(l, i);
        if (!fieldList) {
            field(l, i, record);
            return;
        }
        if (!enter(fieldList))
            return;
        if (style == Structure) {
            for (int k = 0; k < fieldList->elements.size(); k++) {
                if (listAt(fieldList, k))
                    fields(fieldList, k, Structure, record);
                else
                    field(fieldList, k, record);
            }
        } else if (style == Accessors && fieldList->elements.size() > 0 && !listAt(fieldList, 0)) {
            // one accessor entry
            field(fieldList, 0, record);
            args(fieldList, 1, "e*");
        } else {
            for (int k = 0; k < fieldList->elements.size(); k++) {
                List* f = listAt(fieldList, k);
                if (!f) {
                    field(fieldList, k, record);
                    continue;
                }
                if (!enter(f))
                    continue;
                if (!f->elements.isEmpty())
                    field(f, 0, record);
                args(f, 1, style == Accessors ? "e*" : "q*");
                leave();
            }
        }
        leave();
    }

    void recordAccess(List* l)
    {
        const int size = l->elements.size();
        if (size > 1 && listAt(l, 1)) {
            List* role = listAt(l, 1);
            if (enter(role)) {
                for (int k = 0; k < role->elements.size(); k++)
                    arg(role, k, 'o');
                leave();
            }
        } else if (size > 1) {
            arg(l, 1, 'o');
        }
        for (int i = 2; i < size; i++) {
            const char* a = nameAt(l, i);
            const char* next = i + 1 < size ? rawAtom(l, i + 1) : nullptr;
            if (a && (n.special.is(a, RecordWord) || n.isArrow(a) || (next && n.isArrow(next))))
                record(l, i, a, Relation::Other);
            else
                i = evalArg(l, i);
        }
    }

    void putProps(List* l, RowCol start, bool top)
    {
        const int size = l->elements.size();
        if (size < 2)
            return;
        if (!top || !nameAt(l, 1)) {
            args(l, 1, "q*");
            return;
        }
        const int prop = define(l, 1, DefKind::Property, start);
        for (int i = 2; i < size; i += 2) {
            const bool isMacro = nameAt(l, i) == n.macro;
            quoteArg(l, i);
            if (i + 1 >= size)
                break;
            if (!isMacro) {
                quoteArg(l, i + 1);
                continue;
            }
            ScopeMark mark(*this);
            Definition def = d_defs[size_t(prop)];
            def.kind = DefKind::Macro;
            d_defs.push_back(def);
            d_enclosing = int(d_defs.size()) - 1;
            macroValue(l, i + 1);
        }
    }

    // A MACRO property: (LAMBDA ...), (= . OTHER), (ARGS . BODY) with ARGS an atom or list.
    void macroValue(List* l, int i)
    {
        List* m = listAt(l, i);
        if (!m) {
            quoteArg(l, i);
            return;
        }
        if (!enter(m))
            return;
        const char* h = m->elements.isEmpty() ? nullptr : nameAt(m, 0);
        if (h && n.isLambda(h)) {
            lambdaExpr(m);
        } else if (h == n.equal) {
            record(m, 0, h, Relation::Other);
            args(m, 1, "f*");
        } else if (!m->elements.isEmpty()) {
            lambdaArg(m, 0, false);
            args(m, 1, "e*");
        }
        leave();
    }

    void iterative(List* l)
    {
        // the variables are bound over the whole statement
        const int size = l->elements.size();
        bool binding = false;
        for (int i = 0; i < size; i++) {
            const char* a = nameAt(l, i);
            if (a && n.special.is(a, IsWord)) {
                binding = n.special.is(a, IsBinder) || (binding && a == n.old);
                continue;
            }
            if (!binding)
                continue;
            if (a && !n.isArrow(a))
                d_scope.push_back(a);
            else if (List* pair = listAt(l, i))
                if (!pair->elements.isEmpty() && nameAt(pair, 0))
                    d_scope.push_back(nameAt(pair, 0));
        }
        binding = false;
        bool afterArrow = false;
        for (int i = 0; i < size; i++) {
            const char* raw = rawAtom(l, i);
            const char* a = raw ? classify(raw).name : nullptr;
            if (a && n.special.is(a, IsWord)) {
                record(l, i, a, Relation::Other);
                binding = n.special.is(a, IsBinder) || (binding && a == n.old);
                afterArrow = false;
                if (a == n.declare && i + 1 < size)
                    i = quoteArg(l, i + 1);
                continue;
            }
            if (binding && !afterArrow) {
                if (a && n.isArrow(a)) {
                    record(l, i, a, Relation::Other);
                    afterArrow = true;
                } else if (a && classify(raw).mark == NoMark) {
                    record(l, i, a, isConstant(a) ? Relation::Other : Relation::Binds);
                } else if (List* pair = listAt(l, i)) {
                    bindPairKeep(pair);
                } else {
                    i = evalArg(l, i);
                }
                continue;
            }
            afterArrow = false;
            i = evalArg(l, i);
        }
    }

    // An iterative statement's (VAR _ INIT): the variable is already in scope.
    void bindPairKeep(List* pair)
    {
        if (!enter(pair))
            return;
        if (nameAt(pair, 0))
            record(pair, 0, nameAt(pair, 0), Relation::Binds);
        for (int m = 1; m < pair->elements.size(); m++) {
            const char* a = rawAtom(pair, m);
            if (a && n.isArrow(a))
                record(pair, m, a, Relation::Other);
            else
                m = evalArg(pair, m);
        }
        leave();
    }

    void doForm(List* l)
    {
        const int size = l->elements.size();
        if (size > 1) {
            List* vars = listAt(l, 1);
            if (vars && enter(vars)) {
                // (VAR INIT STEP): the steps see the variables
                for (int k = 0; k < vars->elements.size(); k++) {
                    List* v = listAt(vars, k);
                    if (!v) {
                        bindAtom(vars, k);
                        continue;
                    }
                    if (!enter(v))
                        continue;
                    const char* var = v->elements.isEmpty() ? nullptr : bindAtom(v, 0, false);
                    if (v->elements.size() > 1)
                        evalArg(v, 1);
                    pushBound(var);
                    args(v, 2, "e*");
                    leave();
                }
                leave();
            } else {
                evalArg(l, 1);
            }
        }
        if (size > 2) {
            if (List* end = listAt(l, 2)) {
                if (enter(end)) {
                    args(end, 0, "e*");
                    leave();
                }
            } else {
                evalArg(l, 2);
            }
        }
        args(l, 3, "t*");
    }

    void localFunctions(List* l)
    {
        const int size = l->elements.size();
        if (size > 1) {
            List* fns = listAt(l, 1);
            if (fns && enter(fns)) {
                QVector<const char*> names;
                for (int k = 0; k < fns->elements.size(); k++) {
                    List* f = listAt(fns, k);
                    if (!f || !enter(f))
                        continue;
                    {
                        ScopeMark mark(*this);
                        if (const char* a = nameAt(f, 0)) {
                            record(f, 0, a, Relation::Binds);
                            names.append(a);
                        }
                        if (f->elements.size() > 1)
                            lambdaArg(f, 1, true);
                        args(f, 2, "e*");
                    }
                    leave();
                }
                leave();
            } else {
                evalArg(l, 1);
            }
        }
        args(l, 2, "e*");
    }

    void defstruct(List* l, RowCol start)
    {
        const int size = l->elements.size();
        if (size < 2)
            return;
        int index = -1;
        if (nameAt(l, 1)) {
            index = define(l, 1, DefKind::Record, start);
        } else if (List* head = listAt(l, 1)) {
            if (enter(head)) {
                if (nameAt(head, 0)) {
                    index = define(head, 0, DefKind::Record, start);
                    d_defs.back().formEnd = l->end;
                }
                args(head, index >= 0 ? 1 : 0, "q*");
                leave();
            }
        }
        for (int i = 2; i < size; i++) {
            if (List* slot = listAt(l, i)) {
                if (!enter(slot))
                    continue;
                field(slot, 0, index);
                args(slot, 1, "eq*");
                leave();
            } else if (nameAt(l, i)) {
                field(l, i, index);
            }
        }
    }
};

bool foundBefore(const Found& a, const Found& b)
{
    return a.pos < b.pos;
}

thread_local std::vector<Found> Analyser::s_buffer;
thread_local std::vector<const char*> Analyser::s_scope;
thread_local std::vector<Definition> Analyser::s_defs;

// Stores each occurrence at the next free place of its group, next[group], and that place
// in order[] at its place in source order.
template <typename Index>
void place(FileData& f, const std::vector<Found>& found, std::vector<int>& next, Index* order)
{
    Occ* occs = f.occs.data();
    for (size_t i = 0; i < found.size(); i++) {
        const Found& x = found[i];
        const int k = next[size_t(x.group)]++;
        occs[k] = Occ { { x.bits }, x.pos };
        order[i] = Index(k);
        f.relCount[int(x.rel())]++;
    }
}

// Puts the occurrences in source order (a binding's variable is met after its initial
// value), finds each definition's occurrences from its extent, and stores them grouped by
// atom, every container at its exact size.
void index(FileData& f, std::vector<Found>& found, bool inOrder)
{
    if (!inOrder)
        std::stable_sort(found.begin(), found.end(), foundBefore);
    f.defRange = QVector<QPair<int, int>>(f.defs.size(), qMakePair(0, 0));
    for (int i = 0; i < f.defs.size(); i++) {
        const Definition& def = f.defs.at(i);
        if (def.kind == DefKind::Field)
            continue;
        // by positionKey, which orders as RowCol's operator< does, in one comparison
        const quint32 lo = positionKey(def.formStart);
        const quint32 hi = positionKey(def.formEnd);
        const auto b = std::lower_bound(found.begin(), found.end(), lo,
                                        [](const Found& x, quint32 k) { return positionKey(x.pos) < k; });
        const auto e = std::upper_bound(b, found.end(), hi,
                                        [](quint32 k, const Found& x) { return k < positionKey(x.pos); });
        f.defRange[i] = qMakePair(int(b - found.begin()), int(e - found.begin()));
    }

    Grouping& g = Grouping::get();
    const int groups = int(g.atoms.size());
    const int count = int(found.size());
    // the groups by address; then counts[h] becomes the next free place of group h
    f.atoms = QVector<const char*>(groups);
    f.starts = QVector<int>(groups + 1);
    {
        std::vector<std::pair<quintptr, int>>& sorted = g.sorted;
        sorted.resize(size_t(groups));
        for (int h = 0; h < groups; h++)
            sorted[size_t(h)] = std::make_pair(quintptr(g.atoms[size_t(h)]), h);
        std::sort(sorted.begin(), sorted.end());
        const char** atoms = f.atoms.data();
        int* starts = f.starts.data();
        int at = 0;
        for (int r = 0; r < groups; r++) {
            const int h = sorted[size_t(r)].second;
            atoms[r] = g.atoms[size_t(h)];
            starts[r] = at;
            at += g.counts[size_t(h)];
            g.counts[size_t(h)] = starts[r];
        }
        starts[groups] = at;
    }
    f.occs = QVector<Occ>(count);
    if (count <= FileData::ShortOrderLimit) {
        f.shortOrder = QVector<quint16>(count);
        place(f, found, g.counts, f.shortOrder.data());
    } else {
        f.longOrder = QVector<int>(count);
        place(f, found, g.counts, f.longOrder.data());
    }
    // the fields' records, held as index + 1 while the definitions grew
    for (Definition& def : f.defs)
        if (def.kind == DefKind::Field && def.outer)
            def.outer = &f.defs.at(int(quintptr(def.outer)) - 1);
}

} // namespace

// ---------------------------------------------------------------- the project's relations

struct Relations::Data
{
    // a definition by its file and its index there
    struct DefSlot
    {
        FileData* file;
        int index;
        const Definition* get() const { return &file->defs.at(index); }
    };

    QHash<QString, FileData*> files;
    QHash<QString, int> order;
    int nextOrder = 0;
    QVector<FileData*> ordered; // the files in project order
    QHash<const char*, QVector<DefSlot>> defs;
    int relCount[RelationCount] = {};
    int defCount[DefKindCount] = {};
    QVector<Definition> none;

    ~Data() { qDeleteAll(files); }

    template <typename T>
    static void insertInOrder(QVector<T>& list, const T& x)
    {
        const int o = x.file->order;
        auto at = std::upper_bound(list.begin(), list.end(), o, [](int k, const T& y) { return k < y.file->order; });
        list.insert(at, x);
    }

    template <typename T>
    static void sortByOrder(QVector<T>& list)
    {
        std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.file->order < b.file->order; });
    }

    void add(FileData* f)
    {
        auto at = std::upper_bound(ordered.begin(), ordered.end(), f->order,
                                   [](int o, const FileData* x) { return o < x->order; });
        ordered.insert(at, f);
        for (int r = 0; r < RelationCount; r++)
            relCount[r] += f->relCount[r];
        for (int i = 0; i < f->defs.size(); i++) {
            const Definition& def = f->defs.at(i);
            defCount[int(def.kind)]++;
            // a file's definitions arrive in source order and stay so
            insertInOrder(defs[def.name], DefSlot { f, i });
        }
    }

    void remove(FileData* f)
    {
        ordered.removeOne(f);
        for (int r = 0; r < RelationCount; r++)
            relCount[r] -= f->relCount[r];
        for (const Definition& def : qAsConst(f->defs)) {
            defCount[int(def.kind)]--;
            auto i = defs.find(def.name);
            if (i == defs.end())
                continue;
            QVector<DefSlot>& list = i.value();
            list.erase(std::remove_if(list.begin(), list.end(), [f](const DefSlot& s) { return s.file == f; }),
                       list.end());
            if (list.isEmpty())
                defs.erase(i);
        }
    }

    // The occurrence occs[index] of the file, of the atom (its group's).
    Occurrence make(const FileData* f, int index, const char* atom) const
    {
        const Occ& o = f->occs.at(index);
        Occurrence r;
        r.atom = atom;
        r.file = f->file;
        r.pos = o.pos;
        r.len = o.len() ? o.len() : quint16(qMin(sourceLength(atom), 0xffff));
        r.rel = o.rel();
        r.free = o.flags() & FreeFlag;
        r.indirect = o.flags() & IndirectFlag;
        r.enclosing = o.enclosing() >= 0 ? &f->defs.at(o.enclosing()) : nullptr;
        return r;
    }

    // Calls fn(file, occurrence index, canonical atom) for every occurrence of the atom, in
    // project order.
    template <typename F>
    void forEach(const char* atom, F fn) const
    {
        atom = canonicalAtom(atom);
        if (!atom)
            return;
        for (const FileData* f : ordered) {
            const int g = f->find(atom);
            if (g < 0)
                continue;
            for (int k = f->starts.at(g), end = f->starts.at(g + 1); k < end; k++)
                fn(f, k, atom);
        }
    }

    // The atoms called inside the atom's functions and macros, each once.
    QVector<const char*> callees(const char* atom) const;
};

const char* relationName(Relation r)
{
    static const char* const names[RelationCount] = { "defines", "calls", "binds", "sets", "uses", "quotes", "other" };
    return int(r) < RelationCount ? names[int(r)] : "?";
}

const char* defKindName(DefKind k)
{
    static const char* const names[DefKindCount] = { "", "function", "macro", "variable", "record", "field", "property" };
    return int(k) < DefKindCount ? names[int(k)] : "?";
}

const char* canonicalAtom(const char* atom)
{
    if (!atom || !*atom)
        return atom;
    const AtomInfo info = classify(atom);
    return info.name ? info.name : atom;
}

const char* canonicalAtom(const QByteArray& name)
{
    if (name.isEmpty())
        return nullptr;
    return canonicalAtom(Lexer::getSymbol(name).constData());
}

Relations::Relations() : d(new Data) {}

Relations::~Relations()
{
    delete d;
}

void Relations::clear()
{
    qDeleteAll(d->files);
    d->files.clear();
    d->ordered.clear();
    d->defs.clear();
    d->order.clear();
    d->nextOrder = 0;
    std::fill(d->relCount, d->relCount + RelationCount, 0);
    std::fill(d->defCount, d->defCount + DefKindCount, 0);
}

void Relations::setFileOrder(const QStringList& files)
{
    const QVector<FileData*> before = d->ordered;
    d->order.clear();
    d->order.reserve(files.size());
    for (int i = 0; i < files.size(); i++)
        d->order.insert(files.at(i), i);
    d->nextOrder = files.size();
    bool kept = true;
    int last = -1;
    for (FileData* f : before) {
        const auto o = d->order.constFind(f->file);
        f->order = o != d->order.constEnd() ? o.value() : d->nextOrder++;
        kept = kept && f->order > last;
        last = f->order;
    }
    if (kept)
        return;
    std::stable_sort(d->ordered.begin(), d->ordered.end(),
                     [](const FileData* a, const FileData* b) { return a->order < b->order; });
    for (auto i = d->defs.begin(); i != d->defs.end(); ++i)
        Data::sortByOrder(i.value());
}

Relations::FileAnalysis::~FileAnalysis()
{
    delete d;
}

Relations::FileAnalysis Relations::analyse(const QString& file, const Reader::Value& top)
{
    FileAnalysis a;
    a.d = new FileData;
    a.d->file = file;
    Analyser analyser(*a.d);
    std::vector<Found>& found = analyser.run(top);
    index(*a.d, found, analyser.inOrder());
    return a;
}

void Relations::setFile(FileAnalysis&& analysis)
{
    FileData* f = analysis.d;
    if (!f)
        return;
    analysis.d = nullptr;
    removeFile(f->file);
    const auto o = d->order.constFind(f->file);
    f->order = o != d->order.constEnd() ? o.value() : d->nextOrder++;
    d->files.insert(f->file, f);
    d->add(f);
}

void Relations::setFile(const QString& file, const Reader::Value& top)
{
    setFile(analyse(file, top));
}

void Relations::removeFile(const QString& file)
{
    FileData* f = d->files.take(file);
    if (!f)
        return;
    d->remove(f);
    delete f;
}

const QVector<Definition>& Relations::fileDefinitions(const QString& file) const
{
    const FileData* f = d->files.value(file);
    return f ? f->defs : d->none;
}

QVector<Occurrence> Relations::fileOccurrences(const QString& file) const
{
    QVector<Occurrence> res;
    const FileData* f = d->files.value(file);
    if (!f)
        return res;
    // the atom of each occurrence from its group, then the occurrences in source order
    std::vector<const char*> atomOf(size_t(f->occs.size()));
    for (int g = 0; g < f->atoms.size(); g++)
        std::fill(atomOf.begin() + f->starts.at(g), atomOf.begin() + f->starts.at(g + 1), f->atoms.at(g));
    res.reserve(f->occs.size());
    for (int i = 0; i < f->occs.size(); i++) {
        const int k = f->sourceAt(i);
        res.append(d->make(f, k, atomOf[size_t(k)]));
    }
    return res;
}

QVector<const Definition*> Relations::definitions(const char* atom) const
{
    QVector<const Definition*> res;
    for (const Data::DefSlot& s : d->defs.value(canonicalAtom(atom)))
        res.append(s.get());
    return res;
}

QVector<const Definition*> Relations::definitions(const char* atom, DefKind kind) const
{
    QVector<const Definition*> res;
    for (const Data::DefSlot& s : d->defs.value(canonicalAtom(atom)))
        if (s.get()->kind == kind)
            res.append(s.get());
    return res;
}

QVector<Occurrence> Relations::occurrences(const char* atom) const
{
    QVector<Occurrence> res;
    d->forEach(atom, [&](const FileData* f, int i, const char* a) { res.append(d->make(f, i, a)); });
    return res;
}

QVector<Occurrence> Relations::occurrences(const char* atom, Relation r) const
{
    QVector<Occurrence> res;
    d->forEach(atom, [&](const FileData* f, int i, const char* a) {
        if (f->occs.at(i).rel() == r)
            res.append(d->make(f, i, a));
    });
    return res;
}

int Relations::count(const char* atom, Relation r) const
{
    int n = 0;
    d->forEach(atom, [&](const FileData* f, int i, const char*) { n += f->occs.at(i).rel() == r; });
    return n;
}

QVector<Caller> Relations::callers(const char* atom) const
{
    QVector<Caller> res;
    QHash<const Definition*, int> at;
    d->forEach(atom, [&](const FileData* f, int i, const char* a) {
        if (f->occs.at(i).rel() != Relation::Calls)
            return;
        const Occurrence o = d->make(f, i, a);
        auto k = at.constFind(o.enclosing);
        if (k == at.constEnd()) {
            k = at.insert(o.enclosing, res.size());
            res.append(Caller { o.enclosing, {} });
        }
        res[k.value()].sites.append(o);
    });
    return res;
}

QVector<Occurrence> Relations::calls(const char* atom) const
{
    QVector<Occurrence> res;
    for (const Data::DefSlot& s : d->defs.value(canonicalAtom(atom))) {
        const DefKind kind = s.get()->kind;
        if (kind != DefKind::Function && kind != DefKind::Macro)
            continue;
        const QPair<int, int> range = s.file->defRange.at(s.index);
        for (int i = range.first; i < range.second; i++) {
            const int k = s.file->sourceAt(i);
            const Occ& o = s.file->occs.at(k);
            if (o.enclosing() == s.index && o.rel() == Relation::Calls)
                res.append(d->make(s.file, k, s.file->atomOf(k)));
        }
    }
    return res;
}

QVector<const char*> Relations::Data::callees(const char* atom) const
{
    QVector<const char*> res;
    QSet<const char*> seen;
    for (const DefSlot& s : defs.value(atom)) {
        const DefKind kind = s.get()->kind;
        if (kind != DefKind::Function && kind != DefKind::Macro)
            continue;
        const QPair<int, int> range = s.file->defRange.at(s.index);
        for (int i = range.first; i < range.second; i++) {
            const int k = s.file->sourceAt(i);
            const Occ& o = s.file->occs.at(k);
            if (o.enclosing() != s.index || o.rel() != Relation::Calls)
                continue;
            const char* callee = s.file->atomOf(k);
            if (!seen.contains(callee)) {
                seen.insert(callee);
                res.append(callee);
            }
        }
    }
    return res;
}

QVector<const char*> Relations::callees(const char* atom) const
{
    return d->callees(canonicalAtom(atom));
}

QVector<Occurrence> Relations::usesFreely(const char* atom) const
{
    QVector<Occurrence> res;
    d->forEach(atom, [&](const FileData* f, int i, const char* a) {
        const Occ& o = f->occs.at(i);
        if (o.rel() == Relation::Uses && (o.flags() & FreeFlag))
            res.append(d->make(f, i, a));
    });
    return res;
}

QVector<Occurrence> Relations::setsFreely(const char* atom) const
{
    QVector<Occurrence> res;
    d->forEach(atom, [&](const FileData* f, int i, const char* a) {
        const Occ& o = f->occs.at(i);
        if (o.rel() == Relation::Sets && (o.flags() & FreeFlag))
            res.append(d->make(f, i, a));
    });
    return res;
}

namespace
{

// A depth-first walk of the call graph that never passes an atom twice on one path.
struct PathWalk
{
    const Relations::Data& d;
    const char* to;
    int maxDepth;
    int limit;
    QHash<const char*, QVector<const char*>> callees;
    QHash<const char*, int> distance; // calls from an atom to 'to', when within reach
    QVector<const char*> path;
    QSet<const char*> onPath;
    QVector<QVector<const char*>> found;

    const QVector<const char*>& calleesOf(const char* a)
    {
        auto i = callees.find(a);
        if (i == callees.end())
            i = callees.insert(a, d.callees(a));
        return i.value();
    }

    // The callers' graph searched backwards from 'to', so that the walk goes only where
    // 'to' can still be reached in the calls left.
    void measure(const Relations& rel)
    {
        distance.insert(to, 0);
        QVector<const char*> level { to };
        for (int k = 1; k <= maxDepth && !level.isEmpty(); k++) {
            QVector<const char*> next;
            for (const char* a : qAsConst(level)) {
                for (const Caller& c : rel.callers(a)) {
                    if (!c.caller || distance.contains(c.caller->name))
                        continue;
                    distance.insert(c.caller->name, k);
                    next.append(c.caller->name);
                }
            }
            level = next;
        }
    }

    void walk(const char* a)
    {
        if (found.size() >= limit)
            return;
        path.append(a);
        onPath.insert(a);
        const int depth = path.size() - 1;
        if (to && a == to) {
            found.append(path);
        } else {
            bool further = false;
            if (depth < maxDepth) {
                const QVector<const char*> next = calleesOf(a);
                for (const char* b : next) {
                    if (onPath.contains(b))
                        continue;
                    if (to) {
                        const auto dist = distance.constFind(b);
                        if (dist == distance.constEnd() || depth + 1 + dist.value() > maxDepth)
                            continue;
                    }
                    further = true;
                    walk(b);
                }
            }
            if (!to && !further && depth > 0)
                found.append(path);
        }
        onPath.remove(a);
        path.removeLast();
    }
};

} // namespace

QVector<QVector<const char*>> Relations::paths(const char* from, const char* to, int maxDepth, int limit) const
{
    from = canonicalAtom(from);
    to = canonicalAtom(to);
    if (!from || maxDepth < 1)
        return {};
    PathWalk w { *d, to, maxDepth, limit, {}, {}, {}, {}, {} };
    if (to)
        w.measure(*this);
    w.walk(from);
    return w.found;
}

QVector<const char*> Relations::definedAtoms() const
{
    QVector<const char*> res;
    QSet<const char*> seen;
    for (const FileData* f : qAsConst(d->ordered))
        for (const Definition& def : f->defs)
            if (!seen.contains(def.name)) {
                seen.insert(def.name);
                res.append(def.name);
            }
    return res;
}

const Definition* Relations::enclosingAt(const QString& file, RowCol pos) const
{
    const FileData* f = d->files.value(file);
    if (!f)
        return nullptr;
    const Definition* best = nullptr;
    for (const Definition& def : f->defs) {
        if (def.kind == DefKind::Field || pos < def.formStart || def.formEnd < pos)
            continue;
        if (!best || !(def.formStart < best->formStart))
            best = &def;
    }
    return best;
}

int Relations::relationCount(Relation r) const
{
    return int(r) < RelationCount ? d->relCount[int(r)] : 0;
}

int Relations::definitionCount(DefKind k) const
{
    return int(k) < DefKindCount ? d->defCount[int(k)] : 0;
}

qint64 Relations::memoryUsed() const
{
    qint64 n = sizeof(Data);
    for (const FileData* f : qAsConst(d->files)) {
        n += sizeof(FileData) + f->file.capacity() * 2;
        n += qint64(f->occs.capacity()) * sizeof(Occ) + qint64(f->shortOrder.capacity()) * 2
                + qint64(f->longOrder.capacity()) * 4;
        n += qint64(f->defs.capacity()) * sizeof(Definition) + qint64(f->defRange.capacity()) * 8;
        n += qint64(f->atoms.capacity()) * sizeof(void*) + qint64(f->starts.capacity()) * sizeof(int);
    }
    // a hash node holds the key, the value and the next pointer and hash
    for (auto i = d->defs.cbegin(); i != d->defs.cend(); ++i)
        n += 32 + qint64(i.value().capacity()) * sizeof(Data::DefSlot);
    n += qint64(d->files.capacity() + d->ordered.capacity() + d->defs.capacity()) * sizeof(void*);
    return n;
}

} // namespace Lisp
