// The language server's requests: definitions, references, highlights, symbols, hover,
// the relations and the call hierarchy, answered from the project's indexes.
#include "LspServer.h"

#include "LspJson.h"

#include "LispCallSite.h"
#include "LispLexer.h"
#include "LispSymbolMatch.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QHash>
#include <QMap>

#include <algorithm>
#include <functional>

namespace Lsp
{

using namespace Json;

namespace {

// Limits both the atoms ranked and the symbols returned, since one atom can have several
// definitions.
const int s_maxWorkspaceSymbols = 500;

} // namespace

// ---- definitions ----------------------------------------------------------------------------

QVector<Server::Def> Server::definitionsOf(const char* atom) const
{
    // The definitions are copied, so the result does not depend on the pointers the relations hand
    // out.
    QVector<Def> res;
    for (const Lisp::Definition* d : d_project.relations().definitions(atom))
        res.append(*d);
    return res;
}

// What the atom at 'pos' is used for there, found by a linear search of the file's occurrences. A
// token at column 5 with length 3 covers columns 5 to 7; a length of 0 counts as 1, so that its
// own column still matches. Where the relations hold nothing for the place the result is Other,
// which makes preferredDefinitions() keep every kind.
Lisp::Relation Server::relationAt(const QString& path, Lisp::RowCol pos) const
{
    for (const Lisp::Occurrence& o : d_project.relations().fileOccurrences(path))
        if (o.pos.row() == pos.row() && o.pos.col() <= pos.col() && pos.col() < o.pos.col() + qMax(int(o.len), 1))
            return o.rel;
    return Lisp::Relation::Other;
}

QVector<Server::Def> Server::preferredDefinitions(const QVector<Def>& defs, Lisp::Relation rel)
{
    // a call goes to the functions, a variable's use to the variables; whatever else there
    // is only where nothing of the kind is
    const auto fits = [rel](Lisp::DefKind k) {
        if (rel == Lisp::Relation::Calls)
            return k == Lisp::DefKind::Function || k == Lisp::DefKind::Macro;
        if (rel == Lisp::Relation::Uses || rel == Lisp::Relation::Sets || rel == Lisp::Relation::Binds)
            return k == Lisp::DefKind::Variable;
        // Other relations, such as a quoted atom, say nothing about the kind wanted, so no
        // definition is dropped.
        return true;
    };
    QVector<Def> res;
    for (const Def& d : defs)
        if (fits(d.kind))
            res.append(d);
    // With a function and a variable of the same name, a call gets just the function. With the
    // variable alone the filter leaves nothing, and the unfiltered list is returned, so a defined
    // atom still leads somewhere.
    return res.isEmpty() ? defs : res;
}

// ---- requests -----------------------------------------------------------------------------

bool Server::textPosition(const QJsonObject& params, QString* path, Position* pos, Reply* r) const
{
    // The path is checked first, and a failure there skips the position, so the error text is that
    // of the first bad parameter.
    if (documentPath(params, path, &r->errorText) && position(params, pos, &r->errorText))
        return true;
    r->error = InvalidParams;
    return false;
}

// False has two meanings here: bad parameters, with the error set in 'r', or a valid place without
// an atom, with 'none' as the answer and no error. In both cases 'r' is complete and the caller
// returns it as it is. 'none' differs by request: null for a definition or hover, an empty array
// for highlights.
bool Server::atomPlace(const QJsonObject& params, AtomPlace* at, Reply* r, const QJsonValue& none)
{
    Position p;
    if (!textPosition(params, &at->path, &p, r))
        return false;
    at->atom = atomAt(at->path, p, &at->where, &at->len);
    if (at->atom != nullptr)
        return true;
    r->value = none;
    return false;
}

Server::Reply Server::definition(const QJsonObject& params)
{
    Reply r;
    AtomPlace at;
    if (!atomPlace(params, &at, &r, QJsonValue(QJsonValue::Null)))
        return r;
    // The relation is looked up at the start of the token, which atomPlace() stored in 'where',
    // not at the cursor.
    QJsonArray res;
    for (const Def& d : preferredDefinitions(definitionsOf(at.atom), relationAt(at.path, at.where)))
        res.append(location(d.file, d.pos, d.len));
    r.value = res.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(res);
    return r;
}

Server::Reply Server::references(const QJsonObject& params)
{
    Reply r;
    QString path;
    Position p;
    // atomPlace() is not used here because the context has still to be checked: a malformed
    // context is an error even where no atom stands.
    if (!textPosition(params, &path, &p, &r))
        return r;
    // Stays false when 'context' or its 'includeDeclaration' is absent, so declarations are left
    // out unless the client asks for them. A member of the wrong type is refused rather than read
    // as false.
    bool withDecl = false;
    const QJsonValue context = params.value(QStringLiteral("context"));
    if (context.isObject()) {
        const QJsonValue inc = context.toObject().value(QStringLiteral("includeDeclaration"));
        if (!inc.isBool() && !inc.isUndefined()) {
            r.error = InvalidParams;
            r.errorText = QStringLiteral("'includeDeclaration' must be a boolean");
            return r;
        }
        withDecl = inc.toBool();
    } else if (!context.isUndefined()) {
        r.error = InvalidParams;
        r.errorText = QStringLiteral("'context' must be an object");
        return r;
    }
    // No atom at the place and an atom without references both end up at constEnd() and give an
    // empty array.
    const char* atom = atomAt(path, p);
    const auto files = atom ? d_project.xrefs().constFind(atom) : d_project.xrefs().constEnd();
    if (files == d_project.xrefs().constEnd()) {
        r.value = QJsonArray();
        return r;
    }
    // The count serves to reserve the buffer, at an estimated 160 bytes a reference, so that a
    // long answer is not copied again and again as it grows. It includes declarations that may be
    // skipped below, so it is no count of the results.
    int count = 0;
    for (auto f = files.value().cbegin(); f != files.value().cend(); ++f)
        count += f.value().size();
    // the declarations: the reader's function names and whatever else the relations
    // take for a definition of the atom (a variable's RPAQQ, a record's name)
    QHash<QString, QVector<Lisp::RowCol>> declared;
    if (!withDecl)
        for (const Lisp::Definition* d : d_project.relations().definitions(atom))
            declared[d->file].append(d->pos);
    QByteArray out;
    out.reserve(count * 160 + 16);
    out += '[';
    bool first = true;
    // Walking the project's files, not the atom's table, gives the answer the project's file
    // order.
    for (const QString& f : d_project.files()) {
        const auto refs = files.value().constFind(f);
        if (refs == files.value().constEnd())
            continue;
        // The uri is escaped once for the file and then copied for each of its references.
        QByteArray uri;
        appendJsonString(uri, uriOf(f));
        const LineMap& lm = lineMap(f);
        const QVector<Lisp::RowCol> decls = declared.value(f);
        for (const Lisp::Reader::Ref& ref : refs.value()) {
            // A declaration is recognized in two ways: by the reader's kind Func, or by standing
            // exactly at a position the relations hold as a definition in this file. With
            // declarations wanted, 'declared' is empty and neither test runs.
            if (!withDecl && (ref.kind == Lisp::Reader::Ref::Func || decls.contains(ref.pos)))
                continue;
            if (!first)
                out += ',';
            first = false;
            out += "{\"uri\":";
            out += uri;
            out += ",\"range\":";
            writeRange(out, lm, ref.pos, ref.len);
            out += '}';
        }
    }
    out += ']';
    // The answer is finished JSON text, so it goes into 'raw' instead of 'value'.
    r.raw = out;
    return r;
}

Server::Reply Server::documentHighlight(const QJsonObject& params)
{
    Reply r;
    AtomPlace at;
    if (!atomPlace(params, &at, &r, QJsonArray()))
        return r;
    const QString& path = at.path;
    const char* atom = at.atom;
    QByteArray out = "[";
    bool first = true;
    const LineMap& lm = lineMap(path);
    // The protocol's kind 3 marks a write of the atom and kind 2 a read.
    const auto add = [&](Lisp::RowCol pos, int len, bool write) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"range\":";
        writeRange(out, lm, pos, len);
        out += write ? ",\"kind\":3}" : ",\"kind\":2}";
    };
    // by meaning where the relations know the file, else by the reader's kinds
    const char* canonical = Lisp::canonicalAtom(atom);
    // Atoms are compared by address, so the occurrences have to be matched against the canonical
    // atom, while the cross-reference below is looked up with the atom as it stands in the text. A
    // file without occurrences is taken as one the relations do not know.
    const QVector<Lisp::Occurrence> occs = d_project.relations().fileOccurrences(path);
    if (!occs.isEmpty()) {
        for (const Lisp::Occurrence& o : occs)
            if (o.atom == canonical)
                add(o.pos, o.len, o.rel == Lisp::Relation::Binds || o.rel == Lisp::Relation::Sets
                        // a variable's definition (RPAQQ and the like) gives it its value
                        || (o.rel == Lisp::Relation::Defines && o.enclosing != nullptr
                            && o.enclosing->kind == Lisp::DefKind::Variable));
    } else {
        // The reader tells less than the relations: of its kinds just Lhs counts as a write, and a
        // binding gets no mark of its own.
        const auto files = d_project.xrefs().constFind(atom);
        if (files != d_project.xrefs().constEnd())
            for (const Lisp::Reader::Ref& ref : files.value().value(path))
                add(ref.pos, ref.len, ref.kind == Lisp::Reader::Ref::Lhs);
    }
    out += ']';
    r.raw = out;
    return r;
}

