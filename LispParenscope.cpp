// The main window: start-up of the window, its docks and shortcuts, the message log,
// project loading with the parsing run, the source tree and the location history.
#include "LispParenscopeRun.h"
#include "LispSearchDock.h"
#include "LispGraphDock.h"
#include "LispFileHeader.h"
#include "LispProjectWatcher.h"
#include "ParenscopeVersion.h"
#include "GuiTools/AutoShortcut.h"
#include "GuiTools/UiFunction.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QShortcut>
#include <QStyleFactory>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

static Parenscope* s_this = nullptr;
static QtMessageHandler s_oldHandler = nullptr;
// Lines logged on other threads than the window's, until the window takes them.
static std::mutex s_otherLinesMutex;
static QStringList s_otherLines;

void setupApplication(QApplication& app)
{
    app.setOrganizationName(QStringLiteral("Parenscope"));
    app.setOrganizationDomain(QStringLiteral("parenscope.invalid"));
    app.setApplicationName(QStringLiteral("Parenscope"));
    app.setApplicationVersion(QStringLiteral(PARENSCOPE_VERSION));
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/DejaVuSansMono.ttf"));
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (s_oldHandler)
        s_oldHandler(type, context, msg);
    Parenscope* w = s_this;
    if (w == nullptr)
        return;
    QLatin1String prefix("");
    switch (type) {
    case QtDebugMsg:
        prefix = QLatin1String("INF: ");
        break;
    case QtWarningMsg:
        prefix = QLatin1String("WRN: ");
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        prefix = QLatin1String("ERR: ");
        break;
    default:
        return;
    }
    const QString line = prefix + msg;
    if (QThread::currentThread() == w->thread()) {
        w->logMessage(line);
    } else {
        // Widgets belong to the GUI thread; messages from elsewhere are shown from there,
        // in batches: one call takes all lines that came since the one before.
        bool first = false;
        {
            const std::lock_guard<std::mutex> lock(s_otherLinesMutex);
            first = s_otherLines.isEmpty();
            s_otherLines.append(line);
        }
        if (first)
            QMetaObject::invokeMethod(w, "takeOtherThreadsLines", Qt::QueuedConnection);
    }
}

void Parenscope::takeOtherThreadsLines()
{
    QStringList lines;
    {
        const std::lock_guard<std::mutex> lock(s_otherLinesMutex);
        lines.swap(s_otherLines);
    }
    if (lines.isEmpty())
        return;
    if (QWidget* dock = d_msgLog->parentWidget())
        dock->show();
    if (d_batchLog)
        d_pendingLog.append(lines);
    else
        d_msgLog->appendPlainText(lines.join(QLatin1Char('\n')));
}

Parenscope::Parenscope(QWidget* parent)
    : QMainWindow(parent), d_tree(nullptr), d_loc(nullptr), d_xrefTitle(nullptr), d_xref(nullptr),
      d_props(nullptr), d_propsTitle(nullptr), d_msgLog(nullptr), d_atomList(nullptr), d_view(nullptr),
      d_lockHistory(false), d_lockXref(false), d_batchLog(false)
{
    createCentralArea();

    setDockNestingEnabled(true);
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    createDocks();
    createNavigation();
    createSearch();
    createReading();

    s_this = this;
    const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    if (previous != messageHandler) // a second window must not chain the handler to itself
        s_oldHandler = previous;

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->geometry();
        resize(r.width() - 20, r.height() - 30);
    }

    QSettings s;
    if (s.value("Fullscreen").toBool())
        showFullScreen();
    else
        showMaximized();

    const QVariant state = s.value("DockState");
    if (!state.isNull())
        restoreState(state.toByteArray(), 0);

    createShortcuts();
}

Parenscope::~Parenscope()
{
    // A job on the worker thread uses the engine and posts to this window.
    if (d_worker.joinable())
        d_worker.join();
    if (d_job == Job::Reading || d_job == Job::Filling)
        QApplication::restoreOverrideCursor(); // the run's end would have
    // The docks outlive the engine's indexes their models point into (members go first).
    releaseNavigation();
    if (s_this == this) {
        s_this = nullptr;
        // Give the handler back unless another one has been installed over ours meanwhile.
        const QtMessageHandler current = qInstallMessageHandler(s_oldHandler);
        if (current != messageHandler)
            qInstallMessageHandler(current);
        else
            s_oldHandler = nullptr;
        const std::lock_guard<std::mutex> lock(s_otherLinesMutex);
        s_otherLines.clear(); // their call to take them goes with this window
    }
    // Generated views point back at this window; they must not outlive it.
    // Collected first: deleting a view also deletes top-level children of it (its menu).
    qDeleteAll(generatedViewers());
}

