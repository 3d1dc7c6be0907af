// The symbol finder: the project's names ranked as the user types.
#include "LispSymbolFinder.h"
#include "LispProject.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QHeaderView>
#include <QTreeView>
#include <QVBoxLayout>

// Ranks names against the typed text and reports the chosen one as a signal. Each edit runs
// onQuery, which has the model rank its candidates anew; the view reads the rows through data, and
// choose turns the current row back into an atom through atomAt. The rows are indexes into the
// candidates, so new candidates must empty them, and names appear again only with the next
// setQuery. Candidates hold plain pointers, so the names' bytes must outlive their stay in the
// model.
void FinderModel::setCandidates(const QVector<Lisp::MatchCandidate>& candidates)
{
    beginResetModel();
    d_candidates = candidates;
    d_rows.clear();
    endResetModel();
}

void FinderModel::setQuery(const QByteArray& query)
{
    beginResetModel();
    // An empty query would match every name as a prefix; it is caught here so that the list starts
    // empty.
    d_rows = query.isEmpty() ? QVector<int>() : Lisp::rankNames(d_candidates, query, s_limit);
    endResetModel();
}

// Null for a row out of range, which includes the -1 of an invalid index.
const char* FinderModel::atomAt(int row) const
{
    return row >= 0 && row < d_rows.size() ? d_candidates.at(d_rows.at(row)).name : nullptr;
}

int FinderModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : d_rows.size();
}

int FinderModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FinderModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= d_rows.size())
        return QVariant();
    const Lisp::MatchCandidate& c = d_candidates.at(d_rows.at(index.row()));
    if (index.column() != NameColumn) {
        // The tooltip repeats the cell's text, since these two columns have a fixed width and may
        // be elided. A name without a definition leaves both blank.
        if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !c.defined || !d_details)
            return QVariant();
        const QStringList details = d_details(c.name);
        const int i = index.column() == KindColumn ? 0 : 1;
        return i < details.size() ? details.at(i) : QString();
    }
    switch (role) {
    case Qt::DisplayRole:
        // The array borrows the name's bytes without copying them, which is enough for the
        // decoding.
        return decode(QByteArray::fromRawData(c.name, c.len));
    case Qt::FontRole:
        if (c.defined) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        break;
    case Qt::UserRole:
        return c.defined;
    default:
        break;
    }
    return QVariant();
}

SymbolFinder::SymbolFinder(QWidget* parent) : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("SymbolFinder"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    QVBoxLayout* vbox = new QVBoxLayout(this);
    vbox->setMargin(3);
    vbox->setSpacing(2);
    d_edit = new QLineEdit(this);
    d_edit->setPlaceholderText(tr("Name, part of a name or its letters in order"));
    vbox->addWidget(d_edit);
    d_model = new FinderModel(this);
    // A tree as wide as the list: names longer than their column are elided.
    d_list = new QTreeView(this);
    d_list->setModel(d_model);
    d_list->setHeaderHidden(true);
    d_list->setRootIsDecorated(false);
    d_list->setUniformRowHeights(true);
    d_list->header()->setStretchLastSection(false);
    d_list->header()->setSectionResizeMode(FinderModel::NameColumn, QHeaderView::Stretch);
    d_list->header()->setSectionResizeMode(FinderModel::KindColumn, QHeaderView::Fixed);
    d_list->header()->setSectionResizeMode(FinderModel::FileColumn, QHeaderView::Fixed);
    d_list->header()->resizeSection(FinderModel::KindColumn, 70);
    d_list->header()->resizeSection(FinderModel::FileColumn, 150);
    d_list->setTextElideMode(Qt::ElideRight);
    d_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on the list must not take the focus, or typing would no longer reach the line edit.
    d_list->setFocusPolicy(Qt::NoFocus);
    vbox->addWidget(d_list);
    // The width is fixed: the list never grows with a long name.
    setFixedSize(520, 360);
    d_edit->installEventFilter(this);
    connect(d_edit, &QLineEdit::textChanged, this, &SymbolFinder::onQuery);
    connect(d_list, &QTreeView::activated, this, &SymbolFinder::choose);
    connect(d_list, &QTreeView::clicked, this, &SymbolFinder::choose);
}

void SymbolFinder::popup(QWidget* over)
{
    d_edit->clear();
    d_model->setQuery(QByteArray());
    // Centred across 'over' and an eighth of its height down: over a widget of 1000 by 800 the
    // offset is (240, 100). It is mapped to the screen because a popup is a window of its own.
    const QPoint top = over->mapToGlobal(QPoint((over->width() - width()) / 2, over->height() / 8));
    move(top);
    show();
    raise();
    activateWindow();
    d_edit->setFocus();
}

void SymbolFinder::onQuery(const QString& text)
{
    d_model->setQuery(Lisp::atomNameFromDisplay(text.trimmed()));
    // The model's reset leaves the view without a current row; taking the best match lets Enter
    // choose it at once.
    if (d_model->rowCount() > 0)
        d_list->setCurrentIndex(d_model->index(0, 0));
}

void SymbolFinder::choose()
{
    const char* atom = d_model->atomAt(d_list->currentIndex().row());
    if (atom == nullptr)
        return;
    // Hidden first, so that the receivers of the signal run with the popup already gone.
    hide();
    emit sigChosen(atom);
}

// Sees the line edit's keys before it does; true keeps a key from it, and all other keys go on to
// edit the query.
bool SymbolFinder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == d_edit && event->type() == QEvent::KeyPress) {
        QKeyEvent* k = static_cast<QKeyEvent*>(event);
        switch (k->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // The list moves while the focus stays in the line edit.
            QCoreApplication::sendEvent(d_list, event);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            choose();
            return true;
        case Qt::Key_Escape:
            hide();
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}
