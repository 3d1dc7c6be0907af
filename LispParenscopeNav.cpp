// The window's navigation: go to definition and find callers, the Who, Outline and Problems
// docks, the symbol finder, re-reading changed files (F5 and the file-system watcher), the
// status bar, the start page and the list of keys.
#include "LispParenscope.h"
#include "LispGraphDock.h"
#include "LispLexer.h"
#include "LispOutlineDock.h"
#include "LispProjectWatcher.h"
#include "LispProblemsDock.h"
#include "LispStartPage.h"
#include "LispSymbolFinder.h"
#include "LispWhoDock.h"
#include "LispAssert.h"
#include "GuiTools/AutoMenu.h"
#include "GuiTools/AutoShortcut.h"
#include "GuiTools/UiFunction.h"

#include <QApplication>
#include <QDebug>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// The untranslated object name is what findChild looks docks up by and what QMainWindow::saveState
// stores, so it must stay unique and stable, while the title may be translated. Floating is left
// out of the features. The content ends up as a child of the dock; the Find Callers and Show Call
// Graph commands rely on that when they take parentWidget() as the dock. The caller still has to
// place the dock in the window.
QDockWidget* makeDock(QMainWindow* w, const QString& title, const char* name, QWidget* content)
{
    QDockWidget* dock = new QDockWidget(title, w);
    dock->setObjectName(QLatin1String(name));
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    content->setParent(dock);
    dock->setWidget(content);
    return dock;
}

QString atomText(const char* atom)
{
    return decode(QByteArray(atom));
}

} // namespace

