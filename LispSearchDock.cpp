// The Search dock: the project's text searched off the GUI thread, matches listed by file.
#include "LispSearchDock.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

// The results by file: a file is a top row, its matches the rows below it. The rows' text
// is made when a view asks for it, so that tens of thousands of matches cost no more than
// the matches themselves.
class SearchResults : public QAbstractItemModel
{
public:
    using QAbstractItemModel::QAbstractItemModel;

    // One top row of the model. The shown name is stored because it is worked out once, in
    // onFound, and then read at each repaint.
    struct File
    {
        QString name;
        Lisp::TextSearch::FileMatches found;
    };

    void clear()
    {
        // A reset makes the views drop every index they hold, which is needed because the ids
        // inside those indexes refer to positions in d_files.
        beginResetModel();
        d_files.clear();
        d_matches = 0;
        endResetModel();
    }
    void append(File f)
    {
        // A file arrives with all its matches, so only the top row is announced; its children are
        // simply there when the view asks rowCount. The count on d_matches is taken before the
        // move empties f.
        const int row = d_files.size();
        beginInsertRows(QModelIndex(), row, row);
        d_matches += f.found.matches.size();
        d_files.append(std::move(f));
        endInsertRows();
    }
    int files() const { return d_files.size(); }
    int matches() const { return d_matches; }
    // The longest text of a row, to size the column by.
    QString longestText() const
    {
        // Longest is counted in characters, not pixels, so that only the winning row has to be
        // measured with the font.
        QString longest;
        int width = 0;
        for (int f = 0; f < d_files.size(); f++) {
            const QString t = text(f, -1);
            if (t.size() > width) {
                width = t.size();
                longest = t;
            }
            const QVector<Lisp::TextSearch::Match>& ms = d_files.at(f).found.matches;
            for (int i = 0; i < ms.size(); i++) {
                const Lisp::TextSearch::Match& m = ms.at(i);
                // Building a text costs more than comparing sizes, so a match is skipped unless it
                // could win. The 16 stands in for the "ROW:COL: " prefix, e.g. 9 characters for
                // "1234:17: "; the line still counts its indentation here, so the estimate is on
                // the high side.
                if (m.line.size() + 16 > width) {
                    const QString t2 = text(f, i);
                    if (t2.size() > width) {
                        width = t2.size();
                        longest = t2;
                    }
                }
            }
        }
        return longest;
    }

    // The internal id tells the two levels apart: 0 for a file, the file's row + 1 for a match.
    // Match 4 of file 2 thus has row 4 and id 3. The + 1 keeps the matches of file 0 from looking
    // like files.
    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        if (column != 0 || row < 0)
            return QModelIndex();
        if (!parent.isValid())
            return row < d_files.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
        if (parent.internalId() != 0 || row >= d_files.at(parent.row()).found.matches.size())
            return QModelIndex();
        return createIndex(row, 0, quintptr(parent.row() + 1));
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid() || child.internalId() == 0)
            return QModelIndex();
        // The inverse of index(): id 3 leads back to the file at row 2, itself with id 0.
        return createIndex(int(child.internalId() - 1), 0, quintptr(0));
    }
    int rowCount(const QModelIndex& parent) const override
    {
        if (!parent.isValid())
            return d_files.size();
        // A match has no children; without this its row would be taken for a file's row below.
        if (parent.internalId() != 0)
            return 0;
        return d_files.at(parent.row()).found.matches.size();
    }
    int columnCount(const QModelIndex&) const override { return 1; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return QVariant();
        const bool isFile = index.internalId() == 0;
        const int f = isFile ? index.row() : int(index.internalId() - 1);
        const File& file = d_files.at(f);
        switch (role) {
        case Qt::DisplayRole:
            return text(f, isFile ? -1 : index.row());
        case Qt::ToolTipRole:
            return file.found.path;
        case Qt::FontRole:
            if (isFile) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return QVariant();
        // Answered for both levels, unlike the row, column and mark roles further down, which are
        // invalid for a file. onItem and MatchDelegate rely on that to recognise a match.
        case SearchDock::PathRole:
            return file.found.path;
        default:
            break;
        }
        if (isFile)
            return QVariant();
        const Lisp::TextSearch::Match& m = file.found.matches.at(index.row());
        switch (role) {
        case SearchDock::RowRole:
            return m.row;
        case SearchDock::ColRole:
            return m.col;
        case SearchDock::MarkStartRole:
            // Turns the 1-based source column into an offset in the shown text. For row 12, column
            // 5 and an indentation of 2, the prefix "12:5: " has 6 characters and the mark starts
            // at 6 + 5 - 1 - 2 = 8. A match that begins inside the indentation is marked from the
            // first character shown.
            return prefix(m).size() + qMax(0, int(m.col) - 1 - indentation(m.line));
        case SearchDock::MarkLengthRole:
            return m.length;
        default:
            return QVariant();
        }
    }

