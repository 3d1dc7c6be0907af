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
#include <QStyledItemDelegate>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

enum Roles { PathRole = Qt::UserRole, RowRole, ColRole, MarkStartRole, MarkLengthRole };

// Paints a match row with the matched characters on a marked background.
class MatchDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant start = index.data(MarkStartRole);
        if (!start.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        const QRect r = style ? style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w) : opt.rect;
        const int from = qBound(0, start.toInt(), text.size());
        const int len = qBound(0, index.data(MarkLengthRole).toInt(), text.size() - from);
        const QFontMetrics fm(opt.font);
        const int x0 = r.left() + 3; // the style's text margin
        const int x1 = x0 + fm.horizontalAdvance(text.left(from));
        const int x2 = x1 + fm.horizontalAdvance(text.mid(from, len));
        painter->save();
        painter->setFont(opt.font);
        const bool selected = opt.state & QStyle::State_Selected;
        if (!selected)
            painter->fillRect(QRect(x1, r.top() + 1, x2 - x1, r.height() - 2), QColor(255, 222, 120));
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const int baseline = r.top() + (r.height() + fm.ascent() - fm.descent()) / 2;
        painter->drawText(x0, baseline, text);
        painter->restore();
    }
};

} // namespace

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
    d_results = new QTreeWidget(this);
    d_results->setHeaderHidden(true);
    d_results->setColumnCount(1);
    d_results->setUniformRowHeights(true);
    d_results->setItemDelegate(new MatchDelegate(d_results));
    d_results->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    d_results->header()->setStretchLastSection(false);
    vbox->addWidget(d_results);

    connect(d_edit, &QLineEdit::returnPressed, this, &SearchDock::sigSearchRequested);
    for (QCheckBox* box : { d_regex, d_case, d_whole })
        connect(box, &QCheckBox::toggled, this, [this] {
            if (!d_edit->text().isEmpty())
                emit sigSearchRequested();
        });
    connect(d_results, &QTreeWidget::itemClicked, this, &SearchDock::onItem);
    connect(d_results, &QTreeWidget::itemActivated, this, &SearchDock::onItem);
}

SearchDock::~SearchDock()
{
    stop();
}

void SearchDock::stop()
{
    d_generation++; // results still queued are dropped
    d_cancel->store(true);
    if (d_thread != nullptr) {
        // a worker stops after the file it searches
        d_thread->wait();
        d_thread = nullptr;
    }
}

void SearchDock::clear()
{
    stop();
    d_results->clear();
    d_status->clear();
    d_listed = 0;
    d_files = 0;
}

void SearchDock::search(const QStringList& files)
{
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
    d_cancel = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> cancel = d_cancel;
    const int generation = d_generation;
    QThread* t = QThread::create([this, search, files, cancel, generation] {
        QElapsedTimer clock;
        clock.start();
        const int n = search.searchFiles(files, 0, [&](const Lisp::TextSearch::FileMatches& m) {
            QMetaObject::invokeMethod(this, [this, generation, m] { onFound(generation, m); }, Qt::QueuedConnection);
        }, cancel.get());
        const qint64 ms = clock.elapsed();
        if (!cancel->load())
            QMetaObject::invokeMethod(this, [this, generation, n, ms] { onDone(generation, n, ms); },
                                      Qt::QueuedConnection);
    });
    d_thread = t;
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start(QThread::LowPriority);
}

void SearchDock::onFound(int generation, const Lisp::TextSearch::FileMatches& m)
{
    if (generation != d_generation)
        return;
    const QString name = d_name ? d_name(m.path) : QFileInfo(m.path).fileName();
    QTreeWidgetItem* file = new QTreeWidgetItem(d_results);
    file->setData(0, PathRole, m.path);
    file->setToolTip(0, m.path);
    d_files++;
    if (!m.readable) {
        file->setText(0, tr("%1: cannot be read").arg(name));
        return;
    }
    file->setText(0, tr("%1 (%2)").arg(name).arg(m.matches.size()));
    QFont bold = d_results->font();
    bold.setBold(true);
    file->setFont(0, bold);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(qMin(m.matches.size(), MaxListed - d_listed));
    for (const Lisp::TextSearch::Match& x : m.matches) {
        if (d_listed >= MaxListed)
            break;
        // the line without its indentation, the mark moved with it
        int lead = 0;
        while (lead < x.line.size() && x.line.at(lead).isSpace())
            lead++;
        const QString prefix = QStringLiteral("%1:%2: ").arg(x.row).arg(x.col);
        QTreeWidgetItem* row = new QTreeWidgetItem();
        row->setText(0, prefix + x.line.mid(lead));
        row->setData(0, PathRole, m.path);
        row->setData(0, RowRole, x.row);
        row->setData(0, ColRole, x.col);
        row->setData(0, MarkStartRole, prefix.size() + qMax(0, int(x.col) - 1 - lead));
        row->setData(0, MarkLengthRole, x.length);
        rows.append(row);
        d_listed++;
    }
    file->addChildren(rows);
    file->setExpanded(true);
}

void SearchDock::onDone(int generation, int matches, qint64 ms)
{
    if (generation != d_generation)
        return;
    d_thread = nullptr; // it ends by itself now and is deleted then
    QString text = tr("%1 matches in %2 files (%3 ms)").arg(matches).arg(d_files).arg(ms);
    if (matches > d_listed)
        text += tr("; the first %1 are listed").arg(d_listed);
    d_status->setText(text);
    emit sigFinished(matches);
}

void SearchDock::onItem(QTreeWidgetItem* item)
{
    if (item == nullptr || !item->data(0, RowRole).isValid())
        return;
    const quint32 row = item->data(0, RowRole).toUInt();
    const quint32 col = item->data(0, ColRole).toUInt();
    Lisp::RowCol pos;
    pos.setRowCol(row, col); // a column beyond the largest is held there
    emit sigOpen(item->data(0, PathRole).toString(), pos);
}
