// The Who dock: the relations of the current atom grouped by meaning, with a who-calls
// tree that is filled as it is expanded.
#include "LispWhoDock.h"
#include "LispProject.h"

#include <QDockWidget>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Shows the relations of one atom as a tree and opens the source place behind a row.
// WhoDock::setAtom hands the atom to the model, which loads the groups at once but the callers of
// callers only when rowCount is asked for them. An index's internal id tells where its row hangs:
// 0 for a group, the group's number plus one for a row in it, and from s_firstNode on for a row
// below a caller, whose node is kept in d_nodes. The model keeps pointers into the relations, so
// these must live until another setAtom or a reset.
const char* const s_groupNames[WhoModel::GroupCount] = {
    QT_TRANSLATE_NOOP("WhoModel", "Definitions"), QT_TRANSLATE_NOOP("WhoModel", "Callers"),
    QT_TRANSLATE_NOOP("WhoModel", "Calls"),       QT_TRANSLATE_NOOP("WhoModel", "Binds"),
    QT_TRANSLATE_NOOP("WhoModel", "Sets"),        QT_TRANSLATE_NOOP("WhoModel", "Uses"),
    QT_TRANSLATE_NOOP("WhoModel", "Quoted"),      QT_TRANSLATE_NOOP("WhoModel", "Findings"),
};

// Indexed by group, like the names. setAtom reads the entries from Binds to Quoted; the other
// groups are filled by queries of their own.
const Lisp::Relation s_groupRelation[WhoModel::GroupCount] = {
    Lisp::Relation::Defines, Lisp::Relation::Calls, Lisp::Relation::Calls, Lisp::Relation::Binds,
    Lisp::Relation::Sets,    Lisp::Relation::Uses,  Lisp::Relation::Quotes, Lisp::Relation::Other,
};

// A source line is shown up to this many characters: one line of the sources has ten
// thousand.
const int s_maxSource = 160;

} // namespace

WhoModel::WhoModel(QObject* parent) : QAbstractItemModel(parent)
{
}

// Replaces everything held for the atom before. The nodes and the map that finds them are emptied
// together, since the map's ids are positions in d_nodes; the model reset tells the views to drop
// indexes that carry old ids.
void WhoModel::setAtom(const char* atom, const Lisp::Relations* relations)
{
    beginResetModel();
    // Atom and relations are set or null together, so the code below needs to test the atom only.
    d_atom = relations ? atom : nullptr;
    d_rel = d_atom ? relations : nullptr;
    d_defs.clear();
    d_callers.clear();
    d_callees.clear();
    d_firstCall.clear();
    for (QVector<Lisp::Occurrence>& o : d_occ)
        o.clear();
    d_findings.clear();
    d_nodes.clear();
    d_nodeOf.clear();
    d_rootChain.clear();
    if (d_atom) {
        d_defs = d_rel->definitions(d_atom);
        d_callers = d_rel->callers(d_atom);
        d_callees = d_rel->callees(d_atom);
        if (!d_callees.isEmpty()) {
            const QVector<Lisp::Occurrence> calls = d_rel->calls(d_atom);
            // Keeps one call for each callee, the first in the order the relations give them;
            // rowText shows its place.
            for (const Lisp::Occurrence& o : calls)
                if (!d_firstCall.contains(o.atom))
                    d_firstCall.insert(o.atom, o);
        }
        for (int g = Binds; g <= Quoted; g++)
            d_occ[g] = d_rel->occurrences(d_atom, s_groupRelation[g]);
        // The chain is compared by pointer, so it starts with the canonical atom and not with the
        // pointer passed in.
        d_rootChain.append(Lisp::canonicalAtom(d_atom));
        if (d_checks)
            d_findings = d_checks->atomFindings(d_atom);
    }
    endResetModel();
}

// Also empties d_lines, which setAtom leaves filled from one atom to the next.
void WhoModel::reset()
{
    setAtom(nullptr, nullptr);
    d_lines.clear();
}