Server::Reply Server::documentSymbol(const QJsonObject& params)
{
    Reply r;
    QString path;
    if (!documentPath(params, &path, &r.errorText)) {
        r.error = InvalidParams;
        return r;
    }
    // Held by reference because the index below is keyed by the addresses of these elements, and
    // 'outer' is looked up in it by address. A copy with storage of its own would match no 'outer'
    // and leave every field at the top level.
    const QVector<Def>& defs = d_project.relations().fileDefinitions(path);
    // a field goes under its record when both are in the file
    QHash<const Lisp::Definition*, int> index;
    for (int i = 0; i < defs.size(); i++)
        index.insert(&defs.at(i), i);
    QVector<QJsonObject> symbols(defs.size());
    QVector<QJsonArray> children(defs.size());
    for (int i = 0; i < defs.size(); i++) {
        const Def& d = defs.at(i);
        const QJsonObject sel = range(path, d.pos, d.len);
        QJsonObject whole = sel;
        // The protocol wants the selection inside the whole range. The form is therefore used just
        // when both its ends are known and the name lies between them; otherwise the range stays
        // that of the name.
        if (d.formStart.isValid() && d.formEnd.isValid() && !(d.pos < d.formStart) && !(d.formEnd < d.pos))
            whole = formRange(path, d.formStart, d.formEnd);
        symbols[i] = QJsonObject { { QStringLiteral("name"), atomText(d.name) },
                                   { QStringLiteral("detail"), QString::fromLatin1(Lisp::defKindName(d.kind)) },
                                   { QStringLiteral("kind"), symbolKind(d.kind) },
                                   { QStringLiteral("range"), whole },
                                   { QStringLiteral("selectionRange"), sel } };
    }
    QJsonArray res;
    // children first, from the last definition back, so each record has its fields when added
    QVector<int> parent(defs.size(), -1);
    // An enclosing definition that is not in this list gives -1, and the field is then shown at
    // the top level.
    for (int i = 0; i < defs.size(); i++)
        if (defs.at(i).outer != nullptr)
            parent[i] = index.value(defs.at(i).outer, -1);
    // JSON objects are copied when added, so a symbol must have its children before it goes into
    // its own parent. This needs a record to come before its fields in the list. With a record at
    // 2 and fields at 3 and 4, field 4 is prepended first, then field 3, giving 3, 4 in source
    // order by the time record 2 is reached.
    for (int i = defs.size() - 1; i >= 0; i--) {
        if (!children.at(i).isEmpty())
            symbols[i].insert(QStringLiteral("children"), children.at(i));
        // A definition that is its own outer one is not put into itself; the loop below keeps it
        // at the top level.
        if (parent.at(i) >= 0 && parent.at(i) != i)
            children[parent.at(i)].prepend(symbols.at(i));
    }
    for (int i = 0; i < defs.size(); i++)
        if (parent.at(i) < 0 || parent.at(i) == i)
            res.append(symbols.at(i));
    r.value = res;
    return r;
}

