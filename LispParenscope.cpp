// The main window: start-up of the window, its docks and shortcuts, the message log,
// project loading with the parsing run, the source tree and the location history.
#include "LispParenscope.h"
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
#include <vector>

static Parenscope* s_this = nullptr;
static QtMessageHandler s_oldHandler = nullptr;

void setupApplication(QApplication& app)
{
    app.setOrganizationName(QStringLiteral("Parenscope"));
    app.setOrganizationDomain(QStringLiteral("parenscope.invalid"));
    app.setApplicationName(QStringLiteral("Parenscope"));
    app.setApplicationVersion(QStringLiteral("0.3.8"));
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
        // Widgets belong to the GUI thread; a message from elsewhere is shown from there
        // (and dropped if the window is gone by then).
        QMetaObject::invokeMethod(w, [w, line] { w->logMessage(line); }, Qt::QueuedConnection);
    }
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
    if (s_this == this) {
        s_this = nullptr;
        // Give the handler back unless another one has been installed over ours meanwhile.
        const QtMessageHandler current = qInstallMessageHandler(s_oldHandler);
        if (current != messageHandler)
            qInstallMessageHandler(current);
        else
            s_oldHandler = nullptr;
    }
    // Generated views point back at this window; they must not outlive it.
    // Collected first: deleting a view also deletes top-level children of it (its menu).
    QList<Viewer*> generated;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        Viewer* v = dynamic_cast<Viewer*>(w);
        if (v && v->d_nav == this)
            generated.append(v);
    }
    qDeleteAll(generated);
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

QString decode(const QByteArray& bytes)
{
    // Only ASCII and the two arrows come out, so the text is written directly as UTF-16;
    // it can only shrink, so one buffer of the input's size suffices.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* const begin = out.data();
    QChar* o = begin;
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    for (; p != end; ++p) {
        const uchar ch = uchar(*p);
        if (ch == 13)
            *o++ = QChar(10);
        else if (ch == '_')
            *o++ = QChar(0x2190);
        else if (ch == '^')
            *o++ = QChar(0x2191);
        else if ((ch >= 32 && ch <= 126) || (ch >= 9 && ch <= 13))
            *o++ = QChar(ch);
        else if (o != begin && o[-1] == QLatin1Char('%'))
            *o++ = QChar(' ');
    }
    out.truncate(int(o - begin));
    return out;
}

QString cutAtLastBang(const QString& name)
{
    const int pos = name.lastIndexOf(QLatin1Char('!'));
    if (pos < 0)
        return name;
    return name.left(pos);
}

static void collectFilesImp(const QDir& dir, QStringList& res, QSet<QString>& visited)
{
    const QString real = dir.canonicalPath();
    if (real.isEmpty() || visited.contains(real))
        return;
    visited.insert(real);

    const QStringList dirs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& d : dirs)
        collectFilesImp(QDir(dir.absoluteFilePath(d)), res, visited);

    static const QString s_start = QStringLiteral("(FILECREATED");
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& f : files) {
        const QString path = dir.absoluteFilePath(f);
        if (QFileInfo(f).suffix() == QLatin1String("dump"))
            continue;
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        if (decode(in.read(20)).startsWith(s_start))
            res.append(path);
        else
            qDebug() << "no source file" << path;
    }
}

QStringList collectFiles(const QDir& dir)
{
    QStringList res;
    QSet<QString> visited;
    collectFilesImp(dir, res, visited);
    return res;
}

void Parenscope::onOpen()
{
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Open Project Directory"),
                                                          QDir::currentPath(), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    open(dir);
}

void Parenscope::open(const QString& dir)
{
    setWindowTitle(tr("%1 - Parenscope %2").arg(dir, QCoreApplication::applicationVersion()));
    // Resolved before the current directory changes, so that a relative name still
    // means the directory the user gave.
    const QDir projectDir(QDir(dir).absolutePath());
    QDir::setCurrent(dir);

    d_tree->clear();
    d_loc->clear();
    d_view->clear();
    clearIndexes();
    d_atomList->clear();

    d_dir = dir;
    d_root = projectDir.absolutePath();
    d_files = collectFiles(projectDir);
    fillTree();

    QTimer::singleShot(500, this, SLOT(onRunParser()));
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
    QMap<QString, QTreeWidgetItem*> dirs;
    for (const QString& path : qAsConst(d_files)) {
        const QFileInfo info(path);
        const QString rel = relativeToProject(info.path());
        QTreeWidgetItem* item;
        if (rel.isEmpty()) {
            item = new QTreeWidgetItem(d_tree, 0);
        } else {
            QTreeWidgetItem*& dirItem = dirs[rel];
            if (dirItem == nullptr) {
                dirItem = new QTreeWidgetItem(d_tree, 1);
                dirItem->setText(0, rel);
                dirItem->setIcon(0, dirIcon);
            }
            item = new QTreeWidgetItem(dirItem, 0);
        }
        item->setText(0, cutAtLastBang(info.baseName()));
        item->setIcon(0, fileIcon);
        item->setData(0, Qt::UserRole, path);
        item->setToolTip(0, path);
    }
}

void Parenscope::clearIndexes()
{
    // Every view's current list points into the parsed forms about to be released.
    d_view->d_curList = nullptr;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        Viewer* v = dynamic_cast<Viewer*>(w);
        if (v && v->d_nav == this && v->d_curList) {
            v->d_curList = nullptr;
            v->updateExtraSelections();
        }
    }
    d_tops.clear();
    d_xrefs.clear();
    d_atomProps.clear();
}

