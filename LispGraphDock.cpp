// The Graph dock: a call graph made by the engine, laid out by Graphviz on a thread of the
// pool and drawn with the scene's items from the layout's coordinates and splines.
#include "LispGraphDock.h"

#include "LispHighlighter.h"
#include "LispProject.h"
#include "GuiTools/AutoMenu.h"
#include "GuiTools/UiFunction.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent>
#include <QtMath>

#include <cmath>

namespace
{

// Set on the box items alone, in draw(). Edges and texts carry no data under it, which is how
// nodeAt() and nodePoint() tell a node from the rest.
const int s_nodeRole = 0;        // item data: the node's number
// The space between a box's edge and its text. startLayout() adds it on both sides when it
// measures, and draw() starts the upper text line s_padY below the top, so both must use the same
// values.
const double s_padX = 9, s_padY = 4;
const double s_minZoom = 0.05, s_maxZoom = 4.0;

// Blends a colour with white: share 1 gives the colour itself, 0 gives white. With share 0.12 a
// red of 100 becomes 255 - 155 * 0.12 = 236, a pale tint that dark text stays readable on.
QColor mix(const QColor& c, double share)
{
    return QColor(int(255 - (255 - c.red()) * share), int(255 - (255 - c.green()) * share),
                  int(255 - (255 - c.blue()) * share));
}

// The font of a node's name, bold and 15% larger for the centre. pointSizeF() is not positive for
// a font set in pixels, and then a fixed size stands in. startLayout() measures with this font and
// draw() writes with it; if they differed, names would not fit their boxes.
QFont nameFont(const QFont& base, bool centre)
{
    QFont f = base;
    if (centre) {
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() > 0 ? f.pointSizeF() * 1.15 : 11);
    }
    return f;
}

// The font of the file line under a name, used for measuring and drawing alike, as nameFont() is.
QFont smallFont(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(f.pointSizeF() > 0 ? f.pointSizeF() * 0.8 : 7);
    return f;
}

QString atomText(const char* atom)
{
    return decode(QByteArray(atom));
}

// A one-line title cut in the middle to the width it is given, the whole in its tool tip.
class TitleLabel : public QLabel
{
public:
    explicit TitleLabel(QWidget* parent) : QLabel(parent) {}
    void setTitle(const QString& text)
    {
        d_text = text;
        setToolTip(text);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QLabel::resizeEvent(e);
        elide();
    }

private:
    // The label's own text is the cut one, so d_text keeps the whole and a wider label can show
    // more of it again. The width is held at 0 or above for a label narrower than its margins.
    void elide() { setText(fontMetrics().elidedText(d_text, Qt::ElideMiddle, qMax(0, contentsRect().width()))); }
    QString d_text;
};

} // namespace

// ---------------------------------------------------------------- GraphView

GraphView::GraphView(QWidget* parent) : QGraphicsView(parent), d_clickTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("GraphView"));
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundBrush(Qt::white);
    d_clickTimer->setSingleShot(true);
    // Runs when no second click came within the double-click time. The number is taken and reset
    // before the signal, so a slot finds the view ready for the next click.
    connect(d_clickTimer, &QTimer::timeout, this, [this] {
        const int node = d_clickedNode;
        d_clickedNode = -1;
        if (node >= 0)
            emit sigNodeClicked(node);
    });
}

// zoomBy() and fitAll() scale both axes by the same factor, so the horizontal one stands for both.
double GraphView::zoom() const
{
    return transform().m11();
}

void GraphView::zoomBy(double factor)
{
    d_fitted = false;
    const double z = zoom();
    // The resulting zoom is bounded, not the factor: at 3.8 a factor of 1.25 would give 4.75, so
    // the target is 4.0 and the view is scaled by 4.0 / 3.8.
    const double target = qBound(s_minZoom, z * factor, s_maxZoom);
    if (z > 0)
        scale(target / z, target / z);
}

void GraphView::fitAll()
{
    if (!scene())
        return;
    const QRectF r = scene()->sceneRect();
    resetTransform();
    // Set before the test for an empty scene, so that resizeEvent() goes on fitting in that case
    // too.
    d_fitted = true;
    if (r.isEmpty())
        return;
    const QRectF port = viewport()->rect();
    // The tighter side decides. A scene of 2000 x 500 in a viewport of 800 x 600 gives 0.4 and
    // 1.2, so the scale is 0.4; a small scene stops at 1.0. A huge one stops at s_minZoom and then
    // does not fit whole, which is why its middle is centred.
    const double s = qMin(1.0, qMin(port.width() / r.width(), port.height() / r.height()));
    scale(qMax(s_minZoom, s), qMax(s_minZoom, s));
    centerOn(r.center());
}