Server::Reply Server::workspaceSymbol(const QJsonObject& params)
{
    Reply r;
    QString query;
    if (!getString(params, "query", &query, &r.errorText)) {
        r.error = InvalidParams;
        return r;
    }
    // The query is text as displayed and the candidates are atom names, so it is converted before
    // the comparison.
    const QByteArray q = Lisp::atomNameFromDisplay(query);
    const QVector<const char*> atoms = d_project.relations().definedAtoms();
    // Candidates are appended in the order of 'atoms', so the indexes that rankNames() returns are
    // valid for 'atoms' too.
    QVector<Lisp::MatchCandidate> candidates;
    candidates.reserve(atoms.size());
    for (const char* a : qAsConst(atoms))
        candidates.append(Lisp::MatchCandidate { a, int(qstrlen(a)), true });
    const QVector<int> ranked = Lisp::rankNames(candidates, q, s_maxWorkspaceSymbols);
    QJsonArray res;
    for (const int i : ranked) {
        for (const Def& d : definitionsOf(atoms.at(i))) {
            res.append(QJsonObject { { QStringLiteral("name"), atomText(d.name) },
                                     { QStringLiteral("kind"), symbolKind(d.kind) },
                                     { QStringLiteral("containerName"), displayName(d.file) },
                                     { QStringLiteral("location"), location(d.file, d.pos, d.len) } });
            // The ranking limits atoms, not definitions: 500 atoms defined twice would give 1000
            // symbols. The outer loop needs the same test, as this one leaves just the definitions
            // of one atom.
            if (res.size() >= s_maxWorkspaceSymbols)
                break;
        }
        if (res.size() >= s_maxWorkspaceSymbols)
            break;
    }
    r.value = res;
    return r;
}