// Runs after the viewer's pane, its menu and the Xref and Log docks have been made, since it takes
// over the pane and looks up the others. A dock not found only changes the layout; without the
// menu its entries are left out.
void Parenscope::createNavigation()
{
    // The viewer area: a start page until a file is shown.
    d_start = new StartPage();
    d_start->setRecent(StartPage::recentProjects());
    connect(d_start, &StartPage::sigOpen, this, [this](const QString& dir) { open(dir); });
    // Taken out of the window first, which hands its ownership over, so that it can move into the
    // stack before the stack becomes the central widget.
    QWidget* pane = takeCentralWidget();
    d_centre = new QStackedWidget(this);
    // The order fixes the page numbers: 0 is the start page, 1 the viewer's pane. jumpTo,
    // onProjectOpened and onFileShown use the 1 as it stands.
    d_centre->addWidget(d_start);
    d_centre->addWidget(pane);
    setCentralWidget(d_centre);

    QDockWidget* xref = findChild<QDockWidget*>(QStringLiteral("Xref"));
    d_who = new WhoDock();
    d_who->model()->setNameOfFile([this](const QString& f) { return fileName(f); });
    QDockWidget* who = makeDock(this, tr("Who"), "Who", d_who);
    addDockWidget(Qt::RightDockWidgetArea, who);
    if (xref)
        splitDockWidget(xref, who, Qt::Vertical);
    connect(d_who, &WhoDock::sigOpen, this, &Parenscope::jumpTo);

    d_outline = new OutlineDock();
    d_outline->setNameOfFile([this](const QString& f) { return fileName(f); });
    QDockWidget* outline = makeDock(this, tr("Outline"), "Outline", d_outline);
    addDockWidget(Qt::RightDockWidgetArea, outline);
    splitDockWidget(who, outline, Qt::Vertical);
    connect(d_outline, &OutlineDock::sigOpen, this, &Parenscope::jumpTo);

    d_problems = new ProblemsDock();
    QDockWidget* problems = makeDock(this, tr("Problems"), "Problems", d_problems);
    addDockWidget(Qt::BottomDockWidgetArea, problems);
    if (QDockWidget* log = findChild<QDockWidget*>(QStringLiteral("Log")))
        splitDockWidget(log, problems, Qt::Horizontal);
    connect(d_problems, &ProblemsDock::sigOpen, this, &Parenscope::jumpTo);
    connect(d_problems, &ProblemsDock::sigSystemSources, this, &Parenscope::onSystemSources);
    // Handed over once by address: d_checks is a member that is run, updated and cleared in place,
    // so the pointer holds for the life of the window.
    d_who->model()->setChecks(&d_checks);

    // The Graph dock, hidden at first, shares the Who dock's place; F9 brings it up.
    d_graph = new GraphDock();
    d_graph->setRelations(&d_project.relations());
    d_graph->setNameOfFile([this](const QString& f) { return fileName(f); });
    d_graph->setFaceOfNode([this](const Lisp::CallGraphEntry& e) {
        for (const Lisp::Definition* d : d_project.relations().definitions(e.atom)) {
            // An atom can have several definitions but a node stands for one, so file and position
            // must both match. When none does, the text stays empty.
            if (d->file != e.file || d->pos != e.pos)
                continue;
            const Lisp::Face f = faceOf(d);
            return f.comment.isEmpty() ? f.signature : f.signature + QLatin1Char('\n') + f.comment;
        }
        return QString();
    });
    QDockWidget* graph = makeDock(this, tr("Graph"), "Graph", d_graph);
    addDockWidget(Qt::RightDockWidgetArea, graph);
    tabifyDockWidget(who, graph);
    who->raise();
    graph->hide();
    connect(d_graph, &GraphDock::sigOpen, this, &Parenscope::jumpTo);

    d_finder = new SymbolFinder(this);
    connect(d_finder, &SymbolFinder::sigChosen, this, [this](const char* atom) {
        // gotoDefinition also returns true while the project is being read and when its menu is
        // left without a choice. Only an atom without a definition therefore falls through to
        // showAtom.
        if (!gotoDefinition(atom)) {
            const Lisp::RowCol none;
            showAtom(atom, &none);
        }
    });

    // A permanent widget is not covered by the passing texts of showMessage, so the counts stay
    // visible beside them.
    d_counts = new QLabel(this);
    d_counts->setObjectName(QStringLiteral("Counts"));
    statusBar()->addPermanentWidget(d_counts);

    d_watch = new Lisp::ProjectWatcher(this);
    d_changeTimer = new QTimer(this);
    d_changeTimer->setSingleShot(true);
    // Editors write a file in several steps; the changes are taken once they have settled.
    d_changeTimer->setInterval(300);
    connect(d_changeTimer, SIGNAL(timeout()), this, SLOT(onApplyChanges()));
    // Starting a running timer begins its wait anew: signals at 0, 100 and 250 ms lead to one
    // onApplyChanges at about 550 ms. During a reading the timer is left alone, and endReading
    // starts it if changes are waiting.
    connect(d_watch, &Lisp::ProjectWatcher::sigChanged, this, [this] {
        if (!d_runPending && d_reading == 0)
            d_changeTimer->start();
    });
    connect(d_watch, &Lisp::ProjectWatcher::sigLimitReached, this, [this](int watched, int files) {
        qWarning().noquote() << tr("only %1 of %2 files are watched (the system's limit); F5 reads changes in the others")
                                        .arg(watched).arg(files);
        // Counted anew because the status text then also says how many files are watched.
        updateCounts(nullptr);
    });

    new Gui::AutoShortcut(QKeySequence(tr("F12")), this, this, SLOT(handleGotoDefinition()));
    new Gui::AutoShortcut(QKeySequence(tr("ALT+.")), this, this, SLOT(handleGotoDefinition()));
    new Gui::AutoShortcut(QKeySequence(tr("SHIFT+F12")), this, this, SLOT(handleFindCallers()));
    new Gui::AutoShortcut(QKeySequence(tr("CTRL+T")), this, this, SLOT(handleSymbolFinder()));
    new Gui::AutoShortcut(QKeySequence(tr("F5")), this, this, SLOT(handleReload()));
    new Gui::AutoShortcut(QKeySequence(tr("F1")), this, this, SLOT(handleShowKeys()));
    new Gui::AutoShortcut(QKeySequence(tr("F9")), this, this, SLOT(handleShowGraph()));
    new Gui::AutoShortcut(QKeySequence(tr("CTRL+K, CTRL+I")), this, this, SLOT(handleShowFace()));

    if (Gui::AutoMenu* menu = d_view->findChild<Gui::AutoMenu*>()) {
        menu->addSeparator();
        menu->addCommand(tr("Go to Definition"), this, SLOT(handleGotoDefinition()), QKeySequence(tr("F12")), false);
        menu->addCommand(tr("Find Callers"), this, SLOT(handleFindCallers()), QKeySequence(tr("SHIFT+F12")), false);
        menu->addCommand(tr("Show Call Graph"), this, SLOT(handleShowGraph()), QKeySequence(tr("F9")), false);
    }
    updateCounts(nullptr);
}

