#include "LispRelations.h"

#include "LispLexer.h"

namespace Lisp
{

struct Relations::Data
{
    QVector<Definition> none;
};

const char* relationName(Relation r)
{
    static const char* const names[RelationCount] = { "defines", "calls", "binds", "sets", "uses", "quotes", "other" };
    return int(r) < RelationCount ? names[int(r)] : "?";
}

const char* defKindName(DefKind k)
{
    static const char* const names[DefKindCount] = { "", "function", "macro", "variable", "record", "field", "property" };
    return int(k) < DefKindCount ? names[int(k)] : "?";
}

const char* canonicalAtom(const char* atom) { return atom; }
const char* canonicalAtom(const QByteArray& name) { return Lexer::getSymbol(name).constData(); }

Relations::Relations() : d(new Data) {}
Relations::~Relations() { delete d; }
void Relations::setFile(const QString&, const Reader::Value&) {}
void Relations::removeFile(const QString&) {}
void Relations::clear() {}
void Relations::setFileOrder(const QStringList&) {}
const QVector<Definition>& Relations::fileDefinitions(const QString&) const { return d->none; }
QVector<Occurrence> Relations::fileOccurrences(const QString&) const { return {}; }
QVector<const Definition*> Relations::definitions(const char*) const { return {}; }
QVector<const Definition*> Relations::definitions(const char*, DefKind) const { return {}; }
QVector<Occurrence> Relations::occurrences(const char*) const { return {}; }
QVector<Occurrence> Relations::occurrences(const char*, Relation) const { return {}; }
int Relations::count(const char*, Relation) const { return 0; }
QVector<Caller> Relations::callers(const char*) const { return {}; }
QVector<const char*> Relations::callees(const char*) const { return {}; }
QVector<Occurrence> Relations::calls(const char*) const { return {}; }
QVector<Occurrence> Relations::usesFreely(const char*) const { return {}; }
QVector<Occurrence> Relations::setsFreely(const char*) const { return {}; }
QVector<QVector<const char*>> Relations::paths(const char*, const char*, int) const { return {}; }
QVector<const char*> Relations::definedAtoms() const { return {}; }
const Definition* Relations::enclosingAt(const QString&, RowCol) const { return nullptr; }
int Relations::relationCount(Relation) const { return 0; }
int Relations::definitionCount(DefKind) const { return 0; }
qint64 Relations::memoryUsed() const { return 0; }

} // namespace Lisp
