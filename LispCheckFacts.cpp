#include "LispCheckFacts.h"

#include "LispLexer.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Lisp
{

bool isFunctionKind(DefKind kind)
{
    return kind == DefKind::Function || kind == DefKind::Macro;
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

struct Atoms
{
    QHash<const char*, const LoadDefiner*> loadDefiners;
    QSet<const char*> declarations;
    QSet<const char*> scopes;
    const char* lambda;
    const char* nlambda;
    const char* defineq;
    const char* setf;
    const char* symbolFunction;
    const char* fdefinition;
    const char* quote;
    const char* defstruct;
    const char* concName;
    const char* constructor;
    const char* predicate;
    const char* copier;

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
        defstruct = intern("DEFSTRUCT");
        concName = intern(":CONC-NAME");
        constructor = intern(":CONSTRUCTOR");
        predicate = intern(":PREDICATE");
        copier = intern(":COPIER");
    }

    static const Atoms& get()
    {
        static const Atoms s_atoms;
        return s_atoms;
    }
};

const char* atomOf(const Reader::Value& v)
{
    return v.type() == Reader::Value::Atom ? canonicalAtom(v.getAtom()) : nullptr;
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
void defstructFunctions(const Reader::List* l, QSet<const char*>& out)
{
    const Atoms& a = Atoms::get();
    if (l->elements.size() < 2)
        return;
    const Reader::Value& spec = l->elements.at(1);
    const char* name = atomOf(spec);
    QByteArray conc;
    bool concSet = false;
    if (!name && spec.type() == Reader::Value::List_) {
        const Reader::List* s = spec.getList();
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
                out.insert(arg);
            }
        }
    }
    if (!name)
        return;
    const QByteArray n(name);
    if (!concSet)
        conc = n + '-';
    out.insert(intern("MAKE-" + n));
    out.insert(intern("COPY-" + n));
    out.insert(intern(n + "-P"));
    for (int i = 2; i < l->elements.size(); i++) {
        const Reader::Value& slot = l->elements.at(i);
        const char* s = atomOf(slot);
        if (!s && slot.type() == Reader::Value::List_)
            s = headOf(slot.getList());
        if (s && *s != ':')
            out.insert(intern(conc + s));
    }
}

// The occurrences of each atom in the file, positions in source order, without the
// bindings: what can use a bound variable.
typedef QHash<const char*, std::vector<quint32>> UsesByAtom;

quint32 key(RowCol p)
{
    return quint32(p.row()) << RowCol::ColBits | p.col();
}

bool usedWithin(const UsesByAtom& uses, const char* atom, RowCol after, RowCol end)
{
    const auto i = uses.constFind(atom);
    if (i == uses.cend())
        return false;
    const std::vector<quint32>& v = i.value();
    const auto at = std::upper_bound(v.begin(), v.end(), key(after));
    return at != v.end() && *at <= key(end);
}

struct Walk
{
    CheckFacts& facts;
    const UsesByAtom& uses;
    const QHash<quint32, const char*>& binds; // the relations' bindings by position
    const QHash<quint32, const Definition*>& bindIn;
    const Atoms& a = Atoms::get();

    void declare(const Reader::List* l)
    {
        for (int i = 1; i < l->elements.size(); i++) {
            const Reader::Value& e = l->elements.at(i);
            const char* v = atomOf(e);
            if (!v && e.type() == Reader::Value::List_)
                v = headOf(e.getList());
            if (v)
                facts.globals.insert(v);
        }
    }

    void loadDefine(const Reader::List* l, const char* head)
    {
        if (const LoadDefiner* d = a.loadDefiners.value(head)) {
            if (l->elements.size() > d->arg)
                if (const char* name = quotedAtom(l->elements.at(d->arg), d->literal))
                    facts.functions.insert(name);
        } else if (head == a.defineq) {
            for (int i = 1; i < l->elements.size(); i++)
                if (l->elements.at(i).type() == Reader::Value::List_)
                    if (const char* name = headOf(l->elements.at(i).getList()))
                        facts.functions.insert(name);
        } else if (head == a.setf && l->elements.size() > 1 && l->elements.at(1).type() == Reader::Value::List_) {
            const Reader::List* place = l->elements.at(1).getList();
            const char* h = headOf(place);
            if ((h == a.symbolFunction || h == a.fdefinition) && place->elements.size() > 1)
                if (const char* name = quotedAtom(place->elements.at(1), false))
                    facts.functions.insert(name);
        } else if (head == a.defstruct) {
            defstructFunctions(l, facts.functions);
        }
    }

