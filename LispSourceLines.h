#ifndef LISPSOURCELINES_H
#define LISPSOURCELINES_H

#include "LispFace.h"

#include <QHash>
#include <QString>
#include <QVector>

namespace Lisp
{
    // The shown text of source lines, read from the files when first asked for and kept
    // for the next rows of the same file; a few files are kept at a time.
    class SourceLines
    {
    public:
        explicit SourceLines(int files = 16) : d_capacity(files) {}

        // Line 'row' (1-based) of the decoded file with its white space trimmed; empty
        // when the file cannot be read or is shorter.
        QString line(const QString& file, quint32 row);
        // The whole decoded file; valid until the next call. Empty when it cannot be read.
        const SourceText& text(const QString& file) { return load(file).source; }
        // Takes the text of the file from 'bytes' (an editor's buffer) instead of the disk,
        // until it is forgotten.
        void setText(const QString& file, const QByteArray& bytes);
        void forget(const QString& file);
        // Forgets every file (after they changed on disk).
        void clear();

    private:
        struct Text
        {
            SourceText source;
            quint64 used = 0;
            bool pinned = false; // given by setText
        };
        const Text& load(const QString& file);
        void makeRoom();

        QHash<QString, Text> d_files;
        int d_capacity;
        quint64 d_clock = 0;
    };
}

#endif // LISPSOURCELINES_H
