#ifndef LISPGRAPHDOCK_H
#define LISPGRAPHDOCK_H

#include "LispCallGraph.h"
#include "LispGraphviz.h"

#include <QColor>
#include <QGraphicsView>
#include <QVector>
#include <QWidget>

#include <functional>

class QCheckBox;
class QGraphicsScene;
class QLabel;
class QSpinBox;
class QTimer;
class QToolButton;
template <typename T> class QFutureWatcher;

// The picture of a call graph: zoomed with the wheel and, while it has the focus, with
// Ctrl+= and Ctrl+- (Ctrl+0 fits it again). A click on a node is told after the time of a
// double-click has passed, so that a double-click is told alone.
class GraphView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit GraphView(QWidget* parent = nullptr);

    void zoomBy(double factor);
    // The whole picture in view, never enlarged past its natural size; kept so as the
    // view's size changes until it is zoomed.
    void fitAll();
    double zoom() const;
    // The node drawn at a point of the viewport; -1 for none.
    int nodeAt(const QPoint& viewportPos) const;
    // The viewport point at the middle of a node's box (for tests and the bench).
    QPoint nodePoint(int node) const;

signals:
    void sigNodeClicked(int node);
    void sigNodeDoubleClicked(int node);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    Q_DISABLE_COPY(GraphView)
    static bool isZoomKey(const QKeyEvent* e);

    QTimer* d_clickTimer;
    int d_pressedNode = -1;
    int d_clickedNode = -1;
    bool d_fitted = false; // fitted and not zoomed since: a new size fits again
};

// The content of the "Graph" dock: the calls around one definition as a picture laid out
// by Graphviz off the GUI thread (the newest request wins), with the depth, the choice of
// project definitions only (kept in the settings) and a pin that keeps the picture while
// the cursor moves.
class GraphDock : public QWidget
{
    Q_OBJECT
public:
    explicit GraphDock(QWidget* parent = nullptr);
    ~GraphDock() override;

    // The relations the graphs are made from; they must outlive the dock.
    void setRelations(const Lisp::Relations* relations) { d_rel = relations; }
    // How a file is named in labels and tool tips.
    void setNameOfFile(std::function<QString(const QString&)> name) { d_fileName = std::move(name); }
    // The signature and comment of a defined node's definition for its tool tip; empty
    // when there is none.
    void setFaceOfNode(std::function<QString(const Lisp::CallGraphEntry&)> face) { d_faceOf = std::move(face); }

    // The neighbourhood of 'atom', its definition in 'file' in the centre when it has one.
    void showAtom(const char* atom, const QString& file = QString());
    // As showAtom, but only while not pinned and for a name with a function or macro
    // definition; deferred while the dock is not seen.
    void follow(const char* atom, const QString& file);
    void showPaths(const char* from, const char* to);
    // Makes the graph again from the relations (after the sources changed).
    void refresh();
    void clear();

    bool isPinned() const;
    void setPinned(bool on);
    int depth() const;
    void setDepth(int depth);
    bool projectOnly() const;
    void setProjectOnly(bool on);

    const Lisp::CallGraph& graph() const { return d_graph; }
    // The DOT text of the graph shown, with the window's colours.
    const QByteArray& dot() const { return d_dot; }
    const Lisp::Graphviz::Layout& layout() const { return d_layout; }
    // A layout is running or waiting.
    bool isBusy() const;
    GraphView* view() const { return d_view; }
    // Writes the graph as SVG (a path ending in .svg) or DOT; false with a message in the
    // title when it cannot.
    bool saveGraph(const QString& path);
    // The tool tip of a node.
    QString nodeToolTip(int node) const;
    // Room for a graph of a few levels of long Interlisp names, on a screen that has it.
    QSize sizeHint() const override;

    static const char* const s_projectOnlyKey;

signals:
    void sigOpen(const QString& file, Lisp::RowCol pos);
    // The picture of the newest graph is drawn.
    void sigDrawn();

public slots:
    void handleShowPaths();
    void handleSaveGraph();
    void handleFit();

protected:
    void showEvent(QShowEvent* e) override;

private:
    Q_DISABLE_COPY(GraphDock)
    struct Job
    {
        QByteArray dot;
        QVector<QSizeF> sizes;
        quint64 generation = 0;
    };

    void rebuild();
    void setGraph(const Lisp::CallGraph& graph);
    void startLayout();
    void runJob(const Job& job);
    void onLayoutDone();
    void draw();
    void onNodeClicked(int node);
    void onNodeDoubleClicked(int node);
    void showMore(int node);
    void updateTitle();
    QColor kindColour(const Lisp::CallGraphNode& n) const;
    QString fileLabel(const QString& file) const;

    const Lisp::Relations* d_rel = nullptr;
    std::function<QString(const QString&)> d_fileName;
    std::function<QString(const Lisp::CallGraphEntry&)> d_faceOf;
    QLabel* d_title;
    QSpinBox* d_depth;
    QCheckBox* d_projectOnly;
    QToolButton* d_pin;
    GraphView* d_view;
    QGraphicsScene* d_scene;
    QVector<QByteArray> d_colours; // as callGraphDot takes them

    // what is shown: the neighbourhood of d_atom, or the paths from it to d_pathTo
    const char* d_atom = nullptr;
    QString d_file;
    const char* d_pathTo = nullptr;
    const char* d_followAtom = nullptr; // met while not seen
    QString d_followFile;
    Lisp::CallGraph d_graph;
    QByteArray d_dot;
    Lisp::Graphviz::Layout d_layout;
    QString d_problem;

    QFutureWatcher<Lisp::Graphviz::Layout>* d_watcher;
    quint64 d_generation = 0;   // of the newest request
    quint64 d_running = 0;      // of the job running
    bool d_hasPending = false;
    Job d_pending;
};

#endif // LISPGRAPHDOCK_H
