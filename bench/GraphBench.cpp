/*
 * Measures how long the graph of one atom takes from the request until it is painted, and how long
 * the GUI thread is kept from its events meanwhile. It opens a real main window, waits in the
 * event loop until the project is parsed, then shows the same atom once per repeat. A millisecond
 * timer and the dock's sigDrawn signal write to local variables that the loop reads, so events
 * must keep being processed while it waits.
 */
#include "GraphBench.h"

#include "BenchSupport.h"
#include "LispGraphDock.h"
#include "LispLexer.h"
#include "LispParenscope.h"
#include "LispRelations.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{

// Derives from the main window to reach its graph dock and message log. The end of parsing is
// recognized by its line in the log.
class GraphWindow : public Parenscope
{
public:
    GraphWindow()
    {
        showNormal();
        setGeometry(0, 0, 1600, 1000);
    }
    GraphDock* graph() const { return d_graph; }
    bool parsed() const { return d_msgLog->toPlainText().contains(QLatin1String("INF: parsed ")); }
};

// Handling events can post new ones, so one round may leave work behind; this goes three rounds.
void settle()
{
    for (int i = 0; i < 3; i++) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The defined function whose callers (definitions calling it) come nearest to 100.
const char* nearestTo100(const Lisp::Relations& rel)
{
    const char* best = nullptr;
    // Larger than any real gap, so the first function found is taken. Later ones must be strictly
    // nearer: of two with 98 and 102 callers the earlier stays.
    int bestGap = 1 << 30;
    for (const char* a : rel.definedAtoms()) {
        if (rel.definitions(a, Lisp::DefKind::Function).isEmpty())
            continue;
        int n = 0;
        // A call site with a null caller is not inside a definition and does not count.
        for (const Lisp::Caller& c : rel.callers(a))
            n += c.caller ? 1 : 0;
        const int gap = std::abs(n - 100);
        if (gap < bestGap) {
            bestGap = gap;
            best = a;
        }
    }
    return best;
}

} // namespace

namespace Bench
{

int runGraph(const QStringList& args, int repeats)
{
    if (args.isEmpty())
        return 2;
    GraphWindow w;
    settle();
    w.open(QDir::cleanPath(QDir(args.first()).absolutePath()));
    QElapsedTimer wait;
    wait.start();
    while (!w.parsed() && wait.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!w.parsed())
        return 1;
    settle();
    const Lisp::Relations& rel = w.project().relations();
    const char* atom = args.size() > 1 ? Lisp::canonicalAtom(args.at(1).toUtf8()) : nearestTo100(rel);
    if (atom == nullptr)
        return 1;
    int callers = 0;
    for (const Lisp::Caller& c : rel.callers(atom))
        callers += c.caller ? 1 : 0;

    GraphDock* dock = w.graph();
    QDockWidget* frame = qobject_cast<QDockWidget*>(dock->parentWidget());
    // The frame has to be visible before anything is timed, since repaint() paints nothing in a
    // hidden widget.
    frame->show();
    frame->raise();
    dock->setDepth(2);
    settle();

    // a tick every millisecond: the longest gap between ticks is the longest the GUI
    // thread was kept from its events
    QElapsedTimer clock;
    qint64 lastTick = 0, longestGap = 0, lastTickBeforeDrawn = 0, gapAt = 0;
    bool drawn = false;
    qint64 drawnAt = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // With ticks at 3, 4 and 19 ms the longest gap is 15 ms and gapAt is 4 ms. Ticks after the
        // drawing no longer count.
        if (!drawn && now - lastTick > longestGap) {
            longestGap = now - lastTick;
            gapAt = lastTick;
        }
        lastTick = now;
    });
    QObject::connect(dock, &GraphDock::sigDrawn, [&] {
        drawnAt = clock.nsecsElapsed();
        // The stretch from this tick to the drawing is left out of longestGap and reported on its
        // own as draw_ms.
        lastTickBeforeDrawn = lastTick;
        drawn = true;
    });

    QVector<double> totals, requests, stalls, draws;
    for (int r = 0; r < repeats; r++) {
        // Each repeat starts from an empty graph, with the events of the clearing handled before
        // the clock starts.
        dock->clear();
        settle();
        drawn = false;
        clock.start();
        dock->showAtom(atom);
        const double requestMs = Bench::msSince(clock);
        // Gaps are counted from the return of showAtom(), so the time of the call itself shows up
        // as request_ms and not as a stall.
        lastTick = clock.nsecsElapsed();
        longestGap = 0;
        ticker.start();
        while (!drawn && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        ticker.stop();
        // Paints at once instead of queueing an update, so the total includes the painting.
        dock->view()->viewport()->repaint();
        totals.append(Bench::msSince(clock));
        requests.append(requestMs);
        stalls.append(double(longestGap) / 1e6);
        if (qEnvironmentVariableIsSet("GRAPH_BENCH_GAPS"))
            std::fprintf(stderr, "gap %.3f ms at %.3f ms, drawn at %.3f ms\n", longestGap / 1e6, gapAt / 1e6, drawnAt / 1e6);
        draws.append(double(drawnAt - lastTickBeforeDrawn) / 1e6);
    }
    const double total = Bench::median(totals);
    // The stall is the worst of the repeats, not the median, so a single long gap is enough to
    // miss the target.
    const double stall = *std::max_element(stalls.cbegin(), stalls.cend());
    Bench::Line("graph")
        .add("atom", QString::fromUtf8(atom))
        .add("callers", callers)
        .add("nodes", dock->graph().nodes.size())
        .add("edges", dock->graph().edges.size())
        .add("total_ms", total, 3)
        .add("request_ms", Bench::median(requests), 3)
        .add("draw_ms", Bench::median(draws), 3)
        .add("max_layout_stall_ms", stall, 3)
        .add("target_total_ms", 200)
        .add("target_stall_ms", 16)
        .add("met", total < 200 && stall < 16 ? "yes" : "no")
        .add("repeats", repeats)
        .print();
    return 0;
}

} // namespace Bench
