// The window's reading of a project: collection and the parsing run on a worker thread, one
// job at a time, their log lines taken in batches, then the Atoms list filled in slices and
// the docks from the new indexes.
#include "LispParenscopeRun.h"
#include "LispAssert.h"
#include "LispProjectWatcher.h"
#include "LispSearchDock.h"
#include "GuiTools/UiFunction.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

void Parenscope::open(const QString& dir)
{
    if (d_job != Job::None) {
        // One job at a time: the project asked for last is opened when this one ends.
        d_openQueued = true;
        d_queuedOpen = QDir(dir).absolutePath();
        return;
    }
    setWindowTitle(tr("%1 - Parenscope %2").arg(dir, QCoreApplication::applicationVersion()));
    // Resolved before the current directory changes, so that a relative name still
    // means the directory the user gave.
    const QDir projectDir(QDir(dir).absolutePath());
    QDir::setCurrent(dir);

    d_tree->clear();
    d_loc->clear();
    {
        // The empty text belongs to no file.
        const QScopedValueRollback<bool> quiet(d_lockCursor, true);
        d_view->loadFromString(QString());
    }
    clearIndexes();
    // The rows of the project before (tens of thousands of items to delete) go when the new
    // ones come; until then the list shows none of them.
    d_atomList->hide();

    d_dir = dir;
    d_root = projectDir.absolutePath();
    d_files.clear();
    // Watched from before collection on: a change until the run ends is taken after it.
    d_runPending = true;
    d_watch->clear();
    d_watch->watchTree(d_root);
    onProjectOpened(d_root);
    if (d_search)
        d_search->clear();
    d_reloading = false;
    startCollection(d_root);

    QTimer::singleShot(500, this, SLOT(onRunParser()));
}

void Parenscope::startCollection(const QString& root)
{
    LISP_ASSERT_X(!d_worker.joinable(), Q_FUNC_INFO, "one job at a time");
    d_job = Job::Collecting;
    d_runDue = false;
    // The collection's lines go into the log in one append, as the run's do.
    d_batchLog = true;
    d_result.reset(new RunResult);
    RunResult* result = d_result.get();
    d_worker = std::thread([this, root, result] {
        result->files = collectFiles(QDir(root));
        QMetaObject::invokeMethod(this, "handleCollected", Qt::QueuedConnection);
    });
}

void Parenscope::handleCollected()
{
    // The lines the collection logged came before this call.
    d_worker.join();
    d_files = std::move(d_result->files);
    d_result.reset();
    flushLog();
    d_watch->watchFiles(d_files);
    d_tree->clear();
    fillTree();
    const bool reload = d_reloading;
    d_job = Job::None;
    if (!reload) {
        updateFileNames();
        updateCounts(nullptr);
    }
    emit sigCollected();
    if (d_openQueued) {
        startQueued();
    } else if (reload || d_runDue) {
        d_runDue = false;
        startRun();
    } else {
        startQueued();
    }
}

void Parenscope::onRunParser()
{
    switch (d_job) {
    case Job::Collecting:
        d_runDue = true; // the run follows the collection
        return;
    case Job::Reading:
    case Job::Filling:
        // A second run over the same files (two projects opened within the delay) comes
        // after this one, and replaces its indexes.
        d_rerunQueued = true;
        return;
    case Job::None:
        break;
    }
    startRun();
}

void Parenscope::startRun()
{
    LISP_ASSERT_X(!d_worker.joinable(), Q_FUNC_INFO, "one job at a time");
    // The window's lines of the run: batched until its end, when the log is appended to
    // once, the cursor restored and the end of the run logged.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    d_batchLog = true;
    // A second run over the same files replaces the indexes instead of adding every
    // occurrence and property once more.
    clearIndexes();
    d_project.setFiles(d_files);
    // the threads the files are read on; the worker waits for all of them
    d_project.setJobs(QSettings().value(QStringLiteral("Parser/Jobs"), 0).toInt());
    beginReading();
    d_job = Job::Reading;
    d_atomsTaken = false;
    d_atomSlicePending = false;
    updateCounts(nullptr);
    d_result.reset(new RunResult);
    RunResult* result = d_result.get();
    const QStringList files = d_files;
    const int jobs = d_project.jobs();
    const QStringList systemDirs = QSettings().value(QStringLiteral("Checks/SystemSources")).toStringList();
    d_worker = std::thread([this, result, files, jobs, systemDirs] {
        struct WorkerSink : Lisp::LogSink
        {
            WorkerSink(Parenscope* w, RunResult* r, int j) : window(w), result(r), jobs(j) {}
            void parsing(const QString& path) override
            {
                Lisp::LogSink::parsing(path);
                window->readingFile(path);
            }
            // The Atoms list needs only the symbol table: its order is found meanwhile.
            void merging() override
            {
                QByteArrayList atoms = atomsInListOrder(jobs);
                {
                    const std::lock_guard<std::mutex> lock(result->atomsLock);
                    result->atoms = std::move(atoms);
                    result->atomsSorted = true;
                }
                // the window fills its list while the index is merged
                QMetaObject::invokeMethod(window, "handleAtomsSorted", Qt::QueuedConnection);
            }
            Parenscope* window;
            RunResult* result;
            int jobs;
        } sink(this, result, jobs);
        // Each file's stamp before the run is what the indexes hold; a file that differs
        // after it changed meanwhile and is read again.
        result->before.reserve(files.size());
        for (const QString& f : files)
            result->before.append(Lisp::FileStamp::of(f));
        d_project.run(sink);
        result->after.reserve(files.size());
        for (const QString& f : files)
            result->after.append(Lisp::FileStamp::of(f));
        // The checks judge the new relations here as well, off the GUI thread, which reads
        // the findings only once the job has ended, as it does the indexes.
        runChecks(systemDirs);
        result->checked = true;
        QMetaObject::invokeMethod(this, "handleRunRead", Qt::QueuedConnection);
    });
}

