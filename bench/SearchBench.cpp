// The search over a project's text, measured in the engine and in the Search dock.
#include "SearchBench.h"
#include "BenchSupport.h"

#include "LispProject.h"
#include "LispSearchDock.h"
#include "LispTextSearch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QCheckBox>
#include <QLineEdit>
#include <QTreeView>

namespace {

// A search for the common atoms must be done within this (milliseconds), on the machine's
// threads: in the engine, and in the dock until its last result is listed.
const double s_targetMs = 100;

} // namespace

// Times one whole-atom search per word in two ways, first directly in the engine and then through
// a visible dock, over one file list gathered up front. Medians are compared with the target and
// printed as one line per word. The exit code is 2 without folders, 1 when a word misses its
// target, otherwise 0.
int Bench::runGrep(const QStringList& args, int repeats, int jobs)
{
    QStringList dirs, words;
    bool inWords = false;
    for (const QString& a : args) {
        // Tested before the mode, so a later "--" is skipped too and can't be searched for.
        if (a == QLatin1String("--"))
            inWords = true;
        else if (inWords)
            words << a;
        else
            dirs << a;
    }
    if (dirs.isEmpty())
        return 2;
    if (words.isEmpty())
        words << QStringLiteral("SETQ") << QStringLiteral("COND") << QStringLiteral("GRAPHERPROP");
    // Lists are appended as they come: a folder given twice has its files searched and its bytes
    // counted twice.
    QStringList files;
    qint64 bytes = 0;
    for (const QString& d : qAsConst(dirs)) {
        Lisp::ProjectSink quiet;
        files << collectFiles(QDir(QDir(d).absolutePath()), quiet);
    }
    for (const QString& f : qAsConst(files))
        bytes += QFileInfo(f).size();
    bool ok = true;
    for (const QString& word : qAsConst(words)) {
        Lisp::TextSearch::Options o;
        o.pattern = word;
        o.wholeAtoms = true;
        const Lisp::TextSearch search(o);
        QVector<double> engine, dockAll, dockFirst;
        int matches = 0;
        // the first round only brings the files into the page cache, as a project just read has
        for (int r = 0; r <= repeats; r++) {
            // With repeats = 5 this body runs six times and keeps five timings, since round 0 is
            // dropped.
            QElapsedTimer clock;
            clock.start();
            int n = search.searchFiles(files, jobs, [](const Lisp::TextSearch::FileMatches&) {});
            const double ms = Bench::msSince(clock);
            if (r > 0)
                engine.append(ms);
            matches = n;
        }
        SearchDock dock;
        dock.resize(900, 600);
        dock.show();
        dock.edit()->setText(word);
        // Matches wholeAtoms in the engine's options, so both measurements look for the same
        // thing.
        dock.wholeBox()->setChecked(true);
        for (int r = 0; r < repeats; r++) {
            // A new loop each round is also the context of both connections, so they end with it
            // and no lambda outlives the locals it captures.
            QEventLoop loop;
            double first = -1;
            QElapsedTimer clock;
            // Only the first insertion is timed; without any rows, first stays -1 and enters the
            // median as such.
            QObject::connect(dock.results()->model(), &QAbstractItemModel::rowsInserted, &loop, [&] {
                if (first < 0)
                    first = Bench::msSince(clock);
            });
            QObject::connect(&dock, &SearchDock::sigFinished, &loop, &QEventLoop::quit);
            clock.start();
            dock.search(files);
            loop.exec();
            QCoreApplication::processEvents(); // the last rows painted
            // Read after the pending events, so painting counts towards the dock's time.
            dockAll.append(Bench::msSince(clock));
            dockFirst.append(first);
        }
        const double median = Bench::median(engine);
        // Every word but this one is held to the target, including words from the command line.
        const bool common = word != QLatin1String("GRAPHERPROP");
        const double dockMs = Bench::median(dockAll);
        // Both medians must fit: 80 ms in the engine with 120 ms in the dock fails.
        const bool pass = !common || (median <= s_targetMs && dockMs <= s_targetMs);
        ok &= pass;
        Bench::Line("grep")
            .add("word", word)
            .add("files", files.size())
            .add("MB", double(bytes) / 1e6, 1)
            .add("matches", matches)
            .add("engine_ms", median, 2)
            .add("engine_max_ms", *std::max_element(engine.cbegin(), engine.cend()), 2)
            .add("dock_first_ms", Bench::median(dockFirst), 2)
            .add("dock_all_ms", dockMs, 2)
            .add("target", common ? QStringLiteral("engine_ms,dock_all_ms<=%1").arg(s_targetMs) : QStringLiteral("none"))
            .add("result", common ? (pass ? "pass" : "fail") : "-")
            .add("repeats", repeats)
            .print();
    }
    return ok ? 0 : 1;
}
