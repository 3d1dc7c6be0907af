#include "LispChecks.h"

#include "LispAssert.h"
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

// The facts of the project's files that were read, in the order of files().
QVector<std::shared_ptr<CheckFacts>> makeAll(const Project& project, const QStringList& files, int jobs)
{
    QVector<std::shared_ptr<CheckFacts>> out(files.size());
    parallelFor(files.size(), jobsFor(project, jobs), [&](int i) {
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

QString arguments(int n)
{
    return n == 1 ? QStringLiteral("1 argument") : QStringLiteral("%1 arguments").arg(n);
}

// Why a call with n arguments does not fit the atom's definitions, or nothing when it fits
// one of them or one of them is not judged: a macro, an NLAMBDA, a no-spread function. An
// Interlisp spread function binds missing arguments to NIL, so only too many are wrong.
QString argumentCount(const Relations& relations, const char* atom, int n)
{
    const QVector<const Definition*> defs = relations.definitions(atom);
    QString why;
    bool any = false;
    for (const Definition* d : defs) {
        if (!isFunctionKind(d->kind))
            continue;
        if (d->kind != DefKind::Function)
            return QString();
        const Arity a = d->arity();
        if (!a.judged)
            return QString();
        any = true;
        const bool spread = LambdaShape(d->shape) == LambdaShape::Spread;
        const int min = spread ? 0 : a.min;
        if (n >= min && (a.max < 0 || n <= a.max))
            return QString();
        if (a.max >= 0 && n > a.max)
            why = a.max == min || spread ? QStringLiteral("it takes %1").arg(a.max == 0 ? QStringLiteral("none") : arguments(a.max))
                                         : QStringLiteral("it takes at most %1").arg(a.max);
        else
            why = a.max == min ? QStringLiteral("it takes %1").arg(arguments(min))
                               : QStringLiteral("it takes at least %1").arg(min);
    }
    return any ? why : QString();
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

// The project-wide joins: in how many files each atom is a function, a global, bound, used
// freely; and what the system's vocabulary and special forms make known.
struct Checks::Totals
{
    QHash<const char*, int> functions, globals, bound, freeUsed;
    QSet<const char*> vocabularyFunctions, vocabularyVariables;

    Totals()
    {
        for (int i = 0; i < Vocabulary::functionCount; i++)
            vocabularyFunctions.insert(canonicalAtom(QByteArray(Vocabulary::functions[i])));
        for (int i = 0; i < Vocabulary::variableCount; i++)
            vocabularyVariables.insert(canonicalAtom(QByteArray(Vocabulary::variables[i])));
        for (int i = 0; i < CommonLispNames::functionCount; i++)
            vocabularyFunctions.insert(canonicalAtom(QByteArray(CommonLispNames::functions[i])));
        for (int i = 0; i < CommonLispNames::variableCount; i++)
            vocabularyVariables.insert(canonicalAtom(QByteArray(CommonLispNames::variables[i])));
    }

    static void add(QHash<const char*, int>& counts, const QSet<const char*>& atoms, int sign,
                    QSet<const char*>* changed)
    {
        for (const char* a : atoms) {
            int& n = counts[a];
            const bool was = n > 0;
            n += sign;
            if (n <= 0)
                counts.remove(a);
            if (changed && was != (n > 0))
                changed->insert(a);
        }
    }

    void add(const CheckFacts& f, int sign, QSet<const char*>* changed)
    {
        add(functions, f.functions, sign, changed);
        add(globals, f.globals, sign, changed);
        add(bound, f.bound, sign, changed);
        add(freeUsed, f.freeUsed, sign, changed);
    }

    bool isSystemFunction(const char* a) const
    {
        const Rel::SpecialAtoms& special = Rel::Names::get().special;
        return vocabularyFunctions.contains(a) || special.named(a) || special.head(a);
    }
    bool isFunction(const char* a, const KnownNames& known) const
    {
        return functions.contains(a) || known.functions.contains(a) || isSystemFunction(a);
    }
    bool isGlobal(const char* a, const KnownNames& known) const
    {
        return globals.contains(a) || vocabularyVariables.contains(a) || known.variables.contains(a);
    }
};

Checks::Checks() : d_totals(new Totals) {}

Checks::~Checks() = default;

void Checks::clear()
{
    d_facts.clear();
    d_findings.clear();
    d_totals.reset(new Totals);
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
        d_totals->add(*facts.at(i), 1, nullptr);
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
    QSet<const char*> changed;
    if (const std::shared_ptr<CheckFacts> old = d_facts.take(file)) {
        d_totals->add(*old, -1, &changed);
        for (const CheckFacts::Def& d : qAsConst(old->defs))
            changed.insert(d.atom);
    }
    const auto top = project.tops().constFind(file);
    if (top != project.tops().cend()) {
        auto f = std::make_shared<CheckFacts>(CheckFacts::make(file, top.value(), project.relations()));
        d_totals->add(*f, 1, &changed);
        for (const CheckFacts::Def& d : qAsConst(f->defs))
            changed.insert(d.atom);
        d_facts.insert(file, f);
    }
    d_order = project.files();
    // the file itself, and the files that name an atom whose standing changed
    QStringList again { file };
    if (!changed.isEmpty())
        for (auto i = d_facts.cbegin(); i != d_facts.cend(); ++i)
            if (i.key() != file && i.value()->refs.intersects(changed))
                again.append(i.key());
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
    // a call at top level is a file's command or data read by one (READVARS)
    for (const CheckFacts::Site& s : qAsConst(f->calls))
        if (s.in && !t.isFunction(s.atom, d_known))
            add(UndefinedFunction, s.atom, s.pos, s.len, QStringLiteral(", called ") + inWhat(s.in));
    // a special form or a function of the system keeps the system's meaning, whatever a
    // file of the project defines under its name
    for (const CheckFacts::Site& s : qAsConst(f->calls))
        if (s.in && s.args >= 0 && !t.isSystemFunction(s.atom))
            if (const QString why = argumentCount(project.relations(), s.atom, s.args); !why.isEmpty())
                add(ArgumentCount, s.atom, s.pos, s.len,
                    QStringLiteral(", called %1 with %2; %3").arg(inWhat(s.in), arguments(s.args), why));
    for (const CheckFacts::Site& s : qAsConst(f->freeRefs))
        if (!t.isGlobal(s.atom, d_known) && !t.bound.contains(s.atom))
            add(FreeUnbound, s.atom, s.pos, s.len,
                QStringLiteral(", %1 freely %2 and defined, declared or bound nowhere")
                    .arg(s.set ? QStringLiteral("set") : QStringLiteral("used"), inWhat(s.in)));
    // a variable bound for a callee: used freely somewhere, or a global bound anew
    for (const CheckFacts::Site& s : qAsConst(f->unusedBindings))
        if (!t.freeUsed.contains(s.atom) && !t.isGlobal(s.atom, d_known))
            add(BoundUnused, s.atom, s.pos, s.len,
                QStringLiteral(", bound %1 and not used in its scope").arg(inWhat(s.in)));
    for (const CheckFacts::Local& l : qAsConst(f->local))
        add(Category(l.category), l.atom, l.pos, l.len, l.sentence);
    const Relations& rel = project.relations();
    for (const CheckFacts::Def& d : qAsConst(f->defs)) {
        // fields of two records and two properties of a name are no second definition
        if (d.kind == DefKind::None || d.kind == DefKind::Field || d.kind == DefKind::Property)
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
    std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
        return a.pos != b.pos ? a.pos < b.pos : a.category < b.category;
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
        known.functions.unite(f->functions);
        known.variables.unite(f->globals);
        known.variables.unite(f->bound);
        // what the sources call or use freely without defining is in the larger system
        // they run in, which a project of the same tree runs in too
        for (const CheckFacts::Site& s : qAsConst(f->calls))
            known.functions.insert(s.atom);
        known.variables.unite(f->freeUsed);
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
