#include "LispChecks.h"

#include "LispAssert.h"
#include "LispAtomMap.h"
#include "LispCheckFacts.h"
#include "LispCommonLispNames.h"
#include "LispFace.h"
#include "LispLexer.h"
#include "LispProject.h"
#include "LispRelationsTables.h"
#include "LispVocabulary.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>
#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

namespace Lisp
{

const char* severityName(Severity s)
{
    switch (s) {
    case Severity::Error:
        return "error";
    case Severity::Warning:
        return "warning";
    case Severity::Information:
        return "information";
    }
    return "warning";
}

namespace
{

// One row per category, in the order of Checks::Category.
const Checks::Row s_rows[Checks::CategoryCount] = {
    { "undefined-function", Severity::Warning, "a call of a name that nothing defines as a function" },
    { "not-in-commands", Severity::Warning, "a definition the file's commands do not list" },
    { "listed-not-defined", Severity::Warning, "a name the file's commands list that the file does not define" },
    { "defined-again", Severity::Information, "a name defined with the same kind in more than one place" },
    { "bound-unused", Severity::Warning, "a variable bound and used nowhere in its scope nor freely elsewhere" },
    { "free-unbound", Severity::Warning, "a variable used freely that nothing defines, declares or binds" },
    { "argument-count", Severity::Warning, "a call with more or fewer arguments than the function takes" },
};

// Runs fn(i) for i in [0, n) on up to 'jobs' threads, the calling thread among them.
template <typename F>
void parallelFor(int n, int jobs, F fn)
{
    jobs = qBound(1, jobs, qMax(1, n));
    if (jobs == 1) {
        for (int i = 0; i < n; i++)
            fn(i);
        return;
    }
    std::atomic<int> next(0);
    auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < n;)
            fn(i);
    };
    std::vector<std::thread> team;
    team.reserve(size_t(jobs - 1));
    for (int t = 1; t < jobs; t++)
        team.emplace_back(work);
    work();
    for (std::thread& t : team)
        t.join();
}

int jobsFor(const Project& project, int jobs)
{
    return jobs > 0 ? jobs : project.jobs();
}

// The facts of the project's files that were read, in the order of files(). The largest
// files are taken first, so that no thread is left with one at the end.
QVector<std::shared_ptr<CheckFacts>> makeAll(const Project& project, const QStringList& files, int jobs)
{
    QVector<std::shared_ptr<CheckFacts>> out(files.size());
    QVector<int> order(files.size());
    for (int i = 0; i < files.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return project.fileOccurrenceCount(files.at(a)) > project.fileOccurrenceCount(files.at(b));
    });
    parallelFor(files.size(), jobsFor(project, jobs), [&](int n) {
        const int i = order.at(n);
        const auto top = project.tops().constFind(files.at(i));
        if (top != project.tops().cend())
            out[i] = std::make_shared<CheckFacts>(CheckFacts::make(files.at(i), top.value(), project.relations()));
    });
    return out;
}

QString where(const QString& file, RowCol pos)
{
    return cutAtLastBang(QFileInfo(file).fileName()) + QLatin1Char(':') + QString::number(pos.row());
}

QString inWhat(const char* name)
{
    return name ? QLatin1String("in ") + QLatin1String(name) : QStringLiteral("at top level");
}

// Atoms read where the reader takes no variable: a character (#\\A, #/A), a backquote's
// splicing mark kept on the name (,.X), a directive of printout (.TAB, .I8).
bool notVariable(const char* atom)
{
    if (atom[0] == '.' || (atom[0] == '#' && (atom[1] == '\\' || atom[1] == '/')))
        return true;
    // a name without a letter or digit is a piece of a form the reader split
    for (const char* p = atom; *p; ++p)
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'))
            return false;
    return true;
}

bool earmuffed(const char* atom)
{
    // the name after a package prefix (XCL::*X*)
    if (const char* colon = std::strrchr(atom, ':'))
        atom = colon + 1;
    const size_t n = std::strlen(atom);
    return n > 2 && atom[0] == '*' && atom[n - 1] == '*';
}

