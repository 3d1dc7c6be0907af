// The Problems dock: read errors as rows that lead to the likely place of the mistake.
#include "LispProblemsDock.h"

#include <QDockWidget>
#include <QListWidget>
#include <QVBoxLayout>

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
    vbox->addWidget(d_list);
    connect(d_list, &QListWidget::itemClicked, this, &ProblemsDock::onItem);
    connect(d_list, &QListWidget::itemActivated, this, &ProblemsDock::onItem);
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
    if (QDockWidget* dock = qobject_cast<QDockWidget*>(parentWidget()))
        dock->setWindowTitle(tr("Problems (%1)").arg(d_list->count()));
}

void ProblemsDock::onItem(QListWidgetItem* item)
{
    if (item == nullptr)
        return;
    const quint32 row = item->data(Qt::UserRole + 1).toUInt();
    const quint32 col = item->data(Qt::UserRole + 2).toUInt();
    emit sigOpen(item->data(Qt::UserRole).toString(), Lisp::RowCol(qMax(row, 1u), qMax(col, 1u)));
}
