#ifndef LISPFILECOMMANDS_H
#define LISPFILECOMMANDS_H

#include "LispReader.h"

#include <QString>
#include <QVector>

namespace Lisp
{
    // What a source file says it holds: its commands variable (FOOCOMS, the value of the
    // file's (RPAQQ FOOCOMS (...)) form), read as the file package reads it. The commands
    // inside (COMS ...) and (DECLARE: tags... commands...) are taken in their places, so
    // the list is flat. Names are the interned, canonical atoms (canonicalAtom).
    //
    // The variable is the one the file's (PRETTYCOMPRINT VAR) names, else NAMECOMS for the
    // file's name up to the first '.', upper-cased, else the first top-level RPAQQ of a name
    // ending in COMS.
    class FileCommands
    {
    public:
        struct Command
        {
            const char* type = nullptr;   // FNS, VARS, RECORDS ... (canonical, as written)
            QVector<const char*> names;   // what it lists, in order
            RowCol pos;                   // the command's place in the file
            // the names came from the value of a variable: (FNS * FOOFNS)
            const char* indirect = nullptr;
        };

        FileCommands() = default;
        // The commands of a file's top list (the reader's getTop()); file is its path.
        static FileCommands read(const QString& file, const Reader::Value& top);

        // The commands variable, or null when the file has none.
        const char* variable() const { return d_variable; }
        // Where the variable's RPAQQ form stands.
        RowCol start() const { return d_start; }
        RowCol end() const { return d_end; }
        const QVector<Command>& commands() const { return d_commands; }
        // The names of every command of the type (canonical), in order, each once.
        QVector<const char*> names(const char* type) const;

    private:
        const char* d_variable = nullptr;
        RowCol d_start, d_end;
        QVector<Command> d_commands;
    };
}

#endif // LISPFILECOMMANDS_H