int WhoModel::groupCount(Group g) const
{
    switch (g) {
    case Definitions:
        return d_defs.size();
    case Callers:
        return d_callers.size();
    case Calls:
        return d_callees.size();
    case Findings:
        return d_findings.size();
    default:
        return g < GroupCount ? d_occ[g].size() : 0;
    }
}

// Finds the caller shown at a row, whether it stands directly in the Callers group or below
// another caller. Null for rows of other groups and for rows out of range.
const Lisp::Caller* WhoModel::callerAt(quintptr parentId, int row) const
{
    if (parentId == quintptr(Callers) + 1)
        return row >= 0 && row < d_callers.size() ? &d_callers.at(row) : nullptr;
    if (parentId < s_firstNode)
        return nullptr;
    const Node& n = d_nodes.at(int(parentId - s_firstNode));
    return row >= 0 && row < n.callers.size() ? &n.callers.at(row) : nullptr;
}

const QVector<const char*>& WhoModel::chainOf(quintptr parentId) const
{
    if (parentId < s_firstNode)
        return d_rootChain;
    return d_nodes.at(int(parentId - s_firstNode)).chain;
}

// Returns the id that the rows below this caller carry, making its node the first time. The same
// parent and row give the same id until the next setAtom, so indexes made at different times
// compare equal.
quintptr WhoModel::nodeFor(quintptr parentId, int row) const
{
    const QPair<quintptr, int> key(parentId, row);
    const auto found = d_nodeOf.constFind(key);
    if (found != d_nodeOf.constEnd())
        return found.value();
    Node n;
    n.parentId = parentId;
    n.row = row;
    // The chain is the path of names from the atom down to this caller: for A called by B called
    // by C, the node of C holds A, B, C.
    n.chain = chainOf(parentId);
    if (const Lisp::Caller* c = callerAt(parentId, row))
        if (c->caller)
            n.chain.append(c->caller->name);
    // Taken before the append, so it is the new node's position. Nodes are only added while an
    // atom is shown, which keeps earlier ids valid.
    const quintptr id = s_firstNode + quintptr(d_nodes.size());
    d_nodes.append(n);
    d_nodeOf.insert(key, id);
    return id;
}

// Says whether a row gets an expander, without fetching anything. If A is called by B and B by A,
// B opens under A, but the A below B does not, as A is already in its chain. Calls from the top
// level have no caller to follow.
bool WhoModel::expandable(quintptr parentId, int row) const
{
    const Lisp::Caller* c = callerAt(parentId, row);
    if (c == nullptr || c->caller == nullptr || d_rel == nullptr)
        return false;
    // A caller already on the way up would repeat the tree below it: recursion ends here.
    // Whether a caller has callers of its own is found when its row is expanded (the view
    // asks every row whether it has children, and counting would walk every caller's
    // occurrences); a row that has none then loses its expander.
    const Node* n = nullptr;
    const auto made = d_nodeOf.constFind(qMakePair(parentId, row));
    if (made != d_nodeOf.constEnd())
        n = &d_nodes.at(int(made.value() - s_firstNode));
    return !chainOf(parentId).contains(c->caller->name) && (n == nullptr || !n->fetched || !n->callers.isEmpty());
}

const Lisp::Occurrence* WhoModel::occurrenceAt(Group g, int row) const
{
    if (g < Binds || g >= GroupCount || row < 0 || row >= d_occ[g].size())
        return nullptr;
    return &d_occ[g].at(row);
}

QModelIndex WhoModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return QModelIndex();
    if (!parent.isValid())
        return row < GroupCount ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // Below a group the id is the group's row plus one, as 0 marks the groups themselves. Below
    // the fourth row of Callers it is the id of the node for (Callers + 1, 3), from which parent
    // finds that row again.
    if (parent.internalId() == 0)
        return createIndex(row, column, quintptr(parent.row()) + 1);
    return createIndex(row, column, nodeFor(parent.internalId(), parent.row()));
}

