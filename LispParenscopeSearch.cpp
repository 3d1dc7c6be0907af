// The window's search in files: the Search dock over every source of the project.
#include "LispParenscope.h"
#include "LispSearchDock.h"
#include "GuiTools/AutoShortcut.h"
#include "GuiTools/UiFunction.h"

#include <QDockWidget>
#include <QLineEdit>

void Parenscope::createSearch()
{
    d_search = new SearchDock();
    QDockWidget* dock = new QDockWidget(tr("Search"), this);
    dock->setObjectName(QStringLiteral("Search"));
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    d_search->setParent(dock);
    dock->setWidget(d_search);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    if (QDockWidget* problems = findChild<QDockWidget*>(QStringLiteral("Problems")))
        tabifyDockWidget(problems, dock);
    dock->hide();

    d_search->setNameOfFile([this](const QString& f) { return cutAtLastBang(relativeToProject(f)); });
    connect(d_search, &SearchDock::sigSearchRequested, this, [this] { d_search->search(d_project.files()); });
    connect(d_search, &SearchDock::sigOpen, this, &Parenscope::jumpTo);

    // Ctrl+Shift+F stays the search of an atom by its name.
    new Gui::AutoShortcut(QKeySequence(tr("CTRL+ALT+F")), this, this, SLOT(handleSearchInFiles()));
}

void Parenscope::handleSearchInFiles()
{
    if (!Gui::UiFunction::proceed(d_search != nullptr))
        return;
    QDockWidget* dock = qobject_cast<QDockWidget*>(d_search->parentWidget());
    if (dock) {
        dock->show();
        dock->raise();
    }
    // The viewer's selection, when it lies on one line, is what to search for.
    const QString selected = d_view->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        d_search->edit()->setText(selected);
    d_search->edit()->setFocus();
    d_search->edit()->selectAll();
}
