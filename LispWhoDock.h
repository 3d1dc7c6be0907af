#ifndef LISPWHODOCK_H
#define LISPWHODOCK_H

#include "LispChecks.h"
#include "LispRelations.h"
#include "LispSourceLines.h"

#include <QAbstractItemModel>
#include <functional>
#include <QHash>
#include <QPair>
#include <QWidget>

class QLabel;
class QTreeView;

// The relations of one atom as a tree: a row per group (Definitions, Callers, Calls, Binds,
// Sets, Uses, Quoted, and the checks' Findings about it) titled with its count, below it a row per place. A caller's row
// expands to the callers of that caller, filled when it is first expanded, and not past a
// caller already on the way up. Rows are made only as the view asks for them.
class WhoModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Group { Definitions, Callers, Calls, Binds, Sets, Uses, Quoted, Findings, GroupCount };
    enum Column { InColumn, AtColumn, SourceColumn, ColumnCount };

    explicit WhoModel(QObject* parent = nullptr);

    // Shows the relations of 'atom' (null shows nothing). The model keeps pointers into
    // 'relations', which must outlive it or be taken away with setAtom(null, nullptr)
    // before they change.
    void setAtom(const char* atom, const Lisp::Relations* relations);
    const char* atom() const { return d_atom; }
    // Where the findings about the atom come from (null: none); must outlive the model or
    // be taken away before it is dropped.
    void setChecks(const Lisp::Checks* checks) { d_checks = checks; }
    // Drops the rows and the file texts (after the sources changed).
    void reset();
    int groupCount(Group g) const;
    QModelIndex groupIndex(Group g) const { return index(int(g), 0); }
    // The place a row stands for; false for a group row.
    bool place(const QModelIndex& index, QString* file, Lisp::RowCol* pos) const;
    // The file and the project-relative name it is shown by.
    void setNameOfFile(std::function<QString(const QString&)> name) { d_fileName = std::move(name); }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

private:
    // The callers of one caller, made when its row is first expanded.
    struct Node
    {
        quintptr parentId;
        int row;
        QVector<const char*> chain; // the atoms from the shown one down to this caller
        QVector<Lisp::Caller> callers;
        bool fetched = false;
    };
    static const quintptr s_firstNode = GroupCount + 1;

    const Lisp::Caller* callerAt(quintptr parentId, int row) const;
    const QVector<const char*>& chainOf(quintptr parentId) const;
    quintptr nodeFor(quintptr parentId, int row) const;
    const Lisp::Occurrence* occurrenceAt(Group g, int row) const;
    bool expandable(quintptr parentId, int row) const;
    QVariant rowText(quintptr parentId, int row, int column) const;
    QString placeText(const QString& file, const Lisp::RowCol& pos) const;
    QString sourceText(const QString& file, const Lisp::RowCol& pos) const;
    QString nameOf(const char* atom) const;

    const char* d_atom = nullptr;
    const Lisp::Relations* d_rel = nullptr;
    QVector<const Lisp::Definition*> d_defs;
    QVector<Lisp::Caller> d_callers;
    QVector<const char*> d_callees;
    QHash<const char*, Lisp::Occurrence> d_firstCall; // callee -> its first call site
    QVector<Lisp::Occurrence> d_occ[GroupCount];
    QVector<Lisp::Finding> d_findings;
    const Lisp::Checks* d_checks = nullptr;
    QVector<const char*> d_rootChain;
    mutable QVector<Node> d_nodes;
    mutable QHash<QPair<quintptr, int>, quintptr> d_nodeOf;
    mutable Lisp::SourceLines d_lines;
    std::function<QString(const QString&)> d_fileName;
};

// The content of the "Who" dock: a title over the tree of WhoModel. Enter or a
// double-click on a row asks for its place to be shown.
class WhoDock : public QWidget
{
    Q_OBJECT
public:
    explicit WhoDock(QWidget* parent = nullptr);

    WhoModel* model() const { return d_model; }
    QTreeView* view() const { return d_view; }
    void setAtom(const char* atom, const Lisp::Relations* relations);
    // The atom's callers opened and the first of them made current.
    void showCallers(const char* atom, const Lisp::Relations* relations);
    void reset();
    // Wide enough for the three columns side by side, on a screen that has room for it.
    QSize sizeHint() const override;

signals:
    void sigOpen(const QString& file, Lisp::RowCol pos);

private:
    void onActivated(const QModelIndex& index);
    void setTitle(const char* atom);

    QLabel* d_title;
    QTreeView* d_view;
    WhoModel* d_model;
};

#endif // LISPWHODOCK_H
