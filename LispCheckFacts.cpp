#include "LispCheckFacts.h"

#include "LispAtomMap.h"
#include "LispChecks.h"
#include "LispFileCommands.h"
#include "LispLexer.h"
#include "LispRelationsData.h"
#include "LispRelationsTables.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Lisp
{

bool isFunctionKind(DefKind kind)
{
    // a definer's name is the head of its forms, so it is called too
    return kind == DefKind::Function || kind == DefKind::Macro || kind == DefKind::SpecialForm
           || kind == DefKind::Definer;
}

namespace
{

// Forms that define a function while the file loads, outside any definer the relations
// know: the name is the argument at 'arg', quoted ('A, (QUOTE A)) unless 'literal'.
struct LoadDefiner
{
    const char* head;
    int arg;
    bool literal;
};
const LoadDefiner s_loadDefiners[] = {
    { "MOVD", 2, false },     // (MOVD 'OLD 'NEW)
    { "MOVD?", 2, false },    // (MOVD? 'OLD 'NEW): NEW when it has no definition yet
    { "PUTD", 1, false },     // (PUTD 'NEW DEFINITION)
    { "PUTDQ", 1, true },     // (PUTDQ NEW DEFINITION)
    { "PUTDQ?", 1, true },
    { "VIRGINFN", 1, false }, // (VIRGINFN 'FN T) makes FN's original definition again
};

// Declarations whose atoms (or the heads of their (NAME VALUE) entries) are variables the
// file declares: in DECLARE forms, among the file's commands, in a function's body.
const char* const s_declarations[] = {
    "GLOBALVARS", "SPECVARS", "LOCALVARS", "USEDFREE", "SPECIAL", "CONSTANTS", "GLOBALRESOURCES",
};

// Forms whose first variable list binds for the rest of the form; LAMBDA and NLAMBDA only
// when they are not a DEFINEQ entry's own definition.
const char* const s_scopes[] = { "PROG", "PROG*", "LET", "LET*", "RESETVARS" };

// Forms whose first argument lists local functions as (NAME ARGS . BODY).
const char* const s_localFunctions[] = { "FLET", "LABELS", "MACROLET" };

// Under which commands of the file's commands variable MAKEFILE writes the definitions a
// definer makes: a definition under none of them is dropped by the next MAKEFILE. A definer
// without a row (one a project makes with DEFDEFINER) is taken as listed under any command.
struct CommandKind
{
    const char* definers;
    const char* commands;
};
const CommandKind s_commandKinds[] = {
    { "DEFINEQ", "FNS" },
    { "DEFUN DEFINLINE DEFGENERIC DEFINE-PROCEED-FUNCTION", "FUNCTIONS" },
    // MACROS writes a DEFMACRO as it was read too
    { "DEFMACRO DEFINE-MODIFY-MACRO", "FUNCTIONS MACROS" },
    { "DEFINE-SPECIAL-FORM", "FUNCTIONS SPECIAL-FORMS" },
    { "DEFSETF DEFINE-SETF-METHOD", "FUNCTIONS SETFS" },
    { "DEFOPTIMIZER", "FUNCTIONS OPTIMIZERS" },
    { "DEFTYPE", "FUNCTIONS TYPES" },
    { "DEFSTRUCT DEFINE-CONDITION", "FUNCTIONS STRUCTURES TYPES" },
    { "DEFCOMMAND", "FUNCTIONS COMMANDS" },
    { "DEFDEFINER", "FUNCTIONS DEFINERS" },
    // CONSTANTS writes an RPAQQ beside its (CONSTANTS ...) declaration; UGLYVARS and
    // HORRIBLEVARS write the value in their own ways
    { "RPAQQ RPAQ RPAQ?", "VARS INITVARS CONSTANTS UGLYVARS HORRIBLEVARS" },
    { "DEFVAR DEFPARAMETER DEFGLOBALVAR DEFGLOBALPARAMETER DEFCONSTANT", "VARIABLES CONSTANTS" },
    { "RECORD TYPERECORD DATATYPE BLOCKRECORD PROPRECORD ASSOCRECORD ACCESSFNS HASHLINK ARRAYRECORD ATOMRECORD",
      "RECORDS INITRECORDS SYSRECORDS" },
    { "PUTPROPS", "PROPS PROP IFPROP MACROS" },
};

// What each command the commands may list a name under must define in the file: the kinds
// of definition that satisfy it; an empty list takes a definition of any kind.
struct ListedKind
{
    const char* command;
    QVector<DefKind> kinds;
};
const ListedKind s_listedKinds[] = {
    { "FNS", { DefKind::Function } },
    { "FUNCTIONS", {} },
    { "VARS", { DefKind::Variable } },
    { "VARIABLES", { DefKind::Variable } },
    { "MACROS", { DefKind::Macro, DefKind::Property } },
    { "RECORDS", { DefKind::Record } },
};

// The commands of the file package whose forms the table above knows; any other command
// (a project's own, such as one that writes cursors or bitmaps) may write what it lists
// in its own way.
const char* const s_standardCommands =
    "FNS FUNCTIONS VARS INITVARS VARIABLES CONSTANTS UGLYVARS HORRIBLEVARS RECORDS INITRECORDS SYSRECORDS "
    "PROPS PROP IFPROP MACROS SPECIAL-FORMS SETFS OPTIMIZERS TYPES STRUCTURES COMMANDS DEFINERS COMS "
    "ADDVARS APPENDVARS ALISTS USERMACROS LISPXMACROS FILEPKGCOMS";

// The definers whose forms other commands than their own write too (a project's command
// may write properties and variables); not reported in a file that has such a command.
const char* const s_sharedDefiners = "PUTPROPS RPAQQ RPAQ RPAQ?";

struct Atoms
{
    QHash<const char*, const LoadDefiner*> loadDefiners;
    QSet<const char*> declarations;
    QSet<const char*> scopes;
    QSet<const char*> localFunctions;
    // every head the walk does something with, so that other lists cost one look-up
    AtomMap<bool> heads;
    const char* lambda;
    const char* nlambda;
    const char* defineq;
    const char* setf;
    const char* symbolFunction;
    const char* fdefinition;
    const char* quote;
    const char* rpaqq;
    const char* star;
    QSet<const char*> gateWords; // heads that are no calls but take their arguments as data
    const char* putprops;
    const char* copyright;
    const char* defstruct;
    const char* concName;
    const char* constructor;
    const char* predicate;
    const char* copier;
    QHash<const char*, QSet<const char*>> commandsOf; // definer -> commands
    QHash<const char*, const ListedKind*> listed;     // command -> kinds
    QSet<const char*> topForms;                       // DECLARE: PROGN EVAL-WHEN
    QSet<const char*> formCommands;                   // P E: forms written as they stand
    QSet<const char*> standardCommands;
    QSet<const char*> sharedDefiners;

    static const char* intern(const char* s) { return canonicalAtom(Lexer::getSymbol(QByteArray(s)).constData()); }

    Atoms()
    {
        for (const LoadDefiner& d : s_loadDefiners)
            loadDefiners.insert(intern(d.head), &d);
        for (const char* d : s_declarations)
            declarations.insert(intern(d));
        for (const char* s : s_scopes)
            scopes.insert(intern(s));
        lambda = intern("LAMBDA");
        nlambda = intern("NLAMBDA");
        defineq = intern("DEFINEQ");
        setf = intern("SETF");
        symbolFunction = intern("SYMBOL-FUNCTION");
        fdefinition = intern("FDEFINITION");
        quote = intern("QUOTE");
        rpaqq = intern("RPAQQ");
        star = intern("*");
        // (with RECORD DATUM . FORMS): the record's fields are variables in the forms
        for (const char* w : { "with", "WITH" })
            gateWords.insert(intern(w));
        putprops = intern("PUTPROPS");
        copyright = intern("COPYRIGHT");
        defstruct = intern("DEFSTRUCT");
        concName = intern(":CONC-NAME");
        constructor = intern(":CONSTRUCTOR");
        predicate = intern(":PREDICATE");
        copier = intern(":COPIER");
        for (const CommandKind& k : s_commandKinds) {
            QSet<const char*> commands;
            for (const QByteArray& c : QByteArray(k.commands).split(' '))
                commands.insert(intern(c.constData()));
            for (const QByteArray& d : QByteArray(k.definers).split(' '))
                commandsOf.insert(intern(d.constData()), commands);
        }
        for (const ListedKind& k : s_listedKinds)
            listed.insert(intern(k.command), &k);
        for (const char* t : { "DECLARE:", "PROGN", "EVAL-WHEN" })
            topForms.insert(intern(t));
        for (const char* c : { "P", "E" })
            formCommands.insert(intern(c));
        for (const char* l : s_localFunctions)
            localFunctions.insert(intern(l));
        for (const auto* set : { &declarations, &scopes, &localFunctions })
            for (const char* h : *set)
                heads[h] = true;
        for (auto i = loadDefiners.cbegin(); i != loadDefiners.cend(); ++i)
            heads[i.key()] = true;
        for (const char* h : { lambda, nlambda, defineq, setf, defstruct })
            heads[h] = true;
        for (const QByteArray& c : QByteArray(s_standardCommands).split(' '))
            standardCommands.insert(intern(c.constData()));
        for (const QByteArray& d : QByteArray(s_sharedDefiners).split(' '))
            sharedDefiners.insert(intern(d.constData()));
    }

    static const Atoms& get()
    {
        static const Atoms s_atoms;
        return s_atoms;
    }
};

// The canonical atom; most atoms are so already (no mark, no package prefix), which a look
// at their characters tells faster than the relations' table.
const char* canonical(const char* a)
{
    const char c = a[0];
    if (c == '\'' || c == '#' || c == '`' || c == ',')
        return canonicalAtom(a);
    for (const char* p = a; *p; ++p)
        if (*p == ':')
            return canonicalAtom(a);
    return a;
}

const char* atomOf(const Reader::Value& v)
{
    return v.type() == Reader::Value::Atom ? canonical(v.getAtom()) : nullptr;
}

const char* headOf(const Reader::List* l)
{
    return l->elements.size() > 0 ? atomOf(l->elements.at(0)) : nullptr;
}

// The atom a quoted argument names: 'A (read as one atom) or (QUOTE A).
const char* quotedAtom(const Reader::Value& v, bool literal)
{
    if (v.type() == Reader::Value::Atom) {
        const char* written = v.getAtom();
        return literal || written[0] == '\'' ? canonicalAtom(written) : nullptr;
    }
    if (v.type() == Reader::Value::List_) {
        const Reader::List* l = v.getList();
        if (l->elements.size() == 2 && headOf(l) == Atoms::get().quote)
            return atomOf(l->elements.at(1));
    }
    return nullptr;
}

const char* intern(const QByteArray& name)
{
    return canonicalAtom(Lexer::getSymbol(name).constData());
}

// The functions a DEFSTRUCT makes: MAKE-X (or its :CONSTRUCTOR), COPY-X, X-P and the slots'
// accessors with the :CONC-NAME prefix.
void defstructFunctions(const Reader::List* l, CheckFacts::Atoms& out)
{
    const Atoms& a = Atoms::get();
    if (l->elements.size() < 2)
        return;
    const Reader::Value& named = l->elements.at(1); // NAME or (NAME OPTION...)
    const char* name = atomOf(named);
    QByteArray conc;
    bool concSet = false;
    if (!name && named.type() == Reader::Value::List_) {
        const Reader::List* s = named.getList();
        name = headOf(s);
        for (int i = 1; i < s->elements.size(); i++) {
            if (s->elements.at(i).type() != Reader::Value::List_)
                continue;
            const Reader::List* opt = s->elements.at(i).getList();
            const char* key = headOf(opt);
            const char* arg = opt->elements.size() > 1 ? atomOf(opt->elements.at(1)) : nullptr;
            if (key == a.concName) {
                conc = arg && std::strcmp(arg, "NIL") != 0 ? QByteArray(arg) : QByteArray();
                concSet = true;
            } else if ((key == a.constructor || key == a.predicate || key == a.copier) && arg) {
                out.append(arg);
            }
        }
    }
    if (!name)
        return;
    const QByteArray n(name);
    if (!concSet)
        conc = n + '-';
    out.append(intern("MAKE-" + n));
    out.append(intern("COPY-" + n));
    out.append(intern(n + "-P"));
    for (int i = 2; i < l->elements.size(); i++) {
        const Reader::Value& slot = l->elements.at(i);
        const char* s = atomOf(slot);
        if (!s && slot.type() == Reader::Value::List_)
            s = headOf(slot.getList());
        if (s && *s != ':')
            out.append(intern(conc + s));
    }
}

quint32 key(RowCol p)
{
    return quint32(p.row()) << RowCol::ColBits | p.col();
}

// True when the file has an occurrence of the atom after 'after' and up to 'end' that is
// not a binding: what can use a bound variable. A file keeps each atom's occurrences
// together, in source order.
bool usedWithin(const FileData& f, const char* atom, RowCol after, RowCol end)
{
    const int g = f.find(atom);
    if (g < 0)
        return false;
    const Rel::Occ* first = f.occs.constData() + f.starts.at(g);
    const Rel::Occ* last = f.occs.constData() + f.starts.at(g + 1);
    const quint32 from = key(after), to = key(end);
    const Rel::Occ* at = std::upper_bound(first, last, from, [](quint32 k, const Rel::Occ& o) { return k < key(o.pos); });
    for (; at != last && key(at->pos) <= to; ++at)
        if (at->rel() != Relation::Binds)
            return true;
    return false;
}

// A binding of the relations, by its place.
struct Binding
{
    quint32 pos;
    const char* atom;
    const Definition* in;
    bool operator<(quint32 k) const { return pos < k; }
};

// A call's number of arguments: a quote mark read as an atom of its own before a string
// or a list ('"text", `(,X 1), #'(LAMBDA ...)) marks the element after it and is none.
bool isMark(const Reader::Value& v)
{
    if (v.type() != Reader::Value::Atom)
        return false;
    const char* a = v.getAtom();
    return std::strcmp(a, "'") == 0 || std::strcmp(a, "`") == 0 || std::strcmp(a, "#'") == 0;
}

int argumentsOf(const Reader::List* l)
{
    int n = 0;
    for (int i = 1; i < l->elements.size(); i++)
        n += isMark(l->elements.at(i)) ? 0 : 1;
    return n;
}

struct Walk
{
    CheckFacts& facts;
    // the direct calls by the place of their head, in source order, and the next one the
    // walk (which meets the lists in source order) has not yet passed
    const std::vector<std::pair<quint32, int>>& callPlaces;
    // every list's extent with the call that gates what stands in it, in source order
    struct Span
    {
        quint32 start, end;
        const char* gate;
    };
    std::vector<Span>& spans;
    const FileData& file;
    const std::vector<Binding>& binds; // the relations' bindings, in source order
    const Atoms& a = Atoms::get();
    size_t nextCall = 0;

    void declare(const Reader::List* l)
    {
        for (int i = 1; i < l->elements.size(); i++) {
            const Reader::Value& e = l->elements.at(i);
            const char* v = atomOf(e);
            if (!v && e.type() == Reader::Value::List_)
                v = headOf(e.getList());
            if (v)
                facts.globals.append(v);
        }
    }

    void loadDefine(const Reader::List* l, const char* head)
    {
        if (const LoadDefiner* d = a.loadDefiners.value(head)) {
            if (l->elements.size() > d->arg)
                if (const char* name = quotedAtom(l->elements.at(d->arg), d->literal))
                    facts.functions.append(name);
        } else if (head == a.defineq) {
            for (int i = 1; i < l->elements.size(); i++)
                if (l->elements.at(i).type() == Reader::Value::List_)
                    if (const char* name = headOf(l->elements.at(i).getList()))
                        facts.functions.append(name);
        } else if (head == a.setf && l->elements.size() > 1 && l->elements.at(1).type() == Reader::Value::List_) {
            const Reader::List* place = l->elements.at(1).getList();
            const char* h = headOf(place);
            if ((h == a.symbolFunction || h == a.fdefinition) && place->elements.size() > 1)
                if (const char* name = quotedAtom(place->elements.at(1), false))
                    facts.functions.append(name);
        } else if (head == a.defstruct) {
            defstructFunctions(l, facts.functions);
        }
    }

    enum BindingUse { NoBinding, Used, Unused };

    BindingUse binding(const Reader::List* scope, const Reader::Value& v, RowCol pos)
    {
        const char* atom = atomOf(v);
        if (!atom && v.type() == Reader::Value::List_) {
            const Reader::List* l = v.getList();
            if (l->elements.size() == 0)
                return NoBinding;
            atom = headOf(l);
            pos = l->elementPositions.at(0);
        }
        // only what the relations take as a binding (a quoted form, a comment are not)
        // Past the last column a position holds, the places of a line are one: a use
        // cannot be told to come after the binding, so nothing is judged there.
        if (pos.col() >= RowCol::MaxCol)
            return NoBinding;
        auto b = std::lower_bound(binds.begin(), binds.end(), key(pos));
        // several bindings share a place past the last column a position holds
        while (b != binds.end() && b->pos == key(pos) && b->atom != atom)
            ++b;
        if (!atom || b == binds.end() || b->pos != key(pos))
            return NoBinding;
        if (usedWithin(file, atom, pos, scope->end))
            return Used;
        const Definition* in = b->in;
        facts.unusedBindings.append(CheckFacts::Site::make(atom, pos, quint16(qMin<int>(v.atomLength(true), 0xffff)),
                                                            false, in ? in->name : nullptr,
                                                            in ? in->kind : DefKind::None));
        return Unused;
    }

    void scope(const Reader::List* l, const char* head)
    {
        if (l->elements.size() < 2)
            return;
        if (head == a.lambda || head == a.nlambda) {
            // (NAME (LAMBDA ...)) in DEFINEQ: the function's own parameters
            const Reader::List* entry = l->outer;
            if (entry && entry->outer && headOf(entry->outer) == a.defineq)
                return;
        } else if (!a.scopes.contains(head)) {
            return;
        }
        const Reader::Value& vars = l->elements.at(1);
        if (vars.type() == Reader::Value::Atom) {
            binding(l, vars, l->elementPositions.at(1));
        } else if (vars.type() == Reader::Value::List_) {
            const Reader::List* vl = vars.getList();
            const int first = facts.unusedBindings.size();
            int keep = first; // the unused ones from here on are reported
            for (int i = 0; i < vl->elements.size(); i++)
                if (binding(l, vl->elements.at(i), vl->elementPositions.at(i)) == Used)
                    keep = facts.unusedBindings.size();
            // An inner LAMBDA's parameters are filled by position by whoever calls it (a
            // menu's WHENSELECTEDFN, a mapping function): one before a parameter that is
            // used cannot go, so only the unused ones after the last used one are findings.
            if ((head == a.lambda || head == a.nlambda) && keep > first)
                facts.unusedBindings.remove(first, keep - first);
        }
    }

    void run(const Reader::Value& top)
    {
        if (top.type() != Reader::Value::List_)
            return;
        // an explicit stack: a file's nesting may be deep. Each list goes with the head of
        // the nearest call around it that is no special form: a call's arguments may be
        // data to it (a macro's, an NLAMBDA's).
        const Rel::SpecialAtoms& special = Rel::Names::get().special;
        std::vector<std::pair<const Reader::List*, const char*>> stack { { top.getList(), nullptr } };
        while (!stack.empty()) {
            const Reader::List* l = stack.back().first;
            const char* outer = stack.back().second;
            const char* inner = outer;
            stack.pop_back();
            const char* head = headOf(l);
            if (head) {
                const quint32 at = key(l->elementPositions.at(0));
                while (nextCall < callPlaces.size() && callPlaces[nextCall].first < at)
                    nextCall++;
                // Past the last column a position holds, calls share one place: the one of
                // this head among them, else the first (the only one, as a rule).
                size_t which = nextCall;
                for (size_t c = nextCall; c < callPlaces.size() && callPlaces[c].first == at; c++)
                    if (facts.calls[callPlaces[c].second].atom == head) {
                        which = c;
                        break;
                    }
                const bool call = which < callPlaces.size() && callPlaces[which].first == at;
                if (call)
                    facts.calls[callPlaces[which].second].args = qint16(qMin(argumentsOf(l), 0x7fff));
                if ((call && !special.named(head)) || a.gateWords.contains(head))
                    inner = head;
                if (a.heads.value(head)) {
                    if (a.declarations.contains(head))
                        declare(l);
                    loadDefine(l, head);
                    scope(l, head);
                    if (a.localFunctions.contains(head) && l->elements.size() > 1
                        && l->elements.at(1).type() == Reader::Value::List_) {
                        const Reader::List* fns = l->elements.at(1).getList();
                        for (int i = 0; i < fns->elements.size(); i++)
                            if (fns->elements.at(i).type() == Reader::Value::List_)
                                if (const char* name = headOf(fns->elements.at(i).getList()))
                                    facts.localFunctions.append(name);
                    }
                }
            }
            spans.push_back({ key(l->start()), key(l->end), inner != outer ? inner : nullptr });
            for (int i = l->elements.size() - 1; i >= 0; i--)
                if (l->elements.at(i).type() == Reader::Value::List_)
                    stack.push_back({ l->elements.at(i).getList(), inner });
        }
    }
};

// The name in upper case, interned: files whose text was put in lower case list their
// names in upper case (as their FILEMAP does), or the other way round.
const char* upper(const char* atom)
{
    const QByteArray u = QByteArray(atom).toUpper();
    return u == atom ? atom : intern(u);
}

// The top-level forms (those inside DECLARE:, PROGN, EVAL-WHEN at top level too) with
// their heads, in source order.
struct TopForm
{
    RowCol start, end;
    const char* head;
    const Reader::List* form;
};

void topForms(const Reader::List* l, QVector<TopForm>& out, int depth)
{
    const Atoms& a = Atoms::get();
    for (int i = 0; i < l->elements.size(); i++) {
        if (l->elements.at(i).type() != Reader::Value::List_)
            continue;
        const Reader::List* form = l->elements.at(i).getList();
        const char* head = headOf(form);
        if (head && a.topForms.contains(head) && depth < 16)
            topForms(form, out, depth + 1);
        else
            out.append({ l->elementPositions.at(i), form->end, head, form });
    }
}

// Every atom in the forms of the P and E commands: what they write is written as it stands.
void formAtoms(const Reader::List* l, QSet<const char*>& out, int depth)
{
    const Atoms& a = Atoms::get();
    for (int i = 0; i < l->elements.size(); i++) {
        const Reader::Value& v = l->elements.at(i);
        if (v.type() == Reader::Value::Atom) {
            if (depth > 0)
                out.insert(canonicalAtom(v.getAtom()));
        } else if (v.type() == Reader::Value::List_ && depth < 64) {
            const Reader::List* sub = v.getList();
            const char* head = headOf(sub);
            formAtoms(sub, out, depth > 0 || (head && a.formCommands.contains(head)) ? depth + 1 : 0);
        }
    }
}

// The commands written (COMMAND * VALUE), in any command, also those whose items are no
// names (FILES, GLOBALVARS, BLOCKS): the command's names are computed, and an atom VALUE is
// a variable the commands write with it.
void computedCommands(const Reader::List* l, QSet<const char*>& types, QSet<const char*>& variables, int depth)
{
    if (depth > 64)
        return;
    const Atoms& a = Atoms::get();
    for (int i = 0; i < l->elements.size(); i++) {
        if (l->elements.at(i).type() != Reader::Value::List_)
            continue;
        const Reader::List* c = l->elements.at(i).getList();
        const char* head = headOf(c);
        for (int k = 1; head && k + 1 < c->elements.size(); k++) {
            if (atomOf(c->elements.at(k)) != a.star)
                continue;
            types.insert(head);
            if (const char* v = atomOf(c->elements.at(k + 1)))
                variables.insert(v);
            break;
        }
        computedCommands(c, types, variables, depth + 1);
    }
}

// The definitions the commands do not list, and the names they list that the file does
// not define.
void commandChecks(CheckFacts& f, const QString& file, const Reader::Value& top, const FileData& data)
{
    const Atoms& a = Atoms::get();
    if (top.type() != Reader::Value::List_)
        return;
    // a compiled file names its functions in its commands but holds their code only
    static const QStringList compiled { QStringLiteral("LCOM"), QStringLiteral("DCOM"), QStringLiteral("DFASL") };
    if (compiled.contains(QFileInfo(file).suffix(), Qt::CaseInsensitive))
        return;
    const FileCommands commands = FileCommands::read(file, top);
    if (!commands.variable() || commands.commands().isEmpty())
        return;
    const QString variable = QLatin1String(commands.variable());
    // the names under each command, and the commands whose names are computed
    QHash<const char*, QSet<const char*>> listedUnder;
    QSet<const char*> computed;
    QSet<const char*> anyCommand, ownCommand, variables;
    bool ownWithoutNames = false;
    for (const FileCommands::Command& c : commands.commands()) {
        const bool own = !a.standardCommands.contains(c.type);
        if (c.indirect) {
            computed.insert(c.type);
            variables.insert(c.indirect); // written with the commands that use it
        }
        ownWithoutNames = ownWithoutNames || (own && c.names.isEmpty());
        for (const char* n : c.names) {
            for (const char* x : { n, upper(n) }) {
                listedUnder[c.type].insert(x);
                anyCommand.insert(x);
                if (own)
                    ownCommand.insert(x);
            }
        }
    }
    QSet<const char*> written;
    for (int i = 0; i < top.getList()->elements.size(); i++) {
        const Reader::Value& v = top.getList()->elements.at(i);
        if (v.type() != Reader::Value::List_)
            continue;
        const Reader::List* form = v.getList();
        if (form->elements.size() > 2 && headOf(form) == a.rpaqq && atomOf(form->elements.at(1)) == commands.variable()
            && form->elements.at(2).type() == Reader::Value::List_) {
            formAtoms(form->elements.at(2).getList(), written, 0);
            computedCommands(form->elements.at(2).getList(), computed, variables, 0);
        }
    }
    if (f.outOfFrame)
        return;
    QVector<TopForm> forms;
    topForms(top.getList(), forms, 0);
    int at = 0;
    QHash<const char*, QVector<DefKind>> defined;
    for (const CheckFacts::Def& d : qAsConst(f.defs)) {
        defined[d.atom].append(d.kind);
        if (upper(d.atom) != d.atom)
            defined[upper(d.atom)].append(d.kind);
        const char* name = upper(d.atom);
        // an entry (*NAME VALUE) among the commands is read as a comment: not seen
        if (d.kind == DefKind::Field || d.atom == commands.variable() || variables.contains(d.atom)
            || ownCommand.contains(name) || d.atom[0] == '*')
            continue;
        while (at < forms.size() && forms.at(at).end < d.pos)
            at++;
        if (at >= forms.size() || d.pos < forms.at(at).start || !forms.at(at).head)
            continue;
        const char* definer = forms.at(at).head;
        if (ownWithoutNames && a.sharedDefiners.contains(definer))
            continue;
        // the file's copyright, which MAKEFILE writes of itself
        if (definer == a.putprops && forms.at(at).form->elements.size() == 4
            && atomOf(forms.at(at).form->elements.at(2)) == a.copyright)
            continue;
        const auto kinds = a.commandsOf.constFind(definer);
        if (kinds == a.commandsOf.cend()) {
            if (anyCommand.contains(name))
                continue;
        } else {
            bool listed = written.contains(d.atom), anyComputed = false;
            for (const char* c : kinds.value()) {
                listed = listed || listedUnder.value(c).contains(name);
                anyComputed = anyComputed || computed.contains(c);
            }
            if (listed || anyComputed)
                continue;
        }
        QStringList under;
        if (kinds != a.commandsOf.cend())
            for (const char* c : kinds.value())
                under.append(QLatin1String(c));
        std::sort(under.begin(), under.end());
        f.local.append({ Checks::NotInCommands, d.atom, d.pos, d.len,
                         QStringLiteral(", defined by %1 but not listed in %2%3: the next MAKEFILE drops it")
                             .arg(QLatin1String(definer), variable,
                                  under.isEmpty() ? QString() : QStringLiteral(" under ") + under.join(QStringLiteral(" or "))) });
    }
    // a top-level form of a definer the relations do not know, (DEFINER NAME ...), may define
    // its second element
    QSet<const char*> named;
    for (const TopForm& t : qAsConst(forms))
        if (t.head && !Rel::Names::get().special.named(t.head) && t.form->elements.size() > 2)
            if (const char* n = atomOf(t.form->elements.at(1)))
                named.insert(n);
    for (const FileCommands::Command& c : commands.commands()) {
        const ListedKind* want = a.listed.value(c.type);
        if (!want)
            continue;
        QSet<const char*> told;
        for (const char* n : c.names) {
            const QVector<DefKind> kinds = defined.value(n) + defined.value(upper(n));
            bool ok = want->kinds.isEmpty() ? !kinds.isEmpty() : false;
            for (DefKind k : want->kinds)
                ok = ok || kinds.contains(k);
            // a name without a letter or digit is a piece of a form the reader split
            bool word = false;
            for (const char* p = n; *p && !word; ++p)
                word = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9');
            if (ok || told.contains(n) || named.contains(n) || !word)
                continue;
            told.insert(n);
            // the name's place among the commands, else the command's
            RowCol pos = c.pos;
            quint16 len = 0;
            const int g = data.find(n);
            if (g >= 0) {
                const Rel::Occ* first = data.occs.constData() + data.starts.at(g);
                const Rel::Occ* last = data.occs.constData() + data.starts.at(g + 1);
                const Rel::Occ* k = std::lower_bound(first, last, key(c.pos),
                                                     [](const Rel::Occ& o, quint32 x) { return key(o.pos) < x; });
                if (k != last && key(k->pos) <= key(commands.end())) {
                    pos = k->pos;
                    len = quint16(qMin(int(std::strlen(n)), 0xffff));
                }
            }
            f.local.append({ Checks::ListedNotDefined, n, pos, len,
                             QStringLiteral(", listed under %1 in %2 but not defined in the file")
                                 .arg(QLatin1String(c.type), variable) });
        }
    }
}

} // namespace

bool CheckFacts::holds(const Atoms& set, const char* atom)
{
    return std::binary_search(set.cbegin(), set.cend(), atom, FileData::atomBefore);
}

namespace
{

void makeSet(CheckFacts::Atoms& set)
{
    std::sort(set.begin(), set.end(), FileData::atomBefore);
    set.erase(std::unique(set.begin(), set.end()), set.end());
    set.squeeze();
}

} // namespace

CheckFacts CheckFacts::make(const QString& file, const Reader::Value& top, const Relations& relations)
{
    CheckFacts f;
    const FileData* data = relations.fileData(file);
    if (!data)
        return f;
    // the occurrences atom by atom, as the file keeps them (the findings are put in source
    // order when they are judged)
    std::vector<Binding> binds;
    f.calls.reserve(data->relCount[int(Relation::Calls)]);
    for (int g = 0; g < data->atoms.size(); g++) {
        const char* atom = data->atoms.at(g);
        int atomLen = -1;
        // each atom once in each set
        bool named = false, isBound = false, usedFreely = false, setAtTop = false;
        for (int k = data->starts.at(g), end = data->starts.at(g + 1); k < end; k++) {
            const Rel::Occ& o = data->occs.at(k);
            const Relation rel = o.rel();
            if (rel != Relation::Calls && rel != Relation::Binds && rel != Relation::Uses && rel != Relation::Sets)
                continue;
            const bool free = o.flags() & Rel::FreeFlag;
            if ((rel == Relation::Uses || rel == Relation::Sets) && !free)
                continue;
            const int e = o.enclosing();
            const Definition* enclosing = e >= 0 ? &data->defs.at(e) : nullptr;
            const char* name = enclosing ? enclosing->name : nullptr;
            const DefKind kind = enclosing ? enclosing->kind : DefKind::None;
            if (!o.len() && atomLen < 0)
                atomLen = qMin(Rel::sourceLength(atom), 0xffff);
            const quint16 len = o.len() ? o.len() : quint16(atomLen);
            switch (rel) {
            case Relation::Calls:
                // the number of arguments is filled in by the walk; an indirect call has none
                f.calls.append(Site::make(atom, o.pos, len, false, name, kind, (o.flags() & Rel::IndirectFlag) ? -1 : 0));
                named = true;
                break;
            case Relation::Binds:
                binds.push_back({ key(o.pos), atom, enclosing });
                isBound = true;
                break;
            case Relation::Uses:
            case Relation::Sets:
                if (!free)
                    break;
                usedFreely = true;
                if (enclosing) {
                    f.freeRefs.append(Site::make(atom, o.pos, len, o.rel() == Relation::Sets, name, kind));
                    named = true;
                } else if (o.rel() == Relation::Sets) {
                    setAtTop = true; // set as the file loads
                }
                break;
            default:
                break;
            }
        }
        if (named)
            f.refs.append(atom);
        if (isBound)
            f.bound.append(atom);
        if (usedFreely)
            f.freeUsed.append(atom);
        if (setAtTop)
            f.globals.append(atom);
    }
    for (const Definition& d : data->defs) {
        f.defs.append({ d.name, d.kind, d.pos, d.len, d.shape, d.minArgs, d.maxArgs });
        f.refs.append(d.name);
        if (isFunctionKind(d.kind))
            f.functions.append(d.name);
        else if (d.kind == DefKind::Variable)
            f.globals.append(d.name);
    }
    // positions held at the largest column may come out of order
    const auto byPos = [](const auto& x, const auto& y) { return x.pos < y.pos; };
    if (!std::is_sorted(binds.begin(), binds.end(), byPos))
        std::stable_sort(binds.begin(), binds.end(), byPos);
    // the direct calls in source order; the walk gives each its arguments and the call
    // around it
    std::vector<std::pair<quint32, int>> callPlaces;
    callPlaces.reserve(size_t(f.calls.size()));
    for (int i = 0; i < f.calls.size(); i++) {
        if (f.calls.at(i).args == 0) {
            callPlaces.push_back({ key(f.calls.at(i).pos), i });
            f.calls[i].args = -1;
        }
    }
    std::sort(callPlaces.begin(), callPlaces.end());
    std::vector<Walk::Span> spans;
    Walk walk { f, callPlaces, spans, *data, binds };
    walk.run(top);
    // each call and free reference with the gates of the lists around it (a call's own list
    // left out): a sweep over the lists in source order and the places in source order
    std::vector<std::pair<quint32, int>> places; // the index: calls first, then free references
    places.reserve(size_t(f.calls.size() + f.freeRefs.size()));
    for (int i = 0; i < f.calls.size(); i++)
        places.push_back({ key(f.calls.at(i).pos), i });
    for (int i = 0; i < f.freeRefs.size(); i++)
        places.push_back({ key(f.freeRefs.at(i).pos), f.calls.size() + i });
    std::sort(places.begin(), places.end());
    std::vector<size_t> open;
    size_t next = 0;
    for (const auto& r : places) {
        while (next < spans.size() && spans[next].start < r.first) {
            while (!open.empty() && spans[open.back()].end < spans[next].start)
                open.pop_back();
            open.push_back(next++);
        }
        while (!open.empty() && spans[open.back()].end < r.first)
            open.pop_back();
        const bool isCall = r.second < f.calls.size();
        Site& site = isCall ? f.calls[r.second] : f.freeRefs[r.second - f.calls.size()];
        site.gateFrom = f.gates.size();
        // a call's head stands in its own list, the innermost one
        const size_t count = open.size() - (isCall && !open.empty() ? 1 : 0);
        for (size_t k = 0; k < count; k++)
            if (const char* g = spans[open[k]].gate)
                if (std::find(f.gates.cbegin() + site.gateFrom, f.gates.cend(), g) == f.gates.cend())
                    f.gates.append(g);
        site.gateCount = quint16(qMin(f.gates.size() - site.gateFrom, 0xffff));
    }
    for (const Def& d : qAsConst(f.defs))
        if (d.kind == DefKind::Function && Rel::Names::get().special.named(d.atom))
            f.outOfFrame = true;
    commandChecks(f, file, top, *data);
    for (const Site& s : qAsConst(f.unusedBindings))
        f.refs.append(s.atom);
    // a definition in lower case makes its name known in upper case too: files whose text
    // was put in lower case are called so (their FILEMAP names the functions in upper case)
    for (Atoms* set : { &f.functions, &f.globals }) {
        const int n = set->size();
        for (int i = 0; i < n; i++)
            if (const char* u = upper(set->at(i)); u != set->at(i))
                set->append(u);
    }
    for (Atoms* set : { &f.functions, &f.globals, &f.bound, &f.freeUsed, &f.refs, &f.localFunctions })
        makeSet(*set);
    // kept until the file changes: without the room the lists grew into
    for (QVector<Site>* sites : { &f.calls, &f.freeRefs, &f.unusedBindings })
        sites->squeeze();
    f.defs.squeeze();
    f.local.squeeze();
    f.gates.squeeze();
    return f;
}

} // namespace Lisp