QModelIndex WhoModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return QModelIndex();
    const quintptr id = child.internalId();
    // Undoes the plus one of index. Parents are given in column 0, the only column that has
    // children.
    if (id < s_firstNode)
        return createIndex(int(id) - 1, 0, quintptr(0));
    const Node& n = d_nodes.at(int(id - s_firstNode));
    return createIndex(n.row, 0, n.parentId);
}

int WhoModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return d_atom ? GroupCount : 0;
    if (parent.column() != 0)
        return 0;
    const quintptr id = parent.internalId();
    if (id == 0)
        return groupCount(Group(parent.row()));
    // Only callers have rows below them; rows of the other groups are leaves.
    if (id != quintptr(Callers) + 1 && id < s_firstNode)
        return 0;
    if (!expandable(id, parent.row()))
        return 0;
    Node& n = d_nodes[int(nodeFor(id, parent.row()) - s_firstNode)];
    // Fetched once for each node, and marked even when nothing is found: expandable needs that
    // mark to drop the expander. The chain's last name is this caller, since expandable has
    // refused rows without one.
    if (!n.fetched) {
        n.fetched = true;
        n.callers = d_rel->callers(n.chain.last());
    }
    return n.callers.size();
}

int WhoModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

// The inherited version would ask rowCount, which fetches the callers of each row shown; this one
// leaves that until a row is expanded.
bool WhoModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return d_atom != nullptr;
    if (parent.column() != 0)
        return false;
    const quintptr id = parent.internalId();
    if (id == 0)
        return groupCount(Group(parent.row())) > 0;
    if (id != quintptr(Callers) + 1 && id < s_firstNode)
        return false;
    return expandable(id, parent.row());
}

QString WhoModel::nameOf(const char* atom) const
{
    return atom ? decode(QByteArray(atom)) : tr("(top level)");
}

QString WhoModel::placeText(const QString& file, const Lisp::RowCol& pos) const
{
    const QString name = d_fileName ? d_fileName(file) : cutAtLastBang(QFileInfo(file).baseName());
    return QStringLiteral("%1:%2").arg(name).arg(pos.row());
}

QString WhoModel::sourceText(const QString& file, const Lisp::RowCol& pos) const
{
    QString line = d_lines.line(file, pos.row());
    if (line.size() > s_maxSource)
        line = line.left(s_maxSource) + QChar(0x2026);
    return line;
}

// Finds the source place that a row opens. It returns false for a group and for a row without a
// place, and leaves 'file' and 'pos' untouched then.
bool WhoModel::place(const QModelIndex& index, QString* file, Lisp::RowCol* pos) const
{
    if (!index.isValid() || index.internalId() == 0)
        return false;
    const quintptr id = index.internalId();
    const int row = index.row();
    // Ids from s_firstNode on belong to the caller tree at any depth, so they are handled as
    // Callers.
    const Group g = id < s_firstNode ? Group(id - 1) : Callers;
    const Lisp::Occurrence* o = nullptr;
    if (g == Definitions) {
        if (row >= d_defs.size())
            return false;
        *file = d_defs.at(row)->file;
        *pos = d_defs.at(row)->pos;
        return true;
    }
    if (g == Calls) {
        if (row >= d_callees.size())
            return false;
        // The callee's definition where it has one, else the call.
        const QVector<const Lisp::Definition*> defs = d_rel->definitions(d_callees.at(row));
        if (!defs.isEmpty()) {
            *file = defs.first()->file;
            *pos = defs.first()->pos;
            return true;
        }
        const auto first = d_firstCall.constFind(d_callees.at(row));
        if (first == d_firstCall.constEnd())
            return false;
        o = &first.value();
    } else if (g == Callers) {
        const Lisp::Caller* c = callerAt(id, row);
        if (c == nullptr || c->sites.isEmpty())
            return false;
        // A caller with several calls opens at the first of them.
        o = &c->sites.first();
    } else if (g == Findings) {
        if (row >= d_findings.size())
            return false;
        *file = d_findings.at(row).file;
        *pos = d_findings.at(row).pos;
        return true;
    } else {
        o = occurrenceAt(g, row);
    }
    if (o == nullptr || o->file.isEmpty())
        return false;
    *file = o->file;
    *pos = o->pos;
    return true;
}

