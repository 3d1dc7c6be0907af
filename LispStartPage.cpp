// The start page of a window without a project, and the list of the window's keys.
#include "LispStartPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The settings entry shared by recentProjects and noteProject; under another name the lists
// already stored would not be found.
const char* const s_recentKey = "RecentProjects";

} // namespace

StartPage::StartPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StartPage"));
    QVBoxLayout* vbox = new QVBoxLayout(this);
    // One part of the free space goes above the content and two below, so it stands somewhat above
    // the middle.
    vbox->addStretch(1);
    QLabel* hint = new QLabel(tr("No project is open.\n"
                                 "CTRL+O opens a directory of Interlisp sources; F1 lists the keys."), this);
    hint->setObjectName(QStringLiteral("StartHint"));
    hint->setAlignment(Qt::AlignCenter);
    vbox->addWidget(hint);
    // The recent projects have a layout of their own, so that setRecent can empty it without
    // touching the hint.
    d_recent = new QVBoxLayout();
    d_recent->setAlignment(Qt::AlignHCenter);
    vbox->addLayout(d_recent);
    vbox->addStretch(2);
}

void StartPage::setRecent(const QStringList& dirs)
{
    // takeAt hands the item over to the caller, while the button or label in it still belongs to
    // the page. Both have to be deleted, the widget first because it is reached through the item.
    while (QLayoutItem* item = d_recent->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // With no projects the title is left out too.
    if (dirs.isEmpty())
        return;
    QLabel* title = new QLabel(tr("Recent projects:"), this);
    title->setAlignment(Qt::AlignCenter);
    d_recent->addWidget(title);
    for (const QString& dir : dirs) {
        // Only the label uses the platform's separators; the tool tip and the signal carry the
        // path as it was given.
        QPushButton* b = new QPushButton(QDir::toNativeSeparators(dir), this);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(dir);
        // The path is captured by value, since the loop's reference is gone when the button is
        // clicked.
        connect(b, &QPushButton::clicked, this, [this, dir] { emit sigOpen(dir); });
        d_recent->addWidget(b);
    }
}

QStringList StartPage::recentProjects()
{
    // A missing entry gives an empty list. The list is cut on reading as well, so a longer stored
    // one does no harm.
    QStringList dirs = QSettings().value(s_recentKey).toStringList();
    return dirs.mid(0, MaxRecent);
}

void StartPage::noteProject(const QString& dir)
{
    QStringList dirs = recentProjects();
    // Removing before prepending keeps a directory from being listed twice and moves it to the
    // front: noting C in A, B, C gives C, A, B. Paths are compared as plain strings, so two
    // spellings of one directory count as two.
    dirs.removeAll(dir);
    dirs.prepend(dir);
    // Cut again because prepending may have made the list one too long.
    QSettings().setValue(s_recentKey, QVariant(dirs.mid(0, MaxRecent)));
}

// Text for display only: an entry here binds no key, so a changed shortcut has to be changed here
// too. The rows appear in this order. QT_TRANSLATE_NOOP merely marks the descriptions for
// translation; the constructor translates them.
const KeyHelp::Key KeyHelp::s_keys[] = {
    { "CTRL+O", QT_TRANSLATE_NOOP("KeyHelp", "Open a project directory") },
    { "F5", QT_TRANSLATE_NOOP("KeyHelp", "Read the project again") },
    { "CTRL+T", QT_TRANSLATE_NOOP("KeyHelp", "Find a definition or atom by name (fuzzy)") },
    { "F12, ALT+.", QT_TRANSLATE_NOOP("KeyHelp", "Go to the definition of the atom at the cursor") },
    { "SHIFT+F12", QT_TRANSLATE_NOOP("KeyHelp", "Find the callers of the atom at the cursor") },
    { "F9", QT_TRANSLATE_NOOP("KeyHelp", "Show the call graph of the atom at the cursor (Graph dock)") },
    { "CTRL+K, CTRL+I", QT_TRANSLATE_NOOP("KeyHelp", "Show what the atom at the cursor is: its argument list and comment") },
    { "ALT+Left", QT_TRANSLATE_NOOP("KeyHelp", "Back to the place before") },
    { "ALT+Right", QT_TRANSLATE_NOOP("KeyHelp", "Forward again") },
    { "CTRL+Click", QT_TRANSLATE_NOOP("KeyHelp", "Follow the atom under the mouse") },
    { "CTRL+F", QT_TRANSLATE_NOOP("KeyHelp", "Find text in the viewer") },
    { "F3", QT_TRANSLATE_NOOP("KeyHelp", "Find the text again") },
    { "CTRL+G", QT_TRANSLATE_NOOP("KeyHelp", "Go to a line") },
    { "CTRL+SHIFT+F", QT_TRANSLATE_NOOP("KeyHelp", "Show an atom by its exact name") },
    { "CTRL+SHIFT+A", QT_TRANSLATE_NOOP("KeyHelp", "Choose an atom from the list of all") },
    { "CTRL+ALT+F", QT_TRANSLATE_NOOP("KeyHelp", "Search the text of every source (the Search dock)") },
    { "Home, End", QT_TRANSLATE_NOOP("KeyHelp", "Start and end of the line in the viewer") },
    { "CTRL+Home, CTRL+End", QT_TRANSLATE_NOOP("KeyHelp", "Start and end of the file") },
    { "CTRL+=, CTRL+-", QT_TRANSLATE_NOOP("KeyHelp", "Larger and smaller font in the viewer") },
    { "CTRL+0", QT_TRANSLATE_NOOP("KeyHelp", "The font size as it was before") },
    { "ESC", QT_TRANSLATE_NOOP("KeyHelp", "Hide the Message Log (in the log)") },
    { "F1", QT_TRANSLATE_NOOP("KeyHelp", "This list of keys") },
};
// Taken from the array itself, so adding or removing a key needs no other change.
const int KeyHelp::s_keyCount = int(sizeof(KeyHelp::s_keys) / sizeof(KeyHelp::s_keys[0]));

// Qt::Tool makes this a window of its own although it has a parent.
KeyHelp::KeyHelp(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("KeyHelp"));
    setWindowTitle(tr("Keys - Parenscope"));
    QVBoxLayout* vbox = new QVBoxLayout(this);
    QTableWidget* table = new QTableWidget(s_keyCount, 2, this);
    table->setHorizontalHeaderLabels(QStringList() << tr("Keys") << tr("Does"));
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int i = 0; i < s_keyCount; i++) {
        table->setItem(i, 0, new QTableWidgetItem(QString::fromLatin1(s_keys[i].keys)));
        // Translated here rather than in the table, as the static array is set up before a
        // translator can be installed.
        table->setItem(i, 1, new QTableWidgetItem(tr(s_keys[i].what)));
    }
    // The row heights have to be settled before they are added up below.
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    vbox->addWidget(table);
    // Tall enough for every row.
    int height = table->horizontalHeader()->height() + 2 * table->frameWidth();
    for (int i = 0; i < s_keyCount; i++)
        height += table->rowHeight(i);
    // Header, frame and rows together, so the table needs no vertical scrolling.
    table->setMinimumHeight(height);
    // The top margin is counted twice, once for the bottom.
    resize(560, height + 2 * vbox->contentsMargins().top());
}
