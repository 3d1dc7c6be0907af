#ifndef LISPSYMBOLFINDER_H
#define LISPSYMBOLFINDER_H

#include "LispSymbolMatch.h"

#include <QAbstractTableModel>
#include <QFrame>
#include <QStringList>
#include <QVector>

#include <functional>

class QLineEdit;
class QTreeView;

// The names that match the finder's query, best first: the name, the kind of its first
// definition and the file that holds it.
class FinderModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn, KindColumn, FileColumn, ColumnCount };

    explicit FinderModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // The names to search: the defined ones (marked) and then the others.
    void setCandidates(const QVector<Lisp::MatchCandidate>& candidates);
    bool hasCandidates() const { return !d_candidates.isEmpty(); }
    void setQuery(const QByteArray& query);
    const char* atomAt(int row) const;
    // The kind and the file a defined name's row shows (asked for the rows shown only).
    void setDetails(std::function<QStringList(const char*)> details) { d_details = std::move(details); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The most rows a query shows: a list of many thousand names helps no one.
    static const int s_limit = 200;

private:
    QVector<Lisp::MatchCandidate> d_candidates;
    QVector<int> d_rows;
    std::function<QStringList(const char*)> d_details;
};

// The popup of Ctrl+T: a line edit over a list of matching names. It keeps its width:
// longer names are elided. Enter chooses the current name, Escape closes.
class SymbolFinder : public QFrame
{
    Q_OBJECT
public:
    explicit SymbolFinder(QWidget* parent);

    FinderModel* model() const { return d_model; }
    QLineEdit* edit() const { return d_edit; }
    QTreeView* list() const { return d_list; }
    // Shows the popup over the top of 'over', with the query emptied.
    void popup(QWidget* over);

signals:
    void sigChosen(const char* atom);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onQuery(const QString& text);
    void choose();

    QLineEdit* d_edit;
    QTreeView* d_list;
    FinderModel* d_model;
};

#endif // LISPSYMBOLFINDER_H
