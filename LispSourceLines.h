#ifndef LISPSOURCELINES_H
#define LISPSOURCELINES_H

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
        // Forgets every file (after they changed on disk).
        void clear();

    private:
        struct Text
        {
            QString text;
            QVector<int> starts; // of each line in 'text'
            quint64 used = 0;
        };
        const Text& load(const QString& file);

        QHash<QString, Text> d_files;
        int d_capacity;
        quint64 d_clock = 0;
    };
}

#endif // LISPSOURCELINES_H