void Parenscope::createCentralArea()
{
    QWidget* pane = new QWidget(this);
    QVBoxLayout* vbox = new QVBoxLayout(pane);
    vbox->setMargin(0);
    vbox->setSpacing(0);

    d_loc = new QLabel(pane);
    d_loc->setMargin(2);
    d_loc->setWordWrap(true);
    d_loc->setTextInteractionFlags(Qt::TextSelectableByMouse);
    vbox->addWidget(d_loc);

    d_view = new Viewer(this);
    vbox->addWidget(d_view);
    connect(d_view, SIGNAL(cursorPositionChanged()), this, SLOT(onCursor()));
    connect(d_view, SIGNAL(sigUpdateLocation(int,int)), this, SLOT(onUpdateLocation(int,int)));

    setCentralWidget(pane);
}

void Parenscope::createDocks()
{
    QDockWidget* dock = new QDockWidget(tr("Source Tree"), this);
    dock->setObjectName("SourceTree");
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setFeatures(QDockWidget::DockWidgetMovable);
    d_tree = new QTreeWidget(dock);
    d_tree->setAlternatingRowColors(true);
    d_tree->setHeaderHidden(true);
    d_tree->setSortingEnabled(false);
    d_tree->setAllColumnsShowFocus(true);
    d_tree->setRootIsDecorated(true);
    dock->setWidget(d_tree);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
    connect(d_tree, SIGNAL(itemDoubleClicked(QTreeWidgetItem*,int)),
            this, SLOT(fileDoubleClicked(QTreeWidgetItem*,int)));

    dock = new QDockWidget(tr("Xref"), this);
    dock->setObjectName("Xref");
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    QWidget* pane = new QWidget(dock);
    QVBoxLayout* vbox = new QVBoxLayout(pane);
    vbox->setMargin(0);
    vbox->setSpacing(0);
    d_xrefTitle = new QLabel(pane);
    d_xrefTitle->setMargin(2);
    d_xrefTitle->setWordWrap(true);
    vbox->addWidget(d_xrefTitle);
    d_xref = new QTreeWidget(pane);
    d_xref->setAlternatingRowColors(true);
    d_xref->setHeaderHidden(true);
    d_xref->setAllColumnsShowFocus(true);
    d_xref->setRootIsDecorated(false);
    // All rows have one line of text; the view need not measure each of them.
    d_xref->setUniformRowHeights(true);
    vbox->addWidget(d_xref);
    dock->setWidget(pane);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    connect(d_xref, SIGNAL(itemDoubleClicked(QTreeWidgetItem*,int)), this, SLOT(onXrefDblClicked()));

    dock = new QDockWidget(tr("Message Log"), this);
    dock->setObjectName("Log");
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    d_msgLog = new QPlainTextEdit(dock);
    d_msgLog->setReadOnly(true);
    d_msgLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    dock->setWidget(d_msgLog);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    QShortcut* esc = new QShortcut(QKeySequence(tr("ESC")), dock);
    connect(esc, SIGNAL(activated()), dock, SLOT(close()));

    dock = new QDockWidget(tr("Atoms"), this);
    dock->setObjectName("AtomList");
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setFeatures(QDockWidget::DockWidgetMovable);
    d_atomList = new QListWidget(dock);
    d_atomList->setAlternatingRowColors(true);
    d_atomList->setUniformItemSizes(true);
    dock->setWidget(d_atomList);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
    connect(d_atomList, SIGNAL(itemDoubleClicked(QListWidgetItem*)), this, SLOT(onAtomDblClicked(QListWidgetItem*)));

    dock = new QDockWidget(tr("Properties"), this);
    dock->setObjectName("Properties");
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setFeatures(QDockWidget::DockWidgetMovable);
    pane = new QWidget(dock);
    vbox = new QVBoxLayout(pane);
    vbox->setMargin(0);
    vbox->setSpacing(0);
    d_propsTitle = new QLabel(pane);
    d_propsTitle->setMargin(2);
    d_propsTitle->setWordWrap(true);
    vbox->addWidget(d_propsTitle);
    d_props = new QTreeWidget(pane);
    d_props->setAlternatingRowColors(true);
    d_props->setHeaderLabels(QStringList() << tr("Key") << tr("Value"));
    d_props->setColumnCount(2);
    d_props->setAllColumnsShowFocus(true);
    d_props->setRootIsDecorated(false);
    vbox->addWidget(d_props);
    dock->setWidget(pane);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
    connect(d_props, SIGNAL(itemDoubleClicked(QTreeWidgetItem*,int)),
            this, SLOT(onPropertiesDblClicked(QTreeWidgetItem*,int)));
}