private:
    static int indentation(const QString& line)
    {
        // A line of nothing but white space gives its full length, so text() then shows the prefix
        // alone.
        int lead = 0;
        while (lead < line.size() && line.at(lead).isSpace())
            lead++;
        return lead;
    }
    static QString prefix(const Lisp::TextSearch::Match& m)
    {
        return QStringLiteral("%1:%2: ").arg(m.row).arg(m.col);
    }
    // A file's row ("NAME (N)") for i < 0, else its match i as "ROW:COL: line" without the
    // line's indentation.
    QString text(int f, int i) const
    {
        const File& file = d_files.at(f);
        if (i < 0)
            return file.found.readable ? SearchDock::tr("%1 (%2)").arg(file.name).arg(file.found.matches.size())
                                       : SearchDock::tr("%1: cannot be read").arg(file.name);
        const Lisp::TextSearch::Match& m = file.found.matches.at(i);
        return prefix(m) + m.line.mid(indentation(m.line));
    }

    QVector<File> d_files;
    int d_matches = 0;
};

namespace {

const int MarkStartRole = SearchDock::MarkStartRole;
const int MarkLengthRole = SearchDock::MarkLengthRole;

// Paints a match row with the matched characters on a marked background.
class MatchDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant start = index.data(MarkStartRole);
        // File rows have no mark and are painted the usual way.
        if (!start.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // The style draws the background, selection and focus with an empty text; the text itself
        // is drawn last, so that it lies over the mark.
        opt.text.clear();
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        const QRect r = style ? style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w) : opt.rect;
        // Both values are held within the text, so a mark that reaches past its end is cut there.
        const int from = qBound(0, start.toInt(), text.size());
        const int len = qBound(0, index.data(MarkLengthRole).toInt(), text.size() - from);
        const QFontMetrics fm(opt.font);
        const int x0 = r.left() + 3; // the style's text margin
        const int x1 = x0 + fm.horizontalAdvance(text.left(from));
        const int x2 = x1 + fm.horizontalAdvance(text.mid(from, len));
        // The painter is shared with the other rows of the view, so the font and pen set here must
        // not leak out.
        painter->save();
        painter->setFont(opt.font);
        const bool selected = opt.state & QStyle::State_Selected;
        // A selected row keeps its highlight without the mark, as its text is drawn in the
        // highlight's own text colour.
        if (!selected)
            painter->fillRect(QRect(x1, r.top() + 1, x2 - x1, r.height() - 2), QColor(255, 222, 120));
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        // Centres the glyphs in the row: with height 20, ascent 12 and descent 4 the baseline is
        // 14 below the top, leaving 2 pixels above and below.
        const int baseline = r.top() + (r.height() + fm.ascent() - fm.descent()) / 2;
        painter->drawText(x0, baseline, text);
        painter->restore();
    }
};

} // namespace

// The cancel flag exists from the start because stop() sets it without a check, even when no
// search has run yet.
SearchDock::SearchDock(QWidget* parent) : QWidget(parent), d_cancel(std::make_shared<std::atomic<bool>>(false))
{
    QVBoxLayout* vbox = new QVBoxLayout(this);
    vbox->setMargin(2);
    vbox->setSpacing(2);
    d_edit = new QLineEdit(this);
    d_edit->setPlaceholderText(tr("Text to find in every source; Enter searches"));
    d_edit->setClearButtonEnabled(true);
    vbox->addWidget(d_edit);
    QHBoxLayout* boxes = new QHBoxLayout();
    d_regex = new QCheckBox(tr("Regular expression"), this);
    d_case = new QCheckBox(tr("Ignore case"), this);
    d_whole = new QCheckBox(tr("Whole atoms"), this);
    boxes->addWidget(d_regex);
    boxes->addWidget(d_case);
    boxes->addWidget(d_whole);
    boxes->addStretch();
    vbox->addLayout(boxes);
    d_status = new QLabel(this);
    d_status->setObjectName(QStringLiteral("SearchStatus"));
    vbox->addWidget(d_status);
    d_results = new QTreeView(this);
    d_model = new SearchResults(this);
    d_results->setModel(d_model);
    d_results->setHeaderHidden(true);
    d_results->setUniformRowHeights(true);
    d_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A view does not own its delegate; the parent given here is what deletes it.
    d_results->setItemDelegate(new MatchDelegate(d_results));
    // Sized to its rows once a search is done: sizing on each insertion would lay out every
    // row each time.
    d_results->header()->setStretchLastSection(false);
    vbox->addWidget(d_results);

    // The dock does not know the project's files. It only asks, and whoever owns it answers by
    // calling search() with the list.
    connect(d_edit, &QLineEdit::returnPressed, this, &SearchDock::sigSearchRequested);
    for (QCheckBox* box : { d_regex, d_case, d_whole })
        connect(box, &QCheckBox::toggled, this, [this] {
            // Changing an option repeats the search at once, but not while there is nothing to
            // look for.
            if (!d_edit->text().isEmpty())
                emit sigSearchRequested();
        });
    connect(d_results, &QTreeView::clicked, this, &SearchDock::onItem);
    connect(d_results, &QTreeView::activated, this, &SearchDock::onItem);
}