    void binding(const Reader::List* scope, const Reader::Value& v, RowCol pos)
    {
        const char* atom = atomOf(v);
        if (!atom && v.type() == Reader::Value::List_) {
            const Reader::List* l = v.getList();
            if (l->elements.size() == 0)
                return;
            atom = headOf(l);
            pos = l->elementPositions.at(0);
        }
        // only what the relations take as a binding (a quoted form, a comment are not)
        if (!atom || binds.value(key(pos)) != atom)
            return;
        if (usedWithin(uses, atom, pos, scope->end))
            return;
        const Definition* in = bindIn.value(key(pos));
        facts.unusedBindings.append({ atom, pos, quint16(qMin<int>(v.atomLength(true), 0xffff)), false,
                                      in ? in->name : nullptr, in ? in->kind : DefKind::None });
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
            for (int i = 0; i < vl->elements.size(); i++)
                binding(l, vl->elements.at(i), vl->elementPositions.at(i));
        }
    }

    void run(const Reader::Value& top)
    {
        if (top.type() != Reader::Value::List_)
            return;
        // an explicit stack: a file's nesting may be deep
        std::vector<const Reader::List*> stack { top.getList() };
        while (!stack.empty()) {
            const Reader::List* l = stack.back();
            stack.pop_back();
            if (const char* head = headOf(l)) {
                if (a.declarations.contains(head))
                    declare(l);
                loadDefine(l, head);
                scope(l, head);
            }
            for (int i = l->elements.size() - 1; i >= 0; i--)
                if (l->elements.at(i).type() == Reader::Value::List_)
                    stack.push_back(l->elements.at(i).getList());
        }
    }
};

} // namespace

CheckFacts CheckFacts::make(const QString& file, const Reader::Value& top, const Relations& relations)
{
    CheckFacts f;
    const QVector<Occurrence> occs = relations.fileOccurrences(file);
    UsesByAtom uses;
    QHash<quint32, const char*> binds;
    QHash<quint32, const Definition*> bindIn;
    for (const Occurrence& o : occs) {
        const char* name = o.enclosing ? o.enclosing->name : nullptr;
        const DefKind kind = o.enclosing ? o.enclosing->kind : DefKind::None;
        switch (o.rel) {
        case Relation::Calls:
            f.calls.append({ o.atom, o.pos, o.len, false, name, kind });
            f.refs.insert(o.atom);
            break;
        case Relation::Binds:
            binds.insert(key(o.pos), o.atom);
            bindIn.insert(key(o.pos), o.enclosing);
            f.bound.insert(o.atom);
            continue; // a binding is no use
        case Relation::Uses:
        case Relation::Sets:
            if (!o.free)
                break;
            f.freeUsed.insert(o.atom);
            if (o.enclosing) {
                f.freeRefs.append({ o.atom, o.pos, o.len, o.rel == Relation::Sets, name, kind });
                f.refs.insert(o.atom);
            } else if (o.rel == Relation::Sets) {
                f.globals.insert(o.atom); // set as the file loads
            }
            break;
        default:
            break;
        }
        uses[o.atom].push_back(key(o.pos));
    }
    for (const Definition& d : relations.fileDefinitions(file)) {
        f.defs.append({ d.name, d.kind, d.pos, d.len });
        f.refs.insert(d.name);
        if (isFunctionKind(d.kind))
            f.functions.insert(d.name);
        else if (d.kind == DefKind::Variable)
            f.globals.insert(d.name);
    }
    Walk walk { f, uses, binds, bindIn };
    walk.run(top);
    for (const Site& s : qAsConst(f.unusedBindings))
        f.refs.insert(s.atom);
    return f;
}

} // namespace Lisp
