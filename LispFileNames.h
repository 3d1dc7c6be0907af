#ifndef LISPFILENAMES_H
#define LISPFILENAMES_H

#include <QHash>
#include <QString>
#include <QStringList>

namespace Lisp
{
    // How the views name a project's file: by its short name (the base name cut at the
    // last "!"), or by its path relative to the project when another file of the project
    // has the same short name.
    class FileNames
    {
    public:
        // 'roots' are the project's directories; a path is named relative to the first
        // that holds it.
        void setFiles(const QStringList& files, const QStringList& roots);
        void setFiles(const QStringList& files, const QString& root) { setFiles(files, QStringList { root }); }

        QString name(const QString& path) const;
        // The path below the root; the path as given when it lies elsewhere.
        QString relative(const QString& path) const;
        static QString shortName(const QString& path);

    private:
        QStringList d_roots;
        QHash<QString, int> d_count; // the files of each short name
    };
}

#endif // LISPFILENAMES_H