void Parenscope::createShortcuts()
{
    // The viewer's menu binds the same two keys to its own per-file history; the window's
    // history across files is the one in force, so the viewer's copies step aside.
    const QKeySequence back(tr("ALT+Left")), forward(tr("ALT+Right"));
    const QList<QShortcut*> own = d_view->findChildren<QShortcut*>();
    for (QShortcut* sc : own)
        if (sc->key() == back || sc->key() == forward)
            sc->setEnabled(false);

    new Gui::AutoShortcut(back, this, this, SLOT(handleGoBack()));
    new Gui::AutoShortcut(forward, this, this, SLOT(handleGoForward()));
    new Gui::AutoShortcut(QKeySequence(tr("CTRL+F")), this, d_view, SLOT(handleFind()));
    new Gui::AutoShortcut(QKeySequence(tr("F3")), this, d_view, SLOT(handleFindAgain()));
    new Gui::AutoShortcut(QKeySequence(tr("CTRL+G")), this, d_view, SLOT(handleGoto()));

    QShortcut* sc = new QShortcut(QKeySequence(tr("CTRL+SHIFT+F")), this);
    sc->setContext(Qt::WindowShortcut);
    connect(sc, SIGNAL(activated()), this, SLOT(onSearchAtom()));
    sc = new QShortcut(QKeySequence(tr("CTRL+SHIFT+A")), this);
    sc->setContext(Qt::WindowShortcut);
    connect(sc, SIGNAL(activated()), this, SLOT(onSelectAtom()));
    sc = new QShortcut(QKeySequence(tr("CTRL+O")), this);
    sc->setContext(Qt::WindowShortcut);
    connect(sc, SIGNAL(activated()), this, SLOT(onOpen()));
}

void Parenscope::closeEvent(QCloseEvent* event)
{
    QSettings s;
    s.setValue("DockState", saveState(0));
    event->accept();
}

void Parenscope::logMessage(const QString& line)
{
    // The log may have been closed with ESC; every message brings it back.
    if (QWidget* dock = d_msgLog->parentWidget())
        dock->show();
    if (d_batchLog)
        d_pendingLog.append(line);
    else
        d_msgLog->appendPlainText(line);
}

void Parenscope::flushLog()
{
    d_batchLog = false;
    if (d_pendingLog.isEmpty())
        return;
    // A line holding a line break gives several blocks either way, so the log's blocks are
    // the same as with one append per line.
    d_msgLog->appendPlainText(d_pendingLog.join(QLatin1Char('\n')));
    d_pendingLog.clear();
}

void Parenscope::onOpen()
{
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Open Project Directory"),
                                                          QDir::currentPath(), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    open(dir);
}

QString Parenscope::relativeToProject(const QString& path) const
{
    if (path == d_root)
        return QString();
    const int n = d_root.endsWith(QLatin1Char('/')) ? d_root.size() : d_root.size() + 1;
    if (path.size() > n && path.startsWith(d_root) && path.at(n - 1) == QLatin1Char('/'))
        return path.mid(n);
    return path;
}

void Parenscope::fillTree()
{
    QFileIconProvider icons;
    const QIcon dirIcon = icons.icon(QFileIconProvider::Folder);
    const QIcon fileIcon = icons.icon(QFileIconProvider::File);
    // The items are made apart and put into the tree at the end, in the order they were
    // made: one insertion each for the top level and each directory's files.
    QHash<QString, QTreeWidgetItem*> dirs;
    QList<QTreeWidgetItem*> top;
    QHash<QTreeWidgetItem*, QList<QTreeWidgetItem*>> children;
    for (const QString& path : qAsConst(d_files)) {
        const QFileInfo info(path);
        const QString rel = relativeToProject(info.path());
        QTreeWidgetItem* item = new QTreeWidgetItem(0);
        if (rel.isEmpty()) {
            top.append(item);
        } else {
            QTreeWidgetItem*& dirItem = dirs[rel];
            if (dirItem == nullptr) {
                dirItem = new QTreeWidgetItem(1);
                dirItem->setText(0, rel);
                dirItem->setIcon(0, dirIcon);
                top.append(dirItem);
            }
            children[dirItem].append(item);
        }
        item->setText(0, cutAtLastBang(info.baseName()));
        item->setIcon(0, fileIcon);
        item->setData(0, Qt::UserRole, path);
        item->setToolTip(0, path);
    }
    for (auto c = children.cbegin(); c != children.cend(); ++c)
        c.key()->addChildren(c.value());
    d_tree->addTopLevelItems(top);
}

