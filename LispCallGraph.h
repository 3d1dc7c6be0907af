#ifndef LISPCALLGRAPH_H
#define LISPCALLGRAPH_H

#include "LispRelations.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

namespace Lisp
{
    enum class CallDirection : quint8 { Callers = 1, Callees = 2, Both = 3 };

    struct CallGraphOptions
    {
        int depth = 2;                 // levels of callers and of callees, from 1
        CallDirection direction = CallDirection::Both;
        bool projectOnly = false;      // no callees that the project does not define
        int maxNodes = 150;            // the "+N more" nodes included
    };

    // A place a node stands for: a definition, or a name the project does not define.
    struct CallGraphEntry
    {
        const char* atom = nullptr;    // interned, canonical
        DefKind kind = DefKind::None;  // None: not defined in the project
        QString file;                  // the definition's; empty when not defined
        RowCol pos;                    // the definition's name
        int calls = 0;                 // the call sites that brought it into the graph
    };

    struct CallGraphNode
    {
        enum Type : quint8 { Defined, System, More };
        Type type = Defined;
        CallGraphEntry entry;          // for More: empty
        int level = 0;                 // 0 the centre, -k a caller k calls up, +k a callee
        bool showFile = false;         // another node has the same name
        QVector<CallGraphEntry> rest;  // More: the entries not drawn, by call count
    };

    // An edge from a caller to a callee. indirect: every call it stands for is made through
    // APPLY, FUNCALL, a mapping function or FUNCTION of a quoted name. A More node's edges
    // join it to the nodes whose callers or callees it holds.
    struct CallGraphEdge
    {
        int from = -1;
        int to = -1;
        bool indirect = false;
        int calls = 0;
    };

    struct CallGraph
    {
        QVector<CallGraphNode> nodes;
        QVector<CallGraphEdge> edges;
        int centre = -1;               // the node asked about (the start of the paths)
        bool paths = false;            // made by pathGraph
        int pathCount = 0;             // paths drawn
        int pathsFound = 0;            // paths found, up to the search's limit
        bool isEmpty() const { return nodes.isEmpty(); }
        // The node's name as shown ("+N more" for a More node).
        QString label(int node) const;
    };

    // The call neighbourhood of 'atom': one node per definition of a function or macro
    // (a name defined in several files has a node per file), callers up to the depth above
    // it, callees below, each node once at its nearest level, every call between shown
    // nodes as one edge (a loop for recursion). Special forms are never nodes; top-level
    // calls are left out. Past maxNodes, each level shows its nodes with the most calls
    // and one More node for the others. 'preferFile' picks the centre among several
    // definitions. A name without definitions is a System node.
    CallGraph callGraph(const Relations& rel, const char* atom, const CallGraphOptions& options,
                        const QString& preferFile = QString());
    // Every call path from 'from' to 'to' at most 'depth' calls long (as Relations::paths),
    // one node per name, 'from' at the top; paths are taken in order while they fit in
    // maxNodes.
    CallGraph pathGraph(const Relations& rel, const char* from, const char* to, int depth, int maxNodes = 150);

    // The words for a node's kind: defKindName, "system" or "more".
    const char* callNodeKindName(const CallGraphNode& node);
    // What a node's tool tip says: the name and where it is defined (the file as
    // 'fileName' shows it).
    QString callNodeDescription(const CallGraphNode& node, const std::function<QString(const QString&)>& fileName);

    // The graph in Graphviz's DOT language, for the dot layout: nodes "n0", "n1" ... in
    // order, edges with the id "e0", "e1" ... in order; dashed edges for indirect calls,
    // the centre drawn bold. Colours per kind from 'colours' (indexed by DefKind, then the
    // system and the More colour: DefKindCount + 2 "#rrggbb" entries), or the defaults.
    enum { CallColourCount = DefKindCount + 2 };
    QByteArray callGraphDot(const CallGraph& graph, const std::function<QString(const QString&)>& fileName,
                            const QVector<QByteArray>& colours = QVector<QByteArray>());
    // The default colours, in the order callGraphDot takes them.
    QVector<QByteArray> defaultCallColours();
    // The graph as JSON: {"nodes": [{id, name, kind, file, row, level, ...}], "edges":
    // [{from, to, indirect, calls}]}, from and to being node ids.
    QByteArray callGraphJson(const CallGraph& graph, const std::function<QString(const QString&)>& fileName);
}

#endif // LISPCALLGRAPH_H
