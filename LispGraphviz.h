#ifndef LISPGRAPHVIZ_H
#define LISPGRAPHVIZ_H

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVector>

namespace Lisp
{
    // Graphviz's dot layout and its SVG output for graphs written in the DOT language,
    // such as callGraphDot gives: nodes named "n0", "n1" ..., edges with the ids "e0",
    // "e1" .... Graphviz's context is not known to be safe for threads: every call here
    // takes one lock, so that any thread may call, one call running at a time.
    namespace Graphviz
    {
        struct LayoutNode
        {
            QPointF centre;
            QSizeF size;
        };

        struct LayoutEdge
        {
            int id = -1;                // the number of its "eN" id; -1 without one
            int from = -1;              // node numbers
            int to = -1;
            QVector<QPointF> curve;     // a cubic Bézier spline: p0, c1, c2, p1, c1, c2, p2 ...
            bool hasArrow = false;
            QPointF arrowTip;           // the arrow ends here; the curve ends at its base
        };

        // Coordinates in points with y growing downwards, the graph's box from (0, 0).
        struct Layout
        {
            bool ok = false;
            QString error;
            QRectF bounds;
            QVector<LayoutNode> nodes;  // indexed by node number; nodes not in the text stay empty
            QVector<LayoutEdge> edges;  // in the order of the text
        };

        // Lays the graph out with dot. 'nodeSizes' (points, indexed by node number), when
        // given, fixes the size of each node, as the window measures its labels itself.
        Layout layout(const QByteArray& dot, const QVector<QSizeF>& nodeSizes = QVector<QSizeF>());
        // The graph laid out and drawn as SVG; empty with 'error' set when it cannot be.
        QByteArray renderSvg(const QByteArray& dot, QString* error = nullptr);
        // Reads the text back: false with 'error' set when Graphviz cannot; else the counts.
        bool read(const QByteArray& dot, int* nodes, int* edges, QString* error = nullptr);
    }
}

#endif // LISPGRAPHVIZ_H