// The signature, comment, value and fields of a definition, as hover and signature help show them.
// A file that may not be read is replaced by an empty text, so the face is then made from what the
// project's indexes know.
Lisp::Face Server::faceOf(const Lisp::Definition* d)
{
    static const Lisp::SourceText s_none;
    // without the file system only the open documents are read
    const bool readable = d_options.useFileSystem || d_documents.contains(d->file);
    return Lisp::makeFace(*d, readable ? d_sources.text(d->file) : s_none, d_project.syntax(d->file),
                          d_project.relations().fileDefinitions(d->file));
}

namespace {

// A text in Markdown's inline code, which cannot hold its own quote.
QString inlineCode(QString text)
{
    text.replace(QLatin1Char('`'), QLatin1Char('\''));
    return QLatin1Char('`') + text + QLatin1Char('`');
}

// Characters that Markdown would take as markup, escaped.
QString markdownText(const QString& text)
{
    // For example, A*B becomes A\*B, so that a star in a comment is shown and does not start
    // emphasis.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (QStringLiteral("\\`*_{}[]<>#|").contains(c))
            out.append(QLatin1Char('\\'));
        out.append(c);
    }
    return out;
}

} // namespace

Server::Reply Server::hover(const QJsonObject& params)
{
    Reply r;
    AtomPlace at;
    if (!atomPlace(params, &at, &r, QJsonValue(QJsonValue::Null)))
        return r;
    const QString& path = at.path;
    const Lisp::RowCol where = at.where;
    const int len = at.len;
    const char* atom = at.atom;
    const QString name = atomText(atom);
    QString md;
    const QVector<const Lisp::Definition*> defs = d_project.relations().definitions(atom);
    // Five definitions are described at most; the number of the others is given after them.
    const int shown = qMin(defs.size(), 5);
    for (int i = 0; i < shown; i++) {
        const Lisp::Definition* d = defs.at(i);
        const Lisp::Face f = faceOf(d);
        // Neighbours with the same signature share one code block, followed by a line of origin
        // for each. The comparison is with the previous definition alone, so signatures A, B, A
        // print A twice.
        if (i == 0 || f.signature != faceOf(defs.at(i - 1)).signature)
            md += QStringLiteral("```lisp\n%1\n```\n\n").arg(f.signature);
        if (!f.comment.isEmpty())
            md += markdownText(f.comment) + QStringLiteral("\n\n");
        if (!f.value.isEmpty())
            md += QStringLiteral("value %1\n\n").arg(inlineCode(f.value));
        if (!f.fields.isEmpty())
            md += QStringLiteral("fields %1\n\n").arg(inlineCode(f.fields.join(QLatin1Char(' '))));
        QString shape;
        if (f.shape != Lisp::LambdaShape::None)
            shape = QStringLiteral(" · %1").arg(QString::fromLatin1(Lisp::lambdaShapeName(f.shape)));
        // Editor lines count from 0 and the text shows them from 1. The shape, with its separator,
        // is empty for a definition without a lambda list.
        md += QStringLiteral("%1 in `%2` line %3%4\n\n")
                  .arg(QString::fromLatin1(Lisp::defKindName(d->kind)), displayName(d->file))
                  .arg(lineMap(d->file).toEditor(d->pos).line + 1)
                  .arg(shape);
    }
    if (defs.size() > shown)
        md += QStringLiteral("and %1 more definitions\n\n").arg(defs.size() - shown);
    // The loop has added nothing in this case, so assigning 'md' loses no text. The counts and
    // properties below still follow, as an atom without a definition can have both.
    if (defs.isEmpty())
        md = QStringLiteral("**%1**\n\nno definition in the project\n\n").arg(name);
    // Relations are listed in the order of their enum values, and those with no occurrence are
    // left out.
    QStringList counts;
    const Lisp::Relations& rel = d_project.relations();
    for (int i = 0; i < Lisp::RelationCount; i++) {
        const int n = rel.count(atom, Lisp::Relation(i));
        if (n > 0)
            counts.append(QStringLiteral("%1 %2").arg(QString::fromLatin1(Lisp::relationName(Lisp::Relation(i)))).arg(n));
    }
    if (!counts.isEmpty())
        md += counts.join(QStringLiteral(" · ")) + QStringLiteral("\n\n");
    const auto props = d_project.props().constFind(atom);
    if (props != d_project.props().constEnd() && !props.value().isEmpty()) {
        md += QStringLiteral("Properties:\n\n");
        for (auto i = props.value().cbegin(); i != props.value().cend(); ++i) {
            QString value = QString::fromLatin1(i.value().toString());
            // A value of 81 characters or more is cut to 77 and three dots, 80 in all. Replacing
            // the backquotes afterwards keeps that length, since it exchanges one character for
            // one.
            if (value.size() > 80)
                value = value.left(77) + QStringLiteral("...");
            value.replace(QLatin1Char('`'), QLatin1Char('\''));
            md += QStringLiteral("- `%1` `%2`\n").arg(atomText(i.key()), value);
        }
    }
    QJsonObject res { { QStringLiteral("contents"), QJsonObject { { QStringLiteral("kind"), QStringLiteral("markdown") },
                                                                  { QStringLiteral("value"), md.trimmed() } } } };
    if (where.isValid())
        res.insert(QStringLiteral("range"), range(path, where, len));
    r.value = res;
    return r;
}

