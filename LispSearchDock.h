#ifndef LISPSEARCHDOCK_H
#define LISPSEARCHDOCK_H

#include "LispRowCol.h"
#include "LispTextSearch.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QThread;
class QModelIndex;
class QTreeView;
class SearchResults;

// The content of the "Search" dock: a search over the text of every source of the project,
// its matches grouped by file as "ROW:COL: line" with the match marked. The search runs on
// threads of its own; matches appear file by file as they are found.
class SearchDock : public QWidget
{
    Q_OBJECT
public:
    // What the rows of results() hold besides their text.
    enum Roles { PathRole = Qt::UserRole, RowRole, ColRole, MarkStartRole, MarkLengthRole };

    explicit SearchDock(QWidget* parent = nullptr);
    ~SearchDock() override;

    // 'name' gives the shown name of a file (relative to the project).
    void setNameOfFile(const std::function<QString(const QString&)>& name) { d_name = name; }

    QLineEdit* edit() const { return d_edit; }
    QTreeView* results() const { return d_results; }
    QLabel* status() const { return d_status; }
    QCheckBox* regexBox() const { return d_regex; }
    QCheckBox* caseBox() const { return d_case; }
    QCheckBox* wholeBox() const { return d_whole; }
    bool isRunning() const { return d_thread != nullptr; }

    // Searches 'files' for the pattern and options shown, replacing the results.
    void search(const QStringList& files);
    // Stops a search that runs; the results so far stay.
    void stop();
    // Forgets the results (another project).
    void clear();

signals:
    // The files to search, asked for when the user starts a search.
    void sigSearchRequested();
    void sigOpen(const QString& file, Lisp::RowCol pos);
    void sigFinished(int matches);

private:
    void onFound(int generation, const Lisp::TextSearch::FileMatches& m);
    void onDone(int generation, int matches, qint64 ms);
    void onItem(const QModelIndex& index);

    QLineEdit* d_edit;
    QCheckBox* d_regex;
    QCheckBox* d_case;
    QCheckBox* d_whole;
    QLabel* d_status;
    QTreeView* d_results;
    SearchResults* d_model;
    std::function<QString(const QString&)> d_name;
    QThread* d_thread = nullptr;
    std::shared_ptr<std::atomic<bool>> d_cancel;
    int d_generation = 0;
};

#endif // LISPSEARCHDOCK_H