QString arguments(int n)
{
    return n == 1 ? QStringLiteral("1 argument") : QStringLiteral("%1 arguments").arg(n);
}

// The numbers of arguments a function's definitions take. Not judged where a definition
// takes whatever it is given (a macro, an NLAMBDA, a no-spread function) or where two
// definitions take different numbers (which one holds depends on the load order). An
// Interlisp spread function binds missing arguments to NIL, so only too many are wrong.
struct Takes
{
    enum State : quint8 { None, Judged, NotJudged };
    State state = None;
    int min = 0, max = -1;

    void add(DefKind kind, quint8 shape, quint8 minArgs, quint8 maxArgs)
    {
        if (!isFunctionKind(kind) || state == NotJudged)
            return;
        Definition d;
        d.shape = shape;
        d.minArgs = minArgs;
        d.maxArgs = maxArgs;
        const Arity a = d.arity();
        const int lo = LambdaShape(shape) == LambdaShape::Spread ? 0 : a.min;
        if (kind != DefKind::Function || !a.judged || (state == Judged && (lo != min || a.max != max)))
            state = NotJudged;
        else if (state == None)
            *this = Takes { Judged, lo, a.max };
    }
};

Takes takesOf(const Relations& relations, const char* atom)
{
    Takes t;
    for (const Definition* d : relations.definitions(atom))
        t.add(d->kind, d->shape, d->minArgs, d->maxArgs);
    return t;
}

// Why a call with n arguments does not fit, or nothing when it fits or is not judged.
QString argumentCount(const Takes& t, int n)
{
    if (t.state != Takes::Judged || (n >= t.min && (t.max < 0 || n <= t.max)))
        return QString();
    if (t.max >= 0 && n > t.max)
        return t.max == t.min || t.min == 0
                   ? QStringLiteral("it takes %1").arg(t.max == 0 ? QStringLiteral("none") : arguments(t.max))
                   : QStringLiteral("it takes at most %1").arg(t.max);
    return t.max == t.min ? QStringLiteral("it takes %1").arg(arguments(t.min))
                          : QStringLiteral("it takes at least %1").arg(t.min);
}

} // namespace

const Checks::Row& Checks::row(int category)
{
    LISP_ASSERT_X(category >= 0 && category < CategoryCount, Q_FUNC_INFO, "no check of this number");
    return s_rows[category];
}

int Checks::categoryFromName(const QByteArray& name)
{
    for (int c = 0; c < CategoryCount; c++)
        if (name == s_rows[c].name)
            return c;
    return -1;
}

QString Checks::categoryNames()
{
    QStringList names;
    for (const Row& r : s_rows)
        names.append(QLatin1String(r.name));
    return names.join(QLatin1Char(','));
}

bool Checks::implemented(int category)
{
    return category >= 0 && category < CategoryCount;
}

// Functions of the system's vocabulary that take their arguments as data.
const char* const s_quotingForms[] = {
    "CHARCODE",      // (CHARCODE (FF)): character names
    "with", "WITH",  // (with RECORD DATUM . FORMS): the record's fields are variables in the forms
    "COURIER.FETCH", // (COURIER.FETCH (PROGRAM . TYPE) FIELD OBJECT)
};

// The project-wide joins, one entry per atom: in how many files it is a function, a
// global, bound, used freely; what the system's vocabulary, its special forms and the
// system sources make known; how many arguments its definitions take.
struct Checks::Totals
{
    enum Known : quint8 {
        SystemFunction = 1, SystemVariable = 2, KnownFunction = 4, KnownVariable = 8, KnownQuoting = 16
    };
    struct Entry
    {
        int functions = 0, globals = 0, bound = 0, freeUsed = 0;
        int defs = 0; // definitions that a second one of the same kind repeats
        int quoting = 0; // definitions as a macro or an NLAMBDA: the arguments may be data
        quint8 known = 0;
        Takes takes;
        int state() const
        {
            return int(functions > 0) | int(globals > 0) << 1 | int(bound > 0) << 2 | int(freeUsed > 0) << 3;
        }
    };
    AtomMap<Entry> atoms;

