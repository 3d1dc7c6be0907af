// The window's atom views: the position search, the cross-reference dock, the atom list
// with its search dialogs, and the property dock.
#include "LispParenscope.h"
#include "LispLexer.h"

#include <QCollator>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

namespace {

const char* kindName(quint8 kind)
{
    static const char* const names[] = { "", "call", "func", "param", "local", "lhs" };
    return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "";
}

bool refLessThan(const Lisp::Reader::Ref& a, const Lisp::Reader::Ref& b)
{
    return a.pos < b.pos;
}

// The dialogs show names through decode; the arrows stand for the underscore and the
// caret of the source (a name read from a file never holds the arrows themselves).
QByteArray atomNameFromDisplay(const QString& text)
{
    QString name = text;
    name.replace(QChar(0x2190), QLatin1Char('_'));
    name.replace(QChar(0x2191), QLatin1Char('^'));
    return name.toUtf8();
}

// One occurrence row. The texts, font and colour are produced when the view asks for
// them, so that a fill of tens of thousands of rows stores only the record, the shared
// path and name, and two flags per row.
class XrefItem : public QTreeWidgetItem
{
public:
    XrefItem(const Lisp::Reader::Ref& ref, const QString& path, const QString& name, bool bold, bool grey)
        : QTreeWidgetItem(0), d_ref(ref), d_path(path), d_name(name), d_bold(bold), d_grey(grey) {}