// Describes the call around the cursor. The place need not be on an atom, so it is read with
// textPosition() and the call is found in the source text.
Server::Reply Server::signatureHelp(const QJsonObject& params)
{
    Reply r;
    QString path;
    Position p;
    if (!textPosition(params, &path, &p, &r))
        return r;
    // Set before the searches, so that each early return below answers null, which means no help
    // here and is not an error.
    r.value = QJsonValue(QJsonValue::Null);
    if (!d_options.useFileSystem && !d_documents.contains(path))
        return r;
    const Lisp::SourceText& source = d_sources.text(path);
    // The place takes two steps: from the editor's line and character to the reader's row and
    // column, then to an offset in the source text. A negative offset means that the text has no
    // such place.
    const int offset = source.offset(lineMap(path).toReader(p));
    if (offset < 0)
        return r;
    const Lisp::Syntax syntax = d_project.syntax(path);
    // The scan starts at the beginning of a form before the cursor and runs up to the cursor,
    // which yields the head of the call, the argument's number and a keyword.
    const Lisp::CallSite call
            = Lisp::callSiteAt(source.text(), Lisp::formStartBefore(source.text(), offset), offset, syntax);
    if (!call.isValid())
        return r;
    // The head is text taken from the source. It has to become an atom name and then the canonical
    // atom before the relations can find it.
    const char* atom = Lisp::canonicalAtom(Lisp::atomNameFromDisplay(call.head));
    QVector<const Lisp::Definition*> defs;
    for (const Lisp::Definition* d : d_project.relations().definitions(atom))
        if (d->kind == Lisp::DefKind::Function || d->kind == Lisp::DefKind::Macro)
            defs.append(d);
    QJsonArray signatures;
    QStringList seen;
    int active = -1;
    for (const Lisp::Definition* d : qAsConst(defs)) {
        const Lisp::Face f = faceOf(d);
        // Up to five different signatures are offered. Definitions without a lambda list are
        // passed over, as are those that would repeat a signature already shown.
        if (f.shape == Lisp::LambdaShape::None || seen.contains(f.signature) || seen.size() >= 5)
            continue;
        seen.append(f.signature);
        QJsonArray parameters;
        // A label is a pair of offsets into the signature with the end excluded: a parameter of 3
        // characters at offset 5 gives 5 and 8. The editor marks that part of the signature, so
        // the offsets hold just for this signature's text.
        for (const Lisp::Parameter& x : f.parameters)
            parameters.append(QJsonObject { { QStringLiteral("label"), QJsonArray { x.offset, x.offset + x.text.size() } },
                                            { QStringLiteral("documentation"),
                                              QString::fromLatin1(Lisp::paramKindName(x.kind)) } });
        // A negative index becomes the number of parameters, one past the last index: with 2
        // parameters it is 2, while the valid ones are 0 and 1.
        const int k = f.activeParameter(call.argument, call.keyword);
        // past every parameter: none is marked
        const int shownActive = k < 0 ? f.parameters.size() : k;
        // The first signature kept sets the parameter for the whole answer, in line with
        // 'activeSignature' 0 below. Later ones leave it alone, as 'active' is then no longer
        // negative.
        if (active < 0)
            active = shownActive;
        QJsonObject sig { { QStringLiteral("label"), f.signature },
                          { QStringLiteral("parameters"), parameters },
                          { QStringLiteral("activeParameter"), shownActive } };
        QString doc = f.comment;
        doc += QStringLiteral("%1%2 in %3 line %4")
                   .arg(doc.isEmpty() ? QString() : QStringLiteral("\n\n"),
                        QString::fromLatin1(Lisp::lambdaShapeName(f.shape)), displayName(d->file))
                   .arg(lineMap(d->file).toEditor(d->pos).line + 1);
        sig.insert(QStringLiteral("documentation"), doc);
        signatures.append(sig);
    }
    if (signatures.isEmpty())
        return r;
    r.value = QJsonObject { { QStringLiteral("signatures"), signatures },
                            { QStringLiteral("activeSignature"), 0 },
                            { QStringLiteral("activeParameter"), active } };
    return r;
}