    explicit Totals(const KnownNames& known = KnownNames())
    {
        for (int i = 0; i < Vocabulary::functionCount; i++)
            atoms[canonicalAtom(QByteArray(Vocabulary::functions[i]))].known |= SystemFunction;
        for (int i = 0; i < Vocabulary::variableCount; i++)
            atoms[canonicalAtom(QByteArray(Vocabulary::variables[i]))].known |= SystemVariable;
        for (int i = 0; i < CommonLispNames::functionCount; i++)
            atoms[canonicalAtom(QByteArray(CommonLispNames::functions[i]))].known |= SystemFunction;
        for (int i = 0; i < CommonLispNames::variableCount; i++)
            atoms[canonicalAtom(QByteArray(CommonLispNames::variables[i]))].known |= SystemVariable;
        const Rel::TemplateRows rows = Rel::templates();
        for (int r = 0; r < rows.count; r++)
            for (const QByteArray& head : QByteArray(rows.rows[r].names).split(' '))
                if (!head.isEmpty())
                    atoms[canonicalAtom(head)].known |= SystemFunction;
        for (const char* a : known.functions)
            atoms[a].known |= KnownFunction;
        for (const char* a : known.variables)
            atoms[a].known |= KnownVariable;
        for (const char* a : known.quoting)
            atoms[a].known |= KnownQuoting;
        for (const char* a : s_quotingForms)
            atoms[canonicalAtom(QByteArray(a))].known |= KnownQuoting;
    }

    void add(const CheckFacts& f, int sign)
    {
        for (const char* a : f.functions)
            atoms[a].functions += sign;
        for (const char* a : f.globals)
            atoms[a].globals += sign;
        for (const char* a : f.bound)
            atoms[a].bound += sign;
        for (const char* a : f.freeUsed)
            atoms[a].freeUsed += sign;
        for (const CheckFacts::Def& d : f.defs) {
            if (repeatable(d.kind))
                atoms[d.atom].defs += sign;
            const LambdaShape shape = LambdaShape(d.shape);
            if (d.kind == DefKind::Macro || shape == LambdaShape::NLambda || shape == LambdaShape::NLambdaNoSpread)
                atoms[d.atom].quoting += sign;
        }
    }
    // fields of two records and two properties of a name are no second definition
    static bool repeatable(DefKind k) { return k != DefKind::None && k != DefKind::Field && k != DefKind::Property; }
    // A form whose arguments are evaluated as far as the project tells: a function known,
    // not a macro or NLAMBDA of the project.
    bool evaluates(const char* a) const
    {
        const Entry* e = atoms.find(a);
        if (!isFunctionInAnyCase(a) || (e && (e->quoting > 0 || (e->known & KnownQuoting))))
            return false;
        // a special form written in lower case (let) was not read as one: its variables
        // were taken for calls
        const char* u = upper(a);
        return u == a || !Rel::Names::get().special.named(u);
    }
    bool definedElsewhere(const char* a) const
    {
        const Entry* e = atoms.find(a);
        return e && e->defs > 1;
    }
    int state(const char* a) const
    {
        const Entry* e = atoms.find(a);
        return e ? e->state() : 0;
    }

