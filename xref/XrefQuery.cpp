/*
 * Parses a question such as WHO CALLS FN into a Query and answers it from the relations of a
 * project, as text lines or a JSON array. parseQuery splits the sentence into words, and
 * parseWords matches them against the known patterns. answerQuery then picks the lookup for the
 * query's kind and passes the results to an Answer, which formats and counts them. Keywords match
 * in any letter case, while names stay as typed until answerQuery asks for their canonical atom.
 */
#include "XrefQuery.h"

#include "XrefFormat.h"

#include "LispRelations.h"

#include <QFile>
#include <QList>

#include <cstring>

namespace Xref
{

namespace
{

// Search depths for a query without DEPTH: the first applies when TO names a target, the second
// when it is left out.
const int s_pathsToDepth = 10;
const int s_pathsFromDepth = 3;

// Only the word is converted, so w must be given in upper case to match.
bool is(const QByteArray& word, const char* w)
{
    return word.toUpper() == w;
}

// Zero and negative numbers are refused, as answerQuery takes a depth that isn't positive to mean
// none was given. n is overwritten even on failure.
bool toNumber(const QByteArray& s, int& n)
{
    bool ok = false;
    n = s.toInt(&ok);
    return ok && n > 0;
}

// The kind is set last, so an early return gives no Paths query even when the atom or depth is
// already filled in. SHOW PATHS FROM A TO B DEPTH 5 has eight words, and i goes from 4 to 6 to 8.
Query parseShowPaths(const QList<QByteArray>& w)
{
    // SHOW PATHS FROM A [TO B] [DEPTH N]
    Query q;
    if (w.size() < 4 || !is(w[1], "PATHS") || !is(w[2], "FROM"))
        return q;
    q.atom = w[3];
    int i = 4;
    if (i + 1 < w.size() && is(w[i], "TO")) {
        q.to = w[i + 1];
        i += 2;
    }
    if (i + 1 < w.size() && is(w[i], "DEPTH")) {
        if (!toNumber(w[i + 1], q.depth))
            return q;
        i += 2;
    }
    // Words left over refuse the sentence. This also catches TO or DEPTH without a value, and
    // DEPTH placed before TO.
    if (i != w.size())
        return q;
    q.kind = Query::Paths;
    return q;
}

void appendDefinition(QByteArray& out, const Lisp::Definition* d)
{
    if (!d) {
        out += "at top level";
        return;
    }
    out += "in ";
    out += d->name;
}

// Appends answers to 'out', which like 'dir' is held by reference and must outlive this object.
// Each answer starts with begin, and finish comes once after the last.
struct Answer
{
    QByteArray& out;
    const QDir& dir;
    bool json;
    int count = 0;

    void begin()
    {
        // count still holds the number of earlier answers, so 0 means this one opens the array.
        if (json)
            out += count == 0 ? "[\n" : ",\n";
        count++;
    }

    // In JSON this leaves the object open for the caller to add fields and close; in text it
    // leaves the line open.
    void place(const QString& file, Lisp::RowCol pos)
    {
        const QByteArray rel = QFile::encodeName(dir.relativeFilePath(file));
        if (json) {
            out += "{\"file\":";
            appendJsonString(out, rel.constData(), rel.size());
            out += ",\"line\":";
            appendNumber(out, pos.row());
            out += ",\"col\":";
            appendNumber(out, pos.col());
        } else {
            appendEscaped(out, rel.constData(), rel.size());
            out += ':';
            appendNumber(out, pos.row());
            out += ':';
            appendNumber(out, pos.col());
            out += ": ";
        }
    }

    // The leading comma means a field can only follow another one, such as those from place. The
    // key is copied unescaped, so it must need no escaping.
    void jsonField(const char* key, const char* value)
    {
        out += ",\"";
        out += key;
        out += "\":";
        if (value)
            appendJsonString(out, value, int(std::strlen(value)));
        else
            out += "null";
    }

    void occurrence(const Lisp::Occurrence& o)
    {
        begin();
        place(o.file, o.pos);
        if (json) {
            jsonField("relation", Lisp::relationName(o.rel));
            jsonField("atom", o.atom);
            jsonField("definition", o.enclosing ? o.enclosing->name : nullptr);
            jsonField("kind", o.enclosing ? Lisp::defKindName(o.enclosing->kind) : nullptr);
            out += ",\"free\":";
            out += o.free ? "true" : "false";
            out += ",\"indirect\":";
            out += o.indirect ? "true" : "false";
            out += '}';
        } else {
            out += Lisp::relationName(o.rel);
            out += ' ';
            appendEscaped(out, o.atom, int(std::strlen(o.atom)));
            out += ' ';
            appendDefinition(out, o.enclosing);
            out += '\n';
        }
    }

