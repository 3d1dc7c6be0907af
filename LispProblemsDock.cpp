// The Problems dock: read errors, leading to the likely place of the mistake, and the
// checks' findings, as rows that lead to their place.
#include "LispProblemsDock.h"

#include <QAction>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{

// The settings key of the hidden categories, by name.
const char* const s_hiddenKey = "Problems/HiddenChecks";

// Roles of the tree's items: a finding row carries file, row and column, a group row only its
// category. The values count up from Qt::UserRole, so the first three equal the UserRole, +1 and
// +2 that the errors list uses.
enum { FileRole = Qt::UserRole, RowRole, ColRole, CategoryRole };

} // namespace

#include <functional>

ProblemsDock::ProblemsDock(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* vbox = new QVBoxLayout(this);
    vbox->setMargin(0);
    vbox->setSpacing(0);
    d_list = new QListWidget(this);
    d_list->setAlternatingRowColors(true);
    d_list->setUniformItemSizes(true);
    d_list->setTextElideMode(Qt::ElideRight);
    connect(d_list, &QListWidget::itemClicked, this, &ProblemsDock::onItem);
    connect(d_list, &QListWidget::itemActivated, this, &ProblemsDock::onItem);

    QWidget* checks = new QWidget(this);
    QVBoxLayout* cbox = new QVBoxLayout(checks);
    cbox->setMargin(0);
    cbox->setSpacing(0);
    QHBoxLayout* bar = new QHBoxLayout();
    bar->setContentsMargins(4, 2, 4, 2);
    bar->addWidget(new QLabel(tr("Checks"), checks));
    bar->addStretch(1);
    d_categories = new QToolButton(checks);
    d_categories->setText(tr("Categories"));
    d_categories->setPopupMode(QToolButton::InstantPopup);
    QMenu* menu = new QMenu(d_categories);
    // Saved names that match no present category have no effect here, and the next setHidden
    // writes the list without them.
    const QStringList hidden = QSettings().value(QLatin1String(s_hiddenKey)).toStringList();
    for (int c = 0; c < Lisp::Checks::CategoryCount; c++) {
        const QString name = QLatin1String(Lisp::Checks::row(c).name);
        // One action per category in number order, so the action at index c belongs to category c;
        // setHidden finds it by that index.
        QAction* a = menu->addAction(name);
        a->setCheckable(true);
        a->setChecked(!hidden.contains(name));
        if (hidden.contains(name))
            d_hidden.insert(c);
        // Connected only after the check mark is restored; otherwise restoring a hidden category
        // could run setHidden and write the settings during construction.
        connect(a, &QAction::toggled, this, [this, c](bool on) { setHidden(c, !on); });
    }
    d_categories->setMenu(menu);
    bar->addWidget(d_categories);
    d_system = new QToolButton(checks);
    d_system->setText(tr("System Sources..."));
    d_system->setToolTip(tr("Directories whose definitions count as known to the checks"));
    connect(d_system, &QToolButton::clicked, this, &ProblemsDock::sigSystemSources);
    bar->addWidget(d_system);
    cbox->addLayout(bar);
    d_checks = new QTreeWidget(checks);
    d_checks->setHeaderHidden(true);
    d_checks->setUniformRowHeights(true);
    d_checks->setAlternatingRowColors(true);
    d_checks->setColumnCount(1);
    cbox->addWidget(d_checks);
    connect(d_checks, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* i) { onCheck(i); });
    connect(d_checks, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* i) { onCheck(i); });
    connect(d_checks, &QTreeWidget::itemExpanded, this, &ProblemsDock::onExpanded);

    QSplitter* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(d_list);
    split->addWidget(checks);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    vbox->addWidget(split);
}

void ProblemsDock::fillChecks(const Lisp::Checks* checks, const std::function<QString(const QString&)>& name)
{
    // One empty list per category, so that a finding's category serves directly as index; it must
    // lie in 0 to CategoryCount - 1. With null 'checks' all lists stay empty and so does the tree.
    d_found = QVector<QVector<Lisp::Finding>>(Lisp::Checks::CategoryCount);
    // Kept because the rows are made later, in onExpanded: whatever the function refers to must
    // stay alive until takeChecks or the next fillChecks replaces it.
    d_name = name;
    if (checks)
        for (const Lisp::Finding& f : checks->findings())
            d_found[f.category].append(f);
    refill();
}

QVector<QVector<Lisp::Finding>> ProblemsDock::takeChecks()
{
    // The swap hands the findings out without copying them and leaves d_found with its full number
    // of empty lists, still valid to index by category.
    QVector<QVector<Lisp::Finding>> old(Lisp::Checks::CategoryCount);
    old.swap(d_found);
    d_name = nullptr;
    refill();
    return old;
}