int GraphView::nodeAt(const QPoint& viewportPos) const
{
    for (QGraphicsItem* item : items(viewportPos)) {
        // A name or file text is a child of its box and has no number itself, so the search climbs
        // to the parent. An item without a number on the way up, such as an edge, is passed over
        // and the next one below the point is tried.
        for (QGraphicsItem* i = item; i; i = i->parentItem()) {
            const QVariant v = i->data(s_nodeRole);
            if (v.isValid())
                return v.toInt();
        }
    }
    return -1;
}

QPoint GraphView::nodePoint(int node) const
{
    if (!scene())
        return QPoint(-1, -1);
    for (QGraphicsItem* item : scene()->items()) {
        const QVariant v = item->data(s_nodeRole);
        // The box is the one item with this number, so its bounding rectangle gives the middle.
        // The result follows the current zoom and scroll position and is stale after either
        // changes.
        if (v.isValid() && v.toInt() == node)
            return mapFromScene(item->sceneBoundingRect().center());
    }
    return QPoint(-1, -1);
}

bool GraphView::isZoomKey(const QKeyEvent* e)
{
    if (!(e->modifiers() & Qt::ControlModifier))
        return false;
    const int k = e->key();
    // Plus and Equal both count, since on many keyboards they share a key and Ctrl is pressed with
    // or without Shift.
    return k == Qt::Key_Equal || k == Qt::Key_Plus || k == Qt::Key_Minus || k == Qt::Key_0;
}

bool GraphView::event(QEvent* e)
{
    // The zoom keys are the view's own while it has the focus, also where the window
    // gives the same keys to other commands.
    if (e->type() == QEvent::ShortcutOverride && isZoomKey(static_cast<QKeyEvent*>(e))) {
        // Accepting the override makes Qt send the key as an ordinary key press instead of firing
        // a shortcut; keyPressEvent() then does the zooming.
        e->accept();
        return true;
    }
    return QGraphicsView::event(e);
}

void GraphView::keyPressEvent(QKeyEvent* e)
{
    if (isZoomKey(e)) {
        // The step out is the inverse of the step in, so one of each returns to the same zoom
        // unless a limit was met.
        if (e->key() == Qt::Key_Minus)
            zoomBy(1 / 1.25);
        else if (e->key() == Qt::Key_0)
            fitAll();
        else
            zoomBy(1.25);
        e->accept();
        return;
    }
    QGraphicsView::keyPressEvent(e);
}

void GraphView::wheelEvent(QWheelEvent* e)
{
    const int delta = e->angleDelta().y();
    // A purely sideways turn has no vertical part and is left to the base class, which scrolls
    // with it.
    if (delta == 0) {
        QGraphicsView::wheelEvent(e);
        return;
    }
    // A usual wheel notch is 120 units and zooms by 1.15. Two notches in one event give 1.15
    // squared, about 1.32, and a touchpad's small deltas give small steps, so the total does not
    // depend on how the turning is split up.
    zoomBy(std::pow(1.15, delta / 120.0));
    e->accept();
}

void GraphView::mousePressEvent(QMouseEvent* e)
{
    // Remembered so that the release can tell a click from a press that began elsewhere. The base
    // class gets the press in any case, as it starts the hand drag.
    d_pressedNode = e->button() == Qt::LeftButton ? nodeAt(e->pos()) : -1;
    QGraphicsView::mousePressEvent(e);
}

void GraphView::mouseReleaseEvent(QMouseEvent* e)
{
    const int node = e->button() == Qt::LeftButton ? nodeAt(e->pos()) : -1;
    // A click needs press and release on the same node. It is not told here but after the timer,
    // because a double-click may still follow and must cancel it.
    if (node >= 0 && node == d_pressedNode) {
        d_clickedNode = node;
        d_clickTimer->start(QApplication::doubleClickInterval());
    }
    d_pressedNode = -1;
    // The base class must see each release too, or the hand drag begun by the press would not end.
    QGraphicsView::mouseReleaseEvent(e);
}

