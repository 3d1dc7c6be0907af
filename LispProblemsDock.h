#ifndef LISPPROBLEMSDOCK_H
#define LISPPROBLEMSDOCK_H

#include "LispProject.h"

#include <QWidget>

#include <functional>

class QListWidget;
class QListWidgetItem;

// The content of the "Problems" dock: the read errors of the last run, one row each with
// the likely place of the mistake; a click or Enter asks for that place to be shown.
class ProblemsDock : public QWidget
{
    Q_OBJECT
public:
    explicit ProblemsDock(QWidget* parent = nullptr);

    QListWidget* list() const { return d_list; }
    // 'name' gives the shown name of a file (relative to the project).
    void fill(const QMap<QString, Lisp::Project::FileError>& errors,
              const std::function<QString(const QString&)>& name);

signals:
    void sigOpen(const QString& file, Lisp::RowCol pos);

private:
    void onItem(QListWidgetItem* item);

    QListWidget* d_list;
};

#endif // LISPPROBLEMSDOCK_H
