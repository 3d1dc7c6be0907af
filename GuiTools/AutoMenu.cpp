/*
 * Runs menu commands that are asked whether they are possible both when the menu opens and when
 * their key is pressed. addCommand makes a command owned by the menu and, on request, a shortcut
 * object on the widget around it. onShow refreshes the enabled states before the menu appears, and
 * the shortcut object does the same for its one command before executing it. As a popup, the menu
 * also opens on its parent's context menu request.
 */
#include "AutoMenu.h"
#include "LispAssert.h"
#include "UiFunction.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMenuBar>
#include <QtDebug>

using namespace Gui;

static void _setShortCut(UiFunction* command, const QKeySequence& key, bool widgetShortcut)
{
    command->setShortcut(key);
    if (key.isEmpty() || !widgetShortcut)
        return;

    // The action's own shortcut stays silent outside the open menu; the key is served
    // by a shortcut object on the first ancestor that is neither a menu nor a menu bar.
    command->setShortcutContext(Qt::WidgetShortcut);
    QWidget* host = nullptr;
    // For a popup on an editor the walk meets the menu, skips it, and stops at the editor, which
    // becomes the host.
    for (QObject* o = command->parent(); o != nullptr; o = o->parent()) {
        if (!o->isWidgetType() || qobject_cast<QMenu*>(o) || qobject_cast<QMenuBar*>(o))
            continue;
        host = static_cast<QWidget*>(o);
        break;
    }
    if (host != nullptr)
        new AutoMenuShortcut(host, command, key);
    else
        qWarning() << "AutoMenu::addCommand cannot create shortcut" << command->text()
                   << key.toString(QKeySequence::PortableText);
}

AutoMenu::AutoMenu(QWidget* parent, bool popup) : QMenu(parent)
{
    connect(this, &QMenu::aboutToShow, this, &AutoMenu::onShow);
    if (popup) {
        LISP_ASSERT_X(parent != nullptr, "AutoMenu", "a popup menu needs a parent widget");
        parent->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(parent, &QWidget::customContextMenuRequested, this, &AutoMenu::onContextRequest);
    }
}

UiFunction* AutoMenu::addCommand(const QString& text, const QObject* receiver, const char* member,
                                 const QKeySequence& shortcut, bool widgetShortcut)
{
    UiFunction* command = new UiFunction(text, this, receiver, member);
    addAction(command);
    _setShortCut(command, shortcut, widgetShortcut);
    return command;
}

void AutoMenu::onShow()
{
    const QList<QAction*> all = actions();
    for (QAction* a : all) {
        if (UiFunction* f = qobject_cast<UiFunction*>(a))
            f->prepare();
    }
}

void AutoMenu::onContextRequest(const QPoint& pos)
{
    // Only the parent is connected here, so it is the sender.
    QWidget* w = parentWidget();
    if (w == nullptr)
        return;
    // A scroll area reports the position in its viewport's coordinates.
    if (QAbstractScrollArea* area = qobject_cast<QAbstractScrollArea*>(w))
        w = area->viewport();
    exec(w->mapToGlobal(pos));
}

AutoMenuShortcut::AutoMenuShortcut(QWidget* host, UiFunction* command, const QKeySequence& key)
    : QShortcut(host), d_command(command)
{
    // The host owns the shortcut and can outlive the menu, so the end of the command has to remove
    // it as well.
    connect(command, &QObject::destroyed, this, &QObject::deleteLater);
    setContext(Qt::WidgetWithChildrenShortcut);
    setKey(key);
}

bool AutoMenuShortcut::event(QEvent* e)
{
    if (e->type() != QEvent::Shortcut)
        return QShortcut::event(e);
    if (d_command != nullptr) {
        d_command->prepare();
        // Tested again because the command could have been deleted while it was being asked.
        if (d_command != nullptr && d_command->isEnabled())
            d_command->execute();
    }
    // The key counts as handled even when the command is disabled or gone, and activated() is not
    // emitted.
    return true;
}
