// The watches on a project's tree: its directories, its files up to the system's limit, the
// targets of its symbolic links, and the changes noted until the window takes them.
#include "LispProjectWatcher.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Lisp {

namespace {

// Watches kept free for the other programs of the user, which share the system's limit.
const int s_reservedWatches = 1024;
// Files are watched this many at a time.
const int s_addStep = 64;

// A watch needs the right to read, for the effective user id (which is what the system asks).
bool canWatch(const QString& path)
{
#ifdef Q_OS_UNIX
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK, AT_EACCESS) == 0;
#else
    return QFileInfo(path).isReadable();
#endif
}

} // namespace

FileStamp FileStamp::of(const QString& path)
{
    FileStamp s;
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.statusChanged = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return s;
    s.size = info.size();
    s.modified = info.lastModified().toMSecsSinceEpoch() * 1000000;
    s.statusChanged = info.metadataChangeTime().toMSecsSinceEpoch() * 1000000;
#endif
    return s;
}

ProjectWatcher::ProjectWatcher(QObject* parent) : QObject(parent), d_watcher(nullptr)
{
    newWatcher();
}

void ProjectWatcher::newWatcher()
{
    d_watcher = new QFileSystemWatcher(this);
    connect(d_watcher, &QFileSystemWatcher::fileChanged, this, &ProjectWatcher::onFileChanged);
    connect(d_watcher, &QFileSystemWatcher::directoryChanged, this, &ProjectWatcher::onDirectoryChanged);
}

ProjectWatcher::~ProjectWatcher() = default;

void ProjectWatcher::clear()
{
    // A new watcher in place of the old one's watches taken off one by one (thousands of
    // them on a large tree, each a call and its bookkeeping); the old one and its queued
    // events go once the event loop turns.
    if (!d_watcher->files().isEmpty() || !d_watcher->directories().isEmpty()) {
        d_watcher->disconnect(this);
        d_watcher->deleteLater();
        newWatcher();
    }
    d_dirWatches.clear();
    d_dirInodes.clear();
    d_fileWatches.clear();
    d_targets.clear();
    d_pathTargets.clear();
    d_extraDirs.clear();
    d_otherFiles.clear();
    d_readStamps.clear();
    d_changed.clear();
    d_changedSet.clear();
    d_dirsChanged = false;
    d_allWatched = true;
    d_limitTold = false;
}

int ProjectWatcher::systemLimit()
{
    QFile f(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (f.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int n = f.readAll().trimmed().toInt(&ok);
        if (ok && n > 0)
            return n;
    }
    return 8192;
}

int ProjectWatcher::fileLimit() const
{
    if (d_limit >= 0)
        return d_limit;
    return qMax(0, systemLimit() - d_dirWatches.size() - d_extraDirs.size() - s_reservedWatches);
}

// The directories below 'dir' as collection visits them (each real directory once, hidden
// ones left out), and the files that may be sources.
void ProjectWatcher::walk(const QString& dirPath, QSet<QString>& visited, QStringList& dirs)
{
    const QDir dir(dirPath);
    const QString real = dir.canonicalPath();
    if (real.isEmpty() || visited.contains(real))
        return;
    visited.insert(real);
    dirs.append(dirPath);
    const QStringList subs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& d : subs)
        walk(dir.absoluteFilePath(d), visited, dirs);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& f : files)
        if (QFileInfo(f).suffix() != QLatin1String("dump"))
            d_otherFiles.append(dir.absoluteFilePath(f));
}

