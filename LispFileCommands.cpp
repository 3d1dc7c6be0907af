/*
 * Finds a file's commands variable among its top-level forms and flattens that variable's value
 * into a list of typed commands with their names. read settles on a variable that has an RPAQQ
 * form, then hands the form's value to CommandReader, where commands and command call each other
 * down through nested groups and items gathers the names of the plain ones. TopLevel serves both
 * steps, since a command can refer to another variable of the same file. Atoms are compared by
 * address in rpaqq and names, so they must be canonical by then.
 */
#include "LispFileCommands.h"

#include "LispLexer.h"
#include "LispRelations.h"

#include <QFileInfo>
#include <QSet>

#include <cstring>

namespace Lisp
{

namespace
{

typedef Reader::Value Value;
typedef Reader::List List;

// Nested COMS and DECLARE: go no deeper than this.
enum { MaxDepth = 50 };

const char* atomAt(const List* l, int i)
{
    if (i >= l->elements.size())
        return nullptr;
    const Value& v = l->elements.at(i);
    return v.type() == Value::Atom ? canonicalAtom(v.getAtom()) : nullptr;
}

List* listAt(const List* l, int i)
{
    if (i >= l->elements.size())
        return nullptr;
    const Value& v = l->elements.at(i);
    return v.type() == Value::List_ ? v.getList() : nullptr;
}

RowCol posAt(const List* l, int i)
{
    return i < l->elementPositions.size() ? l->elementPositions.at(i) : RowCol();
}

bool is(const char* atom, const char* name)
{
    return atom && std::strcmp(atom, name) == 0;
}

// The commands whose items are not names: forms, comments, a property's name first.
bool listsForms(const char* type)
{
    // A command of one of these types is dropped whole, so names finds nothing under it; a type
    // not listed here is taken to list names, unless command treats it as a group.
    static const char* const forms[] = { "*", "P", "E", "FILES", "DECLARE", "BLOCKS", "LOCALVARS", "SPECVARS",
                                         "GLOBALVARS", "ADDVARS", "APPENDVARS", "ALISTS", "FILEPKGCOMS" };
    for (const char* f : forms)
        if (is(type, f))
            return true;
    return false;
}

// The DECLARE: tags that take the next element (a form) as their argument.
bool tagTakesForm(const char* tag)
{
    return is(tag, "EVAL@LOADWHEN") || is(tag, "EVAL@COMPILEWHEN") || is(tag, "COPYWHEN");
}

struct TopLevel
{
    const Value& top;
    // the value of a top-level (RPAQQ NAME VALUE), and where the form stands
    const List* rpaqq(const char* name, RowCol* start = nullptr, RowCol* end = nullptr) const
    {
        if (top.type() != Value::List_)
            return nullptr;
        const List* l = top.getList();
        for (int i = 0; i < l->elements.size(); i++) {
            const List* form = listAt(l, i);
            // The address of name is compared, so it must come from canonicalAtom. The first
            // matching form wins, and forms nested below the top level are not seen.
            if (!form || !is(atomAt(form, 0), "RPAQQ") || atomAt(form, 1) != name)
                continue;
            if (start)
                *start = posAt(l, i);
            if (end)
                *end = form->end;
            return form;
        }
        return nullptr;
    }
};

struct CommandReader
{
    const TopLevel& file;
    QVector<FileCommands::Command>& out;

    void commands(const List* l, int from, int depth)
    {
        // This also ends a variable whose value holds (COMS * itself): each turn adds one to
        // depth, and past 50 the rest is left out without notice.
        if (depth > MaxDepth)
            return;
        for (int i = from; i < l->elements.size(); i++) {
            if (const List* c = listAt(l, i)) {
                command(c, posAt(l, i), depth);
            } else if (const char* a = atomAt(l, i)) {
                // an atom among the commands is a variable, as (VARS A)
                if (is(a, "NIL"))
                    continue;
                FileCommands::Command cmd;
                cmd.type = canonicalAtom(Lexer::getSymbol("VARS").constData());
                cmd.pos = posAt(l, i);
                cmd.names.append(a);
                out.append(cmd);
            }
        }
    }