Server::Reply Server::relations(const QJsonObject& params)
{
    Reply r;
    AtomPlace at;
    if (!atomPlace(params, &at, &r, QJsonValue(QJsonValue::Null)))
        return r;
    const char* atom = at.atom;
    // the Who dock's groups, in its order; each place with the name it stands in. Written
    // straight as JSON, as SETQ has tens of thousands of places.
    const Lisp::Relations& rel = d_project.relations();
    QHash<QString, QByteArray> uris; // each file's uri as a JSON string
    // Escaping a uri once for each file matters here because one file can hold thousands of the
    // places written.
    const auto writeLocation = [&](QByteArray& out, const QString& file, Lisp::RowCol pos, int len) {
        auto u = uris.find(file);
        if (u == uris.end()) {
            QByteArray json;
            appendJsonString(json, uriOf(file));
            u = uris.insert(file, json);
        }
        out += "{\"uri\":";
        out += u.value();
        out += ",\"range\":";
        writeRange(out, lineMap(file), pos, len);
        out += '}';
    };
    // Items are collected as text beside their count, because in the answer the count stands
    // before the items and is not known until the group is filled.
    struct Group
    {
        QByteArray items;
        int count = 0;
    };
    // one item: {"in": name or null, "location": ...} with whatever 'more' adds before '}'
    const auto add = [&](Group& g, const char* in, const QString& file, Lisp::RowCol pos, int len,
                         const std::function<void(QByteArray&)>& more = nullptr) {
        QByteArray& out = g.items;
        // The count also decides the comma: the first item sees 0 and gets none.
        if (g.count++ > 0)
            out += ',';
        out += "{\"in\":";
        if (in != nullptr)
            appendJsonString(out, QString::fromLatin1(in));
        else
            out += "null";
        out += ",\"location\":";
        writeLocation(out, file, pos, len);
        if (more)
            more(out);
        out += '}';
    };
    Group definitions, callers, calls, binds, sets, uses, quoted;
    for (const Lisp::Definition* d : rel.definitions(atom))
        add(definitions, Lisp::defKindName(d->kind), d->file, d->pos, d->len);
    for (const Lisp::Caller& c : rel.callers(atom)) {
        // The item's own location is the first call site, so a caller without sites has nothing to
        // show.
        if (c.sites.isEmpty())
            continue;
        const Lisp::Occurrence& first = c.sites.first();
        // A null caller stands for calls at top level and is written as "in": null. The sites are
        // added through 'more', inside the item and after its location, and they repeat the first
        // one.
        add(callers, c.caller ? c.caller->name : nullptr, first.file, first.pos, first.len, [&](QByteArray& out) {
            out += ",\"sites\":[";
            for (int i = 0; i < c.sites.size(); i++) {
                if (i > 0)
                    out += ',';
                writeLocation(out, c.sites.at(i).file, c.sites.at(i).pos, c.sites.at(i).len);
            }
            out += ']';
        });
    }
    // what the atom calls: at the callee's definition where it has one, else the first call
    QHash<const char*, Lisp::Occurrence> firstCall;
    // Keeps the first call of each callee in the order of the relations; later calls of it are
    // ignored.
    for (const Lisp::Occurrence& o : rel.calls(atom))
        if (!firstCall.contains(o.atom))
            firstCall.insert(o.atom, o);
    for (const char* callee : rel.callees(atom)) {
        const QVector<const Lisp::Definition*> defs = rel.definitions(callee);
        const auto first = firstCall.constFind(callee);
        // A callee with several definitions is placed at the first of them. One with neither a
        // definition nor a recorded call gets no item, so the group can be shorter than the list
        // of callees.
        if (!defs.isEmpty())
            add(calls, callee, defs.first()->file, defs.first()->pos, defs.first()->len);
        else if (first != firstCall.constEnd())
            add(calls, callee, first.value().file, first.value().pos, first.value().len);
    }
    const auto occurrences = [&](Group& g, Lisp::Relation r) {
        for (const Lisp::Occurrence& o : rel.occurrences(atom, r))
            add(g, o.enclosing ? o.enclosing->name : nullptr, o.file, o.pos, o.len, [&o](QByteArray& out) {
                // The member is written just when it is true; a client has to read its absence as
                // false.
                if (o.free)
                    out += ",\"free\":true";
            });
    };
    occurrences(binds, Lisp::Relation::Binds);
    occurrences(sets, Lisp::Relation::Sets);
    occurrences(uses, Lisp::Relation::Uses);
    occurrences(quoted, Lisp::Relation::Quotes);
    // This table fixes the order and the names of the groups in the answer. Empty groups are
    // written as well, with count 0 and no items, so a client finds the same seven each time.
    const QPair<const char*, const Group*> groups[] = {
        { "definitions", &definitions }, { "callers", &callers }, { "calls", &calls }, { "binds", &binds },
        { "sets", &sets }, { "uses", &uses }, { "quoted", &quoted },
    };
    QByteArray out = "{\"atom\":";
    appendJsonString(out, atomText(atom));
    out += ",\"groups\":[";
    bool firstGroup = true;
    for (const auto& g : groups) {
        if (!firstGroup)
            out += ',';
        firstGroup = false;
        out += "{\"group\":\"";
        out += g.first;
        out += "\",\"count\":";
        out += QByteArray::number(g.second->count);
        out += ",\"items\":[";
        out += g.second->items;
        out += "]}";
    }
    out += "]}";
    r.raw = out;
    return r;
}