void GraphView::resizeEvent(QResizeEvent* e)
{
    QGraphicsView::resizeEvent(e);
    if (d_fitted)
        fitAll();
}

void GraphView::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Takes back the click that the first release has started. With d_pressedNode reset, the
    // release that ends the double-click does not count as a new click either.
    d_clickTimer->stop();
    d_clickedNode = -1;
    d_pressedNode = -1;
    const int node = e->button() == Qt::LeftButton ? nodeAt(e->pos()) : -1;
    if (node >= 0) {
        emit sigNodeDoubleClicked(node);
        e->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(e);
}

// ---------------------------------------------------------------- GraphDock

const char* const GraphDock::s_projectOnlyKey = "Graph/OnlyProjectDefinitions";

GraphDock::GraphDock(QWidget* parent)
    : QWidget(parent),
      d_title(new TitleLabel(this)),
      d_depth(new QSpinBox(this)),
      d_projectOnly(new QCheckBox(tr("Only project definitions"), this)),
      d_pin(new QToolButton(this)),
      d_view(new GraphView(this)),
      d_scene(new QGraphicsScene(this)),
      d_watcher(new QFutureWatcher<Lisp::Graphviz::Layout>(this))
{
    // The name used until setNameOfFile() replaces it: the file name without its directories,
    // passed through cutAtLastBang().
    d_fileName = [](const QString& f) { return cutAtLastBang(QFileInfo(f).fileName()); };
    d_title->setObjectName(QStringLiteral("GraphTitle"));
    d_title->setMargin(2);
    d_title->setTextFormat(Qt::PlainText);
    // a long name neither widens the dock nor lays the bar out again as the title changes
    d_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    d_depth->setObjectName(QStringLiteral("GraphDepth"));
    d_depth->setRange(1, 5);
    d_depth->setValue(2);
    d_depth->setToolTip(tr("Levels of callers and of callees"));
    d_projectOnly->setObjectName(QStringLiteral("GraphProjectOnly"));
    d_projectOnly->setToolTip(tr("Leave out the callees the project does not define"));
    // The stored choice and the depth are set before the signals are connected below, so neither
    // starts a rebuild or writes the setting back.
    d_projectOnly->setChecked(QSettings().value(QLatin1String(s_projectOnlyKey), false).toBool());
    d_pin->setObjectName(QStringLiteral("GraphPin"));
    d_pin->setText(tr("Pin"));
    d_pin->setCheckable(true);
    d_pin->setToolTip(tr("Keep this graph while the cursor moves"));
    d_view->setScene(d_scene);

    QHBoxLayout* bar = new QHBoxLayout();
    bar->setContentsMargins(2, 2, 2, 2);
    bar->addWidget(d_title, 1);
    bar->addSpacing(8);
    QLabel* depthLabel = new QLabel(tr("Depth"), this);
    depthLabel->setBuddy(d_depth);
    bar->addWidget(depthLabel);
    bar->addWidget(d_depth);
    bar->addWidget(d_projectOnly);
    bar->addWidget(d_pin);
    QVBoxLayout* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addLayout(bar);
    box->addWidget(d_view, 1);

    // the viewer's palette
    using Lisp::Highlighter;
    const auto hex = [](Highlighter::Style s) { return Highlighter::styleColour(s).name().toLatin1(); };
    // Indexed by DefKind, with two more slots after the kinds: DefKindCount for system nodes and
    // DefKindCount + 1 for the "more" nodes. kindColour() reads the same slots as callGraphDot()
    // gets, so the drawn boxes and the DOT text agree.
    d_colours = Lisp::defaultCallColours();
    d_colours[int(Lisp::DefKind::Function)] = hex(Highlighter::FunctionStyle);
    d_colours[int(Lisp::DefKind::Macro)] = hex(Highlighter::KeywordStyle);
    d_colours[int(Lisp::DefKind::Variable)] = hex(Highlighter::VariableStyle);
    d_colours[int(Lisp::DefKind::Record)] = hex(Highlighter::NumberStyle);
    d_colours[int(Lisp::DefKind::Field)] = hex(Highlighter::NumberStyle);
    d_colours[int(Lisp::DefKind::Property)] = hex(Highlighter::StringStyle);
    d_colours[Lisp::DefKindCount] = hex(Highlighter::CommentStyle);

    Gui::AutoMenu* menu = new Gui::AutoMenu(d_view, true);
    menu->addCommand(tr("Show Paths To..."), this, SLOT(handleShowPaths()));
    menu->addCommand(tr("Save Graph..."), this, SLOT(handleSaveGraph()));
    menu->addSeparator();
    menu->addCommand(tr("Fit to View"), this, SLOT(handleFit()));

    connect(d_depth, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int) { rebuild(); });
    connect(d_projectOnly, &QCheckBox::toggled, this, [this](bool on) {
        // Stored at each change, whether from the user or from setProjectOnly(), since both pass
        // through this signal.
        QSettings().setValue(QLatin1String(s_projectOnlyKey), on);
        rebuild();
    });
    connect(d_view, &GraphView::sigNodeClicked, this, &GraphDock::onNodeClicked);
    connect(d_view, &GraphView::sigNodeDoubleClicked, this, &GraphDock::onNodeDoubleClicked);
    connect(d_watcher, &QFutureWatcher<Lisp::Graphviz::Layout>::finished, this, &GraphDock::onLayoutDone);
    updateTitle();
}