    void command(const List* c, RowCol pos, int depth)
    {
        const char* type = atomAt(c, 0);
        if (!type || listsForms(type))
            return;
        if (is(type, "COMS")) {
            // (COMS * VAR): the commands are VAR's value, when the file sets it
            if (is(atomAt(c, 1), "*")) {
                // The COMS command itself goes into the list, without names, ahead of the commands
                // it leads to; it is added even when the file does not set the variable.
                const List* value = atomAt(c, 2) ? file.rpaqq(atomAt(c, 2)) : nullptr;
                FileCommands::Command cmd;
                cmd.type = type;
                cmd.pos = pos;
                cmd.indirect = atomAt(c, 2);
                out.append(cmd);
                if (const List* nested = value ? listAt(value, 2) : nullptr)
                    commands(nested, 0, depth + 1);
                return;
            }
            commands(c, 1, depth + 1);
            return;
        }
        if (is(type, "EXPORT")) {
            // commands whose definitions other files get too, taken in their places
            commands(c, 1, depth + 1);
            return;
        }
        // Element 1 is passed over because it is a list too: in (EVAL-WHEN (LOAD) (FNS A)) it
        // would otherwise be read as a LOAD command.
        if (is(type, "EVAL-WHEN")) {
            // (EVAL-WHEN (situations) commands...), as Common Lisp files write it
            commands(c, 2, depth + 1);
            return;
        }
        if (is(type, "DECLARE:")) {
            // Not done through commands, which would turn the tag atoms into VARS commands. In
            // (DECLARE: COPYWHEN (FOO) (FNS A)) the extra step takes i from 1 to 3, so (FOO) is
            // not read as a command.
            for (int i = 1; i < c->elements.size(); i++) {
                if (const List* sub = listAt(c, i))
                    command(sub, posAt(c, i), depth + 1);
                else if (tagTakesForm(atomAt(c, i)))
                    i++;
            }
            return;
        }
        FileCommands::Command cmd;
        cmd.type = type;
        cmd.pos = pos;
        int from = 1;
        // (PROP MACRO A B) names A and B; in (PROP MACRO * VAR) the star is element 2 and the
        // variable element 3.
        if (is(type, "PROP") || is(type, "IFPROP"))
            from = 2; // the property's name (or a list of them) first
        if (is(atomAt(c, from), "*")) {
            // (FNS * VAR): the names are VAR's value, when the file sets it
            cmd.indirect = atomAt(c, from + 1);
            const List* value = cmd.indirect ? file.rpaqq(cmd.indirect) : nullptr;
            if (const List* names = value ? listAt(value, 2) : nullptr)
                items(names, 0, cmd.names);
        } else {
            items(c, from, cmd.names);
        }
        out.append(cmd);
    }

    // Atoms, strings (a command's "cd") and the first atom of a list ((VAR VALUE) of VARS
    // and INITVARS); comments skipped.
    static void items(const List* l, int from, QVector<const char*>& names)
    {
        for (int i = from; i < l->elements.size(); i++) {
            const Value& v = l->elements.at(i);
            if (const char* a = atomAt(l, i)) {
                if (!is(a, "NIL"))
                    names.append(a);
            } else if (v.type() == Value::String_) {
                const QByteArray& token = v.getString()->str;
                // The token keeps its quotes: "cd" is four characters long and gives cd, while an
                // empty string, two characters long, is passed over.
                if (token.size() > 2 && token.startsWith('"') && token.endsWith('"'))
                    names.append(Lexer::getSymbol(token.mid(1, token.size() - 2)).constData());
            } else if (const List* sub = listAt(l, i)) {
                const char* head = atomAt(sub, 0);
                if (head && !is(head, "*"))
                    names.append(head);
            }
        }
    }
};

} // namespace

FileCommands FileCommands::read(const QString& file, const Reader::Value& top)
{
    FileCommands res;
    if (top.type() != Value::List_)
        return res;
    const TopLevel level { top };
    const List* l = top.getList();
    const char* variable = nullptr;
    // (PRETTYCOMPRINT FOOCOMS) names it
    for (int i = 0; i < l->elements.size() && !variable; i++)
        if (const List* form = listAt(l, i))
            if (is(atomAt(form, 0), "PRETTYCOMPRINT"))
                variable = atomAt(form, 1);
    // A variable named there but not set by a top-level RPAQQ does not count, and the file's name
    // is tried instead: lib/foo.bar.lisp gives FOOCOMS.
    if (!variable || !level.rpaqq(variable)) {
        QString root = QFileInfo(file).fileName();
        root = root.left(root.indexOf(QLatin1Char('.')) < 0 ? root.size() : root.indexOf(QLatin1Char('.')));
        variable = canonicalAtom(root.toUpper().toLatin1() + "COMS");
    }
    if (!level.rpaqq(variable)) {
        variable = nullptr;
        for (int i = 0; i < l->elements.size() && !variable; i++) {
            const List* form = listAt(l, i);
            const char* name = form && is(atomAt(form, 0), "RPAQQ") ? atomAt(form, 1) : nullptr;
            const size_t n = name ? std::strlen(name) : 0;
            // For FOOCOMS n is 7 and the tail starts at 3; the bare name COMS does not count.
            if (n > 4 && std::strcmp(name + n - 4, "COMS") == 0)
                variable = name;
        }
    }
    if (!variable)
        return res;
    // Each way here ends with a variable that has an RPAQQ, so form is not null. A value that is
    // not a list, such as NIL, leaves the variable and its place set and the commands empty.
    const List* form = level.rpaqq(variable, &res.d_start, &res.d_end);
    res.d_variable = variable;
    if (const List* value = listAt(form, 2)) {
        CommandReader reader { level, res.d_commands };
        reader.commands(value, 0, 0);
    }
    return res;
}

QVector<const char*> FileCommands::names(const char* type) const
{
    QVector<const char*> res;
    QSet<const char*> seen;
    // Command types are canonical pointers, so the type asked for is made one too; the comparison
    // below and the set of seen names go by address, not by text.
    type = canonicalAtom(QByteArray(type));
    for (const Command& c : d_commands) {
        if (c.type != type)
            continue;
        for (const char* n : c.names)
            if (!seen.contains(n)) {
                seen.insert(n);
                res.append(n);
            }
    }
    return res;
}

} // namespace Lisp