// Gives the atom's own pointer, and callers must pass on that pointer and not a copy of its text:
// the hashes and sets of atoms here are keyed by const char*, which compares addresses. Null when
// the cursor is in no list, on no element of it, or on an element that is not an atom.
const char* Parenscope::atomAtCursor() const
{
    int line = 0, col = 0;
    d_view->getCursorPosition(&line, &col);
    // The viewer counts lines and columns from 0, the forms from 1: a cursor at 0, 0 asks for 1:1.
    const QPair<List*, int> res = findListAt(d_view->getPath(), quint32(line + 1), quint32(col + 1));
    if (res.first == nullptr || res.second < 0)
        return nullptr;
    const Value& e = res.first->elements.at(res.second);
    return e.type() == Value::Atom ? e.getAtom() : nullptr;
}

// Line and column stay 0-based as the viewer counts them, unlike the 1-based RowCol that jumpTo
// takes. The scroll position goes along, so a place is more than its cursor. With no file shown
// the path is empty, which jumpTo tests before it records a place.
Parenscope::Location Parenscope::currentLocation() const
{
    Location loc;
    int line = 0, col = 0;
    d_view->getCursorPosition(&line, &col);
    loc.line = line;
    loc.col = quint16(col);
    loc.yoff = quint16(d_view->verticalScrollBar()->value());
    loc.file = d_view->getPath();
    return loc;
}

// Records the place left, shows the file if need be, sets the cursor and records the place
// reached, in this order, so that both ends of the jump are in the history. A row of 0 means no
// position, and the call does nothing.
void Parenscope::jumpTo(const QString& file, const Lisp::RowCol& pos)
{
    if (file.isEmpty() || pos.row() == 0)
        return;
    if (!d_view->getPath().isEmpty())
        pushLocation(currentLocation());
    // The file may be the viewer's own while the start page still covers it, so the page is tested
    // too.
    if (file != d_view->getPath() || d_centre->currentIndex() != 1)
        showFile(file);
    d_view->setCursorPosition(int(pos.row()) - 1, pos.col() > 0 ? int(pos.col()) - 1 : 0, true);
    // Recorded also where the viewer does not record (the first line or column).
    pushLocation(currentLocation());
    d_view->setFocus();
}

// The result says whether the request was dealt with, not whether a jump took place. False, for a
// null atom or one without a definition, leaves the caller free to try something else, as the
// symbol finder does.
bool Parenscope::gotoDefinition(const char* atom)
{
    if (atom == nullptr)
        return false;
    // The definitions are pointers into the project's relations, so they are not asked for until
    // the indexes can be read.
    if (!indexesReadable()) {
        statusBar()->showMessage(tr("The project is being read"), 5000);
        return true; // nothing else is looked up either
    }
    const QVector<const Lisp::Definition*> defs = chooserOrder(d_project.relations().definitions(atom));
    if (defs.isEmpty()) {
        statusBar()->showMessage(tr("%1 has no definition in the project").arg(atomText(atom)), 5000);
        return false;
    }
    const Lisp::Definition* target = defs.first();
    // A single definition is jumped to at once; with several the user picks from a menu in the
    // order of chooserOrder.
    if (defs.size() > 1) {
        QMenu chooser(this);
        chooser.setObjectName(QStringLiteral("DefinitionChooser"));
        for (int i = 0; i < defs.size(); i++) {
            const Lisp::Definition* d = defs.at(i);
            QAction* a = chooser.addAction(tr("%1  %2:%3").arg(QLatin1String(Lisp::defKindName(d->kind)),
                                                               fileName(d->file))
                                                   .arg(d->pos.row()));
            // The index travels with the action and leads back to the definition, so the shown
            // text need not be taken apart.
            a->setData(i);
        }
        // With the first entry active, Enter takes it, which is the same target a single
        // definition would give.
        chooser.setActiveAction(chooser.actions().first());
        // cursorRect is in the viewport's coordinates, so the viewport does the mapping; the menu
        // opens just below the cursor.
        const QPoint at = d_view->viewport()->mapToGlobal(d_view->cursorRect().bottomLeft());
        QAction* chosen = chooser.exec(at);
        if (chosen == nullptr)
            return true; // the user left it: no jump, and no other fallback either
        target = defs.at(chosen->data().toInt());
    }
    jumpTo(target->file, target->pos);
    statusBar()->showMessage(tr("%1 %2, %3:%4").arg(QLatin1String(Lisp::defKindName(target->kind)), atomText(atom),
                                                     fileName(target->file))
                                     .arg(target->pos.row()),
                             5000);
    return true;
}

