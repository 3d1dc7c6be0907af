/*
 * Builds a bounded picture of the calls around one atom, or of the call paths between two atoms,
 * and writes it as DOT text or JSON. For the first, callers and callees are gathered level by
 * level from the centre and placed under a node budget; edges are added last, when it is known
 * which nodes are shown. For the second, whole paths are merged into one graph. Nodes are known by
 * their index in the graph's node list, so nodes are appended and not moved or removed: edges,
 * frontiers, lookup tables and the ids in the output all hold these indexes.
 */
#include "LispCallGraph.h"

#include "LispProject.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace Lisp
{
namespace
{

// The name is compared and hashed by its address, not its text, so it must be an interned atom. An
// empty file goes with a name that has no definition to show.
typedef QPair<const char*, QString> Key; // a node's name and its definition's file

// The kinds whose bodies callsOf searches for calls. Callers of other kinds need the separate
// record in d_outsideCode.
bool isCode(DefKind k)
{
    return k == DefKind::Function || k == DefKind::Macro;
}

// Leaves the call count at its initial value; addCandidate adds the calls up later.
CallGraphEntry entryOf(const Definition* d)
{
    CallGraphEntry e;
    e.atom = d->name;
    e.kind = d->kind;
    e.file = d->file;
    e.pos = d->pos;
    return e;
}

// The most calls first, then by name and file, so that the same project always gives
// the same picture.
bool moreCalls(const CallGraphEntry& a, const CallGraphEntry& b)
{
    if (a.calls != b.calls)
        return a.calls > b.calls;
    // Compares the text, since atom addresses can differ from run to run. Name and file together
    // are unique among a level's candidates, so no two tie and the unstable std::sort still gives
    // one fixed order.
    const int c = std::strcmp(a.atom, b.atom);
    if (c != 0)
        return c < 0;
    return a.file < b.file;
}

// Serves a single build or buildPaths: the graph and its lookup tables start empty and fill up as
// it works. It keeps a reference to the relations, which must outlive it.
class GraphBuilder
{
public:
    GraphBuilder(const Relations& rel, const CallGraphOptions& options) : d_rel(rel), d_opt(options) {}

    // Grows the graph outwards from the atom, one distance per round: gather both sides, settle
    // names found on both, share out the budget, place nodes. What was placed becomes the frontier
    // of the next round.
    CallGraph build(const char* atom, const QString& preferFile)
    {
        // The tables compare addresses, so the name must be made canonical before anything is
        // looked up. A null or empty result leaves the graph without nodes.
        atom = canonicalAtom(atom);
        if (!atom || !*atom)
            return d_graph;
        d_graph.centre = addNode(centreEntry(atom, preferFile), 0);
        // The direction is a set of bits, so one value can ask for both sides.
        const bool up = int(d_opt.direction) & int(CallDirection::Callers);
        const bool down = int(d_opt.direction) & int(CallDirection::Callees);
        QVector<int> frontier[2] = { { d_graph.centre }, { d_graph.centre } }; // callers, callees
        const int depth = qMax(1, d_opt.depth);
        // The centre has already taken one node of the limit.
        int budget = qMax(1, d_opt.maxNodes) - 1;
        for (int k = 1; k <= depth; k++) {
            Level levels[2];
            levels[0].active = up && !frontier[0].isEmpty();
            levels[1].active = down && !frontier[1].isEmpty();
            // Both sides are gathered before either is placed, because the overlap between them
            // can only be settled with both lists complete.
            if (levels[0].active)
                gatherCallers(frontier[0], levels[0]);
            if (levels[1].active)
                gatherCallees(frontier[1], levels[1]);
            if (levels[0].active && levels[1].active) {
                // a name both calling and called at this distance is drawn as a callee
                QVector<Candidate> kept;
                for (const Candidate& c : qAsConst(levels[0].cands))
                    if (!levels[1].index.contains(Key(c.entry.atom, c.entry.file)))
                        kept.append(c);
                // From here the callers' index no longer matches the positions in their list. That
                // is harmless only because the index serves gathering alone, and place reads just
                // the list.
                levels[0].cands = kept;
            }
            const int activeDirections = int(levels[0].active) + int(levels[1].active);
            if (activeDirections == 0)
                break;
            // Each later level of a side that goes on keeps room for at least its More
            // node; the smaller side of this distance goes first, so that what it leaves
            // goes to the other.
            const int goingOn = int(!levels[0].cands.isEmpty()) + int(!levels[1].cands.isEmpty());
            const int reserve = (depth - k) * goingOn;
            int order[2] = { 0, 1 };
            if (levels[1].cands.size() < levels[0].cands.size())
                std::swap(order[0], order[1]);
            int left = activeDirections;
            for (int side : order) {
                if (!levels[side].active)
                    continue;
                // With depth 3, a limit of 20 and candidates on both sides, the first round has a
                // budget of 19 and a reserve of 4, so the first side may take (19 - 4) / 2 = 7. If
                // it takes 3, the other may take 16 - 4 = 12. The minimum of 1 lets a side show at
                // least a More node when the budget has run out.
                const int quota = qMax(1, (budget - reserve) / left);
                left--;
                // Callers get negative levels and callees positive ones, with the centre at 0;
                // callGraphDot compares these levels to tell calls going down from calls going
                // back up.
                frontier[side] = place(levels[side], side == 0 ? -k : k, quota, side == 1);
                budget -= frontier[side].size();
                // Done after the budget is charged, since the More node does take up a place. It
                // stands for several names and has no atom of its own, so the next round can't
                // expand it.
                if (levels[side].moreNode >= 0)
                    frontier[side].removeAll(levels[side].moreNode);
            }
        }
        addEdges();
        markNames();
        return d_graph;
    }

    // Merges the found paths into one graph with a single node per name. A path is taken whole or
    // not at all, so a drawn path has no gaps.
    CallGraph buildPaths(const char* from, const char* to, int depth)
    {
        from = canonicalAtom(from);
        to = canonicalAtom(to);
        // Set before the early return, so that even an empty result is written as a path graph
        // with its counts.
        d_graph.paths = true;
        if (!from || !*from)
            return d_graph;
        d_graph.centre = addNode(centreEntry(from, QString()), 0);
        const QVector<QVector<const char*>> found = to && *to ? d_rel.paths(from, to, depth) : QVector<QVector<const char*>>();
        d_graph.pathsFound = found.size();
        const int maxNodes = qMax(2, d_opt.maxNodes);
        for (const QVector<const char*>& p : found) {
            bool through = false;
            int fresh = 0;
            for (int i = 0; i < p.size(); i++) {
                // Only the inner names are tested: a path may start or end at a special form but
                // not run through one.
                if (i > 0 && i + 1 < p.size() && Relations::isSpecialForm(p.at(i)))
                    through = true;
                if (!d_byAtom.contains(p.at(i)))
                    fresh++;
            }
            // Goes on to the next path instead of stopping, because a later one may share more
            // nodes. With a limit of 5 and 4 nodes shown, a path with 2 new names is passed over,
            // yet one with 1 new name still fits.
            if (through || d_graph.nodes.size() + fresh > maxNodes)
                continue;
            int prev = -1;
            for (int i = 0; i < p.size(); i++) {
                int n = d_byAtom.value(p.at(i)).value(0, -1);
                if (n < 0)
                    n = addNode(centreEntry(p.at(i), QString()), i);
                // A node shared by several paths keeps its shortest distance from the start.
                d_graph.nodes[n].level = qMin(d_graph.nodes[n].level, i);
                if (prev >= 0)
                    pathEdge(prev, n);
                prev = n;
            }
            // Counts the drawn paths, while pathsFound counts all that were found; the difference
            // tells how many were left out.
            d_graph.pathCount++;
        }
        // The target is shown even when no drawn path reaches it, unconnected and at the greatest
        // distance asked for.
        if (to && *to && !d_byAtom.contains(to))
            addNode(centreEntry(to, QString()), depth);
        markNames();
        return d_graph;
    }

private:
    struct Candidate
    {
        CallGraphEntry entry;
        CallGraphNode::Type type = CallGraphNode::Defined;
        QVector<int> parents; // the shown nodes it calls or is called by
    };
    // One side's candidates at one distance. The index maps a name and file to a position in
    // cands, so that repeated calls add to the same candidate.
    struct Level
    {
        bool active = false;
        QVector<Candidate> cands;
        QHash<Key, int> index;
        int moreNode = -1;
    };
    // The calls from one node to another taken together; direct becomes true as soon as one of
    // them is direct.
    struct EdgeSum
    {
        int calls = 0;
        bool direct = false;
    };

    // Function and macro definitions of an atom, the first of each file.
    const QVector<const Definition*>& codeDefinitions(const char* atom)
    {
        // The answer is kept per atom, since the same names come up again and again. The reference
        // returned points into that table, so finish with it before asking for another atom.
        auto i = d_code.find(atom);
        if (i != d_code.end())
            return i.value();
        QVector<const Definition*> res;
        QSet<QString> files;
        for (const Definition* d : d_rel.definitions(atom)) {
            if (!isCode(d->kind) || files.contains(d->file))
                continue;
            files.insert(d->file);
            res.append(d);
        }
        return d_code.insert(atom, res).value();
    }

    CallGraphEntry centreEntry(const char* atom, const QString& preferFile)
    {
        // Functions and macros win over other definitions, even over one in the preferred file: if
        // that file has only a variable of this name and another file has a function, the function
        // is taken. A name without definitions gives an entry without a kind, which addNode turns
        // into a System node.
        QVector<const Definition*> defs = codeDefinitions(atom);
        if (defs.isEmpty())
            defs = d_rel.definitions(atom);
        for (const Definition* d : defs)
            if (d->file == preferFile)
                return entryOf(d);
        if (!defs.isEmpty())
            return entryOf(defs.first());
        CallGraphEntry e;
        e.atom = atom;
        return e;
    }

    // Enters the node in both lookup tables, so the caller must first make sure that its name and
    // file are not shown yet. More nodes are appended elsewhere and stay out of the tables, so
    // lookups by name don't find them.
    int addNode(const CallGraphEntry& e, int level)
    {
        CallGraphNode n;
        n.type = e.kind == DefKind::None ? CallGraphNode::System : CallGraphNode::Defined;
        n.entry = e;
        n.level = level;
        const int i = d_graph.nodes.size();
        d_graph.nodes.append(n);
        d_index.insert(Key(e.atom, e.file), i);
        d_byAtom[e.atom].append(i);
        return i;
    }

    void addCandidate(Level& level, const CallGraphEntry& e, int calls, int parent)
    {
        const Key key(e.atom, e.file);
        auto i = level.index.constFind(key);
        if (i == level.index.constEnd()) {
            i = level.index.insert(key, level.cands.size());
            Candidate c;
            c.entry = e;
            c.type = e.kind == DefKind::None ? CallGraphNode::System : CallGraphNode::Defined;
            level.cands.append(c);
        }
        // Taken after the append, which may move the list's elements. If node 0 calls a name three
        // times and node 2 once, the candidate ends with 4 calls and the parents 0 and 2. The
        // parents are used only to connect a More node; ordinary edges come from addEdges.
        Candidate& c = level.cands[i.value()];
        c.entry.calls += calls;
        if (!c.parents.contains(parent))
            c.parents.append(parent);
    }

    // The calls made in a node's definition (in its file).
    QVector<Occurrence> callsOf(int node) const
    {
        const CallGraphNode& n = d_graph.nodes.at(node);
        QVector<Occurrence> res;
        if (n.type != CallGraphNode::Defined || !isCode(n.entry.kind))
            return res;
        // The relations are asked by name alone, so the file test keeps apart definitions of the
        // same name in different files.
        for (const Occurrence& o : d_rel.calls(n.entry.atom))
            if (o.enclosing && o.enclosing->file == n.entry.file && o.atom)
                res.append(o);
        return res;
    }

    void gatherCallees(const QVector<int>& frontier, Level& level)
    {
        QVector<QVector<Occurrence>> calls;
        for (int u : frontier)
            calls.append(callsOf(u));
        for (int f = 0; f < frontier.size(); f++) {
            for (const Occurrence& o : calls.at(f)) {
                if (Relations::isSpecialForm(o.atom))
                    continue;
                const QVector<const Definition*>& defs = codeDefinitions(o.atom);
                // A name defined only as something other than a function or macro also comes here
                // and is shown by its name alone, without a file.
                if (defs.isEmpty()) {
                    if (d_opt.projectOnly || d_index.contains(Key(o.atom, QString())))
                        continue;
                    CallGraphEntry e;
                    e.atom = o.atom;
                    addCandidate(level, e, 1, frontier.at(f));
                    continue;
                }
                // The call doesn't say which definition is meant, so with definitions in two files
                // both become candidates and each is credited with the call.
                for (const Definition* d : defs)
                    if (!d_index.contains(Key(d->name, d->file)))
                        addCandidate(level, entryOf(d), 1, frontier.at(f));
            }
        }
    }

    void gatherCallers(const QVector<int>& frontier, Level& level)
    {
        QVector<QVector<Caller>> callers;
        for (int v : frontier)
            callers.append(d_rel.callers(d_graph.nodes.at(v).entry.atom));
        for (int f = 0; f < frontier.size(); f++) {
            const int v = frontier.at(f);
            for (const Caller& c : callers.at(f)) {
                // A call outside any definition has no caller that could be drawn.
                if (!c.caller || Relations::isSpecialForm(c.caller->name))
                    continue;
                // A call from a definition that is not code (a variable's value, a
                // property) is not found again by addEdges: its edge is kept here.
                if (!isCode(c.caller->kind)) {
                    bool direct = false;
                    for (const Occurrence& o : c.sites)
                        direct = direct || !o.indirect;
                    // Kept by name and file because the caller may never get a node; addEdges
                    // drops the record in that case.
                    d_outsideCode.append({ Key(c.caller->name, c.caller->file), v, c.sites.size(), direct });
                }
                CallGraphEntry e = entryOf(c.caller);
                // Uses the same definition that codeDefinitions picks for this file, so that a
                // name defined twice in one file has the same kind and position whichever side
                // finds it.
                for (const Definition* d : codeDefinitions(c.caller->name))
                    if (d->file == c.caller->file)
                        e = entryOf(d);
                // A caller already shown needs no new node, and its calls still get their edge at
                // the end.
                if (!d_index.contains(Key(e.atom, e.file)))
                    addCandidate(level, e, c.sites.size(), v);
            }
        }
    }

    // Adds the level's candidates with the most calls, at most 'quota' nodes with the
    // More node; gives the nodes added.
    QVector<int> place(Level& level, int depth, int quota, bool below)
    {
        QVector<Candidate> cands;
        for (const Candidate& c : qAsConst(level.cands))
            if (!d_index.contains(Key(c.entry.atom, c.entry.file))) // taken by the other side
                cands.append(c);
        std::sort(cands.begin(), cands.end(),
                  [](const Candidate& a, const Candidate& b) { return moreCalls(a.entry, b.entry); });
        // If not all fit, one place goes to the More node: 10 candidates with a quota of 7 give 6
        // nodes and a More node for 4. With a quota of 1 and several candidates, only the More
        // node appears.
        const int shown = cands.size() <= quota ? cands.size() : quota - 1;
        QVector<int> added;
        for (int i = 0; i < shown; i++)
            added.append(addNode(cands.at(i).entry, depth));
        if (shown < cands.size()) {
            CallGraphNode more;
            more.type = CallGraphNode::More;
            more.level = depth;
            QVector<int> parents;
            for (int i = shown; i < cands.size(); i++) {
                more.rest.append(cands.at(i).entry);
                more.entry.calls += cands.at(i).entry.calls;
                for (int p : cands.at(i).parents)
                    if (!parents.contains(p))
                        parents.append(p);
            }
            level.moreNode = d_graph.nodes.size();
            d_graph.nodes.append(more);
            for (int p : qAsConst(parents)) {
                CallGraphEdge e;
                // Edges run from caller to callee, so the More node is the target below the centre
                // and the source above it.
                e.from = below ? p : level.moreNode;
                e.to = below ? level.moreNode : p;
                d_graph.edges.append(e);
            }
            // Included in the result so that build charges it to the budget.
            added.append(level.moreNode);
        }
        return added;
    }

    void sum(QHash<QPair<int, int>, EdgeSum>& sums, QVector<QPair<int, int>>& order, int from, int to, int calls,
             bool direct)
    {
        const QPair<int, int> key(from, to);
        auto i = sums.find(key);
        if (i == sums.end()) {
            i = sums.insert(key, EdgeSum());
            // A hash has no dependable order, so the pairs are also listed as first seen; this
            // keeps the edges, and with them the output, the same from run to run.
            order.append(key);
        }
        i.value().calls += calls;
        i.value().direct = i.value().direct || direct;
    }

    // Every call between shown nodes, one edge per pair.
    void addEdges()
    {
        QHash<QPair<int, int>, EdgeSum> sums;
        QVector<QPair<int, int>> order;
        for (int u = 0; u < d_graph.nodes.size(); u++) {
            for (const Occurrence& o : callsOf(u)) {
                const auto targets = d_byAtom.constFind(o.atom);
                if (targets == d_byAtom.constEnd())
                    continue;
                // A called name leads to each shown node of that name, whatever its file, and to
                // the node itself when it is recursive.
                for (int t : targets.value())
                    sum(sums, order, u, t, 1, !o.indirect);
            }
        }
        for (const OutsideCode& c : qAsConst(d_outsideCode)) {
            const int from = d_index.value(c.from, -1);
            if (from >= 0)
                sum(sums, order, from, c.to, c.calls, c.direct);
        }
        for (const QPair<int, int>& key : qAsConst(order)) {
            CallGraphEdge e;
            e.from = key.first;
            e.to = key.second;
            e.calls = sums.value(key).calls;
            // One direct call is enough for the edge to count as direct.
            e.indirect = !sums.value(key).direct;
            d_graph.edges.append(e);
        }
    }

    void pathEdge(int from, int to)
    {
        // Paths often share steps, and a shared step must be drawn and counted once.
        for (const CallGraphEdge& e : qAsConst(d_graph.edges))
            if (e.from == from && e.to == to)
                return;
        CallGraphEdge e;
        e.from = from;
        e.to = to;
        bool direct = false;
        const char* callee = d_graph.nodes.at(to).entry.atom;
        for (const Occurrence& o : d_rel.calls(d_graph.nodes.at(from).entry.atom)) {
            if (o.atom == callee) {
                e.calls++;
                direct = direct || !o.indirect;
            }
        }
        // The calls are looked up by name, over all files. A step with no call listed keeps a
        // count of 0 and is not marked indirect.
        e.indirect = e.calls > 0 && !direct;
        d_graph.edges.append(e);
    }

    // A name defined in several files shows the file of each node.
    void markNames()
    {
        for (CallGraphNode& n : d_graph.nodes)
            if (n.type == CallGraphNode::Defined)
                n.showFile = d_byAtom.value(n.entry.atom).size() > 1 || codeDefinitions(n.entry.atom).size() > 1;
    }

    // A call made by a definition that is neither function nor macro. The called node is already
    // shown, so its index is known; the caller is held by key until the nodes are complete.
    struct OutsideCode
    {
        Key from;
        int to;
        int calls;
        bool direct;
    };

    const Relations& d_rel;
    const CallGraphOptions d_opt;
    CallGraph d_graph;
    // The node of one definition, by name and file.
    QHash<Key, int> d_index;
    // All shown nodes of one name, which can be several when it is defined in several files.
    QHash<const char*, QVector<int>> d_byAtom;
    QHash<const char*, QVector<const Definition*>> d_code;
    QVector<OutsideCode> d_outsideCode;
};

QString atomText(const char* atom)
{
    return decode(QByteArray(atom));
}

// DOT's quoted strings: only the quote and the backslash are escaped.
QByteArray dotString(const QString& s)
{
    QByteArray out = "\"";
    // Going byte by byte is sound in UTF-8, where no part of a multi-byte character equals a
    // quote, backslash or line feed. A line feed is written as backslash and n.
    for (const char c : s.toUtf8()) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + '"';
}

QByteArray htmlText(const QString& s)
{
    // Names may contain characters such as < or &, which would be read as markup inside an
    // HTML-like label.
    return s.toHtmlEscaped().toUtf8();
}

// 'colour' ("#rrggbb") mixed with white; 'share' of the colour from 0 to 1.
QByteArray tint(const QByteArray& colour, double share)
{
    bool ok = false;
    const uint rgb = colour.mid(1).toUInt(&ok, 16);
    // Anything that is not a # with six hex digits gives white.
    if (!ok || colour.size() != 7)
        return "#ffffff";
    QByteArray out = "#";
    for (int shift : { 16, 8, 0 }) {
        const int c = int((rgb >> shift) & 0xff);
        // A share of 0 gives white and 1 the colour itself; adding 0.5 rounds. "#990000" at 0.12
        // becomes "#f3e0e0": 255 - 102 * 0.12 rounds to 243, and 255 - 255 * 0.12 comes to 224.
        const int v = int(255 - (255 - c) * share + 0.5);
        // Adding 0x100 forces three hex digits, and dropping the first keeps a leading zero: 5
        // becomes "105" and then "05".
        out += QByteArray::number(0x100 + v, 16).mid(1);
    }
    return out;
}

} // namespace

QString CallGraph::label(int node) const
{
    const CallGraphNode& n = nodes.at(node);
    if (n.type == CallGraphNode::More)
        return QStringLiteral("+%1 more").arg(n.rest.size());
    return atomText(n.entry.atom);
}

CallGraph callGraph(const Relations& rel, const char* atom, const CallGraphOptions& options, const QString& preferFile)
{
    GraphBuilder b(rel, options);
    return b.build(atom, preferFile);
}

CallGraph pathGraph(const Relations& rel, const char* from, const char* to, int depth, int maxNodes)
{
    CallGraphOptions o;
    o.depth = depth;
    o.maxNodes = maxNodes;
    GraphBuilder b(rel, o);
    return b.buildPaths(from, to, depth);
}

const char* callNodeKindName(const CallGraphNode& node)
{
    switch (node.type) {
    case CallGraphNode::System:
        return "system";
    case CallGraphNode::More:
        return "more";
    case CallGraphNode::Defined:
        break;
    }
    return defKindName(node.entry.kind);
}

QString callNodeDescription(const CallGraphNode& node, const std::function<QString(const QString&)>& fileName)
{
    const QString name = atomText(node.entry.atom);
    switch (node.type) {
    case CallGraphNode::System:
        return QStringLiteral("%1\nnot defined in the project").arg(name);
    case CallGraphNode::More: {
        QStringList names;
        // The rest is sorted by calls, so the twelve names listed are those with the most. The
        // number in front still counts all of them.
        for (int i = 0; i < node.rest.size() && i < 12; i++)
            names.append(atomText(node.rest.at(i).atom));
        if (node.rest.size() > 12)
            names.append(QStringLiteral("..."));
        return QStringLiteral("%1 more: %2").arg(node.rest.size()).arg(names.join(QStringLiteral(", ")));
    }
    case CallGraphNode::Defined:
        break;
    }
    return QStringLiteral("%1\n%2 in %3, line %4")
            .arg(name, QLatin1String(defKindName(node.entry.kind)), fileName(node.entry.file))
            .arg(node.entry.pos.row());
}

QVector<QByteArray> defaultCallColours()
{
    // The source viewer's colours: functions, keywords (for macros), variables, numbers
    // (records and fields), strings (properties), comments (names not defined).
    QVector<QByteArray> c(CallColourCount, "#444444");
    c[int(DefKind::Function)] = "#445588";
    c[int(DefKind::Macro)] = "#990000";
    c[int(DefKind::Variable)] = "#990073";
    c[int(DefKind::Record)] = "#009999";
    c[int(DefKind::Field)] = "#009999";
    c[int(DefKind::Property)] = "#d01040";
    // The two places after the definition kinds belong to System and More nodes; callGraphDot
    // reads them by the same positions.
    c[DefKindCount] = "#777766";
    c[DefKindCount + 1] = "#888888";
    return c;
}

QByteArray callGraphDot(const CallGraph& graph, const std::function<QString(const QString&)>& fileName,
                        const QVector<QByteArray>& colours)
{
    // A list of the wrong length is replaced as a whole, because the colours are looked up by
    // position without a further check.
    const QVector<QByteArray> colour = colours.size() == CallColourCount ? colours : defaultCallColours();
    QByteArray out;
    out += "digraph calls {\n"
           "  graph [rankdir=TB, nodesep=0.25, ranksep=0.5, fontname=\"Helvetica\"];\n"
           "  node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\", fontsize=11, "
           "margin=\"0.12,0.05\", height=0.3];\n"
           "  edge [arrowsize=0.7, color=\"#666666\"];\n";
    for (int i = 0; i < graph.nodes.size(); i++) {
        const CallGraphNode& n = graph.nodes.at(i);
        QByteArray c;
        QByteArray attrs;
        const QString label = graph.label(i);
        if (n.showFile && n.type == CallGraphNode::Defined) {
            // The angle brackets make this an HTML-like label, needed for the smaller second line
            // with the file. Its parts therefore need HTML escaping, not the escaping of
            // dotString.
            attrs += "label=<" + htmlText(label) + "<BR/><FONT POINT-SIZE=\"8\">" + htmlText(fileName(n.entry.file))
                    + "</FONT>>";
        } else {
            attrs += "label=" + dotString(label);
        }
        switch (n.type) {
        case CallGraphNode::Defined:
            c = colour.at(int(n.entry.kind));
            attrs += ", color=\"" + c + "\", fontcolor=\"" + c + "\", fillcolor=\"" + tint(c, i == graph.centre ? 0.35 : 0.12) + "\"";
            break;
        case CallGraphNode::System:
            c = colour.at(DefKindCount);
            attrs += ", color=\"" + c + "\", fontcolor=\"" + c + "\", fillcolor=\"#ffffff\"";
            break;
        case CallGraphNode::More:
            c = colour.at(DefKindCount + 1);
            // A node's own style replaces the default one, so "rounded" is repeated, and leaving
            // out "filled" keeps the node unfilled.
            attrs += ", color=\"" + c + "\", fontcolor=\"" + c + "\", style=\"rounded,dashed\"";
            break;
        }
        if (i == graph.centre)
            attrs += ", penwidth=2.5, fontsize=13";
        // The index serves as both the DOT name and the id, and callGraphJson uses the same
        // number, so a drawn node can be matched with its data.
        out += "  n" + QByteArray::number(i) + " [id=\"n" + QByteArray::number(i) + "\", " + attrs + "];\n";
    }
    for (int i = 0; i < graph.edges.size(); i++) {
        const CallGraphEdge& e = graph.edges.at(i);
        QByteArray attrs = "id=\"e" + QByteArray::number(i) + "\"";
        if (e.indirect)
            attrs += ", style=dashed";
        const CallGraphNode& from = graph.nodes.at(e.from);
        const CallGraphNode& to = graph.nodes.at(e.to);
        if (from.type == CallGraphNode::More || to.type == CallGraphNode::More)
            attrs += ", style=dotted, arrowhead=none";
        // Calls back up (recursion through the centre, calls among one level) keep the
        // levels as they are: callers above, callees below.
        if (e.from != e.to && to.level <= from.level)
            attrs += ", constraint=false";
        out += "  n" + QByteArray::number(e.from) + " -> n" + QByteArray::number(e.to) + " [" + attrs + "];\n";
    }
    // Keeps the starting name in the top row of a path graph.
    if (graph.paths && graph.centre >= 0)
        out += "  { rank=min; n" + QByteArray::number(graph.centre) + "; }\n";
    out += "}\n";
    return out;
}

QByteArray callGraphJson(const CallGraph& graph, const std::function<QString(const QString&)>& fileName)
{
    QJsonArray nodes;
    for (int i = 0; i < graph.nodes.size(); i++) {
        const CallGraphNode& n = graph.nodes.at(i);
        QJsonObject o;
        o.insert(QStringLiteral("id"), i);
        o.insert(QStringLiteral("name"), n.type == CallGraphNode::More ? graph.label(i) : QString::fromUtf8(n.entry.atom));
        o.insert(QStringLiteral("kind"), QLatin1String(callNodeKindName(n)));
        // Nodes without a definition have no file, and fileName is not asked about an empty one.
        o.insert(QStringLiteral("file"), n.entry.file.isEmpty() ? QString() : fileName(n.entry.file));
        o.insert(QStringLiteral("row"), int(n.entry.pos.row()));
        o.insert(QStringLiteral("level"), n.level);
        o.insert(QStringLiteral("calls"), n.entry.calls);
        // Present on the centre node only, so a reader must take a missing value as false.
        if (i == graph.centre)
            o.insert(QStringLiteral("centre"), true);
        if (n.type == CallGraphNode::More) {
            QJsonArray rest;
            for (const CallGraphEntry& e : n.rest)
                rest.append(QJsonObject { { QStringLiteral("name"), QString::fromUtf8(e.atom) },
                                          { QStringLiteral("file"), e.file.isEmpty() ? QString() : fileName(e.file) },
                                          { QStringLiteral("row"), int(e.pos.row()) },
                                          { QStringLiteral("calls"), e.calls } });
            o.insert(QStringLiteral("more"), rest);
        }
        nodes.append(o);
    }
    QJsonArray edges;
    for (const CallGraphEdge& e : graph.edges)
        edges.append(QJsonObject { { QStringLiteral("from"), e.from }, { QStringLiteral("to"), e.to },
                                   { QStringLiteral("indirect"), e.indirect }, { QStringLiteral("calls"), e.calls } });
    QJsonObject root { { QStringLiteral("nodes"), nodes }, { QStringLiteral("edges"), edges } };
    // Only a path graph has these two counts, which also lets a reader tell the two sorts of graph
    // apart.
    if (graph.paths) {
        root.insert(QStringLiteral("paths"), graph.pathCount);
        root.insert(QStringLiteral("pathsFound"), graph.pathsFound);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace Lisp