SearchDock::~SearchDock()
{
    // The worker posts its results to this object, so it must have ended before the members go.
    stop();
}

void SearchDock::stop()
{
    // The two steps cover different cases: the flag ends the worker, while the generation rejects
    // results it had already posted to the event queue. Waiting for the thread blocks the caller
    // until the worker has noticed the flag.
    d_generation++; // results still queued are dropped
    d_cancel->store(true);
    if (d_thread != nullptr) {
        // a worker stops after the file it searches
        d_thread->wait();
        delete d_thread;
        d_thread = nullptr;
    }
}

void SearchDock::clear()
{
    // Must come before the model is emptied: the raised generation keeps late results of the old
    // search out of the new list.
    stop();
    d_model->clear();
    d_status->clear();
}

void SearchDock::search(const QStringList& files)
{
    // Also ends a search still running, so there is one worker thread at a time and d_thread can
    // be overwritten below.
    clear();
    Lisp::TextSearch::Options o;
    o.pattern = d_edit->text();
    o.regex = d_regex->isChecked();
    o.ignoreCase = d_case->isChecked();
    o.wholeAtoms = d_whole->isChecked();
    const Lisp::TextSearch search(o);
    if (!search.isValid()) {
        d_status->setText(o.pattern.isEmpty() ? QString() : tr("Not a pattern: %1").arg(search.errorString()));
        return;
    }
    d_status->setText(tr("Searching %1 files...").arg(files.size()));
    // Each search gets a flag of its own, as stop() has left the previous one set; the worker
    // shares ownership of it through its captured copy.
    d_cancel = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> cancel = d_cancel;
    const int generation = d_generation;
    // Everything the worker needs is captured by value, so it reads none of the dock's widgets or
    // fields.
    QThread* t = QThread::create([this, search, files, cancel, generation] {
        QElapsedTimer clock;
        clock.start();
        const int n = search.searchFiles(files, 0, [&](const Lisp::TextSearch::FileMatches& m) {
            // Queued, so that the model and the view are changed on the GUI thread only. The inner
            // lambda copies m, which is a reference valid just for the callback.
            QMetaObject::invokeMethod(this, [this, generation, m] { onFound(generation, m); }, Qt::QueuedConnection);
        }, cancel.get());
        const qint64 ms = clock.elapsed();
        // Posted once searchFiles has returned, so it is queued behind the finds reported before.
        // A cancelled search reports no end.
        if (!cancel->load())
            QMetaObject::invokeMethod(this, [this, generation, n, ms] { onDone(generation, n, ms); },
                                      Qt::QueuedConnection);
    });
    d_thread = t;
    const QPointer<QThread> ended(t);
    // The signal comes from the worker thread and this lambda is queued to the dock, so stop() may
    // have deleted the thread by the time it runs; the QPointer is null then.
    connect(t, &QThread::finished, this, [this, ended] {
        if (ended.isNull())
            return; // stop() has deleted it
        if (d_thread == ended)
            d_thread = nullptr;
        ended->deleteLater();
    });
    t->start(QThread::LowPriority);
}

void SearchDock::onFound(int generation, const Lisp::TextSearch::FileMatches& m)
{
    if (generation != d_generation)
        return;
    SearchResults::File f;
    // Without a name function the bare file name is shown, without its directory.
    f.name = d_name ? d_name(m.path) : QFileInfo(m.path).fileName();
    f.found = m;
    d_model->append(std::move(f));
    // New rows start collapsed. The file just appended is the last one, so the third file is row
    // 2.
    d_results->expand(d_model->index(d_model->files() - 1, 0, QModelIndex()));
}

void SearchDock::onDone(int generation, int matches, qint64 ms)
{
    if (generation != d_generation)
        return;
    d_status->setText(tr("%1 matches in %2 files (%3 ms)").arg(matches).arg(d_model->files()).arg(ms));
    // The column as wide as its longest row, measured on that row alone.
    const QString longest = d_model->longestText();
    // Match rows sit on the second level, hence two steps of indentation before the text, and 16
    // pixels to spare.
    d_results->setColumnWidth(0, d_results->fontMetrics().horizontalAdvance(longest) + 2 * d_results->indentation() + 16);
    emit sigFinished(matches);
}

void SearchDock::onItem(const QModelIndex& index)
{
    // File rows have no RowRole, so clicking one opens nothing.
    if (!index.isValid() || !index.data(RowRole).isValid())
        return;
    Lisp::RowCol pos;
    pos.setRowCol(index.data(RowRole).toUInt(), index.data(ColRole).toUInt()); // a column beyond the largest is held there
    emit sigOpen(index.data(PathRole).toString(), pos);
}