    bool isSystemFunction(const char* a) const
    {
        const Entry* e = atoms.find(a);
        if (e && (e->known & SystemFunction))
            return true;
        // the heads the relations know as written (the iterative statement's words)
        return Rel::Names::get().special.head(a);
    }
    bool isFunction(const char* a) const
    {
        const Entry* e = atoms.find(a);
        if (e && (e->functions > 0 || (e->known & (SystemFunction | KnownFunction))))
            return true;
        return Rel::Names::get().special.head(a);
    }
    bool isGlobal(const char* a) const
    {
        const Entry* e = atoms.find(a);
        return e && (e->globals > 0 || (e->known & (SystemVariable | KnownVariable)));
    }
    // The same, also in upper case: files whose text was put in lower case name the
    // system's functions so (caadr for CAADR), as their FILEMAP shows.
    static const char* upper(const char* a)
    {
        bool lower = false;
        for (const char* p = a; *p && !lower; ++p)
            lower = *p >= 'a' && *p <= 'z';
        return lower ? canonicalAtom(QByteArray(a).toUpper()) : a;
    }
    bool isFunctionInAnyCase(const char* a) const
    {
        if (isFunction(a))
            return true;
        const char* u = upper(a);
        return u != a && isFunction(u);
    }
    bool isGlobalInAnyCase(const char* a) const
    {
        if (isGlobal(a))
            return true;
        const char* u = upper(a);
        return u != a && isGlobal(u);
    }
    bool isBound(const char* a) const
    {
        const Entry* e = atoms.find(a);
        return e && e->bound > 0;
    }
    bool isUsedFreely(const char* a) const
    {
        const Entry* e = atoms.find(a);
        return e && e->freeUsed > 0;
    }
    Takes takes(const char* a) const
    {
        const Entry* e = atoms.find(a);
        return e ? e->takes : Takes();
    }
};

Checks::Checks() : d_totals(new Totals) {}

Checks::~Checks() = default;

void Checks::clear()
{
    d_facts.clear();
    d_findings.clear();
    d_totals.reset(new Totals(d_known));
    d_order.clear();
}

void Checks::run(const Project& project, int jobs)
{
    clear();
    d_order = project.files();
    const QVector<std::shared_ptr<CheckFacts>> facts = makeAll(project, d_order, jobs);
    for (int i = 0; i < d_order.size(); i++) {
        if (!facts.at(i))
            continue;
        d_facts.insert(d_order.at(i), facts.at(i));
        d_totals->add(*facts.at(i), 1);
        for (const CheckFacts::Def& d : qAsConst(facts.at(i)->defs))
            if (isFunctionKind(d.kind))
                d_totals->atoms[d.atom].takes.add(d.kind, d.shape, d.minArgs, d.maxArgs);
    }
    // each file judged by itself against the joins, on the threads again
    QVector<QVector<Finding>> found(d_order.size());
    const Checks& self = *this;
    parallelFor(d_order.size(), jobsFor(project, jobs), [&](int i) {
        found[i] = self.judged(project, d_order.at(i));
    });
    for (int i = 0; i < d_order.size(); i++)
        if (!found.at(i).isEmpty())
            d_findings.insert(d_order.at(i), found.at(i));
}

QStringList Checks::update(const Project& project, const QString& file)
{
    // the atoms whose standing in the project changed: made known or unknown, or defined
    // elsewhere, or with other arguments, than before
    const std::shared_ptr<CheckFacts> old = d_facts.take(file);
    std::shared_ptr<CheckFacts> now;
    const auto top = project.tops().constFind(file);
    if (top != project.tops().cend())
        now = std::make_shared<CheckFacts>(CheckFacts::make(file, top.value(), project.relations()));
    Totals& t = *d_totals;
    QHash<const char*, int> was;
    for (const CheckFacts* f : { old.get(), now.get() })
        if (f)
            for (const CheckFacts::Atoms* set : { &f->functions, &f->globals, &f->bound, &f->freeUsed })
                for (const char* a : *set)
                    if (!was.contains(a))
                        was.insert(a, t.state(a));
    if (old)
        t.add(*old, -1);
    if (now) {
        t.add(*now, 1);
        d_facts.insert(file, now);
    }
    QSet<const char*> changed;
    for (auto i = was.cbegin(); i != was.cend(); ++i)
        if (t.state(i.key()) != i.value())
            changed.insert(i.key());
    const QVector<CheckFacts::Def> none;
    const QVector<CheckFacts::Def>& before = old ? old->defs : none;
    const QVector<CheckFacts::Def>& after = now ? now->defs : none;
    if (before != after) {
        for (const CheckFacts::Def& d : before)
            if (!after.contains(d))
                changed.insert(d.atom);
        for (const CheckFacts::Def& d : after)
            if (!before.contains(d))
                changed.insert(d.atom);
    }
    d_order = project.files();
    for (const char* a : qAsConst(changed))
        t.atoms[a].takes = takesOf(project.relations(), a);
    // the file itself, and the files that name an atom whose standing changed
    QStringList again { file };
    if (!changed.isEmpty())
        for (auto i = d_facts.cbegin(); i != d_facts.cend(); ++i)
            if (i.key() != file)
                for (const char* a : qAsConst(changed))
                    if (CheckFacts::holds(i.value()->refs, a)) {
                        again.append(i.key());
                        break;
                    }
    QStringList differ;
    for (const QString& f : qAsConst(again)) {
        QVector<Finding> now = judged(project, f);
        if (now == d_findings.value(f))
            continue;
        differ.append(f);
        if (now.isEmpty())
            d_findings.remove(f);
        else
            d_findings.insert(f, now);
    }
    std::sort(differ.begin(), differ.end(), [this](const QString& a, const QString& b) {
        return d_order.indexOf(a) < d_order.indexOf(b);
    });
    return differ;
}

