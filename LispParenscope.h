#ifndef LISPPARENSCOPE_H
#define LISPPARENSCOPE_H

#include "LispFace.h"
#include "LispFileNames.h"
#include "LispChecks.h"
#include "LispProject.h"
#include "LispReader.h"
#include "LispSourceLines.h"
#include "GuiTools/CodeEditor.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <thread>

class QApplication;
class QDir;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class GraphDock;
class KeyHelp;
class OutlineDock;
class ProblemsDock;
class SearchDock;
class StartPage;
class SymbolFinder;
class WhoDock;

namespace Lisp { class Highlighter; class ProjectWatcher; }

// The main window: a project's source tree, the source viewer in the centre, and the
// cross-reference, atom, property and log docks around it.
class Parenscope : public QMainWindow
{
    Q_OBJECT
public:
    class Viewer;

    // A place of the window's history; yoff is not part of the identity of a place.
    struct Location
    {
        int line = 0;    // 0-based block number
        quint16 col = 0; // 0-based column in the block
        quint16 yoff = 0;
        QString file;

        bool operator==(const Location& rhs) const
        {
            return line == rhs.line && col == rhs.col && file == rhs.file;
        }
        bool operator!=(const Location& rhs) const { return !(*this == rhs); }
    };

    typedef Lisp::Reader::Value Value;
    typedef Lisp::Reader::Ref Ref;
    typedef Lisp::Reader::List List;

    explicit Parenscope(QWidget* parent = nullptr);
    ~Parenscope() override;

    void open(const QString& dir);
    void logMessage(const QString& line);
    // Appends the lines logged on other threads since the last call, in one batch.
    Q_INVOKABLE void takeOtherThreadsLines();

    // The engine that reads the project; its indexes become the window's with
    // fillFromProject.
    Lisp::Project& project() { return d_project; }
    // Takes the engine's indexes as the window's (shared, not copied) and fills the Atoms
    // list.
    void fillFromProject();
    // True from open until the run after it has filled the docks, and during a run of F5:
    // collection or the parsing run on the worker thread, or the fill in slices after it.
    bool isReading() const { return d_job != Job::None; }
    bool isCollecting() const { return d_job == Job::Collecting; }

signals:
    // A project's files are collected, its source tree filled (the run follows).
    void sigCollected();
    // A run has ended and the docks are filled from it.
    void sigRunDone();

protected:
    void closeEvent(QCloseEvent* event) override;

    // The innermost list of the parsed forms of 'path' holding (row, col), both 1-based,
    // and the index of the atom element there (-1 when the point is on no atom).
    QPair<List*, int> findListAt(const QString& path, quint32 row, quint32 col) const;
    void showAtom(const char* atom, const Lisp::RowCol* pos);
    void fillXref(const char* atom, const Lisp::RowCol* pos);
    void fillProps(const char* atom);
    void fillAtomList();
    // The names of the symbol table in the order of the Atoms list (sorted on 'jobs'
    // threads where the collation needs keys); touches no widget.
    static QByteArrayList atomsInListOrder(int jobs);
    // Inserts the rows from..to-1 of d_atomOrder (moved out of it) unannounced: the caller
    // resets the view.
    void insertAtoms(int from, int to);
    // For the sink of a run, told that the index is being merged: the Atoms list needs only
    // the symbol table, so it is filled meanwhile, and fillFromProject leaves it as it is.
    void fillAtomsWhileMerging();
    void fillTree();
    // Releases the parsed forms and both indexes, the window's and the engine's.
    void clearIndexes();
    // The separate windows of generated text that belong to this window.
    QList<Viewer*> generatedViewers() const;
    void showFile(const QString& path);
    void showGenerated(const QString& path);
    void pushLocation(const Location& loc);
    void showLocation(const Location& loc);
    void gotoPos(const Lisp::RowCol& pos);
    // 'path' relative to the project directory ("/" separated).
    QString relativeToProject(const QString& path) const;

protected slots:
    void fileDoubleClicked(QTreeWidgetItem* item, int column);
    void handleGoBack();
    void handleGoForward();
    void onXrefDblClicked();
    void onCursor();
    void onUpdateLocation(int line, int col);
    void onSearchAtom();
    void onSelectAtom();
    void onAtomDblClicked(QListWidgetItem* item);
    void onRunParser();
    void onOpen();
    void onPropertiesDblClicked(QTreeWidgetItem* item, int column);
    // Navigation commands (LispParenscopeNav.cpp)
    void handleGotoDefinition();
    void handleFindCallers();
    void handleSymbolFinder();
    void handleReload();
    void handleShowKeys();
    void handleShowGraph();
    void onApplyChanges();
    // Search in files (LispParenscopeSearch.cpp)
    void handleSearchInFiles();
    // The viewer's reading commands (LispParenscopeReading.cpp)
    void handleZoomIn();
    void handleZoomOut();
    void handleZoomReset();
    void handleCopyLocation();
    void handleOpenInEditor();
    void handleSetEditorCommand();
    // The face of the atom at the cursor as a tool tip (LispParenscopeFaces.cpp)
    void handleShowFace();

protected:
    // Navigation: definitions, the Who, Outline and Problems docks, the symbol finder, the
    // re-reading of changed files, the status bar and the start page (LispParenscopeNav.cpp).
    const char* atomAtCursor() const;
    const char* commandAtom();
    // Jumps to the atom's definition (a chooser when it has several); false when it has none.
    bool gotoDefinition(const char* atom);
    // Shows a place; the history records the place left and the one reached.
    void jumpTo(const QString& file, const Lisp::RowCol& pos);
    Location currentLocation() const;
    // Re-reads changed and added files and drops removed ones, with the engine's replace.
    void rereadFiles(const QStringList& changed, const QStringList& removed);
    void onProjectOpened(const QString& dir);
    void onProjectRead();
    // The docks and counts after the indexes changed (for the given files, or all).
    void onIndexesChanged(const QStringList* files);
    void onFileShown(const QString& path);
    void onCursorMoved(int line, int col);
    void onAtomShown(const char* atom);
    // Drops what points into the indexes before they change.
    void releaseNavigation();
    // The status bar's counts; only the given files' occurrences counted anew, or all
    // with null.
    void updateCounts(const QStringList* files);
    // Told as each file is about to be read, by a run or a re-read (for tests that change
    // files meanwhile).
    virtual void readingFile(const QString& path);
    // Starts or ends a reading of files: changes noted meanwhile are taken when it ends.
    void beginReading();
    void endReading();
    // The checks made anew with the system sources of the settings.
    void runChecks();
    void runChecks(const QStringList& systemDirs);
    void onSystemSources();