GraphDock::~GraphDock()
{
    // The job holds copies of what it needs; only its result is not waited for.
    d_watcher->disconnect(this);
}

QSize GraphDock::sizeHint() const
{
    const QSize hint = QWidget::sizeHint();
    const QScreen* s = screen();
    const int room = s ? s->availableGeometry().width() / 3 : hint.width();
    // At least what the layout asks for, and beyond that up to 600 wide but no more than a third
    // of the screen. On a screen 1920 wide the third is 640 and 600 is taken; on one 1280 wide it
    // is 426.
    return QSize(qMax(hint.width(), qMin(600, room)), qMax(hint.height(), 360));
}

bool GraphDock::isPinned() const
{
    return d_pin->isChecked();
}

void GraphDock::setPinned(bool on)
{
    d_pin->setChecked(on);
}

int GraphDock::depth() const
{
    return d_depth->value();
}

void GraphDock::setDepth(int depth)
{
    // The spin box holds the value within 1 to 5 and its signal does the rebuild. Setting the
    // depth it already has does nothing.
    d_depth->setValue(depth);
}

bool GraphDock::projectOnly() const
{
    return d_projectOnly->isChecked();
}

void GraphDock::setProjectOnly(bool on)
{
    d_projectOnly->setChecked(on);
}

bool GraphDock::isBusy() const
{
    // Between two jobs the watcher may be idle while one still waits, so both are asked.
    return d_watcher->isRunning() || d_hasPending;
}

void GraphDock::showAtom(const char* atom, const QString& file)
{
    // Atoms are kept in their canonical form, so that follow() can compare them as pointers.
    d_atom = Lisp::canonicalAtom(atom);
    d_file = file;
    d_pathTo = nullptr;
    // Drops a name noted while the dock was hidden; otherwise the next showEvent() would replace
    // the graph asked for here.
    d_followAtom = nullptr;
    rebuild();
}

void GraphDock::follow(const char* atom, const QString& file)
{
    if (isPinned() || d_rel == nullptr)
        return;
    atom = Lisp::canonicalAtom(atom);
    // The same name again is ignored, so moving the cursor within it costs nothing. While paths
    // are shown the name is not skipped, because its neighbourhood is a different picture.
    if (atom == nullptr || (atom == d_atom && d_pathTo == nullptr))
        return;
    bool code = false;
    // A name can have several definitions; one function or macro among them is enough.
    for (const Lisp::Definition* d : d_rel->definitions(atom))
        code = code || d->kind == Lisp::DefKind::Function || d->kind == Lisp::DefKind::Macro;
    if (!code)
        return;
    if (!isVisible()) {
        // A hidden dock makes no graph. It notes the name, a later one overwrites it, and
        // showEvent() draws what is noted.
        d_followAtom = atom;
        d_followFile = file;
        return;
    }
    showAtom(atom, file);
}

void GraphDock::showPaths(const char* from, const char* to)
{
    d_atom = Lisp::canonicalAtom(from);
    d_pathTo = Lisp::canonicalAtom(to);
    // A path graph is made from the two names alone, so no file is kept for the start.
    d_file.clear();
    d_followAtom = nullptr;
    rebuild();
}