namespace {

// The occurrences of one atom in one file of a parsing run, as that file's reader holds them.
struct FileXrefs
{
    const char* atom;
    const Lisp::Reader::Ref* refs; // held by the file's reader until the merge
    int count;
    int file;  // index into the run's file list
};

// Orders the entries by atom and, within an atom, keeps their order. Atom names lie close
// together in memory, so three passes of a radix sort over their addresses (a spread of up
// to 8 GB) do it; std::stable_sort stands in for a wider spread.
void sortByAtom(std::vector<FileXrefs>& entries)
{
    if (entries.size() < 2)
        return;
    quintptr lo = quintptr(entries.front().atom), hi = lo;
    for (const FileXrefs& e : entries) {
        lo = qMin(lo, quintptr(e.atom));
        hi = qMax(hi, quintptr(e.atom));
    }
    enum { Bits = 11, Buckets = 1 << Bits, Passes = 3 };
    if (quint64(hi - lo) >> (Bits * Passes)) {
        std::stable_sort(entries.begin(), entries.end(), [](const FileXrefs& a, const FileXrefs& b) {
            return std::less<const char*>()(a.atom, b.atom);
        });
        return;
    }
    const size_t n = entries.size();
    std::unique_ptr<FileXrefs[]> other(new FileXrefs[n]); // left unset: every entry is written
    FileXrefs* from = entries.data();
    FileXrefs* to = other.get();
    for (int pass = 0; pass < Passes; pass++) {
        const int shift = pass * Bits;
        int start[Buckets + 1] = {};
        for (size_t i = 0; i < n; i++)
            start[((quintptr(from[i].atom) - lo) >> shift & (Buckets - 1)) + 1]++;
        for (int i = 0; i < Buckets; i++)
            start[i + 1] += start[i];
        for (size_t i = 0; i < n; i++)
            to[start[(quintptr(from[i].atom) - lo) >> shift & (Buckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != entries.data())
        std::copy(from, from + n, entries.data());
}

// Appends the occurrences of a run to 'xrefs', file by file in the run's order for each
// atom. Gathered first and merged one atom at a time, as filling every atom's file table a
// little for each file touches the whole index again and again.
void mergeXrefs(QHash<const char*, QHash<QString, QList<Lisp::Reader::Ref>>>& xrefs,
                std::vector<FileXrefs>& pending, const QStringList& files)
{
    sortByAtom(pending);
    int atoms = 0;
    for (size_t i = 0; i < pending.size(); i++)
        if (i == 0 || pending[i].atom != pending[i - 1].atom)
            atoms++;
    xrefs.reserve(xrefs.size() + atoms);
    for (size_t i = 0; i < pending.size();) {
        size_t end = i + 1;
        while (end < pending.size() && pending[end].atom == pending[i].atom)
            end++;
        QHash<QString, QList<Lisp::Reader::Ref>>& byFile = xrefs[pending[i].atom];
        byFile.reserve(byFile.size() + int(end - i));
        for (; i < end; i++) {
            // the occurrences lie scattered over the readers' memory: asked for a little ahead
            if (i + 8 < pending.size())
                __builtin_prefetch(pending[i + 8].refs);
            const FileXrefs& e = pending[i];
            QList<Lisp::Reader::Ref>& refs = byFile[files.at(e.file)];
            if (refs.isEmpty())
                refs = Lisp::Reader::makeRefList(e.refs, e.count);
            else
                refs.append(Lisp::Reader::makeRefList(e.refs, e.count));
        }
    }
    pending.clear();
}

} // namespace

void Parenscope::onRunParser()
{
    QElapsedTimer clock;
    clock.start();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    d_batchLog = true;

    // A second run over the same files (two projects opened within the delay) replaces
    // the indexes instead of adding every occurrence and property once more.
    if (!d_tops.isEmpty() || !d_xrefs.isEmpty() || !d_atomProps.isEmpty())
        clearIndexes();

    const QStringList files = d_files;
    std::vector<FileXrefs> pending;
    // each file's reader keeps its occurrences until they are merged
    std::vector<std::unique_ptr<Lisp::Reader>> readers(size_t(files.size()));
    for (int f = 0; f < files.size(); f++) {
        const QString& path = files.at(f);
        const QString name = QFileInfo(path).baseName();
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            qCritical() << "cannot open file for reading" << name;
            continue;
        }
        readers[size_t(f)].reset(new Lisp::Reader);
        Lisp::Reader& reader = *readers[size_t(f)];
        qDebug() << "*** parsing" << name;
        if (!reader.read(&in, path))
            qCritical() << "ERROR " << name << int(reader.getErrorPos().row()) << reader.getError();

        d_tops.insert(path, reader.getTop());

        for (int i = 0; i < reader.xrefAtomCount(); i++) {
            int count = 0;
            const Ref* refs = reader.xrefRefs(i, &count);
            pending.push_back(FileXrefs { reader.xrefAtom(i), refs, count, f });
        }
        const Lisp::Reader::Props& props = reader.getProps();
        for (auto i = props.cbegin(); i != props.cend(); ++i) {
            QMultiHash<const char*, Value>& target = d_atomProps[i.key()];
            const QHash<const char*, Value>& source = i.value();
            for (auto j = source.cbegin(); j != source.cend(); ++j)
                target.insert(j.key(), j.value());
        }
    }
    mergeXrefs(d_xrefs, pending, files);
    readers.clear();

    flushLog();
    QApplication::restoreOverrideCursor();
    qDebug() << "parsed" << files.size() << "files in" << int(clock.elapsed()) << "[ms]";
    fillAtomList();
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
    QFile in(path);
    if (in.open(QIODevice::ReadOnly)) {
        d_loc->setText(cutAtLastBang(relativeToProject(path)));
        d_view->loadFromString(decode(in.readAll()), path);
    } else {
        d_view->setPlainText(tr("; cannot open file %1").arg(path));
        d_loc->clear();
    }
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
