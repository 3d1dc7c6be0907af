#include "LispRelations.h"

#include "LispRelationsData.h"

#include <QHash>
#include <QSet>
#include <QVector>

namespace Lisp
{

using Rel::Occ;

namespace
{

// A depth-first walk of the call graph that never passes an atom twice on one path. With a
// target, a step is taken only where the target can still be reached in the calls left (by
// the distances measured once, backwards from the target). Those distances ignore the path
// itself, so where the walk has gone on long without finding a path, each step is also
// asked whether the target is reached without passing the path, within the calls left. The
// walk counts its work (each step and each atom those questions look at) and ends at
// maxSteps, so that a graph with more paths than can be walked gives an answer that says it
// is cut, in bounded time.
class PathWalk
{
public:
    PathWalk(const Relations::Data& d, const char* to, int maxDepth, int limit, qint64 maxSteps)
        : d_data(d), d_to(to), d_maxDepth(maxDepth), d_limit(limit), d_maxSteps(maxSteps)
    {
    }

    Relations::PathSearch run(const char* from)
    {
        Relations::PathSearch res;
        if (d_to)
            measure();
        if (!d_to || d_distance.contains(from))
            walk(from);
        res.paths = d_found;
        res.steps = d_steps;
        res.cut = d_stopped || d_found.size() >= d_limit;
        return res;
    }

private:
    // a place of the walk: an atom on the path and the next of its callees to try
    struct Frame
    {
        const char* atom;
        const QVector<const char*>* callees;
        int next;
        bool further; // a step was taken from here (without a target: the path goes on)
    };

    const Relations::Data& d_data;
    const char* d_to;
    int d_maxDepth;
    int d_limit;
    qint64 d_maxSteps;
    qint64 d_steps = 0;
    bool d_stopped = false;
    QHash<const char*, QVector<const char*>> d_callees;
    QHash<const char*, int> d_distance; // calls from an atom to the target, when within reach
    int d_lastCount = 0;                // the atoms one call from the target
    int d_lastOnPath = 0;               // of them, those on the path
    // the steps since the last path found; past WastedSteps each step is asked reachable()
    qint64 d_sinceFound = 0;
    enum { WastedSteps = 256 };
    QHash<const char*, int> d_seen;     // reachable()'s atoms, by the number of its question
    int d_question = 0;
    QVector<Frame> d_path;
    QSet<const char*> d_onPath;
    QVector<QVector<const char*>> d_found;

    const QVector<const char*>* calleesOf(const char* a)
    {
        auto i = d_callees.find(a);
        if (i == d_callees.end())
            i = d_callees.insert(a, d_data.callees(a));
        return &i.value();
    }

    // The functions and macros whose own bodies call the atom, each once.
    QVector<const char*> callersOf(const char* a) const
    {
        QVector<const char*> res;
        QSet<const char*> seen;
        d_data.forEach(a, [&](const FileData* f, int k, const char*) {
            const Occ& o = f->occs.at(k);
            if (o.rel() != Relation::Calls || o.enclosing() < 0)
                return;
            const Definition& def = f->defs.at(o.enclosing());
            if ((def.kind == DefKind::Function || def.kind == DefKind::Macro) && !seen.contains(def.name)) {
                seen.insert(def.name);
                res.append(def.name);
            }
        });
        return res;
    }

    // Breadth-first from the target over the callers, down to the depth.
    void measure()
    {
        d_distance.insert(d_to, 0);
        QVector<const char*> level { d_to };
        for (int k = 1; k <= d_maxDepth && !level.isEmpty(); k++) {
            QVector<const char*> next;
            for (const char* a : qAsConst(level)) {
                for (const char* caller : callersOf(a)) {
                    if (d_distance.contains(caller))
                        continue;
                    d_distance.insert(caller, k);
                    next.append(caller);
                }
            }
            if (k == 1)
                d_lastCount = next.size();
            level = next;
        }
    }

    void push(const char* a)
    {
        d_path.append(Frame { a, nullptr, 0, false });
        d_onPath.insert(a);
        if (d_to && d_distance.value(a, -1) == 1)
            d_lastOnPath++;
    }

    void pop()
    {
        const char* a = d_path.last().atom;
        d_onPath.remove(a);
        if (d_to && d_distance.value(a, -1) == 1)
            d_lastOnPath--;
        d_path.removeLast();
    }

    void found()
    {
        d_sinceFound = 0;
        QVector<const char*> p;
        p.reserve(d_path.size());
        for (const Frame& f : qAsConst(d_path))
            p.append(f.atom);
        d_found.append(p);
    }

    // Whether the target is reached from b, which is not on the path, within 'calls' calls
    // without passing an atom on the path: breadth-first, each atom once.
    bool reachable(const char* b, int calls)
    {
        d_question++;
        QVector<const char*> level { b };
        d_seen.insert(b, d_question);
        for (int k = 0; k < calls && !level.isEmpty(); k++) {
            QVector<const char*> next;
            for (const char* a : qAsConst(level)) {
                for (const char* c : *calleesOf(a)) {
                    d_steps++;
                    if (c == d_to)
                        return true;
                    const auto dist = d_distance.constFind(c);
                    if (dist == d_distance.constEnd() || k + 1 + dist.value() > calls || d_onPath.contains(c)
                            || d_seen.value(c) == d_question)
                        continue;
                    d_seen.insert(c, d_question);
                    next.append(c);
                }
            }
            level = next;
        }
        return false;
    }

    // Whether a step to b may be taken from the place at the depth.
    bool mayStep(const char* b, int depth)
    {
        if (d_onPath.contains(b))
            return false;
        if (!d_to)
            return true;
        if (b == d_to)
            return true;
        // every way into the target passes an atom that is on the path already
        if (d_lastOnPath == d_lastCount)
            return false;
        const auto dist = d_distance.constFind(b);
        if (dist == d_distance.constEnd() || depth + 1 + dist.value() > d_maxDepth)
            return false;
        return d_sinceFound <= WastedSteps || reachable(b, d_maxDepth - depth - 1);
    }

    void walk(const char* from)
    {
        push(from);
        d_steps++;
        while (!d_path.isEmpty()) {
            if (d_found.size() >= d_limit)
                return;
            Frame& top = d_path.last();
            const int depth = d_path.size() - 1;
            if (d_to && top.atom == d_to) {
                found();
                pop();
                continue;
            }
            if (!top.callees)
                top.callees = depth < d_maxDepth ? calleesOf(top.atom) : nullptr;
            const char* step = nullptr;
            while (top.callees && top.next < top.callees->size()) {
                const char* b = top.callees->at(top.next++);
                if (mayStep(b, depth)) {
                    step = b;
                    break;
                }
            }
            if (step) {
                if (d_steps >= d_maxSteps) {
                    d_stopped = true;
                    return;
                }
                top.further = true;
                push(step);
                d_steps++;
                d_sinceFound++;
                continue;
            }
            if (!d_to && !top.further && depth > 0)
                found();
            pop();
        }
    }
};

} // namespace

Relations::PathSearch Relations::searchPaths(const char* from, const char* to, int maxDepth, int limit,
                                             qint64 maxSteps) const
{
    from = canonicalAtom(from);
    to = canonicalAtom(to);
    if (!from || maxDepth < 1 || limit < 1)
        return PathSearch();
    return PathWalk(*d, to, maxDepth, limit, qMax<qint64>(1, maxSteps)).run(from);
}

QVector<QVector<const char*>> Relations::paths(const char* from, const char* to, int maxDepth, int limit) const
{
    return searchPaths(from, to, maxDepth, limit).paths;
}

} // namespace Lisp
