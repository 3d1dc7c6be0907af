#ifndef GUI_UIFUNCTION_H
#define GUI_UIFUNCTION_H

#include <QAction>

namespace Gui
{
// A command: an action whose handle() signal reaches one no-argument receiver slot.
// The slot begins with proceed(condition); reached through prepare() it only reports
// whether the command is possible now, reached through execute() it does the work.
class UiFunction : public QAction
{
    Q_OBJECT
public:
    UiFunction(const QString& text, QObject* parent, const QObject* receiver, const char* member);

    static UiFunction* current();
    static bool isQuery();
    // The enablement guard every command slot starts with.
    static bool proceed(bool condition);

signals:
    void handle();

public slots:
    virtual void prepare();
    virtual void execute();

private:
    Q_DISABLE_COPY(UiFunction)
    static UiFunction* s_current;
    static bool s_query;
};
}

#endif // GUI_UIFUNCTION_H