void ProjectWatcher::watchTree(const QString& root)
{
    d_otherFiles.clear();
    QSet<QString> visited;
    QStringList dirs;
    if (!root.isEmpty())
        walk(QDir(root).absolutePath(), visited, dirs);
    QSet<QString> wanted(dirs.cbegin(), dirs.cend());
    for (const QString& d : qAsConst(d_extraDirs))
        if (!visited.contains(d))
            wanted.insert(d);
    // The watcher drops a directory by itself when it is deleted; and a watch on a name
    // that now means another directory is taken off before any is added, as two names of
    // one directory would share one watch.
    const QStringList current = d_watcher->directories();
    QStringList drop;
    QSet<QString> kept;
    for (const QString& d : current) {
        if (!wanted.contains(d) || d_dirInodes.value(d) != FileStamp::of(d).inode)
            drop.append(d);
        else
            kept.insert(d);
    }
    if (!drop.isEmpty())
        d_watcher->removePaths(drop);
    // One that cannot be read cannot be watched either; a change of its mode is seen in
    // its parent's watch.
    QStringList add;
    for (const QString& d : qAsConst(dirs))
        if (!kept.contains(d) && canWatch(d))
            add.append(d);
    for (const QString& d : qAsConst(d_extraDirs))
        if (!kept.contains(d) && !visited.contains(d))
            add.append(d);
    if (!add.isEmpty())
        d_watcher->addPaths(add);
    for (const QString& d : qAsConst(drop))
        d_dirInodes.remove(d);
    for (const QString& d : qAsConst(add))
        d_dirInodes.insert(d, FileStamp::of(d).inode);
    d_dirWatches = QSet<QString>(visited);
}

void ProjectWatcher::watchFiles(const QStringList& sources)
{
    // The watched path of each file is its resolved target, with the project's paths that
    // resolve to it; sources first, as they are what the limit keeps.
    QStringList order;
    QHash<QString, QStringList> targets;
    QSet<QString> extraDirs;
    const auto want = [&](const QString& path) {
        const QFileInfo info(path);
        const QString target = info.canonicalFilePath();
        if (target.isEmpty())
            return; // a dangling link: its directory tells when it comes to point somewhere
        QStringList& paths = targets[target];
        if (paths.isEmpty())
            order.append(target);
        if (!paths.contains(path))
            paths.append(path);
        if (info.isSymLink()) {
            const QString dir = QFileInfo(target).path();
            if (!d_dirWatches.contains(dir))
                extraDirs.insert(dir);
        }
    };
    for (const QString& s : sources)
        want(s);
    const QSet<QString> isSource(sources.cbegin(), sources.cend());
    for (const QString& f : qAsConst(d_otherFiles))
        if (!isSource.contains(f))
            want(f);

    if (extraDirs != d_extraDirs) {
        QStringList drop, add;
        for (const QString& d : qAsConst(d_extraDirs))
            if (!extraDirs.contains(d))
                drop.append(d);
        for (const QString& d : qAsConst(extraDirs))
            if (!d_extraDirs.contains(d))
                add.append(d);
        if (!drop.isEmpty())
            d_watcher->removePaths(drop);
        if (!add.isEmpty())
            d_watcher->addPaths(add);
        for (const QString& d : qAsConst(drop))
            d_dirInodes.remove(d);
        for (const QString& d : qAsConst(add))
            d_dirInodes.insert(d, FileStamp::of(d).inode);
        d_extraDirs = extraDirs;
    }

    const int limit = fileLimit();
    if (order.size() > limit)
        order.erase(order.begin() + limit, order.end());
    QHash<QString, quint64> inodes;
    inodes.reserve(order.size());
    for (const QString& t : qAsConst(order))
        inodes.insert(t, FileStamp::of(t).inode);

    // Dropped: what is no longer wanted, or now names another file than the one watched.
    const QStringList current = d_watcher->files();
    QSet<QString> kept;
    QStringList drop;
    for (const QString& f : current) {
        const auto i = inodes.constFind(f);
        if (i == inodes.constEnd() || d_fileWatches.value(f) != i.value())
            drop.append(f);
        else
            kept.insert(f);
    }
    if (!drop.isEmpty())
        d_watcher->removePaths(drop);
    QStringList add;
    QSet<QString> unreadable;
    for (const QString& t : qAsConst(order)) {
        if (kept.contains(t))
            continue;
        if (canWatch(t))
            add.append(t);
        else
            unreadable.insert(t);
    }
    // In steps, and no further once the system refuses one: each refusal is a line of the
    // log, and the limit is shared with the user's other programs.
    QStringList failed;
    for (int i = 0; i < add.size(); i += s_addStep) {
        const QStringList step = add.mid(i, s_addStep);
        const QStringList refused = d_watcher->addPaths(step);
        failed += refused;
        bool full = false;
        for (const QString& f : refused)
            full = full || QFileInfo::exists(f);
        if (full) {
            failed += add.mid(i + s_addStep);
            break;
        }
    }
    const QSet<QString> notWatched(failed.cbegin(), failed.cend());
    d_fileWatches.clear();
    for (const QString& t : qAsConst(order))
        if (!notWatched.contains(t) && !unreadable.contains(t))
            d_fileWatches.insert(t, inodes.value(t));
    d_targets = targets;
    d_pathTargets.clear();
    for (auto t = d_targets.cbegin(); t != d_targets.cend(); ++t)
        for (const QString& p : t.value())
            d_pathTargets.insert(p, t.key());

    const int files = targets.size();
    // A file that vanished since it was listed is not one that could not be watched.
    int missing = 0;
    for (const QString& f : failed)
        missing += QFileInfo::exists(f) ? 0 : 1;
    d_allWatched = d_fileWatches.size() + missing + unreadable.size() >= files;
    if (!d_allWatched && !d_limitTold) {
        d_limitTold = true;
        emit sigLimitReached(d_fileWatches.size(), files);
    }
}

