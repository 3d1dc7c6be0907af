/*
 * Measures what the checks cost beside the parsing run they depend on, then what it costs to bring
 * them up to date after one file is replaced. Both parts share one project and one Checks object,
 * and the second part updates the results the first one left, so the order matters. Each
 * measurement is printed as a line of medians.
 */
#include "ChecksBench.h"

#include "BenchSupport.h"

#include "LispChecks.h"
#include "LispProject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Bench
{

int runChecks(const QStringList& dirs, int repeats, int jobs)
{
    Lisp::ProjectSink quiet;
    QStringList files;
    for (const QString& d : dirs)
        files += collectFiles(QDir(d), quiet);
    // Also guards the picks by size below, which need at least one file.
    if (files.isEmpty())
        return 2;
    Lisp::Project project;
    project.setJobs(jobs);
    project.setFiles(files);
    Lisp::Checks checks;
    QVector<double> runs, checked;
    for (int r = 0; r < repeats; r++) {
        QElapsedTimer clock;
        clock.start();
        project.run(quiet);
        runs.append(msSince(clock));
        clock.restart();
        checks.run(project, jobs);
        checked.append(msSince(clock));
    }
    int findings = 0;
    for (int c = 0; c < Lisp::Checks::CategoryCount; c++)
        findings += checks.count(c);
    // Without repeats both medians are 0, and the share is then given as 0 instead of dividing by
    // zero.
    const double runMs = median(runs), checksMs = median(checked);
    Line("checks")
        .add("files", files.size())
        .add("findings", findings)
        .add("run_ms", runMs)
        .add("checks_ms", checksMs)
        .add("share", runMs > 0 ? checksMs / runMs : 0.0)
        .add("jobs", project.jobs())
        .add("repeats", repeats)
        .print();

    // the re-check of a replace: a file of the middle size and the largest
    QStringList bySize = files;
    std::sort(bySize.begin(), bySize.end(),
              [](const QString& a, const QString& b) { return QFileInfo(a).size() < QFileInfo(b).size(); });
    // Of five files this takes index 2 and index 4; a single file is both the middle and the
    // largest and is measured twice.
    for (const QString& path : { bySize.at(bySize.size() / 2), bySize.last() }) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = in.readAll();
        QVector<double> times;
        int told = 0;
        for (int r = 0; r < repeats; r++) {
            // The file is replaced by its own bytes, before the clock starts: the content stays
            // the same and only the update of the checks is timed.
            project.replaceFile(path, bytes, quiet);
            QElapsedTimer clock;
            clock.start();
            told = checks.update(project, path).size();
            times.append(msSince(clock));
        }
        Line("recheck")
            .add("file", QFileInfo(path).fileName())
            .add("bytes", qint64(bytes.size()))
            .add("total_ms", median(times))
            .add("files_told", told)
            .add("repeats", repeats)
            .print();
    }
    return 0;
}

} // namespace Bench