// The atom a command at the cursor works on; null, with a message in the status bar when
// the cursor is on none.
const char* Parenscope::commandAtom()
{
    if (!Gui::UiFunction::proceed(!d_view->getPath().isEmpty()))
        return nullptr;
    const char* atom = atomAtCursor();
    if (atom == nullptr)
        statusBar()->showMessage(tr("No atom at the cursor"), 5000);
    return atom;
}

void Parenscope::handleGotoDefinition()
{
    const char* atom = commandAtom();
    if (atom == nullptr)
        return;
    // The result is not needed: there is no fallback here, and gotoDefinition has already reported
    // an atom without a definition.
    gotoDefinition(atom);
}

void Parenscope::handleFindCallers()
{
    const char* atom = commandAtom();
    if (atom == nullptr || !indexesReadable())
        return;
    // The parent is the dock from makeDock. It may be closed or lie behind the Graph tab: show
    // brings back a closed one, raise brings its tab to the front, and neither does the work of
    // the other.
    if (QWidget* dock = d_who->parentWidget()) {
        dock->show();
        dock->raise();
    }
    d_who->showCallers(atom, &d_project.relations());
    d_who->view()->setFocus();
    // The count is the model's, so it can be asked for only after showCallers has filled it.
    statusBar()->showMessage(tr("%1 callers of %2").arg(d_who->model()->groupCount(WhoModel::Callers))
                                     .arg(atomText(atom)),
                             5000);
}

void Parenscope::handleShowGraph()
{
    const char* atom = commandAtom();
    if (atom == nullptr || !indexesReadable())
        return;
    // createNavigation leaves this dock hidden in the Who dock's place, so it has to be both shown
    // and raised.
    if (QWidget* dock = d_graph->parentWidget()) {
        dock->show();
        dock->raise();
    }
    d_graph->showAtom(atom, d_view->getPath());
    d_graph->view()->setFocus();
}

void Parenscope::handleSymbolFinder()
{
    if (!Gui::UiFunction::proceed(indexesReadable()))
        return;
    // The list of candidates covers the whole project, so it is built at the first use after
    // onIndexesChanged has marked it stale, and later popups take it as it is.
    if (d_finderStale) {
        // The defined names first, then every other atom of the project.
        const Lisp::Relations& rel = d_project.relations();
        const QVector<const char*> defined = rel.definedAtoms();
        QVector<Lisp::MatchCandidate> candidates;
        candidates.reserve(defined.size() + d_xrefs.size());
        QSet<const char*> isDefined;
        isDefined.reserve(defined.size());
        for (const char* a : defined) {
            isDefined.insert(a);
            candidates.append(Lisp::MatchCandidate { a, int(qstrlen(a)), true });
        }
        for (auto i = d_xrefs.cbegin(); i != d_xrefs.cend(); ++i) {
            const char* a = i.key();
            // An atom is left out when it or its canonical form is defined already, so that a name
            // is not offered twice. The test compares pointers, as the set holds addresses.
            if (!isDefined.contains(a) && !isDefined.contains(Lisp::canonicalAtom(a)))
                candidates.append(Lisp::MatchCandidate { a, int(qstrlen(a)), false });
        }
        d_finder->model()->setCandidates(candidates);
        // The model keeps this function and may call it after a later reading has begun, hence the
        // test of the indexes inside it and not just before the popup.
        d_finder->model()->setDetails([this](const char* atom) {
            if (!indexesReadable())
                return QStringList();
            const QVector<const Lisp::Definition*> defs = chooserOrder(d_project.relations().definitions(atom));
            if (defs.isEmpty())
                return QStringList();
            QString file = fileName(defs.first()->file);
            // Only the first definition's file is named: with three definitions the text is that
            // file followed by " +2".
            if (defs.size() > 1)
                file += tr(" +%1").arg(defs.size() - 1);
            return QStringList { QLatin1String(Lisp::defKindName(defs.first()->kind)), file };
        });
        d_finderStale = false;
    }
    d_finder->popup(d_centre);
}

