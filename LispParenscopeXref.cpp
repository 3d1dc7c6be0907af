// The window's atom views: the position search, the cross-reference dock, the atom list
// with its search dialogs, and the property dock.
#include "LispParenscope.h"
#include "LispAssert.h"
#include "LispLexer.h"

#include <QAbstractItemView>
#include <QCollator>
#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// The Xref rows leave a plain use without a word.
const char* kindName(quint8 kind)
{
    return kind == Lisp::Reader::Ref::Use ? "" : Lisp::refKindName(kind);
}

bool refLessThan(const Lisp::Reader::Ref& a, const Lisp::Reader::Ref& b)
{
    return a.pos < b.pos;
}


// One occurrence row. The texts, font and colour are produced when the view asks for
// them, so that a fill of tens of thousands of rows stores only the record, the shared
// path and name, and two flags per row.
class XrefItem : public QTreeWidgetItem
{
public:
    // 'where' names the file in the tool tip: its path in the project
    XrefItem(const Lisp::Reader::Ref& ref, const QString& path, const QString& name, const QString& where, bool bold,
             bool grey)
        : QTreeWidgetItem(0), d_ref(ref), d_path(path), d_name(name), d_where(where), d_bold(bold), d_grey(grey) {}

    QVariant data(int column, int role) const override
    {
        if (column == 0) {
            switch (role) {
            case Qt::DisplayRole:
            case Qt::ToolTipRole:
                return Parenscope::tr("%1 (%2:%3 %4)").arg(role == Qt::ToolTipRole ? d_where : d_name,
                                                           QString::number(d_ref.pos.row()),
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
    const QString d_where;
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

// Bytes that decode passes on unchanged: the printable ones other than the two that become
// arrows.
struct PlainBytes
{
    bool plain[256];
    constexpr PlainBytes() : plain()
    {
        for (int ch = 32; ch <= 126; ch++)
            plain[ch] = ch != '_' && ch != '^';
    }
};
constexpr PlainBytes s_plainBytes;

bool isPlainName(const char* name, int len)
{
    for (int i = 0; i < len; i++) {
        if (!s_plainBytes.plain[uchar(name[i])])
            return false;
    }
    return true;
}

// The shown form of an atom's name: decode, which leaves a name of plain bytes as it is.
QString displayName(const QByteArray& name)
{
    if (isPlainName(name.constData(), name.size()))
        return QString::fromLatin1(name.constData(), name.size());
    return decode(name);
}

// One entry of the Atoms list: the interned name it stands for (the user data), whose shown
// text is made when a view first asks for it (a view with uniform item sizes asks only for
// the rows it shows), so that a fill of tens of thousands of entries makes no texts. Texts
// or data set from outside take the place of the computed ones.
class AtomItem : public QListWidgetItem
{
public:
    explicit AtomItem(QByteArray&& name)
        : QListWidgetItem(nullptr, QListWidgetItem::Type), d_name(std::move(name)) {}

    // A fill makes tens of thousands of entries and the list deletes them all at once: they
    // come from blocks of their own, and the place of a deleted one is kept for the next.
    // The blocks are never given back (each place is either in use or on the free list), as
    // the symbol table's names are not.
    static void* operator new(size_t size)
    {
        LISP_ASSERT_X(size == sizeof(AtomItem), "AtomItem", "only AtomItems come from the pool");
#ifdef __SANITIZE_ADDRESS__
        // the address sanitizer sees a misuse of an entry only in memory of its own
        return ::operator new(size);
#else
        if (s_free == nullptr) {
            const int count = 1024;
            char* block = static_cast<char*>(::operator new(size * count));
            for (int i = count - 1; i >= 0; i--)
                s_free = new (block + size * size_t(i)) FreeSlot { s_free };
        }
        FreeSlot* slot = s_free;
        s_free = slot->next;
        return slot;
#endif
    }
    static void operator delete(void* p)
    {
#ifdef __SANITIZE_ADDRESS__
        ::operator delete(p);
#else
        if (p != nullptr)
            s_free = new (p) FreeSlot { s_free };
#endif
    }

    QVariant data(int role) const override
    {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (d_ownText) {
                if (!d_textMade) {
                    d_text = displayName(d_name);
                    d_textMade = true;
                }
                return d_text;
            }
            break;
        case Qt::UserRole:
            if (d_ownName)
                return d_name;
            break;
        default:
            break;
        }
        return QListWidgetItem::data(role);
    }
    void setData(int role, const QVariant& value) override
    {
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            d_ownText = false;
            d_text = QString();
        } else if (role == Qt::UserRole) {
            d_ownName = false;
        }
        QListWidgetItem::setData(role, value);
    }

private:
    struct FreeSlot
    {
        FreeSlot* next;
    };
    static FreeSlot* s_free;

    QByteArray d_name; // shares the symbol table's bytes: its data pointer is the atom
    mutable QString d_text;
    mutable bool d_textMade = false;
    bool d_ownText = true;
    bool d_ownName = true;
};

#ifndef __SANITIZE_ADDRESS__
AtomItem::FreeSlot* AtomItem::s_free = nullptr;
#endif

} // namespace

QPair<Parenscope::List*, int> Parenscope::findListAt(const QString& path, quint32 row, quint32 col) const
{
    const auto top = d_tops.constFind(path);
    if (top == d_tops.constEnd())
        return qMakePair(static_cast<List*>(nullptr), -1);
    return Lisp::findListAt(top.value(), row, col);
}

void Parenscope::onCursor()
{
    if (d_lockCursor)
        return;
    int line = 0, col = 0;
    d_view->getCursorPosition(&line, &col);
    onCursorMoved(line, col);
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
    onAtomShown(atom);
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
        const QString where = cutAtLastBang(relativeToProject(path));
        const bool isShown = path == shown;
        for (const Ref& r : qAsConst(refs)) {
            const bool isHere = isShown && r.pos == here;
            XrefItem* item = new XrefItem(r, path, name, where, isHere, !isShown);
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
    d_atomList->show();
    d_atomOrder = atomsInListOrder(d_project.jobs());
    insertAtoms(0, d_atomOrder.size());
    d_atomOrder.clear();
    d_atomList->reset();
}

QByteArrayList Parenscope::atomsInListOrder(int jobs)
{
    QByteArrayList names = Lisp::Lexer::getAllSymbols();
    const int n = names.size();

    // Sorted by the collation: a project defines tens of thousands of atoms, too many for
    // a sort that compares texts by it. The shown texts are first put in the order of
    // their UTF-16 code units, which is the collation of the C locale and close to that of
    // others: another collator is asked in one pass of comparisons whether it agrees, and
    // where it does not, the sort goes by collation keys, made in nearly their final order
    // so that it walks memory mostly in sequence. Texts that collate equal keep the symbol
    // table's order.
    struct Entry
    {
        quint64 prefix; // the first eight characters, the first in the highest bits
        quint64 next;   // the next eight
        int at;         // of the text in 'texts'
        int len;
        int index;      // in 'names'
    };
    std::vector<Entry> entries(static_cast<size_t>(n));

    // The texts are written one after the other into one buffer, allocated once: a first
    // pass takes the places and sizes of the names, the second their bytes.
    std::vector<const char*> data(static_cast<size_t>(n));
    size_t total = 0;
    for (int i = 0; i < n; i++) {
        const QByteArray& name = names.at(i);
        data[size_t(i)] = name.constData();
        entries[size_t(i)].len = name.size();
        total += size_t(name.size());
    }
    std::vector<ushort> texts;
    texts.reserve(total); // decode makes no text longer than its name
    for (int i = 0; i < n; i++) {
        Entry& e = entries[size_t(i)];
        const uchar* const bytes = reinterpret_cast<const uchar*>(data[size_t(i)]);
        e.at = int(texts.size());
        e.index = i;
        if (isPlainName(data[size_t(i)], e.len)) {
            texts.insert(texts.end(), bytes, bytes + e.len);
            uchar first[16] = {};
            std::memcpy(first, bytes, size_t(qMin(e.len, 16)));
            e.prefix = qFromBigEndian<quint64>(first);
            e.next = qFromBigEndian<quint64>(first + 8);
            continue;
        }
        const QString text = decode(names.at(i));
        const ushort* const p = text.utf16();
        texts.insert(texts.end(), p, p + text.size());
        e.len = text.size();
        // A character past the ASCII range stands as 0x7f and ends the prefixes: they
        // keep the order of the texts, and texts of equal prefixes are compared in full.
        const int k = qMin(e.len, 16);
        quint64 prefix[2] = { 0, 0 };
        int j = 0;
        for (; j < k && p[j] < 0x7f; j++)
            prefix[j / 8] |= quint64(p[j]) << (56 - 8 * (j % 8));
        if (j < k)
            prefix[j / 8] |= quint64(0x7f) << (56 - 8 * (j % 8));
        e.prefix = prefix[0];
        e.next = prefix[1];
    }
    const ushort* const chars = texts.data();
    const auto textOf = [chars](const Entry& e) { return QStringView(chars + e.at, e.len); };

    // By the first eight characters in a radix sort, byte by byte from the last (a byte
    // that is the same in every prefix skipped), then each run of equal prefixes by the
    // rest.
    {
        std::vector<Entry> spare(static_cast<size_t>(n));
        std::vector<std::array<int, 256>> counts(8);
        for (std::array<int, 256>& c : counts)
            c.fill(0);
        for (const Entry& e : entries) {
            for (int b = 0; b < 8; b++)
                counts[size_t(b)][(e.prefix >> (8 * b)) & 0xff]++;
        }
        for (int b = 0; b < 8 && n > 0; b++) {
            std::array<int, 256>& c = counts[size_t(b)];
            if (c[(entries.front().prefix >> (8 * b)) & 0xff] == n)
                continue;
            int at = 0;
            for (int& k : c) {
                const int m = k;
                k = at;
                at += m;
            }
            for (const Entry& e : entries)
                spare[size_t(c[(e.prefix >> (8 * b)) & 0xff]++)] = e;
            entries.swap(spare);
        }
    }
    for (size_t i = 0; i < size_t(n);) {
        size_t j = i + 1;
        while (j < size_t(n) && entries[j].prefix == entries[i].prefix)
            j++;
        if (j - i > 1) {
            std::sort(entries.begin() + ptrdiff_t(i), entries.begin() + ptrdiff_t(j),
                      [&textOf](const Entry& a, const Entry& b) {
                          if (a.next != b.next)
                              return a.next < b.next;
                          const int c = textOf(a).compare(textOf(b));
                          return c < 0 || (c == 0 && a.index < b.index);
                      });
        }
        i = j;
    }

    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        order[size_t(i)] = i;
    // The collator of the C locale compares the UTF-16 code units, as this order does.
    QCollator collator;
    bool collated = true;
    const bool codeUnits = collator.locale().language() == QLocale::C;
    for (int i = 1; i < n && collated && !codeUnits; i++) {
        const Entry& a = entries[size_t(i - 1)];
        const Entry& b = entries[size_t(i)];
        const int c = collator.compare(textOf(a), textOf(b));
        collated = c < 0 || (c == 0 && a.index < b.index);
    }
    if (!collated) {
        // Making the keys is most of the time of such a sort: runs of entries get their keys
        // and are sorted each on a thread of its own, with a collator of its own, and the
        // sorted runs are merged. No two entries are equal to 'before', so the order is the
        // same for any number of runs.
        const int runs = qBound(1, jobs, n / 256 + 1);
        const auto runStart = [n, runs](int r) { return int(qint64(n) * r / runs); };
        std::vector<std::vector<QCollatorSortKey>> runKeys(static_cast<size_t>(runs));
        const auto keysOf = [&](int r) {
            QCollator own(collator.locale());
            own.setCaseSensitivity(collator.caseSensitivity());
            own.setNumericMode(collator.numericMode());
            own.setIgnorePunctuation(collator.ignorePunctuation());
            const int from = runStart(r), to = runStart(r + 1);
            std::vector<QCollatorSortKey>& keys = runKeys[size_t(r)];
            keys.reserve(size_t(to - from));
            for (int i = from; i < to; i++)
                keys.push_back(own.sortKey(textOf(entries[size_t(i)]).toString()));
            std::sort(order.begin() + from, order.begin() + to, [&keys, &entries, from](int a, int b) {
                const int c = keys[size_t(a - from)].compare(keys[size_t(b - from)]);
                return c < 0 || (c == 0 && entries[size_t(a)].index < entries[size_t(b)].index);
            });
        };
        std::vector<std::thread> team;
        for (int r = 1; r < runs; r++)
            team.emplace_back(keysOf, r);
        keysOf(0);
        for (std::thread& t : team)
            t.join();
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(n));
        for (const std::vector<QCollatorSortKey>& k : runKeys)
            keys.insert(keys.end(), k.begin(), k.end());
        runKeys.clear();
        const auto before = [&keys, &entries](int a, int b) {
            const int c = keys[size_t(a)].compare(keys[size_t(b)]);
            return c < 0 || (c == 0 && entries[size_t(a)].index < entries[size_t(b)].index);
        };
        for (int width = 1; width < runs; width *= 2) {
            for (int r = 0; r + width < runs; r += 2 * width) {
                std::inplace_merge(order.begin() + runStart(r), order.begin() + runStart(r + width),
                                   order.begin() + runStart(qMin(r + 2 * width, runs)), before);
            }
        }
    }

    QByteArrayList res;
    res.reserve(n);
    for (int row = 0; row < n; row++) {
        // Moved, not copied: a copy would touch the scattered reference counts once more.
        const int index = entries[size_t(order[size_t(row)])].index;
        res.append(std::move(names[index]));
    }
    return res;
}

void Parenscope::insertAtoms(int from, int to)
{
    LISP_ASSERT_X(d_atomList->count() == from, "insertAtoms", "the rows are inserted in order");
    // The entries are made first, then inserted: two plain loops are quicker than one
    // that does both.
    std::vector<AtomItem*> items(static_cast<size_t>(to - from));
    for (int row = from; row < to; row++)
        items[size_t(row - from)] = new AtomItem(std::move(d_atomOrder[row]));
    // The rows are inserted unannounced and the view is told after, as after a reset of
    // the model: one notice per row would cost more than making the rows.
    QAbstractItemModel* model = d_atomList->model();
    const bool blocked = model->blockSignals(true);
    for (int row = from; row < to; row++)
        d_atomList->insertItem(row, items[size_t(row - from)]);
    model->blockSignals(blocked);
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
    showAtom(Lisp::Lexer::getSymbol(Lisp::atomNameFromDisplay(text)).constData(), &none);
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
    QInputDialog dlg(this);
    dlg.setWindowTitle(tr("Select Atom"));
    dlg.setLabelText(tr("Select an atom from the list:"));
    dlg.setComboBoxItems(list);
    dlg.setComboBoxEditable(true);
    // The combo box would take the width of its longest name, and one name of the sources
    // has ten thousand characters: it keeps a width for some forty and elides the rest.
    if (QComboBox* combo = dlg.findChild<QComboBox*>()) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(40);
        combo->view()->setTextElideMode(Qt::ElideRight);
    }
    if (dlg.exec() != QDialog::Accepted)
        return;
    const QString text = dlg.textValue();
    if (text.isEmpty())
        return;
    const Lisp::RowCol none;
    showAtom(Lisp::Lexer::getSymbol(Lisp::atomNameFromDisplay(text)).constData(), &none);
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