    // In JSON, "atom" is the name being defined and "definition" the one around it, or null if
    // there is none.
    void definition(const Lisp::Definition* d)
    {
        begin();
        place(d->file, d->pos);
        if (json) {
            jsonField("relation", "defines");
            jsonField("atom", d->name);
            jsonField("kind", Lisp::defKindName(d->kind));
            jsonField("definition", d->outer ? d->outer->name : nullptr);
            out += '}';
        } else {
            out += "defines ";
            appendEscaped(out, d->name, int(std::strlen(d->name)));
            out += " as ";
            out += Lisp::defKindName(d->kind);
            if (d->outer) {
                out += " of ";
                out += d->outer->name;
            }
            out += '\n';
        }
    }

    void path(const QVector<const char*>& p)
    {
        begin();
        if (json)
            out += "{\"path\":[";
        for (int i = 0; i < p.size(); i++) {
            if (json) {
                if (i > 0)
                    out += ',';
                appendJsonString(out, p[i], int(std::strlen(p[i])));
            } else {
                if (i > 0)
                    out += " -> ";
                appendEscaped(out, p[i], int(std::strlen(p[i])));
            }
        }
        out += json ? "]}" : "\n";
    }

    void finish()
    {
        // Without answers begin never ran, so the opening bracket is written here too.
        if (json)
            out += count == 0 ? "[\n]\n" : "\n]\n";
    }
};

// The occurrences inside the atom's definitions with the relation.
QVector<Lisp::Occurrence> inside(const Lisp::Relations& rel, const char* atom, Lisp::Relation r, bool freeOnly)
{
    QVector<Lisp::Occurrence> res;
    const QVector<const Lisp::Definition*> defs = rel.definitions(atom);
    for (const Lisp::Definition* d : defs) {
        if (d->kind == Lisp::DefKind::Field)
            continue;
        // Definitions are compared by address, so two of the same name in one file each collect
        // only their own occurrences. One whose enclosing definition is nested inside d isn't
        // taken for d.
        for (const Lisp::Occurrence& o : rel.fileOccurrences(d->file))
            if (o.enclosing == d && o.rel == r && (!freeOnly || o.free))
                res.append(o);
    }
    return res;
}

} // namespace

const char* querySentences()
{
    return "  WHO CALLS FN\n"
           "  WHO BINDS VAR\n"
           "  WHO SETS VAR [FREELY]\n"
           "  WHO USES VAR [FREELY]\n"
           "  WHAT DOES FN CALL\n"
           "  WHAT DOES FN BIND\n"
           "  WHAT DOES FN SET\n"
           "  WHAT DOES FN USE [FREELY]\n"
           "  WHERE IS NAME DEFINED\n"
           "  SHOW PATHS FROM FN [TO FN] [DEPTH N]\n";
}

namespace {

Query parseWords(const QList<QByteArray>& w)
{
    Query q;
    if (w.size() < 3)
        return q;
    if (is(w[0], "SHOW"))
        return parseShowPaths(w);
    if (is(w[0], "WHO")) {
        // FREELY counts only as the fourth word: WHO SETS FREELY has three and asks about an atom
        // of that name. After CALLS or BINDS it matches no kind.
        const bool freely = w.size() == 4 && is(w[3], "FREELY");
        if (w.size() != 3 && !freely)
            return q;
        q.atom = w[2];
        if (is(w[1], "CALLS") && !freely)
            q.kind = Query::WhoCalls;
        else if (is(w[1], "BINDS") && !freely)
            q.kind = Query::WhoBinds;
        else if (is(w[1], "SETS"))
            q.kind = freely ? Query::WhoSetsFreely : Query::WhoSets;
        else if (is(w[1], "USES"))
            q.kind = freely ? Query::WhoUsesFreely : Query::WhoUses;
        return q;
    }
    if (is(w[0], "WHAT") && w.size() >= 4 && is(w[1], "DOES")) {
        // Of the four verbs here, only USE accepts FREELY.
        const bool freely = w.size() == 5 && is(w[4], "FREELY");
        if (w.size() != 4 && !freely)
            return q;
        q.atom = w[2];
        if (is(w[3], "CALL") && !freely)
            q.kind = Query::WhatCalls;
        else if (is(w[3], "BIND") && !freely)
            q.kind = Query::WhatBinds;
        else if (is(w[3], "SET") && !freely)
            q.kind = Query::WhatSets;
        else if (is(w[3], "USE"))
            q.kind = freely ? Query::WhatUsesFreely : Query::WhatUses;
        return q;
    }
    if (is(w[0], "WHERE") && w.size() == 4 && is(w[1], "IS") && is(w[3], "DEFINED")) {
        q.atom = w[2];
        q.kind = Query::WhereDefined;
    }
    return q;
}

} // namespace

Query parseQuery(const QByteArray& sentence)
{
    // simplified reduces each run of white space to one space, so split gives an empty word only
    // for a blank sentence, which then matches nothing.
    QList<QByteArray> w = sentence.simplified().split(' ');
    if (w.size() > 1 && w.last() == "?")
        w.removeLast();
    // The words are first tried as typed because a name may itself end in a question mark: WHO
    // CALLS FOO? asks about the atom FOO?. WHERE IS FOO DEFINED? fails on its last word and is
    // parsed again without the mark.
    const Query q = parseWords(w);
    if (q.kind != Query::Invalid || w.last().size() < 2 || !w.last().endsWith('?'))
        return q;
    // the last word is no name but a word of the sentence, the mark on it punctuation
    w.last().chop(1);
    return parseWords(w);
}

int answerQuery(const Query& q, const Lisp::Relations& rel, const QDir& dir, bool json, QByteArray& out, bool* cut)
{
    if (cut)
        *cut = false;
    Answer a { out, dir, json };
    const char* atom = Lisp::canonicalAtom(q.atom);
    // A name without a canonical atom simply has no answers, and JSON output still gets its empty
    // array.
    if (!atom) {
        a.finish();
        return 0;
    }
    // Filled by the cases that yield occurrences, which are written after the switch. Definitions
    // and paths are written within their own cases and leave it empty.
    QVector<Lisp::Occurrence> occ;
    switch (q.kind) {
    case Query::WhoCalls:
        for (const Lisp::Caller& c : rel.callers(atom))
            occ += c.sites;
        break;
    case Query::WhoBinds:
        occ = rel.occurrences(atom, Lisp::Relation::Binds);
        break;
    case Query::WhoSets:
        occ = rel.occurrences(atom, Lisp::Relation::Sets);
        break;
    case Query::WhoSetsFreely:
        occ = rel.setsFreely(atom);
        break;
    case Query::WhoUses:
        occ = rel.occurrences(atom, Lisp::Relation::Uses);
        break;
    case Query::WhoUsesFreely:
        occ = rel.usesFreely(atom);
        break;
    case Query::WhatCalls:
        occ = rel.calls(atom);
        break;
    case Query::WhatBinds:
        occ = inside(rel, atom, Lisp::Relation::Binds, false);
        break;
    case Query::WhatSets:
        occ = inside(rel, atom, Lisp::Relation::Sets, false);
        break;
    case Query::WhatUses:
        occ = inside(rel, atom, Lisp::Relation::Uses, false);
        break;
    case Query::WhatUsesFreely:
        occ = inside(rel, atom, Lisp::Relation::Uses, true);
        break;
    case Query::WhereDefined:
        for (const Lisp::Definition* d : rel.definitions(atom))
            a.definition(d);
        break;
    case Query::Paths: {
        const char* to = q.to.isEmpty() ? nullptr : Lisp::canonicalAtom(q.to);
        // An unknown target has to stop here, since a null 'to' would run the search as if TO had
        // not been given.
        if (!q.to.isEmpty() && !to)
            break;
        const int depth = q.depth > 0 ? q.depth : to ? s_pathsToDepth : s_pathsFromDepth;
        const QVector<QVector<const char*>> paths = rel.paths(atom, to, depth, MaxPaths);
        for (const QVector<const char*>& p : paths)
            a.path(p);
        // The search is given MaxPaths as its limit, so a full result may lack further paths. The
        // flag is also set when there are exactly that many.
        if (cut && paths.size() >= MaxPaths)
            *cut = true;
        break;
    }
    case Query::Invalid:
        break;
    }
    for (const Lisp::Occurrence& o : qAsConst(occ))
        a.occurrence(o);
    a.finish();
    return a.count;
}

} // namespace Xref
