#include "UiFunction.h"

using namespace Gui;

UiFunction* UiFunction::s_current = nullptr;
bool UiFunction::s_query = false;

UiFunction::UiFunction(const QString& text, QObject* parent, const QObject* receiver,
                       const char* member)
    : QAction(text, parent)
{
    connect(this, &QAction::triggered, this, &UiFunction::execute);
    // The member is a SLOT() string; the connection is direct so that the guard runs
    // inside the emission and sees the current command.
    connect(this, SIGNAL(handle()), receiver, member, Qt::DirectConnection);
    setEnabled(true);
    setMenuRole(QAction::NoRole);
}

UiFunction* UiFunction::current()
{
    return s_current;
}

bool UiFunction::isQuery()
{
    return s_query;
}

bool UiFunction::proceed(bool condition)
{
    if (s_current != nullptr && s_query) {
        s_current->setEnabled(condition);
        return false;
    }
    return condition;
}

void UiFunction::prepare()
{
    s_query = true;
    s_current = this;
    setEnabled(false);
    emit handle();
    s_current = nullptr;
}

void UiFunction::execute()
{
    s_query = false;
    s_current = this;
    emit handle();
    s_current = nullptr;
}
