// The Outline dock: the definitions of the shown file.
#include "LispOutlineDock.h"
#include "LispProject.h"

#include <QDockWidget>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

void OutlineModel::setDefinitions(const QVector<Lisp::Definition>& defs)
{
    beginResetModel();
    d_defs = defs;
    endResetModel();
}

int OutlineModel::rowAt(const Lisp::RowCol& pos) const
{
    // The definitions stand in source order: the last that starts at or before the place,
    // and the ones before it that still hold it (a record around its fields).
    const auto after = std::upper_bound(d_defs.cbegin(), d_defs.cend(), pos,
                                        [](const Lisp::RowCol& p, const Lisp::Definition& d) {
                                            return p < d.formStart;
                                        });
    for (auto i = after; i != d_defs.cbegin();) {
        --i;
        if (!(i->formEnd < pos))
            return int(i - d_defs.cbegin());
        // Forms do not overlap except for one held in another: a form that ends before the
        // place is passed, and so are the few before it inside the same outer form.
        if (after - i > 64)
            break;
    }
    return -1;
}

int OutlineModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : d_defs.size();
}

int OutlineModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OutlineModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= d_defs.size())
        return QVariant();
    const Lisp::Definition& d = d_defs.at(index.row());
    if (role == Qt::DisplayRole) {
        if (index.column() == KindColumn)
            return QLatin1String(Lisp::defKindName(d.kind));
        const QString name = decode(QByteArray(d.name));
        // A field stands under its record.
        return d.outer ? QStringLiteral("    ") + name : name;
    }
    if (role == Qt::ToolTipRole && index.column() == NameColumn)
        return tr("%1 %2, line %3").arg(QLatin1String(Lisp::defKindName(d.kind)), decode(QByteArray(d.name)))
                .arg(d.pos.row());
    return QVariant();
}

QVariant OutlineModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == NameColumn ? tr("Name") : tr("Kind");
}

OutlineDock::OutlineDock(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* vbox = new QVBoxLayout(this);
    vbox->setMargin(0);
    vbox->setSpacing(0);
    d_model = new OutlineModel(this);
    d_view = new QTreeView(this);
    d_view->setModel(d_model);
    d_view->setRootIsDecorated(false);
    d_view->setAlternatingRowColors(true);
    d_view->setAllColumnsShowFocus(true);
    d_view->setUniformRowHeights(true);
    d_view->setTextElideMode(Qt::ElideRight);
    d_view->setSelectionMode(QAbstractItemView::SingleSelection);
    d_view->header()->setStretchLastSection(false);
    d_view->header()->setSectionResizeMode(OutlineModel::NameColumn, QHeaderView::Stretch);
    d_view->header()->setSectionResizeMode(OutlineModel::KindColumn, QHeaderView::Fixed);
    d_view->header()->resizeSection(OutlineModel::KindColumn, 70);
    vbox->addWidget(d_view);
    connect(d_view, &QTreeView::activated, this, &OutlineDock::onActivated);
    connect(d_view, &QTreeView::clicked, this, &OutlineDock::onActivated);
}

void OutlineDock::setFile(const QString& file, const Lisp::Relations* relations)
{
    d_file = file;
    d_model->setDefinitions(relations && !file.isEmpty() ? relations->fileDefinitions(file)
                                                         : QVector<Lisp::Definition>());
    setTitle(file.isEmpty() ? tr("Outline")
                            : tr("Outline: %1 (%2)").arg(d_fileName ? d_fileName(file)
                                                                               : cutAtLastBang(QFileInfo(file).baseName()))
                                      .arg(d_model->rowCount()));
}

void OutlineDock::followCursor(quint32 row, quint32 col)
{
    // A place beyond the range of a position is taken as the last one (quietly: the
    // cursor may stand anywhere on a long line).
    const int r = d_model->rowAt(Lisp::RowCol(qMin(row, quint32(Lisp::RowCol::MaxRow)),
                                              qMin(col, quint32(Lisp::RowCol::MaxCol))));
    if (r < 0) {
        d_view->clearSelection();
        return;
    }
    const QModelIndex at = d_model->index(r, 0);
    if (d_view->currentIndex() == at)
        return;
    d_view->setCurrentIndex(at);
    d_view->scrollTo(at);
}

void OutlineDock::reset()
{
    d_file.clear();
    d_model->setDefinitions(QVector<Lisp::Definition>());
    setTitle(tr("Outline"));
}

void OutlineDock::setTitle(const QString& text)
{
    // In the dock's title bar: a label above the list would have the window laid out
    // anew whenever its text grows.
    if (QDockWidget* dock = qobject_cast<QDockWidget*>(parentWidget()))
        dock->setWindowTitle(text);
}

void OutlineDock::onActivated(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= d_model->definitions().size())
        return;
    emit sigOpen(d_file, d_model->definitions().at(index.row()).pos);
}