void Parenscope::handleShowKeys()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    if (d_keys == nullptr)
        d_keys = new KeyHelp(this);
    // F1 shows and hides in turn; the widget is made at its first use and then kept as a child of
    // the window.
    d_keys->setVisible(!d_keys->isVisible());
    if (d_keys->isVisible())
        d_keys->raise();
}

// Sorts what the watcher reports into files to read again and files to drop, then leaves the work
// to rereadFiles. When directories changed, the whole project is collected and compared; otherwise
// only the files named are looked at. The two lists never share a file.
void Parenscope::onApplyChanges()
{
    // Returns before anything is taken from the watcher, so the changes still wait there when
    // endReading asks for them.
    if (d_runPending || d_reading > 0)
        return; // taken when the reading ends
    const QStringList changed = d_watch->takeChangedFiles();
    const bool dirs = d_watch->takeDirsChanged();
    if (d_root.isEmpty())
        return;
    const QSet<QString> known(d_files.cbegin(), d_files.cend());
    QStringList reread, removed;
    if (dirs) {
        // Watched before collecting, so that a directory made meanwhile is not missed.
        d_watch->watchTree(d_root);
        const QStringList now = collectFiles(QDir(d_root));
        const QSet<QString> present(now.cbegin(), now.cend());
        // Renames, links pointed elsewhere and files replaced leave no change of their own:
        // every file is compared with what was read.
        const QSet<QString> told(changed.cbegin(), changed.cend());
        // With a and b known and a and c found now, c is read as new and b dropped below, while a
        // is read only if it was reported or differs from what was read.
        for (const QString& f : now)
            if (!known.contains(f) || told.contains(f) || d_watch->changedSinceRead(f))
                reread.append(f);
        // qAsConst keeps the loop from detaching the shared list, which would copy it.
        for (const QString& f : qAsConst(d_files))
            if (!present.contains(f))
                removed.append(f);
    } else {
        // A changed file is classified again, as a fresh collection would. It is read again
        // even when its stamp looks the same: the clock of the file times is coarse.
        for (const QString& f : changed) {
            const bool source = isSourceFile(f);
            // A file that was known but no longer counts as a source is dropped; one that was
            // never known and is no source is passed over.
            if (source)
                reread.append(f);
            else if (known.contains(f))
                removed.append(f);
        }
    }
    // With nothing to do the call is spared, since even an empty rereading would reset and refill
    // the docks.
    if (!reread.isEmpty() || !removed.isEmpty())
        rereadFiles(reread, removed);
    // New files that are no sources, and links pointed elsewhere, are watched now.
    if (dirs)
        d_watch->watchFiles(d_files);
}

// Each call needs its endReading. Readings may nest, so this is a counter and not a flag.
void Parenscope::beginReading()
{
    d_reading++;
}

void Parenscope::endReading()
{
    LISP_ASSERT_X(d_reading > 0, Q_FUNC_INFO, "a reading ended that had not begun");
    // Only the outermost end counts: from 2 to 1 nothing happens, from 1 to 0 changes that came in
    // meanwhile start the timer. While a run is pending they go on waiting.
    if (--d_reading == 0 && !d_runPending && d_watch->hasChanges())
        d_changeTimer->start();
}

void Parenscope::readingFile(const QString&)
{
}