    // Faces and the names of files (LispParenscopeFaces.cpp).
    // The file's short name, or its path in the project where the name repeats.
    QString fileName(const QString& path) const;
    void updateFileNames();
    Lisp::Face faceOf(const Lisp::Definition* d);
    // The faces of the atom's definitions and its counts as rich text; empty when nothing
    // is known of it.
    QString faceToolTip(const char* atom);
    // The status bar shows the signature line of the call the cursor is in.
    void echoCall();
    // Functions, macros, variables, records, then properties and fields; within a kind
    // the shown file's first.
    QVector<const Lisp::Definition*> chooserOrder(QVector<const Lisp::Definition*> defs) const;

    Lisp::FileNames d_fileNames;
    Lisp::SourceLines d_faceSources { 8 };
    QString d_echo; // the signature line the status bar shows, or empty
    WhoDock* d_who = nullptr;
    GraphDock* d_graph = nullptr;
    OutlineDock* d_outline = nullptr;
    ProblemsDock* d_problems = nullptr;
    SearchDock* d_search = nullptr;
    SymbolFinder* d_finder = nullptr;
    StartPage* d_start = nullptr;
    KeyHelp* d_keys = nullptr;
    QStackedWidget* d_centre = nullptr;
    QLabel* d_counts = nullptr;
    Lisp::ProjectWatcher* d_watch = nullptr;
    QTimer* d_changeTimer = nullptr;
    // Set from the opening of a project until its run ends, and while files are read: the
    // changes that arrive meanwhile wait for the end.
    bool d_runPending = false;
    int d_reading = 0;
    bool d_finderStale = true;
    bool d_atomsFilledByRun = false; // by the run's sink, for the fill that follows the run
    const char* d_whoAtom = nullptr;
    QHash<QString, int> d_fileOccurrences;
    qint64 d_readStart = 0; // ms since the epoch when the last reading began

protected:
    QTreeWidget* d_tree;
    QLabel* d_loc;
    QLabel* d_xrefTitle;
    QTreeWidget* d_xref;
    QTreeWidget* d_props;
    QLabel* d_propsTitle;
    QPlainTextEdit* d_msgLog;
    QStringList d_files;
    QListWidget* d_atomList;
    Viewer* d_view;
    QString d_dir;
    QMap<QString, Value> d_tops;
    QHash<const char*, QHash<QString, QList<Ref>>> d_xrefs;
    // atom -> property name -> value; a property set in several files keeps every setting.
    QHash<const char*, QMultiHash<const char*, Value>> d_atomProps;
    Lisp::Project d_project;
    // Frees the indexes of the projects before (waited for when the window goes).
    Lisp::Disposal d_disposal;
    // The checks of the project, made after each run and brought up to date after each
    // re-read; the system sources are named in the settings (Checks/SystemSources).
    Lisp::Checks d_checks;
    QList<Location> d_backStack;
    QList<Location> d_forwardStack;
    bool d_lockHistory;
    bool d_lockXref;
    // Set while the viewer's text is replaced: the cursor move this causes is not looked up,
    // as the viewer's path and the parsed forms at hand may still be those of the text before.
    bool d_lockCursor = false;

private:
    Q_DISABLE_COPY(Parenscope)
    void createCentralArea();
    void createDocks();
    void createShortcuts();
    void createNavigation();
    void createSearch();
    void createReading();
    // Changes the viewer's font size by 'steps' points, or back to the size before the first
    // change for 0; the font is kept in the settings as Set Font keeps it.
    void zoomViewer(int steps);
    // Ends the batching of log lines and appends the batched ones.
    void flushLog();