void Parenscope::clearIndexes()
{
    releaseNavigation();
    // Every view's current list points into the parsed forms about to be released.
    d_view->d_curList = nullptr;
    const QList<Viewer*> generated = generatedViewers();
    for (Viewer* v : generated) {
        if (v->d_curList) {
            v->d_curList = nullptr;
            v->updateExtraSelections();
        }
    }
    // The window's copies only share the engine's indexes, which are freed on the
    // disposal's thread, so that the next project is read meanwhile.
    d_tops.clear();
    d_xrefs.clear();
    d_atomProps.clear();
    // the findings name the definitions of the relations about to go
    d_checks.clear();
    d_disposal.dispose(d_project.takeContents());
    // the project's relations are a new object now
    d_graph->clear();
    d_graph->setRelations(&d_project.relations());
}

QList<Parenscope::Viewer*> Parenscope::generatedViewers() const
{
    QList<Viewer*> res;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        Viewer* v = dynamic_cast<Viewer*>(w);
        if (v && v->d_nav == this)
            res.append(v);
    }
    return res;
}

void Parenscope::fileDoubleClicked(QTreeWidgetItem* item, int)
{
    if (item == nullptr || item->type() != 0)
        return;
    const QString path = item->data(0, Qt::UserRole).toString();
    if (QApplication::keyboardModifiers() == Qt::ControlModifier)
        showGenerated(path);
    else
        showFile(path);
}

void Parenscope::showFile(const QString& path)
{
    d_view->d_curList = nullptr;
    const QScopedValueRollback<bool> quiet(d_lockCursor, true);
    QFile in(path);
    if (in.open(QIODevice::ReadOnly)) {
        d_loc->setText(cutAtLastBang(relativeToProject(path)));
        const QByteArray bytes = in.readAll();
        d_view->setSyntax(Lisp::FileHeader::parse(bytes).syntax());
        d_view->loadFromString(decode(bytes), path);
    } else {
        // The message belongs to no file: its positions name nothing of any parsed forms.
        d_view->setSyntax(Lisp::Syntax::Interlisp);
        d_view->loadFromString(tr("; cannot open file %1").arg(path));
        d_loc->clear();
    }
    onFileShown(path);
}

void Parenscope::showGenerated(const QString& path)
{
    Viewer* v = new Viewer(nullptr);
    v->d_nav = this;
    v->setAttribute(Qt::WA_DeleteOnClose);

    QString text;
    QTextStream out(&text);
    d_tops.value(path).print(out, 0);
    out.flush();

    v->setWindowTitle(tr("%1 - Generated").arg(path));
    // names are printed as they stand, so the file's own syntax colours them
    v->setSyntax(indexesReadable() ? d_project.syntax(path) : Lisp::Syntax::Interlisp);
    v->loadFromString(text, path);
    v->showMaximized();
}

void Parenscope::onUpdateLocation(int line, int col)
{
    if (line == 0 || col == 0)
        return;
    d_view->clearBackHistory();
    Location loc;
    loc.line = line;
    loc.col = quint16(col);
    loc.yoff = quint16(d_view->verticalScrollBar()->value());
    loc.file = d_view->getPath();
    pushLocation(loc);
}

void Parenscope::pushLocation(const Location& loc)
{
    if (d_lockHistory)
        return;
    if (!d_backStack.isEmpty() && d_backStack.last() == loc)
        return;
    d_backStack.removeAll(loc);
    d_backStack.append(loc);
}

void Parenscope::handleGoBack()
{
    if (!Gui::UiFunction::proceed(d_backStack.size() > 1))
        return;
    d_lockHistory = true;
    d_forwardStack.append(d_backStack.takeLast());
    showLocation(d_backStack.last());
    d_lockHistory = false;
}

void Parenscope::handleGoForward()
{
    if (!Gui::UiFunction::proceed(!d_forwardStack.isEmpty()))
        return;
    const Location loc = d_forwardStack.takeLast();
    showLocation(loc);
}

void Parenscope::showLocation(const Location& loc)
{
    // The place is restored as recorded: a detour through a source position would hold a
    // column past its 12 bits at the last one (and warn), losing the place on a long line.
    showFile(loc.file);
    if (!loc.file.isEmpty())
        d_view->setCursorPosition(loc.line, loc.col, true);
    d_view->verticalScrollBar()->setValue(loc.yoff);
}

void Parenscope::gotoPos(const Lisp::RowCol& pos)
{
    if (pos.row() != 0 && pos.col() != 0)
        d_view->setCursorPosition(int(pos.row()) - 1, int(pos.col()) - 1, true);
}
