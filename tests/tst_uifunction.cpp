/*
 * Checks how a command asks its slot whether it may run before it is offered or run. A UiFunction
 * calls the slot as a query, the guard in the slot answers with its condition and skips the body,
 * and the action is enabled or greyed accordingly; a later trigger calls the same slot to do the
 * work. AutoMenu asks before it shows, and the shortcuts ask on each key press tested here.
 * Receiver records what reached its slots, and Host supplies the active, focused window that key
 * events need.
 */
#include <GuiTools/AutoMenu.h>
#include <GuiTools/AutoShortcut.h>
#include <GuiTools/UiFunction.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

// A receiver with one guarded command slot and one slot that forgets the guard.
class Receiver : public QObject
{
    Q_OBJECT
public:
    bool allowed = true;
    int runs = 0;
    int unguardedRuns = 0;
    Gui::UiFunction* seenCurrent = nullptr;
    // Starts as true so that the check for a real run passes only if the slot has stored false
    // here.
    bool seenQuery = true;

public slots:
    void handleRun()
    {
        // On a query this returns false even when allowed is true, having passed the condition to
        // the asking command. Everything with an effect must therefore come after it.
        if (!Gui::UiFunction::proceed(allowed))
            return;
        ++runs;
        seenCurrent = Gui::UiFunction::current();
        seenQuery = Gui::UiFunction::isQuery();
    }
    void handleUnguarded() { ++unguardedRuns; }
};

// A window with a focusable child, as the host of widget shortcuts.
struct Host
{
    // Held by value, it owns the line edit and whatever a test parents to it, so these go when the
    // Host leaves scope, also after a failed check returns early.
    QWidget window;
    QLineEdit* child;
    Host()
    {
        auto* lay = new QVBoxLayout(&window);
        child = new QLineEdit(&window);
        lay->addWidget(child);
        window.resize(200, 100);
    }
    // The order matters: a widget has focus only while its window is active, so focus is set after
    // the wait. Without it the key clicks would not trigger the widget shortcuts.
    bool activate()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        child->setFocus();
        return child->hasFocus();
    }
};

// The key clicks below send Key_K with ControlModifier, and noHostWarns expects the text "Ctrl+K";
// a different key has to be changed there as well.
static const QKeySequence s_key = QKeySequence::fromString(QStringLiteral("Ctrl+K"));

class TestUiFunction : public QObject
{
    Q_OBJECT
private slots:
    void guardCalledDirectly();
    void queryThenRun_data();
    void queryThenRun();
    void slotWithoutGuardStaysDisabled();
    void menuAsksEveryCommandBeforeShowing();
    void deletedReceiverGreysEntryAndShortcut();
    void widgetShortcutAsksFirst();
    void emptyKeyMakesNoShortcut();
    void noHostWarns();
    void deletingMenuDeletesCommandsAndShortcuts();
    void autoShortcutAsksFirst();
    void contextMenuOpensAtClick();
};

void TestUiFunction::guardCalledDirectly()
{
    // Without an asking command the guard only tests its condition.
    Receiver r;
    r.handleRun();
    QCOMPARE(r.runs, 1);
    QCOMPARE(r.seenCurrent, nullptr);
    r.allowed = false;
    r.handleRun();
    QCOMPARE(r.runs, 1);
}

void TestUiFunction::queryThenRun_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("possible") << true;
    QTest::newRow("impossible") << false;
}

void TestUiFunction::queryThenRun()
{
    QFETCH(bool, allowed);
    Receiver r;
    r.allowed = allowed;
    Gui::UiFunction f(QStringLiteral("Run"), nullptr, &r, SLOT(handleRun()));
    QVERIFY(f.isEnabled());
    // NoRole keeps Qt on macOS from moving the entry to the application menu because of its text.
    QCOMPARE(f.menuRole(), QAction::NoRole);

    f.prepare();
    QCOMPARE(f.isEnabled(), allowed);
    QCOMPARE(r.runs, 0); // asking never runs the command
    // The asking command is current only during the call. Left set, it would turn a later direct
    // call of the slot into a query.
    QCOMPARE(Gui::UiFunction::current(), nullptr);

    f.trigger(); // a disabled action does not trigger
    QCOMPARE(r.runs, allowed ? 1 : 0);
    if (allowed) {
        QCOMPARE(r.seenCurrent, &f);
        QVERIFY(!r.seenQuery);
    }
    QCOMPARE(Gui::UiFunction::current(), nullptr);
}