void GraphDock::refresh()
{
    if (d_atom)
        rebuild();
}

void GraphDock::clear()
{
    d_atom = nullptr;
    d_pathTo = nullptr;
    d_followAtom = nullptr;
    // A layout still running cannot be stopped. Raising the number makes onLayoutDone() see that
    // its result is old and leave the scene empty.
    d_generation++;
    d_hasPending = false;
    setGraph(Lisp::CallGraph());
    d_layout = Lisp::Graphviz::Layout();
    d_scene->clear();
    updateTitle();
}

void GraphDock::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (d_followAtom) {
        const char* atom = d_followAtom;
        d_followAtom = nullptr;
        showAtom(atom, d_followFile);
    }
}

void GraphDock::rebuild()
{
    if (d_rel == nullptr || d_atom == nullptr)
        return;
    // The depth bounds both kinds of graph, while the choice of project definitions and the file
    // apply to the neighbourhood only.
    if (d_pathTo) {
        setGraph(Lisp::pathGraph(*d_rel, d_atom, d_pathTo, depth()));
    } else {
        Lisp::CallGraphOptions o;
        o.depth = depth();
        o.projectOnly = projectOnly();
        setGraph(Lisp::callGraph(*d_rel, d_atom, o, d_file));
    }
    startLayout();
}

void GraphDock::setGraph(const Lisp::CallGraph& graph)
{
    // Graph and DOT text are replaced together, at once and before the layout is done. Until
    // onLayoutDone() the scene still shows the older picture, while saveGraph() already writes the
    // new graph.
    d_graph = graph;
    d_dot = d_graph.isEmpty() ? QByteArray() : Lisp::callGraphDot(d_graph, d_fileName, d_colours);
    d_problem.clear();
}

void GraphDock::startLayout()
{
    Job job;
    job.dot = d_dot;
    // Each request gets a higher number than those before it, which is how an outdated result is
    // recognised.
    job.generation = ++d_generation;
    // the boxes measured with the fonts they are drawn with
    for (int i = 0; i < d_graph.nodes.size(); i++) {
        const Lisp::CallGraphNode& n = d_graph.nodes.at(i);
        const QFontMetricsF name(nameFont(font(), i == d_graph.centre));
        // One pixel counts as one point of the layout. A name 100 wide and 16 high gives a box of
        // 118 x 24; a file line widens it if it is the longer text and adds its own height.
        double w = name.horizontalAdvance(d_graph.label(i));
        double h = name.height();
        if (n.showFile) {
            const QFontMetricsF small(smallFont(font()));
            w = qMax(w, small.horizontalAdvance(fileLabel(n.entry.file)));
            h += small.height();
        }
        // Appended for each node without exception, since the position in this list is the node's
        // number in the layout.
        job.sizes.append(QSizeF(w + 2 * s_padX, h + 2 * s_padY));
    }
    updateTitle();
    if (d_watcher->isRunning()) {
        // The watcher follows one job at a time, so there is a single waiting place and a newer
        // job overwrites it. With job 1 running, request 2 waits, request 3 takes its place, and
        // after 1 ends 3 is run; 2 is never laid out.
        d_pending = job;
        d_hasPending = true;
        return;
    }
    // anything waiting is older than this
    d_hasPending = false;
    runJob(job);
}

void GraphDock::runJob(const Job& job)
{
    d_running = job.generation;
    const QByteArray dot = job.dot;
    const QVector<QSizeF> sizes = job.sizes;
    // The job captures copies and not the dock, so the pool's thread touches no widget and the
    // dock may be destroyed while it runs.
    d_watcher->setFuture(QtConcurrent::run([dot, sizes] { return Lisp::Graphviz::layout(dot, sizes); }));
}

void GraphDock::onLayoutDone()
{
    if (d_hasPending) {
        // a newer request came meanwhile: this result is of no use
        d_hasPending = false;
        runJob(d_pending);
        return;
    }
    // True after clear(), which raises the generation without starting a job: with job 4 running
    // and the generation at 5, the result of 4 is dropped.
    if (d_running != d_generation)
        return;
    d_layout = d_watcher->result();
    if (!d_layout.ok) {
        d_problem = d_layout.error;
        qWarning("%s", qPrintable(d_layout.error));
    }
    // Called after a failed layout as well, so that the older picture is removed and does not
    // stand under the new title.
    draw();
    updateTitle();
    emit sigDrawn();
}