void Parenscope::handleRunRead()
{
    d_worker.join();
    const std::unique_ptr<RunResult> result = std::move(d_result);
    for (int i = 0; i < d_files.size(); i++) {
        const QString& f = d_files.at(i);
        d_watch->setReadStamp(f, result->before.at(i));
        if (result->after.at(i) != result->before.at(i))
            d_watch->noteChanged(f);
    }
    d_job = Job::Filling;
    d_checksDone = result->checked;
    d_tops = d_project.tops();
    d_xrefs = d_project.xrefs();
    d_atomProps = d_project.props();
    if (d_atomsTaken) {
        // The list is being filled, or is full already.
        if (!d_atomSlicePending)
            finishRun();
        return;
    }
    d_atomList->clear();
    d_atomList->show();
    d_atomOrder = atomsInListOrder(d_project.jobs());
    d_atomsInserted = 0;
    d_atomsTaken = true;
    fillAtomSlice();
}

void Parenscope::handleAtomsSorted()
{
    if (d_job != Job::Reading || !d_result)
        return;
    {
        const std::lock_guard<std::mutex> lock(d_result->atomsLock);
        if (!d_result->atomsSorted)
            return;
        d_atomOrder = std::move(d_result->atoms);
    }
    d_atomList->clear();
    d_atomList->show();
    d_atomsInserted = 0;
    d_atomsTaken = true;
    fillAtomSlice();
}

void Parenscope::fillAtomSlice()
{
    // Slices of rows while the time of one lasts, so that the window keeps answering.
    const int rows = 4096;
    const qint64 budgetNs = 6 * 1000 * 1000;
    QElapsedTimer clock;
    clock.start();
    const int n = d_atomOrder.size();
    while (d_atomsInserted < n && clock.nsecsElapsed() < budgetNs) {
        const int to = qMin(n, d_atomsInserted + rows);
        insertAtoms(d_atomsInserted, to);
        d_atomsInserted = to;
    }
    d_atomList->reset();
    d_atomSlicePending = d_atomsInserted < n;
    if (d_atomSlicePending) {
        QTimer::singleShot(0, this, [this] { fillAtomSlice(); });
        return;
    }
    d_atomOrder.clear();
    if (d_job == Job::Filling)
        finishRun(); // else the run's end finishes it
}

void Parenscope::finishRun()
{
    d_atomList->show();
    d_atomsTaken = false;
    d_atomsFilledByRun = false;
    onProjectRead();
    flushLog();
    QApplication::restoreOverrideCursor();
    d_runPending = false;
    d_job = Job::None;
    const bool reload = d_reloading;
    d_reloading = false;
    if (reload && !d_reloadHere.file.isEmpty()) {
        d_lockHistory = true;
        showLocation(d_reloadHere);
        d_lockHistory = false;
    }
    if (reload)
        statusBar()->showMessage(tr("Read %1 files again").arg(d_files.size()), 5000);
    endReading();
    emit sigRunDone();
    startQueued();
}

void Parenscope::startQueued()
{
    if (d_job != Job::None)
        return;
    if (d_openQueued) {
        d_openQueued = false;
        d_reloadQueued = false;
        d_rerunQueued = false;
        const QString dir = d_queuedOpen;
        d_queuedOpen.clear();
        open(dir);
    } else if (d_reloadQueued) {
        d_reloadQueued = false;
        d_rerunQueued = false;
        handleReload();
    } else if (d_rerunQueued) {
        d_rerunQueued = false;
        startRun();
    }
}

void Parenscope::handleReload()
{
    if (!Gui::UiFunction::proceed(!d_root.isEmpty()))
        return;
    if (d_job != Job::None) {
        d_reloadQueued = true; // when the job at hand ends
        return;
    }
    d_reloadHere = currentLocation();
    d_reloading = true;
    d_runPending = true;
    d_watch->watchTree(d_root);
    startCollection(d_root);
}

void Parenscope::fillAtomsWhileMerging()
{
    fillAtomList();
    d_atomsFilledByRun = true;
}

void Parenscope::fillFromProject()
{
    d_tops = d_project.tops();
    d_xrefs = d_project.xrefs();
    d_atomProps = d_project.props();
    if (!d_atomsFilledByRun)
        fillAtomList();
    d_atomsFilledByRun = false;
    onProjectRead();
}