// Works in four steps whose order matters: let go of the window's copies and of pointers into the
// old forms, change the engine file by file, take the copies back, then refresh the views. Used
// before the third step, the window's maps would be empty.
void Parenscope::rereadFiles(const QStringList& changed, const QStringList& removed)
{
    const QString shown = d_view->getPath();
    // Taken now, while the viewer still has the old text, cursor and scroll position; it is shown
    // again at the end.
    const Location here = currentLocation();
    // True when the set of files changes, by a file dropped or one not known before. It must be
    // worked out before d_files is replaced below; only then is the Source Tree built anew.
    bool filesChanged = !removed.isEmpty();
    for (const QString& f : changed)
        filesChanged = filesChanged || !d_files.contains(f);
    // Compared after the reading: the same number means no new atoms, and the atom list need not
    // be filled again.
    const int symbols = Lisp::Lexer::getAllSymbols().size();

    // The window's copies share the engine's indexes: dropped first, so that the engine
    // changes them in place instead of copying them.
    releaseNavigation();
    // A view's current list points into the forms of its file, which are about to go.
    const auto touches = [&changed, &removed](const QString& f) { return changed.contains(f) || removed.contains(f); };
    if (touches(shown))
        d_view->d_curList = nullptr;
    const QList<Viewer*> generated = generatedViewers();
    for (Viewer* v : generated) {
        // Generated views get their selections redrawn at once, because nothing shows them again;
        // the main view is reloaded at the end if its file is touched.
        if (v->d_curList && touches(v->getPath())) {
            v->d_curList = nullptr;
            v->updateExtraSelections();
        }
    }
    d_tops = QMap<QString, Value>();
    d_xrefs = QHash<const char*, QHash<QString, QList<Ref>>>();
    d_atomProps = QHash<const char*, QMultiHash<const char*, Value>>();
    // The lines of each file read, and the window told before each (ProjectSink::parsing).
    struct RereadSink : Lisp::LogSink
    {
        explicit RereadSink(Parenscope* w) : window(w) {}
        void parsing(const QString& path) override
        {
            Lisp::LogSink::parsing(path);
            window->readingFile(path);
        }
        Parenscope* window;
    };
    RereadSink sink(this);
    // From here to endReading onApplyChanges does nothing, so a change reported during the loops
    // cannot start a second rereading inside this one.
    beginReading();
    for (const QString& f : removed) {
        d_project.removeFile(f);
        d_watch->forgetReadStamp(f);
    }
    for (const QString& f : changed) {
        // A file that changes while it is read is read again: its stamp before the read is
        // what the indexes hold, and a change after it is noted at once.
        const Lisp::FileStamp before = Lisp::FileStamp::of(f);
        d_project.replaceFile(f, sink);
        d_watch->setReadStamp(f, before);
        // Different stamps mean that the indexes may hold the older text. The change noted here
        // lets endReading start the timer for another round.
        if (Lisp::FileStamp::of(f) != before)
            d_watch->noteChanged(f);
    }
    // only the findings the change can touch are judged again
    for (const QString& f : removed + changed)
        d_checks.update(d_project, f);
    // Needed before the calls below: the tree, the atom list and the counts are filled from these
    // copies.
    d_files = d_project.files();
    d_tops = d_project.tops();
    d_xrefs = d_project.xrefs();
    d_atomProps = d_project.props();
    if (Lisp::Lexer::getAllSymbols().size() != symbols)
        fillAtomList();
    if (filesChanged) {
        d_tree->clear();
        fillTree();
    }
    // Dropped files are included so that updateCounts also takes their occurrences out of the sum.
    const QStringList touched = changed + removed;
    onIndexesChanged(&touched);
    // Only the watches no longer wanted go, or those of a file written anew under its name.
    d_watch->refreshFiles(touched);
    if (!shown.isEmpty() && (changed.contains(shown) || removed.contains(shown))) {
        // The new text at the same line; the history stays as it is.
        d_lockHistory = true;
        showLocation(here);
        d_lockHistory = false;
    } else if (!shown.isEmpty()) {
        // The shown file is untouched, but the tree may have been filled anew and lost its
        // selection, which this sets again.
        onFileShown(shown);
    }
    statusBar()->showMessage(tr("Read %1 changed files, dropped %2").arg(changed.size()).arg(removed.size()), 5000);
    endReading();
}

