/*
 * Lists call paths from one atom, either to a given target or, without one, as far as the calls
 * lead. With a target, a breadth-first search back through the callers first records each atom's
 * distance, and the depth-first walk then skips callees too far away. Depth counts calls, so a
 * path holds at most maxDepth + 1 atoms.
 */
#include "LispRelations.h"

#include "LispRelationsData.h"

#include <QHash>
#include <QSet>
#include <QVector>

namespace Lisp
{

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
                    // The first level to reach an atom gives its shortest distance, so later
                    // meetings are skipped; this also ends cycles.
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
                // A copy, because the deeper walks insert into callees and a reference into the
                // hash need not survive that.
                const QVector<const char*> next = calleesOf(a);
                for (const char* b : next) {
                    if (onPath.contains(b))
                        continue;
                    if (to) {
                        const auto dist = distance.constFind(b);
                        // With maxDepth 3 and depth 1, a callee at distance 1 is entered (1 + 1 +
                        // 1 = 3), one at distance 2 is not.
                        if (dist == distance.constEnd() || depth + 1 + dist.value() > maxDepth)
                            continue;
                    }
                    further = true;
                    walk(b);
                }
            }
            // Without a target, a path ends at maxDepth or where each callee is already on it; the
            // start alone is not recorded.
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
    // The walk compares addresses, and canonicalAtom returns an unmarked name as given, so callers
    // must pass interned atoms.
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

} // namespace Lisp