void TestUiFunction::slotWithoutGuardStaysDisabled()
{
    Receiver r;
    Gui::UiFunction f(QStringLiteral("Forgetful"), nullptr, &r, SLOT(handleUnguarded()));
    // No guard means no answer, and no answer counts as no: the command was enabled before this
    // call and is greyed after it.
    f.prepare();
    QVERIFY(!f.isEnabled());
    QCOMPARE(r.unguardedRuns, 1); // such a slot even runs on a query: the reason it must guard
}

void TestUiFunction::menuAsksEveryCommandBeforeShowing()
{
    Receiver yes;
    Receiver no;
    no.allowed = false;
    QWidget parent;
    Gui::AutoMenu menu(&parent, false);
    Gui::UiFunction* a = menu.addCommand(QStringLiteral("A"), &yes, SLOT(handleRun()));
    menu.addSeparator();
    QAction* plain = menu.addAction(QStringLiteral("plain"));
    // Disabled beforehand, so that a menu which wrongly enabled all its actions would be noticed.
    plain->setEnabled(false);
    Gui::UiFunction* b = menu.addCommand(QStringLiteral("B"), &no, SLOT(handleRun()));
    QCOMPARE(a->parent(), &menu);
    QVERIFY(a->isEnabled() && b->isEnabled()); // enabled until the first query

    // popup() returns without waiting for the menu to close, so the states can be checked while it
    // is open.
    menu.popup(QPoint(10, 10));
    QVERIFY(a->isEnabled());
    QVERIFY(!b->isEnabled());
    QVERIFY(!plain->isEnabled()); // other actions are left alone
    QCOMPARE(yes.runs + no.runs, 0);
    menu.hide();

    // Swapping the answers shows that greying is not final: each opening asks again, and B comes
    // back and can be triggered.
    no.allowed = true;
    yes.allowed = false;
    menu.popup(QPoint(10, 10));
    QVERIFY(!a->isEnabled());
    QVERIFY(b->isEnabled());
    b->trigger();
    QCOMPARE(no.runs, 1);
    menu.hide();
}