// Clears the window of the former project before the new one is read; onIndexesChanged fills the
// docks again afterwards.
void Parenscope::onProjectOpened(const QString& dir)
{
    StartPage::noteProject(dir);
    d_start->setRecent(StartPage::recentProjects());
    d_centre->setCurrentIndex(1);
    releaseNavigation();
    updateFileNames();
    // Must come after releaseNavigation, which saves the Who dock's atom here. Cleared earlier,
    // the former project's atom would be back and be shown for the new one.
    d_whoAtom = nullptr;
    d_graph->clear();
    d_outline->reset();
    d_problems->fill(QMap<QString, Lisp::Project::FileError>(), nullptr);
    d_checks.clear();
    // tens of thousands of findings: freed off the GUI thread, as the indexes are
    d_disposal.disposeOf(d_problems->takeChecks());
    updateCounts(nullptr);
}

void Parenscope::onProjectRead()
{
    // The worker's run judges its relations itself; a setting changed meanwhile is taken now.
    if (!d_checksDone || d_checksStale)
        runChecks();
    // Both flags speak of one reading only. Left set, d_checksDone would keep the next reading
    // from running its checks.
    d_checksDone = false;
    d_checksStale = false;
    onIndexesChanged(nullptr);
}

// Refills what releaseNavigation emptied. A null list stands for the whole project; otherwise it
// names the files touched, and only their occurrences are counted again.
void Parenscope::onIndexesChanged(const QStringList* files)
{
    d_finderStale = true;
    // Before the fills below, whose callbacks ask fileName for the names to show.
    updateFileNames();
    d_problems->fill(d_project.errors(), [this](const QString& f) { return fileName(f); });
    d_problems->fillChecks(&d_checks, [this](const QString& f) { return fileName(f); });
    updateCounts(files);
    if (!d_view->getPath().isEmpty())
        d_outline->setFile(d_view->getPath(), &d_project.relations());
    // The atom that releaseNavigation saved, or the last one shown, so the Who dock returns to its
    // subject after a reading.
    if (d_whoAtom)
        d_who->setAtom(d_whoAtom, &d_project.relations());
    d_graph->refresh();
}

void Parenscope::runChecks()
{
    runChecks(QSettings().value(QStringLiteral("Checks/SystemSources")).toStringList());
}

void Parenscope::runChecks(const QStringList& systemDirs)
{
    // The known names are set before the run because it judges by them. Without system directories
    // an empty set replaces the former one, so names from directories since removed no longer
    // count.
    d_checks.setKnown(systemDirs.isEmpty() ? Lisp::KnownNames()
                                           : Lisp::Checks::systemSources(systemDirs, d_project.jobs()));
    d_checks.run(d_project);
}

void Parenscope::onSystemSources()
{
    const QStringList dirs = QSettings().value(QStringLiteral("Checks/SystemSources")).toStringList();
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(
            this, tr("System Sources"),
            tr("Directories whose definitions count as known to the checks of undefined functions "
               "and free variables (a larger tree the project is part of), one per line:"),
            dirs.join(QLatin1Char('\n')), &ok);
    if (!ok)
        return;
    QStringList chosen;
    // Each line is trimmed, and blank lines, repeats and paths that are no directory are left out:
    // "/a", " /a " and an empty line give the one entry "/a". Repeats are compared as text, so
    // "/a/" would be a second entry.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString d = line.trimmed();
        if (!d.isEmpty() && !chosen.contains(d)) {
            if (!QFileInfo(d).isDir())
                qWarning() << "System Sources: not a directory:" << d;
            else
                chosen.append(d);
        }
    }
    // Saved before the tests below, because each run of the checks reads the directories from the
    // settings, also the one put off to the job's end.
    QSettings().setValue(QStringLiteral("Checks/SystemSources"), chosen);
    if (d_job != Job::None) {
        d_checksStale = true; // judged again at the job's end
        return;
    }
    // Without files there is nothing to judge; the setting is kept for the next project.
    if (d_project.files().isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The docks show results of the checks about to be replaced; they are emptied first and filled
    // again by onIndexesChanged.
    releaseNavigation();
    runChecks();
    onIndexesChanged(nullptr);
    QApplication::restoreOverrideCursor();
}

