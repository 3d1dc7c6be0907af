/*
 * Turns a key press into a guarded command call: the Shortcut event bypasses the activated()
 * signal and goes to onActivated, which asks the private command first and executes it only if it
 * is enabled.
 */
#include "AutoShortcut.h"
#include "UiFunction.h"

#include <QEvent>

using namespace Gui;

AutoShortcut::AutoShortcut(const QKeySequence& key, QWidget* parent, const QObject* receiver,
                           const char* member)
    : QShortcut(key, parent, nullptr, nullptr, Qt::WidgetWithChildrenShortcut),
      d_command(new UiFunction(QString(), this, receiver, member))
{
}

AutoShortcut::~AutoShortcut()
{
    // The command is also a child of this object; deleting it here takes it off the child list
    // first.
    delete d_command;
}

void AutoShortcut::onActivated()
{
    d_command->prepare();
    if (d_command->isEnabled())
        d_command->execute();
}

bool AutoShortcut::event(QEvent* e)
{
    if (e->type() != QEvent::Shortcut)
        return QShortcut::event(e);
    onActivated();
    return true;
}