QVariant WhoModel::rowText(quintptr id, int row, int column) const
{
    const Group g = id < s_firstNode ? Group(id - 1) : Callers;
    QString file;
    Lisp::RowCol pos;
    QString in;
    if (g == Definitions) {
        if (row >= d_defs.size())
            return QVariant();
        const Lisp::Definition* d = d_defs.at(row);
        in = QLatin1String(Lisp::defKindName(d->kind));
        file = d->file;
        pos = d->pos;
    } else if (g == Calls) {
        if (row >= d_callees.size())
            return QVariant();
        in = nameOf(d_callees.at(row));
        // The row shows where the callee is called, while place prefers the callee's definition. A
        // callee without a recorded call gets a default occurrence, whose empty file leaves the
        // other two columns blank.
        const Lisp::Occurrence o = d_firstCall.value(d_callees.at(row));
        file = o.file;
        pos = o.pos;
    } else if (g == Callers) {
        const Lisp::Caller* c = callerAt(id, row);
        if (c == nullptr)
            return QVariant();
        in = nameOf(c->caller ? c->caller->name : nullptr);
        // The count is shown from two calls on, as the row itself gives the place of the first
        // only.
        if (c->sites.size() > 1)
            in += tr(" (%1 calls)").arg(c->sites.size());
        if (!c->sites.isEmpty()) {
            file = c->sites.first().file;
            pos = c->sites.first().pos;
        }
    } else if (g == Findings) {
        // the category, the place, and the sentence where the source line stands
        if (row >= d_findings.size())
            return QVariant();
        const Lisp::Finding& f = d_findings.at(row);
        switch (column) {
        case InColumn:
            return QLatin1String(Lisp::Checks::row(f.category).name);
        case AtColumn:
            return placeText(f.file, f.pos);
        default:
            return f.message;
        }
    } else {
        const Lisp::Occurrence* o = occurrenceAt(g, row);
        if (o == nullptr)
            return QVariant();
        in = nameOf(o->enclosing ? o->enclosing->name : nullptr);
        if (o->free && (g == Uses || g == Sets))
            in += tr(" (free)");
        file = o->file;
        pos = o->pos;
    }
    switch (column) {
    case InColumn:
        return in;
    case AtColumn:
        return file.isEmpty() ? QString() : placeText(file, pos);
    default:
        return file.isEmpty() ? QString() : sourceText(file, pos);
    }
}

QVariant WhoModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const quintptr id = index.internalId();
    if (id == 0) {
        // The table holds the untranslated names, marked with this class as context so that tr
        // finds them here. A group with three rows reads "Callers (3)".
        if (role == Qt::DisplayRole && index.column() == 0)
            return tr("%1 (%2)").arg(tr(s_groupNames[index.row()])).arg(groupCount(Group(index.row())));
        if (role == Qt::ForegroundRole && groupCount(Group(index.row())) == 0)
            return QBrush(Qt::gray);
        return QVariant();
    }
    if (role == Qt::DisplayRole)
        return rowText(id, index.row(), index.column());
    // The source column is the one likely to be elided, so its text is repeated in the tooltip,
    // with the same cut at s_maxSource.
    if (role == Qt::ToolTipRole && index.column() == SourceColumn)
        return rowText(id, index.row(), index.column());
    return QVariant();
}

QVariant WhoModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case InColumn:
        return tr("In");
    case AtColumn:
        return tr("At");
    default:
        return tr("Source");
    }
}