void ProblemsDock::setHidden(int category, bool hidden)
{
    // Also ends the recursion from the setChecked below, whose toggled signal calls back in here
    // with the state already stored.
    if (hidden == d_hidden.contains(category))
        return;
    if (hidden)
        d_hidden.insert(category);
    else
        d_hidden.remove(category);
    QStringList names;
    for (int c = 0; c < Lisp::Checks::CategoryCount; c++)
        if (d_hidden.contains(c))
            names.append(QLatin1String(Lisp::Checks::row(c).name));
    QSettings().setValue(QLatin1String(s_hiddenKey), names);
    const QList<QAction*> actions = d_categories->menu()->actions();
    // d_hidden must be up to date before this: a changed check mark comes back through toggled.
    // When the menu itself started the change, the mark already agrees and no signal follows.
    if (category < actions.size())
        actions.at(category)->setChecked(!hidden);
    refill();
}

void ProblemsDock::refill()
{
    // Deletes the groups with their rows, so open groups come back closed and their rows are made
    // again when next opened.
    d_checks->clear();
    for (int c = 0; c < d_found.size(); c++) {
        if (d_hidden.contains(c) || d_found.at(c).isEmpty())
            continue;
        QTreeWidgetItem* group = new QTreeWidgetItem(d_checks);
        group->setText(0, tr("%1 (%2)").arg(QLatin1String(Lisp::Checks::row(c).name)).arg(d_found.at(c).size()));
        group->setToolTip(0, QLatin1String(Lisp::Checks::row(c).description));
        group->setData(0, CategoryRole, c);
        // A new group has no children yet; without this policy it would show no expander, and the
        // user would have no arrow to open it with.
        group->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
}

void ProblemsDock::onExpanded(QTreeWidgetItem* group)
{
    // Only top-level items are groups, and one that has children was filled at an earlier opening,
    // so closing and reopening doesn't double its rows.
    if (group->parent() || group->childCount() > 0)
        return;
    const int c = group->data(0, CategoryRole).toInt();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(d_found.value(c).size());
    for (const Lisp::Finding& f : d_found.value(c)) {
        QTreeWidgetItem* item = new QTreeWidgetItem();
        const QString file = d_name ? d_name(f.file) : f.file;
        item->setText(0, tr("%1:%2:%3: %4").arg(file).arg(f.pos.row()).arg(f.pos.col()).arg(f.message));
        item->setToolTip(0, f.file);
        item->setData(0, FileRole, f.file);
        item->setData(0, RowRole, f.pos.row());
        item->setData(0, ColRole, f.pos.col());
        rows.append(item);
    }
    // The rows are built without a parent and added in one call; the group owns them from here on.
    group->addChildren(rows);
}

void ProblemsDock::onCheck(QTreeWidgetItem* item)
{
    // A group has no place to show, so a click on it asks for nothing.
    if (item == nullptr || item->parent() == nullptr)
        return;
    emit sigOpen(item->data(0, FileRole).toString(),
                 Lisp::RowCol(item->data(0, RowRole).toUInt(), item->data(0, ColRole).toUInt()));
}

void ProblemsDock::fill(const QMap<QString, Lisp::Project::FileError>& errors,
                        const std::function<QString(const QString&)>& name)
{
    d_list->clear();
    for (auto i = errors.cbegin(); i != errors.cend(); ++i) {
        if (!i.value().isError())
            continue;
        // The row names the error's place and the likely place of the mistake; a click goes
        // to the likely one.
        const Lisp::Project::FileError& e = i.value();
        QListWidgetItem* item = new QListWidgetItem(tr("%1:%2: %3").arg(name(i.key())).arg(e.row).arg(e.describe()),
                                                    d_list);
        const Lisp::RowCol at = e.place();
        item->setData(Qt::UserRole, i.key());
        item->setData(Qt::UserRole + 1, at.row());
        item->setData(Qt::UserRole + 2, at.col());
        item->setToolTip(e.likely.isValid()
                                 ? tr("%1\nThe reader stopped at %2:%3; a click goes to %4:%5.")
                                           .arg(i.key()).arg(e.pos.row()).arg(e.pos.col()).arg(at.row()).arg(at.col())
                                 : i.key());
    }
    // Counts the rows listed above, so files without an error and the checks' findings are left
    // out: two failed files give "Problems (2)". Without a dock as direct parent no title is set.
    if (QDockWidget* dock = qobject_cast<QDockWidget*>(parentWidget()))
        dock->setWindowTitle(tr("Problems (%1)").arg(d_list->count()));
}

void ProblemsDock::onItem(QListWidgetItem* item)
{
    if (item == nullptr)
        return;
    const quint32 row = item->data(Qt::UserRole + 1).toUInt();
    const quint32 col = item->data(Qt::UserRole + 2).toUInt();
    // Rows and columns are raised to at least 1: a stored 0:0 asks for 1:1, while 12:5 passes
    // unchanged.
    emit sigOpen(item->data(Qt::UserRole).toString(), Lisp::RowCol(qMax(row, 1u), qMax(col, 1u)));
}
