/*
 * Runs Graphviz on DOT text to get a layout in Qt's coordinates, an SVG picture or just the counts
 * of nodes and edges. The context and the message buffer are shared by the whole process, so each
 * public function takes the lock first and holds it to its end. Each reads the text into a graph
 * of its own, copies out what it needs and closes it. Node names such as "n3" and edge ids such as
 * "e7" carry the caller's numbers through Graphviz and back.
 */
#include "LispGraphviz.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

namespace Lisp
{
namespace Graphviz
{
namespace
{

QMutex& lock()
{
    // Never deleted, so a job still running at exit does not meet a destroyed mutex. It is not
    // recursive: code that holds it must not call layout(), renderSvg() or read().
    static QMutex* const s_lock = new QMutex;
    return *s_lock;
}

// What Graphviz reported during the call in progress (the lock is held).
QByteArray& messages()
{
    static QByteArray* const s_messages = new QByteArray;
    return *s_messages;
}

int collectMessage(char* text)
{
    // Appends, so that several reports during one call are kept together for errorText().
    messages() += text;
    return 0;
}

// One context for the process, made on first use under the lock.
GVC_t* context()
{
    static GVC_t* s_gvc = nullptr;
    if (!s_gvc) {
        // Warnings are collected too, so text in the buffer does not by itself mean failure.
        agseterrf(collectMessage);
        agseterr(AGWARN);
        s_gvc = gvContext();
    }
    return s_gvc;
}

// "n12" or "e7" -> 12 or 7; -1 for any other text.
int numberAfter(char prefix, const char* name)
{
    // A missing name or attribute arrives as null and gives -1, as do "n" without digits and
    // "n-3".
    if (!name || name[0] != prefix || !name[1])
        return -1;
    bool ok = false;
    const int n = QByteArray(name + 1).toInt(&ok);
    return ok && n >= 0 ? n : -1;
}

QString errorText(const char* what)
{
    const QString detail = QString::fromUtf8(messages()).trimmed();
    return detail.isEmpty() ? QString::fromLatin1(what) : QStringLiteral("%1: %2").arg(QLatin1String(what), detail);
}

// The graph read from the text; null with 'error' set. The lock must be held.
Agraph_t* readGraph(const QByteArray& dot, QString* error)
{
    // Comes first so that the collector is in place before parsing; the buffer is then emptied of
    // what an earlier call left.
    context();
    messages().clear();
    Agraph_t* g = agmemread(dot.constData());
    if (!g && error)
        *error = errorText("Graphviz cannot read the graph");
    return g;
}

void setSizes(Agraph_t* g, const QVector<QSizeF>& sizes)
{
    // Writable arrays, as cgraph's functions take char* and not const char*.
    char fixed[] = "fixedsize", yes[] = "true", no[] = "false", width[] = "width", height[] = "height", empty[] = "";
    for (Agnode_t* n = agfstnode(g); n; n = agnxtnode(g, n)) {
        const int i = numberAfter('n', agnameof(n));
        if (i < 0 || i >= sizes.size() || !sizes.at(i).isValid())
            continue;
        // With a fixed size Graphviz keeps the caller's box and does not fit it to the label. The
        // last argument is the default for nodes that get no size.
        agsafeset(n, fixed, yes, no);
        // Graphviz takes inches of 72 points: a width of 118 becomes "1.6389".
        agsafeset(n, width, QByteArray::number(sizes.at(i).width() / 72.0, 'f', 4).data(), empty);
        agsafeset(n, height, QByteArray::number(sizes.at(i).height() / 72.0, 'f', 4).data(), empty);
    }
}

} // namespace

Layout layout(const QByteArray& dot, const QVector<QSizeF>& nodeSizes)
{
    const QMutexLocker guard(&lock());
    Layout res;
    Agraph_t* g = readGraph(dot, &res.error);
    if (!g)
        return res;
    setSizes(g, nodeSizes);
    GVC_t* gvc = context();
    if (gvLayout(gvc, g, "dot") != 0) {
        res.error = errorText("Graphviz cannot lay out the graph");
        agclose(g);
        return res;
    }
    const boxf bb = GD_bb(g);
    const double top = bb.UR.y;
    // Graphviz's y axis points up and Qt's down. With a box from (0, 0) to (200, 100) the point
    // (50, 80) becomes (50, 20).
    const auto at = [&](pointf p) { return QPointF(p.x - bb.LL.x, top - p.y); };
    res.bounds = QRectF(0, 0, bb.UR.x - bb.LL.x, bb.UR.y - bb.LL.y);
    char idName[] = "id";
    for (Agnode_t* n = agfstnode(g); n; n = agnxtnode(g, n)) {
        const int i = numberAfter('n', agnameof(n));
        if (i < 0)
            continue;
        // Nodes are stored by number, not in the order met, so the list grows as needed: "n3" met
        // first makes it four long.
        if (i >= res.nodes.size())
            res.nodes.resize(i + 1);
        res.nodes[i].centre = at(ND_coord(n));
        res.nodes[i].size = QSizeF(ND_width(n) * 72.0, ND_height(n) * 72.0);
    }
    for (Agnode_t* n = agfstnode(g); n; n = agnxtnode(g, n)) {
        // Asking for outgoing edges meets each edge once, at its tail.
        for (Agedge_t* e = agfstout(g, n); e; e = agnxtout(g, e)) {
            LayoutEdge le;
            le.id = numberAfter('e', agget(e, idName));
            le.from = numberAfter('n', agnameof(agtail(e)));
            le.to = numberAfter('n', agnameof(aghead(e)));
            if (const splines* spl = ED_spl(e)) {
                for (int b = 0; b < spl->size; b++) {
                    const bezier& bz = spl->list[b];
                    for (int k = 0; k < bz.size; k++)
                        le.curve.append(at(bz.list[k]));
                    if (bz.eflag) {
                        le.hasArrow = true;
                        le.arrowTip = at(bz.ep);
                    }
                }
            }
            res.edges.append(le);
        }
    }
    // in the order of the text, as far as the ids give it
    std::stable_sort(res.edges.begin(), res.edges.end(),
                     [](const LayoutEdge& a, const LayoutEdge& b) { return a.id < b.id; });
    // The layout must be freed before its graph is closed. The result holds copies and no pointers
    // into either.
    gvFreeLayout(gvc, g);
    agclose(g);
    res.ok = true;
    return res;
}

QByteArray renderSvg(const QByteArray& dot, QString* error)
{
    const QMutexLocker guard(&lock());
    Agraph_t* g = readGraph(dot, error);
    if (!g)
        return QByteArray();
    GVC_t* gvc = context();
    QByteArray svg;
    if (gvLayout(gvc, g, "dot") == 0) {
        char* data = nullptr;
        unsigned int length = 0;
        // Copied here because the buffer belongs to Graphviz and is freed just below.
        if (gvRenderData(gvc, g, "svg", &data, &length) == 0 && data)
            svg = QByteArray(data, int(length));
        else if (error)
            *error = errorText("Graphviz cannot draw the graph as SVG");
        gvFreeRenderData(data);
        gvFreeLayout(gvc, g);
    } else if (error) {
        *error = errorText("Graphviz cannot lay out the graph");
    }
    agclose(g);
    return svg;
}

// Parses without a layout, which suffices to check a text. Either count may be null if it is not
// wanted.
bool read(const QByteArray& dot, int* nodes, int* edges, QString* error)
{
    const QMutexLocker guard(&lock());
    Agraph_t* g = readGraph(dot, error);
    if (!g)
        return false;
    if (nodes)
        *nodes = agnnodes(g);
    if (edges)
        *edges = agnedges(g);
    agclose(g);
    return true;
}

} // namespace Graphviz
} // namespace Lisp