void TestUiFunction::deletedReceiverGreysEntryAndShortcut()
{
    Host host;
    QVERIFY(host.activate());
    auto* r = new Receiver;
    auto* menu = new Gui::AutoMenu(&host.window, false);
    Gui::UiFunction* f = menu->addCommand(QStringLiteral("Run"), r, SLOT(handleRun()), s_key, true);
    delete r;

    menu->popup(QPoint(10, 10));
    QVERIFY(!f->isEnabled());
    menu->hide();
    // Enabled by hand, since the popup has already greyed it. Only then does the disabled state
    // after the key click prove that the key asked too.
    f->setEnabled(true);
    QTest::keyClick(host.child, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(!f->isEnabled()); // the key asked, nobody answered, nothing ran
    delete menu;
}

void TestUiFunction::widgetShortcutAsksFirst()
{
    Host host;
    QVERIFY(host.activate());
    Receiver r;
    r.allowed = false;
    auto* menu = new Gui::AutoMenu(&host.window, false);
    Gui::UiFunction* f = menu->addCommand(QStringLiteral("Run"), &r, SLOT(handleRun()), s_key, true);
    QCOMPARE(f->shortcut(), s_key);
    // The action carries the key for the menu, while a separate shortcut object on the host
    // catches it. A wider context here would let both claim the key, and Qt runs neither when a
    // shortcut is ambiguous.
    QCOMPARE(f->shortcutContext(), Qt::WidgetShortcut);
    QCOMPARE(host.window.findChildren<AutoMenuShortcut*>().size(), 1);

    QTest::keyClick(host.child, Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(r.runs, 0);
    QVERIFY(!f->isEnabled());

    // The action is still greyed from the first press. The second press has to ask anew before it
    // triggers, or the command would stay dead.
    r.allowed = true;
    QTest::keyClick(host.child, Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(r.runs, 1);
    QVERIFY(f->isEnabled());
    delete menu;
}

void TestUiFunction::emptyKeyMakesNoShortcut()
{
    QWidget host;
    Receiver r;
    Gui::AutoMenu menu(&host, false);
    Gui::UiFunction* f = menu.addCommand(QStringLiteral("Run"), &r, SLOT(handleRun()),
                                         QKeySequence(), true);
    QVERIFY(f->shortcut().isEmpty());
    // WindowShortcut is the default of QAction, so the context was left untouched for an empty
    // key.
    QCOMPARE(f->shortcutContext(), Qt::WindowShortcut);
    menu.addCommand(QStringLiteral("Menu only"), &r, SLOT(handleRun()), s_key, false);
    QVERIFY(host.findChildren<QShortcut*>().isEmpty());
}

void TestUiFunction::noHostWarns()
{
    // Menus are skipped when looking for the host; a chain of menus has none.
    Receiver r;
    Gui::AutoMenu top(nullptr, false);
    Gui::AutoMenu sub(&top, false);
    // Has to precede the call that warns. The text must match exactly, and the test fails if the
    // message never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         "AutoMenu::addCommand cannot create shortcut \"Run\" \"Ctrl+K\"");
    Gui::UiFunction* f = sub.addCommand(QStringLiteral("Run"), &r, SLOT(handleRun()), s_key, true);
    // Only the shortcut is given up: the entry is still added, keeps its key and runs.
    QCOMPARE(sub.actions().size(), 1);
    QCOMPARE(f->shortcut(), s_key);
    f->trigger();
    QCOMPARE(r.runs, 1);
}

void TestUiFunction::deletingMenuDeletesCommandsAndShortcuts()
{
    QWidget host;
    Receiver r;
    auto* menu = new Gui::AutoMenu(&host, false);
    QPointer<Gui::UiFunction> f =
        menu->addCommand(QStringLiteral("Run"), &r, SLOT(handleRun()), s_key, true);
    QPointer<AutoMenuShortcut> sc = host.findChild<AutoMenuShortcut*>();
    QVERIFY(sc);
    // The shortcut is a child of the host, not of the menu, so deleting the menu does not destroy
    // it through ownership.
    QCOMPARE(sc->parent(), &host);
    QCOMPARE(sc->context(), Qt::WidgetWithChildrenShortcut);

    delete menu;
    QVERIFY(f.isNull());
    QVERIFY(!sc.isNull()); // deferred
    // A key arriving before the deferred deletion must not reach the dead command.
    QShortcutEvent ev(s_key, sc->id());
    QCoreApplication::sendEvent(sc, &ev);
    QCOMPARE(r.runs, 0);
    // Deferred deletions wait for an event loop, which this test does not enter, so they are
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(sc.isNull());
}

void TestUiFunction::autoShortcutAsksFirst()
{
    Host host;
    QVERIFY(host.activate());
    Receiver r;
    r.allowed = false;
    auto* sc = new Gui::AutoShortcut(s_key, &host.window, &r, SLOT(handleRun()));
    QCOMPARE(sc->context(), Qt::WidgetWithChildrenShortcut);
    // Here the command is a child of the shortcut and no menu is involved, so deleting the
    // shortcut takes the command with it at once.
    QPointer<Gui::UiFunction> f = sc->findChild<Gui::UiFunction*>();
    QVERIFY(f);

    QTest::keyClick(host.child, Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(r.runs, 0);
    r.allowed = true;
    QTest::keyClick(host.child, Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(r.runs, 1);

    delete sc;
    QVERIFY(f.isNull());
}

void TestUiFunction::contextMenuOpensAtClick()
{
    // The popup opens where the click was, also over a scroll area whose viewport is inset.
    QPlainTextEdit edit;
    edit.setGeometry(50, 50, 300, 200);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    Receiver r;
    r.allowed = false;
    auto* menu = new Gui::AutoMenu(&edit, true);
    Gui::UiFunction* f = menu->addCommand(QStringLiteral("Run"), &r, SLOT(handleRun()));
    QCOMPARE(edit.contextMenuPolicy(), Qt::CustomContextMenu);

    const QPoint pos(20, 30);
    QPoint shownAt;
    bool enabledWhenShown = true;
    // The menu has to run its own event loop inside sendEvent: this timer fires there, notes the
    // state and closes the menu. If opening returned at once, shownAt would still be (0, 0) at the
    // comparison.
    QTimer::singleShot(50, menu, [&] {
        shownAt = menu->pos();
        enabledWhenShown = f->isEnabled();
        menu->close();
    });
    // The position is relative to the viewport. Mapping it from the edit instead would miss the
    // click by the width of the frame.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, pos, edit.viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(edit.viewport(), &ev);
    QCOMPARE(shownAt, edit.viewport()->mapToGlobal(pos));
    QVERIFY(!enabledWhenShown);
}

QTEST_MAIN(TestUiFunction)
#include "tst_uifunction.moc"