    QVariant data(int column, int role) const override
    {
        if (column == 0) {
            switch (role) {
            case Qt::DisplayRole:
            case Qt::ToolTipRole:
                return Parenscope::tr("%1 (%2:%3 %4)").arg(d_name, QString::number(d_ref.pos.row()),
                                                           QString::number(d_ref.pos.col()),
                                                           QLatin1String(kindName(d_ref.kind)));
            case Qt::FontRole:
                if (d_bold && treeWidget()) {
                    QFont bold = treeWidget()->font();
                    bold.setWeight(QFont::Bold);
                    return bold;
                }
                break;
            case Qt::ForegroundRole:
                if (d_grey) {
                    static const QBrush s_grey(Qt::gray, Qt::SolidPattern);
                    return s_grey;
                }
                break;
            case Qt::UserRole:
                return QVariant::fromValue(d_ref);
            default:
                break;
            }
        } else if (column == 1 && role == Qt::UserRole) {
            return d_path;
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    const Lisp::Reader::Ref d_ref;
    const QString d_path;
    const QString d_name;
    const bool d_bold; // the occurrence at the cursor
    const bool d_grey; // an occurrence in another file than the shown one
};

// A dock title is set only when its text changes: every new text of a word-wrapped label
// has the layouts up to the main window recomputed.
void setTitle(QLabel* title, const QString& text)
{
    if (title->text() != text)
        title->setText(text);
}

// Clearing a tree without rows would still have it repainted.
void clearRows(QTreeWidget* tree)
{
    if (tree->topLevelItemCount() > 0)
        tree->clear();
}

// The shown form of an atom's name: decode, which leaves a name of plain printable bytes
// other than the two arrows' as it is.
QString displayName(const QByteArray& name)
{
    for (const char c : name) {
        const uchar ch = uchar(c);
        if (ch < 32 || ch > 126 || ch == '_' || ch == '^')
            return decode(name);
    }
    return QString::fromLatin1(name);
}

// One entry of the Atoms list: the shown name and the interned name it stands for (the
// user data), kept as members rather than as one stored value per role, so that tens of
// thousands of entries are made quickly.
class AtomItem : public QListWidgetItem
{
public:
    AtomItem(QString&& text, QByteArray&& name)
        : QListWidgetItem(nullptr, QListWidgetItem::Type), d_text(std::move(text)), d_name(std::move(name)) {}

    QVariant data(int role) const override
    {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return d_text;
        case Qt::UserRole:
            return d_name;
        default:
            return QListWidgetItem::data(role);
        }
    }
    void setData(int role, const QVariant& value) override
    {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            d_text = value.toString();
        else if (role == Qt::UserRole)
            d_name = value.toByteArray();
        QListWidgetItem::setData(role, value);
    }

private:
    QString d_text;
    QByteArray d_name; // shares the symbol table's bytes: its data pointer is the atom
};

} // namespace

QPair<Parenscope::List*, int> Parenscope::findListAt(const QString& path, quint32 row, quint32 col) const
{
    const auto top = d_tops.constFind(path);
    if (top == d_tops.constEnd() || top.value().type() != Value::List_)
        return qMakePair(static_cast<List*>(nullptr), -1);
    // A column past the 16 bits is held at their end rather than wrapped round, so that a
    // cursor far along a long line cannot select an atom near the line's start.
    const quint32 c = qMin(col, quint32(0xffff));
    List* l = top.value().getList();
    // Descends iteratively, so that deeply nested forms cannot exhaust the stack.
    for (;;) {
        List* inner = nullptr;
        const int n = qMin(l->elements.size(), l->elementPositions.size());
        for (int i = 0; i < n; i++) {
            const Value& e = l->elements.at(i);
            const Lisp::RowCol p = l->elementPositions.at(i);
            if (e.type() == Value::List_) {
                const Lisp::RowCol t = e.getList()->end;
                const bool inside = (p.row() < row && row < t.row())
                        || (row == p.row() && p.row() == t.row() && p.col() <= c && c <= t.col())
                        || (row == p.row() && p.row() != t.row() && c >= p.col())
                        || (row == t.row() && p.row() != t.row() && c <= t.col());
                if (inside) {
                    inner = e.getList();
                    break;
                }
            } else if (e.type() == Value::Atom && p.row() == row && p.col() <= c
                       && c <= p.col() + quint32(e.atomLength(true))
                       // held at the limit of the position: the atom's real place is unknown
                       && p.col() < Lisp::RowCol::MaxCol && p.row() < Lisp::RowCol::MaxRow) {
                return qMakePair(l, i);
            }
        }
        if (inner == nullptr)
            return qMakePair(l, -1);
        l = inner;
    }
}

void Parenscope::onCursor()
{
    int line = 0, col = 0;
    d_view->getCursorPosition(&line, &col);
    const QPair<List*, int> res = findListAt(d_view->getPath(), quint32(line + 1), quint32(col + 1));
    if (res.first == nullptr) {
        d_view->d_curList = nullptr;
        d_view->markOccurrences(QList<Ref>());
        return;
    }
    d_view->d_curList = res.first;
    if (res.second != -1) {
        const Value& e = res.first->elements.at(res.second);
        if (e.type() == Value::Atom) {
            const Lisp::RowCol pos = res.second < res.first->elementPositions.size()
                    ? res.first->elementPositions.at(res.second) : Lisp::RowCol();
            showAtom(e.getAtom(), &pos);
            return;
        }
    }
    setTitle(d_xrefTitle, QString());
    clearRows(d_xref);
    d_view->updateExtraSelections();
}

void Parenscope::showAtom(const char* atom, const Lisp::RowCol* pos)
{
    fillXref(atom, pos);
    const auto files = d_xrefs.constFind(atom);
    d_view->markOccurrences(files == d_xrefs.constEnd() ? QList<Ref>() : files.value().value(d_view->getPath()));
    fillProps(atom);
}

void Parenscope::fillXref(const char* atom, const Lisp::RowCol* pos)
{
    clearRows(d_xref);
    const QHash<QString, QList<Ref>> files = d_xrefs.value(atom);

    setTitle(d_xrefTitle, tr("Atom %1").arg(decode(QByteArray(atom))));
    const QString shown = d_view->getPath();
    const Lisp::RowCol here = pos ? *pos : Lisp::RowCol();

    // Groups in path order, so that the rows come out the same on every fill.
    QStringList paths = files.keys();
    std::sort(paths.begin(), paths.end());

    int count = 0;
    for (auto i = files.cbegin(); i != files.cend(); ++i)
        count += i.value().size();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(count);
    XrefItem* current = nullptr;
    for (const QString& path : qAsConst(paths)) {
        QList<Ref> refs = files.value(path);
        // The reader records occurrences in source order; sort only when they are not.
        if (!std::is_sorted(refs.cbegin(), refs.cend(), refLessThan))
            std::stable_sort(refs.begin(), refs.end(), refLessThan);
        const QString name = cutAtLastBang(QFileInfo(path).baseName());
        const bool isShown = path == shown;
        for (const Ref& r : qAsConst(refs)) {
            const bool isHere = isShown && r.pos == here;
            XrefItem* item = new XrefItem(r, path, name, isHere, !isShown);
            if (isHere)
                current = item;
            rows.append(item);
        }
    }
    d_xref->addTopLevelItems(rows);

    if (current && !d_lockXref) {
        d_xref->scrollToItem(current, QAbstractItemView::PositionAtCenter);
        d_xref->setCurrentItem(current);
    }
}

void Parenscope::onXrefDblClicked()
{
    QTreeWidgetItem* item = d_xref->currentItem();
    if (item == nullptr)
        return;
    const Ref r = item->data(0, Qt::UserRole).value<Ref>();
    const QString path = item->data(1, Qt::UserRole).toString();
    d_lockXref = true;
    showFile(path);
    if (!path.isEmpty() && r.pos.row() != 0 && r.pos.col() != 0)
        d_view->setCursorPosition(int(r.pos.row()) - 1, int(r.pos.col()) - 1, true);
    d_lockXref = false;
}

void Parenscope::fillAtomList()
{
    d_atomList->clear();
    QByteArrayList names = Lisp::Lexer::getAllSymbols();
    const int n = names.size();

    // Sorted by the collation: a project defines tens of thousands of atoms, too many for
    // a sort that compares texts by it. The names are first put in the order of their
    // characters, which is close to the collation's and often the same: one pass of
    // comparisons then finds them in order. Otherwise the sort goes by collation keys, made
    // in nearly their final order, so that it walks memory mostly in sequence. Texts that
    // collate equal keep the symbol table's order.
    struct Entry
    {
        quint64 prefix; // the first four UTF-16 units, the first in the highest bits
        int index;      // in 'names'
        QString text;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(n));
    for (int i = 0; i < n; i++) {
        QString text = displayName(names.at(i));
        quint64 prefix = 0;
        for (int k = 0; k < 4; k++)
            prefix = (prefix << 16) | (k < text.size() ? text.at(k).unicode() : 0u);
        entries.push_back(Entry { prefix, i, std::move(text) });
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        const int c = QStringView(a.text).compare(QStringView(b.text));
        return c < 0 || (c == 0 && a.index < b.index);
    });
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        order[size_t(i)] = i;
    QCollator collator;
    const auto collatesBefore = [&collator](const Entry& a, const Entry& b) {
        const int c = collator.compare(a.text, b.text);
        return c < 0 || (c == 0 && a.index < b.index);
    };
    const bool collated = std::is_sorted(entries.cbegin(), entries.cend(), collatesBefore);
    if (!collated) {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(n));
        for (int i = 0; i < n; i++)
            keys.push_back(collator.sortKey(entries[size_t(i)].text));
        const auto before = [&keys, &entries](int a, int b) {
            const int c = keys[size_t(a)].compare(keys[size_t(b)]);
            return c < 0 || (c == 0 && entries[size_t(a)].index < entries[size_t(b)].index);
        };
        std::sort(order.begin(), order.end(), before);
    }

    // The rows are inserted unannounced and the view is told once, as after a reset of
    // the model: one notice per row would cost more than making the rows.
    Q_ASSERT_X(d_atomList->count() == 0, "fillAtomList", "the list is filled from empty");
    QAbstractItemModel* model = d_atomList->model();
    const bool blocked = model->blockSignals(true);
    for (int row = 0; row < n; row++) {
        // Moved, not copied: a copy would touch the scattered reference counts once more.
        Entry& e = entries[size_t(order[size_t(row)])];
        d_atomList->insertItem(row, new AtomItem(std::move(e.text), std::move(names[e.index])));
    }
    model->blockSignals(blocked);
    d_atomList->reset();
}