QVector<Finding> Checks::judged(const Project& project, const QString& file) const
{
    QVector<Finding> out;
    const std::shared_ptr<CheckFacts> f = d_facts.value(file);
    if (!f)
        return out;
    const Totals& t = *d_totals;
    // true when every call around the place evaluates its arguments
    const auto evaluated = [&t, &f](const CheckFacts::Site& s) {
        for (int i = s.gateFrom; i < s.gateFrom + s.gateCount; i++)
            if (!t.evaluates(f->gates.at(i)))
                return false;
        return true;
    };
    auto add = [&](Category c, const char* atom, RowCol pos, quint16 len, const QString& sentence) {
        Finding x;
        x.file = file;
        x.pos = pos;
        x.len = len;
        x.category = quint8(c);
        x.severity = s_rows[c].severity;
        x.atom = atom;
        x.message = QLatin1String(atom) + sentence;
        out.append(x);
    };
    // a call at top level is a file's command or data read by one (READVARS); one in the
    // arguments of a form whose head is unknown (a macro of the system), a macro or an
    // NLAMBDA may be data to it
    for (const CheckFacts::Site& s : qAsConst(f->calls))
        if (s.in && !f->outOfFrame && !t.isFunctionInAnyCase(s.atom) && evaluated(s)
            && !CheckFacts::holds(f->localFunctions, s.atom))
            add(UndefinedFunction, s.atom, s.pos, s.len, QStringLiteral(", called ") + inWhat(s.in));
    // a special form or a function of the system keeps the system's meaning, whatever a
    // file of the project defines under its name
    for (const CheckFacts::Site& s : qAsConst(f->calls))
        if (s.in && s.args >= 0 && !t.isSystemFunction(s.atom) && evaluated(s))
            if (const QString why = argumentCount(t.takes(s.atom), s.args); !why.isEmpty())
                add(ArgumentCount, s.atom, s.pos, s.len,
                    QStringLiteral(", called %1 with %2; %3").arg(inWhat(s.in), arguments(s.args), why));
    for (const CheckFacts::Site& s : qAsConst(f->freeRefs))
        if (!t.isGlobalInAnyCase(s.atom) && !t.isBound(s.atom) && evaluated(s) && !notVariable(s.atom))
            add(FreeUnbound, s.atom, s.pos, s.len,
                QStringLiteral(", %1 freely %2 and defined, declared or bound nowhere")
                    .arg(s.set ? QStringLiteral("set") : QStringLiteral("used"), inWhat(s.in)));
    // a variable bound for a callee: used freely somewhere, a global bound anew, or one
    // named *LIKE-THIS*, special by the convention of Common Lisp
    for (const CheckFacts::Site& s : qAsConst(f->unusedBindings))
        if (!t.isUsedFreely(s.atom) && !t.isGlobal(s.atom) && !earmuffed(s.atom))
            add(BoundUnused, s.atom, s.pos, s.len,
                QStringLiteral(", bound %1 and not used in its scope").arg(inWhat(s.in)));
    for (const CheckFacts::Local& l : qAsConst(f->local))
        add(Category(l.category), l.atom, l.pos, l.len, l.sentence);
    const Relations& rel = project.relations();
    for (const CheckFacts::Def& d : qAsConst(f->defs)) {
        if (!Totals::repeatable(d.kind) || !t.definedElsewhere(d.atom))
            continue;
        const QVector<const Definition*> all = rel.definitions(d.atom, d.kind);
        if (all.size() < 2)
            continue;
        QStringList others;
        for (const Definition* o : all)
            if (o->file != file || o->pos != d.pos)
                others.append(where(o->file, o->pos));
        add(DefinedAgain, d.atom, d.pos, d.len,
            QStringLiteral(", a %1 also defined in %2").arg(QLatin1String(defKindName(d.kind)), others.join(QStringLiteral(", "))));
    }
    // A total order, the same for any number of threads: a file's sites come in an order
    // that depends on where its atoms were interned, and on a line longer than a position's
    // columns reach, many findings share one place.
    std::sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
        if (a.pos != b.pos)
            return a.pos < b.pos;
        if (a.category != b.category)
            return a.category < b.category;
        if (a.atom != b.atom)
            return std::strcmp(a.atom ? a.atom : "", b.atom ? b.atom : "") < 0;
        return a.message < b.message;
    });
    return out;
}