void ProjectWatcher::refreshFiles(const QStringList& paths)
{
    const int limit = fileLimit();
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString target = info.exists() ? info.canonicalFilePath() : QString();
        const QString old = d_pathTargets.value(path);
        if (!old.isEmpty() && old != target) {
            QStringList& others = d_targets[old];
            others.removeAll(path);
            if (others.isEmpty()) {
                d_targets.remove(old);
                if (d_fileWatches.remove(old) > 0)
                    d_watcher->removePath(old);
            }
            d_pathTargets.remove(path);
        }
        if (target.isEmpty())
            continue;
        QStringList& same = d_targets[target];
        if (!same.contains(path))
            same.append(path);
        d_pathTargets.insert(path, target);
        if (info.isSymLink()) {
            const QString dir = QFileInfo(target).path();
            if (!d_dirWatches.contains(dir) && !d_extraDirs.contains(dir)) {
                d_extraDirs.insert(dir);
                d_watcher->addPath(dir);
                d_dirInodes.insert(dir, FileStamp::of(dir).inode);
            }
        }
        const quint64 inode = FileStamp::of(target).inode;
        const auto w = d_fileWatches.constFind(target);
        if (w == d_fileWatches.constEnd() && d_fileWatches.size() >= limit) {
            d_allWatched = false;
            continue;
        }
        if (!canWatch(target))
            continue;
        // A watch on another file of that name is taken off; the same one is kept (adding
        // it again does nothing, or watches it anew where it went with its file).
        if (w != d_fileWatches.constEnd() && w.value() != inode)
            d_watcher->removePath(target);
        d_watcher->addPath(target);
        d_fileWatches.insert(target, inode);
    }
    if (!d_allWatched && !d_limitTold) {
        d_limitTold = true;
        emit sigLimitReached(d_fileWatches.size(), d_targets.size());
    }
}

void ProjectWatcher::noteChanged(const QString& path)
{
    if (!d_changedSet.contains(path)) {
        d_changedSet.insert(path);
        d_changed.append(path);
    }
    emit sigChanged();
}

void ProjectWatcher::onFileChanged(const QString& path)
{
    const QStringList paths = d_targets.value(path);
    for (const QString& p : paths) {
        if (!d_changedSet.contains(p)) {
            d_changedSet.insert(p);
            d_changed.append(p);
        }
    }
    if (!paths.isEmpty())
        emit sigChanged();
}

void ProjectWatcher::onDirectoryChanged(const QString&)
{
    d_dirsChanged = true;
    emit sigChanged();
}

QStringList ProjectWatcher::takeChangedFiles()
{
    d_changedSet.clear();
    QStringList res;
    res.swap(d_changed);
    return res;
}

bool ProjectWatcher::takeDirsChanged()
{
    const bool res = d_dirsChanged;
    d_dirsChanged = false;
    return res;
}

bool ProjectWatcher::changedSinceRead(const QString& path) const
{
    const auto i = d_readStamps.constFind(path);
    return i == d_readStamps.constEnd() || i.value() != FileStamp::of(path);
}

} // namespace Lisp