WhoDock::WhoDock(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* vbox = new QVBoxLayout(this);
    vbox->setMargin(0);
    vbox->setSpacing(0);
    // The label's text never changes the dock's size: a new size would have the window
    // laid out anew at every atom (and the dock's own title would as well).
    d_title = new QLabel(this);
    d_title->setMargin(2);
    d_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    d_title->setMinimumWidth(1);
    // A blank gives the label the height of one line of text to measure; that height is then
    // fixed, so an empty title takes as much room as a filled one.
    d_title->setText(QStringLiteral(" "));
    d_title->setFixedHeight(d_title->sizeHint().height());
    d_title->clear();
    vbox->addWidget(d_title);
    d_model = new WhoModel(this);
    d_view = new QTreeView(this);
    d_view->setModel(d_model);
    d_view->setAlternatingRowColors(true);
    d_view->setAllColumnsShowFocus(true);
    d_view->setUniformRowHeights(true); // the view then asks only the rows it shows
    d_view->setTextElideMode(Qt::ElideRight);
    // Activation already toggles rows without a place in onActivated; a double click that also
    // expanded them would undo it.
    d_view->setExpandsOnDoubleClick(false);
    d_view->header()->setStretchLastSection(true);
    d_view->header()->resizeSection(WhoModel::InColumn, 150);
    d_view->header()->resizeSection(WhoModel::AtColumn, 110);
    vbox->addWidget(d_view);
    connect(d_view, &QTreeView::activated, this, &WhoDock::onActivated);
}

QSize WhoDock::sizeHint() const
{
    const QSize hint = QWidget::sizeHint();
    const QScreen* s = screen();
    // Asks for up to 440 pixels but no more than a quarter of the screen, and never less than the
    // layout wants: 440 on a screen 1920 wide, 341 on one 1366 wide if the layout needs less.
    // Without a screen the layout's width stands.
    const int room = s ? s->availableGeometry().width() / 4 : hint.width();
    return QSize(qMax(hint.width(), qMin(440, room)), hint.height());
}

void WhoDock::setAtom(const char* atom, const Lisp::Relations* relations)
{
    // The same atom keeps the tree as the user has expanded it. New relations for that atom are
    // therefore taken up only after a reset. A null atom passes, so that the dock is cleared.
    if (atom == d_model->atom() && atom != nullptr)
        return;
    d_model->setAtom(atom, relations);
    setTitle(atom);
    // The model's reset collapses the view. Only the groups are opened again, which fetches no
    // callers of callers.
    for (int g = 0; g < WhoModel::GroupCount; g++)
        d_view->setExpanded(d_model->groupIndex(WhoModel::Group(g)), true);
}

void WhoDock::showCallers(const char* atom, const Lisp::Relations* relations)
{
    setAtom(atom, relations);
    const QModelIndex group = d_model->groupIndex(WhoModel::Callers);
    // setAtom returns early for the atom already shown, and the user may have closed this group
    // since.
    d_view->setExpanded(group, true);
    const QModelIndex first = d_model->index(0, 0, group);
    d_view->setCurrentIndex(first.isValid() ? first : group);
    d_view->scrollTo(group, QAbstractItemView::PositionAtTop);
}

void WhoDock::reset()
{
    d_model->reset();
    setTitle(nullptr);
}

void WhoDock::setTitle(const char* atom)
{
    // Shortened: a name may have thousands of characters.
    QString name = atom ? decode(QByteArray(atom)) : QString();
    if (name.size() > 80)
        name = name.left(80) + QChar(0x2026);
    d_title->setText(atom ? tr("Atom %1").arg(name) : QString());
}

// A row with a place opens it; a group, or a row without one, is expanded or collapsed instead. A
// caller that has a place is therefore expanded by its expander and not by activation.
void WhoDock::onActivated(const QModelIndex& index)
{
    QString file;
    Lisp::RowCol pos;
    if (d_model->place(index, &file, &pos))
        emit sigOpen(file, pos);
    else if (index.isValid())
        d_view->setExpanded(index, !d_view->isExpanded(index));
}
