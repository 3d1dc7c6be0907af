#ifndef GUI_AUTOSHORTCUT_H
#define GUI_AUTOSHORTCUT_H

#include <QShortcut>

namespace Gui
{
class UiFunction;

// A key, active in its parent and the parent's children, that runs a receiver's command
// slot only when the slot's guard answers that the command is possible now.
class AutoShortcut : public QShortcut
{
    Q_OBJECT
public:
    AutoShortcut(const QKeySequence& key, QWidget* parent, const QObject* receiver,
                 const char* member);
    ~AutoShortcut() override;

protected slots:
    void onActivated();

protected:
    bool event(QEvent*) override;

private:
    Q_DISABLE_COPY(AutoShortcut)
    UiFunction* d_command;
};
}

#endif // GUI_AUTOSHORTCUT_H
