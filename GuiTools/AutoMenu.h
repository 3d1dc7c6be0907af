#ifndef GUI_AUTOMENU_H
#define GUI_AUTOMENU_H

#include <QMenu>
#include <QPointer>
#include <QShortcut>

namespace Gui
{
class UiFunction;

// A menu of commands that asks every command for its enabled state just before it opens.
class AutoMenu : public QMenu
{
    Q_OBJECT
public:
    // With popup set, the menu becomes the context menu of parent.
    AutoMenu(QWidget* parent, bool popup);

    // With widgetShortcut set (and a key given), the key also works while the host widget
    // or one of its children has the focus, asking the command before running it.
    UiFunction* addCommand(const QString& text, const QObject* receiver, const char* member,
                           const QKeySequence& shortcut = QKeySequence(),
                           bool widgetShortcut = false);

protected slots:
    void onShow();
    void onContextRequest(const QPoint&);

private:
    Q_DISABLE_COPY(AutoMenu)
};
}

// The widget shortcut of a menu command; made by AutoMenu::addCommand only.
class AutoMenuShortcut : public QShortcut
{
public:
    AutoMenuShortcut(QWidget* host, Gui::UiFunction* command, const QKeySequence& key);

protected:
    bool event(QEvent*) override;

private:
    Q_DISABLE_COPY(AutoMenuShortcut)
    // Guarded: the command belongs to its menu and may be gone before the deferred
    // deletion of this shortcut has run.
    QPointer<Gui::UiFunction> d_command;
};

#endif // GUI_AUTOMENU_H
