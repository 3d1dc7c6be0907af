/*
 * Holds the analysed files of a project and answers queries over them: who calls, sets or defines
 * an atom, and where. Each file's results come from Rel::analyse as one FileData, which setFile
 * takes over, numbers by project order and enters in the shared Data; removeFile and clear take it
 * out and free it. The queries read that Data, building Occurrence values on demand from the
 * compact records in each file. Once every file is set, applyDefiners analyses again those whose
 * top-level forms depend on definers made in other files.
 */
#include "LispRelations.h"

#include "LispRelationsAnalysis.h"
#include "LispRelationsData.h"
#include "LispFace.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace Lisp
{

using Rel::FreeFlag;
using Rel::Occ;

Relations::Relations() : d(new Data)
{
    // the faces' tables are interned before any thread analyses
    Faces::prepare();
}

Relations::~Relations()
{
    delete d;
}

// Forgets the project order as well as the files, so files set afterwards are numbered from 0 as
// they come until setFileOrder is called. Definition pointers given out earlier are dead after
// this.
void Relations::clear()
{
    qDeleteAll(d->files);
    d->files.clear();
    d->ordered.clear();
    d->defs.clear();
    d->order.clear();
    d->nextOrder = 0;
    std::fill(d->relCount, d->relCount + RelationCount, 0);
    std::fill(d->defCount, d->defCount + DefKindCount, 0);
}

// Renumbers the files already held and sorts only if that changes their sequence. With A, B, C
// held and the new order C, A, the walk gives A 1, B 2 (the first number past the named files) and
// C 0, so the sort leaves C, A, B. Files not named keep their order among themselves, because they
// are numbered in their old sequence.
void Relations::setFileOrder(const QStringList& files)
{
    const QVector<FileData*> before = d->ordered;
    d->order.clear();
    d->order.reserve(files.size());
    for (int i = 0; i < files.size(); i++)
        d->order.insert(files.at(i), i);
    d->nextOrder = files.size();
    bool kept = true;
    int last = -1;
    for (FileData* f : before) {
        const auto o = d->order.constFind(f->file);
        f->order = o != d->order.constEnd() ? o.value() : d->nextOrder++;
        kept = kept && f->order > last;
        last = f->order;
    }
    // The numbers still rise along the list, so neither the files nor the definition lists need
    // sorting; the new numbers themselves are already stored.
    if (kept)
        return;
    std::stable_sort(d->ordered.begin(), d->ordered.end(),
                     [](const FileData* a, const FileData* b) { return a->order < b->order; });
    // The definition lists of each atom follow the file numbers too, so they must be sorted again,
    // or definitions() would answer in the old project order.
    for (auto i = d->defs.begin(); i != d->defs.end(); ++i)
        Data::sortByOrder(i.value());
}

Relations::FileAnalysis::~FileAnalysis()
{
    delete d;
}

// Touches no Relations object: the result belongs to the FileAnalysis, which deletes it unless
// setFile takes it.
Relations::FileAnalysis Relations::analyse(const QString& file, const Reader::Value& top)
{
    FileAnalysis a;
    a.d = new FileData;
    a.d->file = file;
    Rel::analyse(*a.d, top);
    return a;
}

Relations::FileAnalysis Relations::analyse(const QString& file, const Reader::Value& top, const Definers& definers)
{
    FileAnalysis a;
    a.d = new FileData;
    a.d->file = file;
    Rel::analyse(*a.d, top, &definers);
    return a;
}

// Walks the ordered list because the first file to name a head decides its kind; later ones are
// skipped, not overwritten.
Relations::Definers Relations::definers() const
{
    Definers res;
    for (const FileData* f : qAsConst(d->ordered))
        for (const auto& m : f->madeDefiners)
            if (!res.contains(m.first))
                res.insert(m.first, m.second);
    return res;
}

// Compares, for each file, the definers it would be given now with those its analysis took. A file
// with a top-level head that has just become a definer has one wanted pair against none applied,
// so it is stale; if the definer later disappears, none is wanted against one applied, and it is
// stale again.
int Relations::applyDefiners(const QMap<QString, Reader::Value>& tops)
{
    const Definers known = definers();
    // the files whose analysis took other definers than the project's now make
    QVector<FileData*> stale;
    // Stale files are gathered first because setFile, called in the second loop, changes the
    // ordered list and deletes the FileData it replaces.
    for (FileData* f : qAsConst(d->ordered)) {
        QVector<QPair<const char*, DefKind>> wanted;
        for (const char* head : qAsConst(f->topHeads)) {
            const auto k = known.constFind(head);
            if (k != known.constEnd())
                wanted.append(qMakePair(head, k.value()));
        }
        // The comparison is by position, so both lists must be in this same sorted order whatever
        // the order of the heads in the file.
        std::sort(wanted.begin(), wanted.end());
        if (wanted != f->appliedDefiners)
            stale.append(f);
    }
    int again = 0;
    for (FileData* f : qAsConst(stale)) {
        // A file with no top list given keeps its old analysis and is not counted.
        const auto top = tops.constFind(f->file);
        if (top == tops.constEnd())
            continue;
        // The old FileData is deleted inside this call, so f must not be used after it.
        setFile(analyse(f->file, top.value(), known));
        again++;
    }
    return again;
}

// Takes ownership of the analysis. One that is empty, for instance because it was already taken,
// changes nothing.
void Relations::setFile(FileAnalysis&& analysis)
{
    FileData* f = analysis.d;
    if (!f)
        return;
    // Cleared so that the destructor of the caller's analysis does not delete what is now held
    // here.
    analysis.d = nullptr;
    // The old entry has to go first: inserting over it would lose the only owning pointer and
    // leave its definitions in the index.
    removeFile(f->file);
    const auto o = d->order.constFind(f->file);
    f->order = o != d->order.constEnd() ? o.value() : d->nextOrder++;
    d->files.insert(f->file, f);
    d->add(f);
}

void Relations::setFile(const QString& file, const Reader::Value& top)
{
    setFile(analyse(file, top));
}

// The file is taken out of the index before it is deleted, since the definition slots point into
// it. An unknown file is ignored.
void Relations::removeFile(const QString& file)
{
    FileData* f = d->files.take(file);
    if (!f)
        return;
    d->remove(f);
    delete f;
}

const FileData* Relations::fileData(const QString& file) const
{
    return d->files.value(file);
}

// Returns a reference, so an unknown file gets the shared empty list rather than a temporary.
const QVector<Definition>& Relations::fileDefinitions(const QString& file) const
{
    const FileData* f = d->files.value(file);
    return f ? f->defs : d->none;
}

QVector<Occurrence> Relations::fileOccurrences(const QString& file) const
{
    QVector<Occurrence> res;
    const FileData* f = d->files.value(file);
    if (!f)
        return res;
    // the atom of each occurrence from its group, then the occurrences in source order
    std::vector<const char*> atomOf(size_t(f->occs.size()));
    // Occurrences are stored grouped by atom, group g running from starts[g] up to but not
    // including starts[g + 1]. With atoms A, B and starts 0, 2, 3 the table becomes A, A, B. It
    // spares a search for the group of each occurrence below.
    for (int g = 0; g < f->atoms.size(); g++)
        std::fill(atomOf.begin() + f->starts.at(g), atomOf.begin() + f->starts.at(g + 1), f->atoms.at(g));
    res.reserve(f->occs.size());
    for (int i = 0; i < f->occs.size(); i++) {
        const int k = f->sourceAt(i);
        res.append(d->make(f, k, atomOf[size_t(k)]));
    }
    return res;
}

QVector<const Definition*> Relations::definitions(const char* atom) const
{
    QVector<const Definition*> res;
    for (const Data::DefSlot& s : d->defs.value(canonicalAtom(atom)))
        res.append(s.get());
    return res;
}

QVector<const Definition*> Relations::definitions(const char* atom, DefKind kind) const
{
    QVector<const Definition*> res;
    for (const Data::DefSlot& s : d->defs.value(canonicalAtom(atom)))
        if (s.get()->kind == kind)
            res.append(s.get());
    return res;
}

QVector<Occurrence> Relations::occurrences(const char* atom) const
{
    QVector<Occurrence> res;
    d->forEach(atom, [&](const FileData* f, int i, const char* a) { res.append(d->make(f, i, a)); });
    return res;
}

QVector<Occurrence> Relations::occurrences(const char* atom, Relation r) const
{
    QVector<Occurrence> res;
    d->forEach(atom, [&](const FileData* f, int i, const char* a) {
        if (f->occs.at(i).rel() == r)
            res.append(d->make(f, i, a));
    });
    return res;
}

int Relations::count(const char* atom, Relation r) const
{
    int n = 0;
    d->forEach(atom, [&](const FileData* f, int i, const char*) { n += f->occs.at(i).rel() == r; });
    return n;
}

// Groups the call sites by enclosing definition, with the hash giving each one's index in the
// result. Sites in F, G and F again give F with two sites, then G with one. Calls at top level
// share the null key, so those of all files fall in one entry.
QVector<Caller> Relations::callers(const char* atom) const
{
    QVector<Caller> res;
    QHash<const Definition*, int> at;
    d->forEach(atom, [&](const FileData* f, int i, const char* a) {
        if (f->occs.at(i).rel() != Relation::Calls)
            return;
        const Occurrence o = d->make(f, i, a);
        auto k = at.constFind(o.enclosing);
        if (k == at.constEnd()) {
            k = at.insert(o.enclosing, res.size());
            res.append(Caller { o.enclosing, {} });
        }
        res[k.value()].sites.append(o);
    });
    return res;
}

QVector<Occurrence> Relations::calls(const char* atom) const
{
    QVector<Occurrence> res;
    for (const Data::DefSlot& s : d->defs.value(canonicalAtom(atom))) {
        const DefKind kind = s.get()->kind;
        if (kind != DefKind::Function && kind != DefKind::Macro)
            continue;
        // A half-open range of positions in source order; sourceAt turns each into an index in the
        // grouped storage.
        const QPair<int, int> range = s.file->defRange.at(s.index);
        for (int i = range.first; i < range.second; i++) {
            const int k = s.file->sourceAt(i);
            const Occ& o = s.file->occs.at(k);
            // The range may hold occurrences that belong to another definition, so the enclosing
            // index is checked as well.
            if (o.enclosing() == s.index && o.rel() == Relation::Calls)
                res.append(d->make(s.file, k, s.file->atomOf(k)));
        }
    }
    return res;
}

// Expects an atom that is already canonical, unlike the Relations method of the same name, which
// converts it first.
QVector<const char*> Relations::Data::callees(const char* atom) const
{
    QVector<const char*> res;
    QSet<const char*> seen;
    for (const DefSlot& s : defs.value(atom)) {
        const DefKind kind = s.get()->kind;
        if (kind != DefKind::Function && kind != DefKind::Macro)
            continue;
        const QPair<int, int> range = s.file->defRange.at(s.index);
        for (int i = range.first; i < range.second; i++) {
            const int k = s.file->sourceAt(i);
            const Occ& o = s.file->occs.at(k);
            if (o.enclosing() != s.index || o.rel() != Relation::Calls)
                continue;
            const char* callee = s.file->atomOf(k);
            // The set has no order of its own, so it only filters repeats while the list keeps the
            // order of first calls.
            if (!seen.contains(callee)) {
                seen.insert(callee);
                res.append(callee);
            }
        }
    }
    return res;
}

QVector<const char*> Relations::callees(const char* atom) const
{
    return d->callees(canonicalAtom(atom));
}

QVector<Occurrence> Relations::usesFreely(const char* atom) const
{
    QVector<Occurrence> res;
    d->forEach(atom, [&](const FileData* f, int i, const char* a) {
        const Occ& o = f->occs.at(i);
        if (o.rel() == Relation::Uses && (o.flags() & FreeFlag))
            res.append(d->make(f, i, a));
    });
    return res;
}

QVector<Occurrence> Relations::setsFreely(const char* atom) const
{
    QVector<Occurrence> res;
    d->forEach(atom, [&](const FileData* f, int i, const char* a) {
        const Occ& o = f->occs.at(i);
        if (o.rel() == Relation::Sets && (o.flags() & FreeFlag))
            res.append(d->make(f, i, a));
    });
    return res;
}

QVector<const char*> Relations::definedAtoms() const
{
    QVector<const char*> res;
    QSet<const char*> seen;
    for (const FileData* f : qAsConst(d->ordered))
        for (const Definition& def : f->defs)
            if (!seen.contains(def.name)) {
                seen.insert(def.name);
                res.append(def.name);
            }
    return res;
}

// Both ends of a form count as inside it. Among the forms that hold the position, the one starting
// last is taken: with forms over columns 1 to 20 and 5 to 9 of a line, column 7 gives the second
// and column 12 the first.
const Definition* Relations::enclosingAt(const QString& file, RowCol pos) const
{
    const FileData* f = d->files.value(file);
    if (!f)
        return nullptr;
    const Definition* best = nullptr;
    for (const Definition& def : f->defs) {
        // Fields are passed over, so a position within a field gives the definition around it.
        if (def.kind == DefKind::Field || pos < def.formStart || def.formEnd < pos)
            continue;
        if (!best || !(def.formStart < best->formStart))
            best = &def;
    }
    return best;
}

int Relations::relationCount(Relation r) const
{
    return int(r) < RelationCount ? d->relCount[int(r)] : 0;
}

int Relations::definitionCount(DefKind k) const
{
    return int(k) < DefKindCount ? d->defCount[int(k)] : 0;
}

// Counts capacities rather than sizes, since reserved but unused room is held too. The literal
// factors are element sizes in bytes, such as 2 for a UTF-16 unit and 8 for a pair of ints.
qint64 Relations::memoryUsed() const
{
    qint64 n = sizeof(Data);
    for (const FileData* f : qAsConst(d->files)) {
        n += sizeof(FileData) + f->file.capacity() * 2;
        n += qint64(f->occs.capacity()) * sizeof(Occ) + qint64(f->shortOrder.capacity()) * 2
                + qint64(f->longOrder.capacity()) * 4;
        n += qint64(f->defs.capacity()) * sizeof(Definition) + qint64(f->defRange.capacity()) * 8;
        n += qint64(f->atoms.capacity()) * sizeof(void*) + qint64(f->starts.capacity()) * sizeof(int);
    }
    // a hash node holds the key, the value and the next pointer and hash
    for (auto i = d->defs.cbegin(); i != d->defs.cend(); ++i)
        n += 32 + qint64(i.value().capacity()) * sizeof(Data::DefSlot);
    n += qint64(d->files.capacity() + d->ordered.capacity() + d->defs.capacity()) * sizeof(void*);
    return n;
}

} // namespace Lisp