// The call hierarchy item of a definition. The client sends such an item back to ask for calls,
// and itemAtom() then reads the atom from 'data', so its form here and there must agree.
QJsonObject Server::callItem(const Def& d)
{
    QJsonObject sel = range(d.file, d.pos, d.len);
    QJsonObject whole = sel;
    // As in documentSymbol(), the form is used just when the name lies within it, so that the
    // selection stays inside the range.
    if (d.formStart.isValid() && d.formEnd.isValid() && !(d.pos < d.formStart) && !(d.formEnd < d.pos))
        whole = formRange(d.file, d.formStart, d.formEnd);
    return QJsonObject { { QStringLiteral("name"), atomText(d.name) },
                         { QStringLiteral("kind"), symbolKind(d.kind) },
                         { QStringLiteral("detail"), displayName(d.file) },
                         { QStringLiteral("uri"), uriOf(d.file) },
                         { QStringLiteral("range"), whole },
                         { QStringLiteral("selectionRange"), sel },
                         { QStringLiteral("data"), QJsonObject { { QStringLiteral("atom"), atomText(d.name) } } } };
}

// An item for a place that is no definition, such as a call of something undefined. With no form
// known, both ranges are those of the token. The kind is a function's unless the caller changes
// it, as incomingCalls() does for top-level code.
QJsonObject Server::callItemAt(const char* atom, const QString& file, Lisp::RowCol pos, int len, const QString& detail)
{
    const QJsonObject sel = range(file, pos, len);
    return QJsonObject { { QStringLiteral("name"), atomText(atom) },
                         { QStringLiteral("kind"), SkFunction },
                         { QStringLiteral("detail"), detail },
                         { QStringLiteral("uri"), uriOf(file) },
                         { QStringLiteral("range"), sel },
                         { QStringLiteral("selectionRange"), sel },
                         { QStringLiteral("data"), QJsonObject { { QStringLiteral("atom"), atomText(atom) } } } };
}

Server::Reply Server::prepareCallHierarchy(const QJsonObject& params)
{
    Reply r;
    AtomPlace at;
    if (!atomPlace(params, &at, &r, QJsonValue(QJsonValue::Null)))
        return r;
    QJsonArray res;
    // An atom defined several times gives one item for each function or macro; its variables,
    // records and other definitions are passed over. When none is left, the answer is null.
    for (const Def& d : definitionsOf(at.atom))
        if (d.kind == Lisp::DefKind::Function || d.kind == Lisp::DefKind::Macro)
            res.append(callItem(d));
    r.value = res.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(res);
    return r;
}