QVector<Finding> Checks::findings() const
{
    QVector<Finding> out;
    for (const QString& file : d_order)
        out += d_findings.value(file);
    return out;
}

const QVector<Finding>& Checks::fileFindings(const QString& file) const
{
    const auto i = d_findings.constFind(file);
    return i == d_findings.cend() ? d_none : i.value();
}

QVector<Finding> Checks::atomFindings(const char* atom) const
{
    atom = canonicalAtom(atom);
    QVector<Finding> out;
    for (const QString& file : d_order)
        for (const Finding& f : fileFindings(file))
            if (f.atom == atom)
                out.append(f);
    return out;
}

int Checks::count(int category) const
{
    int n = 0;
    for (const QVector<Finding>& list : d_findings)
        for (const Finding& f : list)
            n += f.category == category;
    return n;
}

QStringList Checks::files() const
{
    QStringList out;
    for (const QString& file : d_order)
        if (d_findings.contains(file))
            out.append(file);
    return out;
}

KnownNames Checks::knownNames(const Project& project, int jobs)
{
    KnownNames known;
    for (const std::shared_ptr<CheckFacts>& f : makeAll(project, project.files(), jobs)) {
        if (!f)
            continue;
        for (const char* a : f->functions)
            known.functions.insert(a);
        for (const CheckFacts::Def& d : f->defs) {
            const LambdaShape shape = LambdaShape(d.shape);
            if (d.kind == DefKind::Macro || shape == LambdaShape::NLambda || shape == LambdaShape::NLambdaNoSpread)
                known.quoting.insert(d.atom);
        }
        for (const CheckFacts::Atoms* set : { &f->globals, &f->bound, &f->freeUsed })
            for (const char* a : *set)
                known.variables.insert(a);
        // what the sources call or use freely without defining is in the larger system
        // they run in, which a project of the same tree runs in too
        for (const CheckFacts::Site& s : qAsConst(f->calls))
            known.functions.insert(s.atom);
    }
    return known;
}

KnownNames Checks::systemSources(const QStringList& dirs, int jobs)
{
    static QMutex s_lock;
    static QHash<QString, KnownNames> s_cache;
    QStringList key;
    for (const QString& d : dirs)
        key.append(QDir(d).absolutePath());
    const QString k = key.join(QLatin1Char('\n'));
    QMutexLocker lock(&s_lock);
    const auto hit = s_cache.constFind(k);
    if (hit != s_cache.cend())
        return hit.value();
    KnownNames known;
    for (const QString& dir : qAsConst(key)) {
        Project system;
        system.setJobs(jobs);
        ProjectSink quiet;
        system.setFiles(collectFiles(QDir(dir), quiet));
        system.run(quiet);
        known.unite(knownNames(system, jobs));
    }
    s_cache.insert(k, known);
    return known;
}

} // namespace Lisp