void Parenscope::onAtomDblClicked(QListWidgetItem* item)
{
    if (item == nullptr)
        return;
    const QByteArray name = item->data(Qt::UserRole).toByteArray();
    const Lisp::RowCol none;
    showAtom(Lisp::Lexer::getSymbol(name).constData(), &none);
}

void Parenscope::onSearchAtom()
{
    const QString text = QInputDialog::getText(this, tr("Search Atom"), tr("Enter an atom pname (case sensitive)"));
    if (text.isEmpty())
        return;
    const Lisp::RowCol none;
    showAtom(Lisp::Lexer::getSymbol(atomNameFromDisplay(text)).constData(), &none);
}

void Parenscope::onSelectAtom()
{
    const QByteArrayList names = Lisp::Lexer::getAllSymbols();
    QStringList list;
    list.reserve(names.size());
    for (const QByteArray& n : names)
        list.append(decode(n));
    std::sort(list.begin(), list.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    bool ok = false;
    const QString text = QInputDialog::getItem(this, tr("Select Atom"), tr("Select an atom from the list:"),
                                               list, 0, true, &ok);
    if (!ok || text.isEmpty())
        return;
    const Lisp::RowCol none;
    showAtom(Lisp::Lexer::getSymbol(atomNameFromDisplay(text)).constData(), &none);
}

void Parenscope::fillProps(const char* atom)
{
    clearRows(d_props);
    setTitle(d_propsTitle, tr("Atom %1").arg(decode(QByteArray(atom))));
    const auto props = d_atomProps.constFind(atom);
    if (props != d_atomProps.constEnd()) {
        QList<QTreeWidgetItem*> rows;
        const QMultiHash<const char*, Value>& hash = props.value();
        for (auto i = hash.cbegin(); i != hash.cend(); ++i) {
            QTreeWidgetItem* item = new QTreeWidgetItem(0);
            const QByteArray key(i.key());
            item->setText(0, decode(key));
            item->setData(0, Qt::UserRole, key);
            const QString value = decode(i.value().toString(true));
            item->setText(1, value);
            item->setToolTip(1, value);
            rows.append(item);
        }
        d_props->addTopLevelItems(rows);
    }
    // Sorting no rows would only repaint the view (the sort order shown stays the same).
    if (d_props->topLevelItemCount() > 0)
        d_props->sortItems(0, d_props->header()->sortIndicatorOrder());
}

void Parenscope::onPropertiesDblClicked(QTreeWidgetItem* item, int)
{
    if (item == nullptr)
        return;
    const QByteArray name = item->data(0, Qt::UserRole).toByteArray();
    const Lisp::RowCol none;
    showAtom(Lisp::Lexer::getSymbol(name).constData(), &none);
}