// Starts the clock that updateCounts reads, then empties the docks that point into the indexes. It
// can be called before createNavigation, when there is only the time to note.
void Parenscope::releaseNavigation()
{
    // Every reading of the project starts by letting go of the indexes.
    d_readStart = QDateTime::currentMSecsSinceEpoch();
    if (d_who == nullptr)
        return;
    // The models hold pointers into the relations about to change.
    if (d_who->model()->atom())
        d_whoAtom = d_who->model()->atom();
    // Comes after the atom was saved. If the model had none, the atom saved earlier stays, so a
    // second call in a row does not lose it.
    d_who->reset();
    d_outline->reset();
}

void Parenscope::updateCounts(const QStringList* files)
{
    if (d_counts == nullptr)
        return;
    // During a reading the indexes are not touched; the number of files comes from the window's
    // own list.
    if (!indexesReadable()) {
        d_counts->setText(tr("%1 files, reading").arg(d_files.size()));
        return;
    }
    // Occurrences are kept per file, so a rereading counts just the files touched: with a at 120
    // and b at 80, reading b again with 90 gives 210 without looking at a.
    const QStringList& which = files ? *files : d_files;
    if (files == nullptr)
        d_fileOccurrences.clear();
    for (const QString& f : which) {
        // A file with neither forms nor an error entry is not in the project's indexes, as after a
        // removal; its old count must go or it would stay in the sum.
        if (!d_project.tops().contains(f) && !d_project.errors().contains(f)) {
            d_fileOccurrences.remove(f);
            continue;
        }
        const int n = d_project.fileOccurrenceCount(f);
        d_fileOccurrences.insert(f, n);
    }
    qint64 occurrences = 0;
    for (auto i = d_fileOccurrences.cbegin(); i != d_fileOccurrences.cend(); ++i)
        occurrences += i.value();
    int errors = 0;
    const QMap<QString, Lisp::Project::FileError>& all = d_project.errors();
    // The map can also hold entries that are not errors, so its size would be too large a number.
    for (auto e = all.cbegin(); e != all.cend(); ++e)
        errors += e.value().isError() ? 1 : 0;
    QString text = tr("%1 files, %2 atoms, %3 occurrences, %4 read errors")
                           .arg(d_files.size()).arg(d_xrefs.size()).arg(occurrences).arg(errors);
    if (!d_project.files().isEmpty()) {
        // Measured from the last releaseNavigation, so it covers the reading and the refilling of
        // the docks up to this point.
        const qint64 ms = QDateTime::currentMSecsSinceEpoch() - d_readStart;
        text += tr("; read at %1 in %2 ms").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))).arg(ms);
    }
    if (d_watch && !d_watch->allFilesWatched())
        text += tr("; %1 files watched, F5 reads the others").arg(d_watch->watchedFiles());
    d_counts->setText(text);
}

void Parenscope::onFileShown(const QString& path)
{
    if (d_centre == nullptr)
        return;
    d_centre->setCurrentIndex(1);
    // An outline that has this file already is left as it is; during a reading it is not set, and
    // onIndexesChanged does it later.
    if (d_outline->file() != path && indexesReadable())
        d_outline->setFile(path, &d_project.relations());
    // The Source Tree selects the shown file.
    for (QTreeWidgetItemIterator it(d_tree); *it; ++it) {
        QTreeWidgetItem* item = *it;
        // Type 0 is the default type of a QTreeWidgetItem, and the path is in its UserRole. The
        // search ends at the first match.
        if (item->type() == 0 && item->data(0, Qt::UserRole).toString() == path) {
            if (d_tree->currentItem() != item)
                d_tree->setCurrentItem(item);
            d_tree->scrollToItem(item);
            break;
        }
    }
}

void Parenscope::onCursorMoved(int line, int col)
{
    if (!indexesReadable())
        return;
    // The outline may be empty or still hold another file, whose positions would not fit this
    // cursor. The cursor is turned from 0-based to 1-based.
    if (d_outline && d_outline->file() == d_view->getPath())
        d_outline->followCursor(quint32(line + 1), quint32(col + 1));
    echoCall();
}

void Parenscope::onAtomShown(const char* atom)
{
    if (d_who == nullptr || !indexesReadable())
        return;
    // Remembered by the window as well, so that onIndexesChanged can show it again after the dock
    // was reset.
    d_whoAtom = atom;
    d_who->setAtom(atom, &d_project.relations());
    d_graph->follow(atom, d_view->getPath());
}
