#ifndef LISPPROJECTWATCHER_H
#define LISPPROJECTWATCHER_H

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;

namespace Lisp
{
    // What a file on disk is at one moment: the file it resolves to and when it last changed.
    // Two equal stamps mean the same contents as far as the file system tells.
    struct FileStamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1; // -1: no such file
        qint64 modified = 0; // ns
        qint64 statusChanged = 0; // ns

        bool exists() const { return size >= 0; }
        bool operator==(const FileStamp& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && modified == o.modified
                   && statusChanged == o.statusChanged;
        }
        bool operator!=(const FileStamp& o) const { return !(*this == o); }

        // The stamp of the file 'path' names, through symbolic links.
        static FileStamp of(const QString& path);
    };

    // Watches a project's tree: every directory that collection visits, and the files of the
    // tree (the sources first, then the others, which may become sources) up to the number
    // of watches the system allows. Changes are noted until they are taken; the watches that
    // stay wanted are never dropped, so no change queued for them is lost.
    class ProjectWatcher : public QObject
    {
        Q_OBJECT
    public:
        explicit ProjectWatcher(QObject* parent = nullptr);
        ~ProjectWatcher() override;

        // Drops every watch and note.
        void clear();
        // Watches the directories of the tree at 'root' as they are now: those new are added,
        // those gone dropped. Call before collecting, so that nothing made meanwhile is missed.
        void watchTree(const QString& root);
        // Watches the given sources and the other files found by watchTree, up to the limit.
        // A source that is a symbolic link is watched at its target, and so is the target's
        // directory, so that a change through any path reaches every path of the project
        // that resolves to it.
        void watchFiles(const QStringList& sources);
        // Brings the watches of the given paths up to date after they were read again or
        // dropped: what watchFiles does, for these paths only.
        void refreshFiles(const QStringList& paths);

        // The most files watched: the system's limit when negative (the default).
        void setFileLimit(int limit) { d_limit = limit; }
        int fileLimit() const;
        // False when the last watchFiles could not watch every file.
        bool allFilesWatched() const { return d_allWatched; }
        int watchedFiles() const { return d_fileWatches.size(); }
        // inotify's max_user_watches, read anew at each call; 8192 when it cannot be read.
        static int systemLimit();

        // The project paths whose files changed, and whether a directory changed, since the
        // last take.
        QStringList takeChangedFiles();
        bool takeDirsChanged();
        bool hasChanges() const { return d_dirsChanged || !d_changed.isEmpty(); }
        // Notes a change found otherwise (a file that changed while it was read).
        void noteChanged(const QString& path);

        // The stamp of a file when it was last read, to tell whether it changed since.
        void setReadStamp(const QString& path, const FileStamp& stamp) { d_readStamps.insert(path, stamp); }
        void forgetReadStamp(const QString& path) { d_readStamps.remove(path); }
        bool changedSinceRead(const QString& path) const;

    signals:
        // A change was noted.
        void sigChanged();
        // Not every file could be watched (once per project, until clear).
        void sigLimitReached(int watched, int files);

    private:
        Q_DISABLE_COPY(ProjectWatcher)
        void onFileChanged(const QString& path);
        void onDirectoryChanged(const QString& path);
        void walk(const QString& dir, QSet<QString>& visited, QStringList& dirs);

        void newWatcher();

        QFileSystemWatcher* d_watcher;
        QSet<QString> d_dirWatches; // the real paths of the tree's directories
        QHash<QString, quint64> d_dirInodes; // a watched directory -> the inode watched there
        // the watched path (a file's resolved target) -> the inode watched there
        QHash<QString, quint64> d_fileWatches;
        // the watched path -> the project's paths that resolve to it
        QHash<QString, QStringList> d_targets;
        QHash<QString, QString> d_pathTargets; // a project path -> its watched path
        QSet<QString> d_extraDirs; // directories of link targets outside the tree
        QStringList d_otherFiles;  // the files of the tree that are not sources
        QHash<QString, FileStamp> d_readStamps;
        QStringList d_changed;
        QSet<QString> d_changedSet;
        bool d_dirsChanged = false;
        bool d_allWatched = true;
        bool d_limitTold = false;
        int d_limit = -1;
    };
}

#endif // LISPPROJECTWATCHER_H