QColor GraphDock::kindColour(const Lisp::CallGraphNode& n) const
{
    // System and "more" nodes have slots of their own behind the kinds; for a defined node the
    // kind itself is the index.
    switch (n.type) {
    case Lisp::CallGraphNode::System:
        return QColor(QLatin1String(d_colours.at(Lisp::DefKindCount)));
    case Lisp::CallGraphNode::More:
        return QColor(QLatin1String(d_colours.at(Lisp::DefKindCount + 1)));
    case Lisp::CallGraphNode::Defined:
        break;
    }
    return QColor(QLatin1String(d_colours.at(int(n.entry.kind))));
}

QString GraphDock::fileLabel(const QString& file) const
{
    return d_fileName ? d_fileName(file) : file;
}

QString GraphDock::nodeToolTip(int node) const
{
    if (node < 0 || node >= d_graph.nodes.size())
        return QString();
    const Lisp::CallGraphNode& n = d_graph.nodes.at(node);
    const QString where = Lisp::callNodeDescription(n, [this](const QString& f) { return fileLabel(f); });
    // Asked for defined nodes alone and only when a callback was set. Without a face the tip is
    // just the description.
    const QString face = n.type == Lisp::CallGraphNode::Defined && d_faceOf ? d_faceOf(n.entry) : QString();
    return face.isEmpty() ? where : face + QLatin1Char('\n') + where;
}