namespace {

// The atom a call hierarchy item stands for: the one in its data, else its name.
const char* itemAtom(const QJsonObject& params, QJsonObject* item, QString* err)
{
    if (!getObject(params, "item", item, err))
        return nullptr;
    // A missing 'data' or 'atom' gives an empty string here, not an error. The atom goes before
    // the name because the name can be display text: incomingCalls() names an item "(top level of
    // ...)" and keeps the called atom in its data.
    QString name = item->value(QStringLiteral("data")).toObject().value(QStringLiteral("atom")).toString();
    if (name.isEmpty() && !getString(*item, "name", &name, err))
        return nullptr;
    if (name.isEmpty()) {
        *err = QStringLiteral("the item has no name");
        return nullptr;
    }
    // The relations find atoms by address, so the name is turned into the shared symbol of that
    // name; a pointer into a local string would match nothing.
    return Lisp::Lexer::getSymbol(Lisp::atomNameFromDisplay(name)).constData();
}

} // namespace

Server::Reply Server::incomingCalls(const QJsonObject& params)
{
    Reply r;
    QJsonObject item;
    const char* atom = itemAtom(params, &item, &r.errorText);
    if (atom == nullptr) {
        r.error = InvalidParams;
        return r;
    }
    QJsonArray res;
    for (const Lisp::Caller& c : d_project.relations().callers(atom)) {
        // calls at top level are grouped by file, each under the file's name
        QMap<QString, QJsonArray> ranges;
        // The first site in a file gives the position of that file's top-level item.
        QMap<QString, Lisp::Occurrence> firstSite;
        for (const Lisp::Occurrence& o : c.sites) {
            if (!firstSite.contains(o.file))
                firstSite.insert(o.file, o);
            ranges[o.file].append(range(o.file, o.pos, o.len));
        }
        // A named caller becomes one item, with its ranges joined file by file in the sorted order
        // of the map.
        if (c.caller != nullptr) {
            QJsonArray all;
            for (const QJsonArray& a : qAsConst(ranges))
                for (const QJsonValue& v : a)
                    all.append(v);
            res.append(QJsonObject { { QStringLiteral("from"), callItem(*c.caller) },
                                     { QStringLiteral("fromRanges"), all } });
            continue;
        }
        // Top-level code has no definition to point at, so each file becomes an item of its own,
        // placed at its first call. The name and kind that callItemAt() gave are then replaced by
        // the file's; inserting under an existing key overwrites the value.
        for (auto f = ranges.cbegin(); f != ranges.cend(); ++f) {
            const Lisp::Occurrence& o = firstSite.value(f.key());
            QJsonObject from = callItemAt(atom, f.key(), o.pos, o.len, displayName(f.key()));
            from.insert(QStringLiteral("name"), QStringLiteral("(top level of %1)").arg(displayName(f.key())));
            from.insert(QStringLiteral("kind"), SkFile);
            res.append(QJsonObject { { QStringLiteral("from"), from }, { QStringLiteral("fromRanges"), f.value() } });
        }
    }
    r.value = res;
    return r;
}

Server::Reply Server::outgoingCalls(const QJsonObject& params)
{
    Reply r;
    QJsonObject item;
    const char* atom = itemAtom(params, &item, &r.errorText);
    if (atom == nullptr) {
        r.error = InvalidParams;
        return r;
    }
    const QString file = pathOf(item.value(QStringLiteral("uri")).toString());
    // The hash has no useful order, so this list keeps the callees in the order of their first
    // calls.
    QVector<const char*> order;
    QHash<const char*, QVector<Lisp::Occurrence>> sites;
    for (const Lisp::Occurrence& o : d_project.relations().calls(atom)) {
        // only the calls of the definition the item stands for
        if (!file.isEmpty() && o.file != file)
            continue;
        if (!sites.contains(o.atom))
            order.append(o.atom);
        sites[o.atom].append(o);
    }
    QJsonArray res;
    for (const char* callee : qAsConst(order)) {
        // Has at least one call, since a callee enters 'order' together with its first site;
        // first() below relies on that.
        const QVector<Lisp::Occurrence>& at = sites.value(callee);
        QJsonArray ranges;
        for (const Lisp::Occurrence& o : at)
            ranges.append(range(o.file, o.pos, o.len));
        const QVector<Def> defs = definitionsOf(callee);
        // 'to' points at the callee's first definition, or at the first call when there is none,
        // while the ranges are the places of the calls themselves.
        const QJsonObject to = defs.isEmpty()
                ? callItemAt(callee, at.first().file, at.first().pos, at.first().len,
                             QStringLiteral("not defined in the project"))
                : callItem(defs.first());
        res.append(QJsonObject { { QStringLiteral("to"), to }, { QStringLiteral("fromRanges"), ranges } });
    }
    r.value = res;
    return r;
}

} // namespace Lsp