    // The window's reading of a project (LispParenscopeRun.cpp): collection and the parsing
    // run on a worker thread, one job at a time; the window reads no index of the engine's
    // while the worker changes them (Job::Reading), and an open or F5 that comes meanwhile
    // waits for the job's end. The worker calls back by name: a queued functor made on
    // its thread would be read on this one past a lock that ThreadSanitizer cannot see.
    enum class Job { None, Collecting, Reading, Filling };
    struct RunResult;
    void startCollection(const QString& dir);
    Q_INVOKABLE void handleCollected();
    void startRun();
    Q_INVOKABLE void handleRunRead();
    // The run's worker found the order of the Atoms list: filled while the index is merged.
    Q_INVOKABLE void handleAtomsSorted();
    // Inserts the next rows of the Atoms list, for at most a few milliseconds; the next
    // slice follows from the event loop, and the last one finishes the run.
    void fillAtomSlice();
    void finishRun();
    // Starts what was asked for while a job ran.
    void startQueued();
    // The engine's indexes may be read: no worker changes them now.
    bool indexesReadable() const { return d_job != Job::Reading; }
    Job d_job = Job::None;
    std::thread d_worker;
    std::unique_ptr<RunResult> d_result; // written by the worker, taken after its join
    bool d_runDue = false;     // the run's delay ended while the files were collected
    bool d_checksDone = false; // the worker's run judged its relations
    bool d_checksStale = false; // the system sources changed during a job
    bool d_rerunQueued = false;
    bool d_reloadQueued = false;
    bool d_openQueued = false;
    QString d_queuedOpen;
    QByteArrayList d_atomOrder; // the Atoms list's names in order, while it is filled
    bool d_reloading = false;   // the job is F5's: the place shown is restored after it
    Location d_reloadHere;
    int d_atomsInserted = 0;
    bool d_atomsTaken = false;      // by this run's fill of the Atoms list
    bool d_atomSlicePending = false;

    // d_dir made absolute and clean when it was opened: the collected paths are absolute,
    // while d_dir may be relative or end in a separator.
    QString d_root;
    // Log lines of a parsing run, appended to the log in one step when the run ends: the
    // window does not repaint during the run, and one append lays out far less than one
    // per file.
    QStringList d_pendingLog;
    bool d_batchLog;
};

// The read-only source view: a code editor that colours Interlisp, paints the nesting of
// the current list and the occurrences of the current atom, and links atoms on Ctrl-hover.
class Parenscope::Viewer : public CodeEditor
{
public:
    explicit Viewer(Parenscope* parent);
    ~Viewer() override;

    // Replaces the occurrence marks by one mark per record.
    void markOccurrences(const QList<Lisp::Reader::Ref>& refs);
    // The list whose nesting is painted, or null.
    const Lisp::Reader::List* currentList() const { return d_curList; }
    // The lexical syntax the text is coloured with; set before the text.
    void setSyntax(Lisp::Syntax s);
    Lisp::Syntax syntax() const;

    void updateExtraSelections() override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    // A tool tip of the atom under the mouse (LispParenscopeFaces.cpp).
    bool viewportEvent(QEvent* e) override;
    void updateModel() override;

private:
    friend class Parenscope;
    Q_DISABLE_COPY(Viewer)
    void addNestingMarks(QList<QTextEdit::ExtraSelection>& sel, const Lisp::Reader::List* l, int depth) const;
    int documentPosition(const Lisp::RowCol& pos) const;

    Parenscope* d_nav;
    Lisp::Highlighter* d_hl;
    Lisp::Reader::List* d_curList;
};

Q_DECLARE_TYPEINFO(Parenscope::Location, Q_MOVABLE_TYPE);

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
// The application's identity (which scopes the settings store), its style and the
// monospace font from the resources; called before the window is made.
void setupApplication(QApplication& app);

#endif // LISPPARENSCOPE_H
