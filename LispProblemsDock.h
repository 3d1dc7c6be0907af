#ifndef LISPPROBLEMSDOCK_H
#define LISPPROBLEMSDOCK_H

#include "LispChecks.h"
#include "LispProject.h"

#include <QSet>
#include <QWidget>

#include <functional>

class QListWidget;
class QListWidgetItem;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// The content of the "Problems" dock: the read errors of the last run, one row each with
// the likely place of the mistake, and below them the checks' findings grouped by category
// with their counts, each category hideable (remembered in the settings); a click or Enter
// asks for the place to be shown.
class ProblemsDock : public QWidget
{
    Q_OBJECT
public:
    explicit ProblemsDock(QWidget* parent = nullptr);

    QListWidget* list() const { return d_list; }
    QTreeWidget* checks() const { return d_checks; }
    QToolButton* categoriesButton() const { return d_categories; }
    // 'name' gives the shown name of a file (relative to the project).
    void fill(const QMap<QString, Lisp::Project::FileError>& errors,
              const std::function<QString(const QString&)>& name);
    // The findings, a group per category that is not hidden; a group's rows are made when
    // it is first opened.
    void fillChecks(const Lisp::Checks* checks, const std::function<QString(const QString&)>& name);
    // Empties the checks' part and gives back the findings it held, for the caller to free.
    QVector<QVector<Lisp::Finding>> takeChecks();
    bool isHidden(int category) const { return d_hidden.contains(category); }
    void setHidden(int category, bool hidden);

signals:
    void sigOpen(const QString& file, Lisp::RowCol pos);
    // The user asks to name the system sources.
    void sigSystemSources();

private:
    void onItem(QListWidgetItem* item);
    void onCheck(QTreeWidgetItem* item);
    void onExpanded(QTreeWidgetItem* item);
    void refill();

    QListWidget* d_list;
    QTreeWidget* d_checks;
    QToolButton* d_categories;
    QToolButton* d_system;
    QSet<int> d_hidden;
    QVector<QVector<Lisp::Finding>> d_found; // by category
    std::function<QString(const QString&)> d_name;
};

#endif // LISPPROBLEMSDOCK_H
