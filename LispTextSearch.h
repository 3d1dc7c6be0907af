#ifndef LISPTEXTSEARCH_H
#define LISPTEXTSEARCH_H

#include "LispSyntax.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>

namespace Lisp
{
    // A search over the text of source files as the viewer shows it (decode), with the
    // rows and columns of the index: row and column 1-based, a column counting the decoded
    // characters of its line.
    class TextSearch
    {
    public:
        struct Options
        {
            QString pattern;
            bool regex = false;      // a regular expression, else the text as typed
            bool ignoreCase = false;
            bool wholeAtoms = false; // only where the match is a whole atom
        };

        struct Match
        {
            // Row and column exactly, also beyond the largest that a RowCol holds.
            quint32 row = 0;
            quint32 col = 0;
            int length = 0;   // in decoded characters, on the match's first line
            QString line;     // the whole line of the match's start
        };

        struct FileMatches
        {
            QString path;
            bool readable = true; // false when the file could not be read (it vanished)
            QVector<Match> matches;
        };

        explicit TextSearch(const Options& options);

        // False for an empty pattern or a regular expression that does not compile.
        bool isValid() const { return d_valid; }
        QString errorString() const { return d_error; }
        const Options& options() const { return d_options; }

        // The matches in a decoded text read with 'syntax' (which says what escapes a
        // delimiter for whole atoms), in order; at most one match starts at each place.
        QVector<Match> search(const QString& text, Syntax syntax) const;
        // Reads, decodes and searches one file; its syntax comes from its header.
        FileMatches searchFile(const QString& path) const;

        // Searches the files on 'jobs' threads (0: as many as cores, at most 8), telling
        // 'found' on the calling thread of each file with matches or unreadable, in the
        // order of 'files', as soon as it and the files before it are done. Once 'cancel'
        // is set, nothing more is told and the threads stop after the file at hand.
        // Returns the number of matches told.
        int searchFiles(const QStringList& files, int jobs, const std::function<void(const FileMatches&)>& found,
                        const std::atomic<bool>* cancel = nullptr) const;

    private:
        bool atomBoundaries(const QString& text, int start, int end, Syntax syntax) const;

        Options d_options;
        QString d_literal;          // the pattern as decode writes it ("_" as the arrow)
        QRegularExpression d_regex;   // Interlisp files
        QRegularExpression d_regexCL; // XCL files
        bool d_valid = false;
        QString d_error;
    };
}

#endif // LISPTEXTSEARCH_H