void GraphDock::draw()
{
    // Deletes the items of the last picture, so no pointer to one may be kept from one drawing to
    // the next.
    d_scene->clear();
    // Boxes are matched to nodes by position, so a layout with another number of nodes cannot be
    // drawn.
    if (!d_layout.ok || d_layout.nodes.size() != d_graph.nodes.size())
        return;
    // Set explicitly with a margin of 10, as fitAll() fits this rectangle and thick borders at the
    // rim would otherwise be cut.
    d_scene->setSceneRect(d_layout.bounds.adjusted(-10, -10, 10, 10));
    // edges under the nodes
    for (const Lisp::Graphviz::LayoutEdge& e : qAsConst(d_layout.edges)) {
        // The id is the index of the edge in the graph. An edge without a usable id or without a
        // curve is left out.
        if (e.id < 0 || e.id >= d_graph.edges.size() || e.curve.isEmpty())
            continue;
        const Lisp::CallGraphEdge& ge = d_graph.edges.at(e.id);
        const bool more = d_graph.nodes.at(ge.from).type == Lisp::CallGraphNode::More
                || d_graph.nodes.at(ge.to).type == Lisp::CallGraphNode::More;
        QPainterPath path(e.curve.first());
        int i = 1;
        // The first point is the start and each three after it make one cubic piece. Seven points
        // give two pieces, from 1 to 3 and from 4 to 6. Points left over from an incomplete group
        // are joined by straight lines.
        for (; i + 2 < e.curve.size(); i += 3)
            path.cubicTo(e.curve.at(i), e.curve.at(i + 1), e.curve.at(i + 2));
        for (; i < e.curve.size(); i++)
            path.lineTo(e.curve.at(i));
        QPen pen(QColor(90, 90, 90), 1.1);
        // The line's width grows and shrinks with the zoom, as the boxes and texts do.
        pen.setCosmetic(false);
        // Dots for an edge at a "more" node take precedence over the dashes of an indirect call.
        if (more)
            pen.setStyle(Qt::DotLine);
        else if (ge.indirect)
            pen.setStyle(Qt::DashLine);
        QGraphicsPathItem* line = d_scene->addPath(path, pen);
        line->setZValue(0);
        if (e.hasArrow) {
            // The curve stops at the base of the arrowhead, and the tip lies beyond it.
            const QPointF base = e.curve.last();
            const QPointF tip = e.arrowTip;
            const QPointF d = tip - base;
            const double len = std::hypot(d.x(), d.y());
            // Keeps the division by the length away from zero when tip and base coincide.
            if (len > 0.01) {
                // A vector at right angles to the arrow, 0.4 of its length. From base (0, 0) to
                // tip (0, 10) it is (-4, 0), so the head is 10 long and 8 wide.
                const QPointF n(-d.y() / len * len * 0.4, d.x() / len * len * 0.4);
                QPolygonF head;
                head << tip << base + n << base - n;
                QGraphicsPolygonItem* arrow = d_scene->addPolygon(head, QPen(pen.color(), 1), QBrush(pen.color()));
                arrow->setZValue(0);
            }
        }
    }
    for (int i = 0; i < d_graph.nodes.size(); i++) {
        const Lisp::CallGraphNode& n = d_graph.nodes.at(i);
        const Lisp::Graphviz::LayoutNode& ln = d_layout.nodes.at(i);
        const QRectF box(ln.centre.x() - ln.size.width() / 2, ln.centre.y() - ln.size.height() / 2,
                         ln.size.width(), ln.size.height());
        const bool centre = i == d_graph.centre;
        const QColor c = kindColour(n);
        QPainterPath shape;
        shape.addRoundedRect(box, 5, 5);
        QPen pen(c, centre ? 2.5 : 1.0);
        QBrush fill(Qt::white);
        // A system node matches neither case and stays white with a solid border.
        if (n.type == Lisp::CallGraphNode::More)
            pen.setStyle(Qt::DashLine);
        else if (n.type == Lisp::CallGraphNode::Defined)
            fill = QBrush(mix(c, centre ? 0.35 : 0.12));
        QGraphicsPathItem* item = d_scene->addPath(shape, pen, fill);
        item->setZValue(1);
        // Links the box to its node in d_graph; the clicks, the tool tip and nodePoint() all work
        // with this number.
        item->setData(s_nodeRole, i);
        item->setToolTip(nodeToolTip(i));
        item->setCursor(Qt::PointingHandCursor);

        // The parent is the box item, so the text is drawn above it, is deleted with it and leads
        // nodeAt() to the number. The box item stays at the origin, so scene coordinates can be
        // used for the text's position.
        QGraphicsSimpleTextItem* name = new QGraphicsSimpleTextItem(d_graph.label(i), item);
        name->setFont(nameFont(font(), centre));
        name->setBrush(centre ? c.darker(130) : c.darker(115));
        const QRectF nr = name->boundingRect();
        double top = box.top() + s_padY;
        // With a file the two lines are stacked from the top, each centred by its own width; a
        // lone name is centred both ways.
        if (n.showFile) {
            QGraphicsSimpleTextItem* file = new QGraphicsSimpleTextItem(fileLabel(n.entry.file), item);
            file->setFont(smallFont(font()));
            file->setBrush(QColor(110, 110, 110));
            const QRectF fr = file->boundingRect();
            name->setPos(box.center().x() - nr.width() / 2, top);
            file->setPos(box.center().x() - fr.width() / 2, top + nr.height());
        } else {
            name->setPos(box.center().x() - nr.width() / 2, box.center().y() - nr.height() / 2);
        }
    }
    // A new picture is shown fitted, whatever the zoom of the last one was.
    d_view->fitAll();
}

void GraphDock::updateTitle()
{
    QString text;
    if (d_atom == nullptr) {
        text = tr("No graph: F9 on a name shows its calls");
    } else if (d_pathTo) {
        text = tr("Paths from %1 to %2: %3").arg(atomText(d_atom), atomText(d_pathTo)).arg(d_graph.pathCount);
        // When fewer paths are in the graph than were found, both numbers are told, as in "20 of
        // 57".
        if (d_graph.pathsFound > d_graph.pathCount)
            text += tr(" of %1").arg(d_graph.pathsFound);
    } else {
        text = tr("Calls of %1").arg(atomText(d_atom));
    }
    if (isBusy())
        text += tr(" (laying out...)");
    if (!d_problem.isEmpty())
        text += QStringLiteral(" - ") + d_problem;
    // The header knows the title as a QLabel because TitleLabel is local to this file. The
    // constructor makes it, so the cast holds.
    static_cast<TitleLabel*>(d_title)->setTitle(text);
}

void GraphDock::onNodeClicked(int node)
{
    if (node < 0 || node >= d_graph.nodes.size())
        return;
    const Lisp::CallGraphNode& n = d_graph.nodes.at(node);
    if (n.type == Lisp::CallGraphNode::More) {
        showMore(node);
        return;
    }
    // A system node has no definition to open, so a click on it does nothing.
    if (n.type == Lisp::CallGraphNode::Defined)
        emit sigOpen(n.entry.file, n.entry.pos);
}

