#ifndef LISPOUTLINEDOCK_H
#define LISPOUTLINEDOCK_H

#include "LispRelations.h"

#include <QAbstractListModel>
#include <QWidget>

#include <functional>

class QTreeView;

// The definitions of one file in source order, each with its kind.
class OutlineModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn, KindColumn, ColumnCount };

    explicit OutlineModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // A copy of the file's definitions (shared, not copied element by element).
    void setDefinitions(const QVector<Lisp::Definition>& defs);
    const QVector<Lisp::Definition>& definitions() const { return d_defs; }
    // The row of the innermost definition whose form holds 'pos', or -1.
    int rowAt(const Lisp::RowCol& pos) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

private:
    QVector<Lisp::Definition> d_defs;
};

// The content of the "Outline" dock: the shown file's definitions; the one that holds the
// viewer's cursor is selected, and a click or Enter asks for a definition to be shown.
class OutlineDock : public QWidget
{
    Q_OBJECT
public:
    explicit OutlineDock(QWidget* parent = nullptr);

    OutlineModel* model() const { return d_model; }
    QTreeView* view() const { return d_view; }
    void setFile(const QString& file, const Lisp::Relations* relations);
    const QString& file() const { return d_file; }
    // How the title names the file; its base name without one.
    void setNameOfFile(std::function<QString(const QString&)> name) { d_fileName = std::move(name); }
    // Selects the entry that holds the cursor (row and col 1-based).
    void followCursor(quint32 row, quint32 col);
    void reset();

signals:
    void sigOpen(const QString& file, Lisp::RowCol pos);

private:
    void onActivated(const QModelIndex& index);
    void setTitle(const QString& text);

    QTreeView* d_view;
    OutlineModel* d_model;
    QString d_file;
    std::function<QString(const QString&)> d_fileName;
};

#endif // LISPOUTLINEDOCK_H