void GraphDock::onNodeDoubleClicked(int node)
{
    if (node < 0 || node >= d_graph.nodes.size())
        return;
    const Lisp::CallGraphNode& n = d_graph.nodes.at(node);
    // A "more" node stands for several names and has no single one to centre on. A system node
    // does have a name and can become the centre.
    if (n.type == Lisp::CallGraphNode::More)
        return;
    showAtom(n.entry.atom, n.entry.file);
}

void GraphDock::showMore(int node)
{
    const Lisp::CallGraphNode& n = d_graph.nodes.at(node);
    QMenu list(this);
    list.setObjectName(QStringLiteral("GraphMoreList"));
    for (int i = 0; i < n.rest.size(); i++) {
        const Lisp::CallGraphEntry& e = n.rest.at(i);
        QString text = atomText(e.atom);
        if (!e.file.isEmpty())
            text += QStringLiteral("  ") + fileLabel(e.file);
        text += tr("  (%n calls)", nullptr, e.calls);
        QAction* a = list.addAction(text);
        // The position in the list is kept with the action, as the text alone need not identify an
        // entry.
        a->setData(i);
        // An entry without a file is listed for its name and its count but cannot be opened.
        a->setEnabled(!e.file.isEmpty());
    }
    const QAction* chosen = list.exec(d_view->viewport()->mapToGlobal(d_view->nodePoint(node)));
    if (chosen == nullptr)
        return;
    const Lisp::CallGraphEntry& e = n.rest.at(chosen->data().toInt());
    emit sigOpen(e.file, e.pos);
}

void GraphDock::handleShowPaths()
{
    if (!Gui::UiFunction::proceed(d_atom != nullptr && d_rel != nullptr))
        return;
    bool ok = false;
    const QString to = QInputDialog::getText(this, tr("Show Paths"), tr("Paths from %1 to:").arg(atomText(d_atom)),
                                             QLineEdit::Normal, QString(), &ok).trimmed();
    // Cancelling and entering nothing but spaces both leave the graph as it is.
    if (!ok || to.isEmpty())
        return;
    showPaths(d_atom, Lisp::canonicalAtom(Lisp::atomNameFromDisplay(to)));
}

void GraphDock::handleSaveGraph()
{
    if (!Gui::UiFunction::proceed(!d_graph.isEmpty()))
        return;
    const QString svg = tr("SVG picture (*.svg)"), dot = tr("Graphviz DOT (*.dot)");
    QString filter = svg;
    QString path = QFileDialog::getSaveFileName(this, tr("Save Graph"), atomText(d_atom) + QStringLiteral(".svg"),
                                                svg + QStringLiteral(";;") + dot, &filter);
    if (path.isEmpty())
        return;
    // saveGraph() chooses the format by the suffix, so a bare name gets the one of the chosen
    // filter: "calls" with the DOT filter becomes "calls.dot". A suffix that was typed wins over
    // the filter.
    if (QFileInfo(path).suffix().isEmpty())
        path += filter == dot ? QStringLiteral(".dot") : QStringLiteral(".svg");
    saveGraph(path);
}

void GraphDock::handleFit()
{
    if (!Gui::UiFunction::proceed(!d_graph.isEmpty()))
        return;
    d_view->fitAll();
}

bool GraphDock::saveGraph(const QString& path)
{
    // DOT is the default for each suffix but svg, which is compared without regard to case.
    QByteArray bytes = d_dot;
    if (QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) {
        QString error;
        // Runs in the calling thread and waits for Graphviz's lock while a layout is running. It
        // starts from the DOT text and not from the measured boxes, so the picture can differ in
        // its sizes from the one on screen.
        bytes = Lisp::Graphviz::renderSvg(d_dot, &error);
        if (bytes.isEmpty()) {
            d_problem = error;
            updateTitle();
            return false;
        }
    }
    QFile f(path);
    // An empty text, a file that cannot be opened and a short write are reported alike. The
    // message stays in the title's text until setGraph() clears it.
    if (bytes.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        d_problem = tr("cannot write %1").arg(QDir::toNativeSeparators(path));
        updateTitle();
        return false;
    }
    return true;
}
