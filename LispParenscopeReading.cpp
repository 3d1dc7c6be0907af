// The viewer's reading commands: the font size, the place of the cursor for others (Copy
// Location) and the file opened in the user's editor.
#include "LispParenscope.h"
#include "GuiTools/AutoMenu.h"
#include "GuiTools/AutoShortcut.h"
#include "GuiTools/UiFunction.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QInputDialog>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>

namespace {

const char* const s_fontKey = "CodeEditor/Font";
// Holds the font size from before the first zoom and exists only until the next reset, so its
// presence means that the viewer was zoomed.
const char* const s_baseSizeKey = "Viewer/FontBaseSize";
const char* const s_editorKey = "Viewer/EditorCommand";

// The program and arguments that open 'file' at 'line' and 'col' (1-based): the command of
// the settings, where %f stands for the file, %l for the line and %c for the column (with
// none of them, "+LINE FILE" is appended), or else $VISUAL or $EDITOR with "+LINE FILE".
// Empty when no editor is named anywhere.
QStringList editorCommand(const QString& setting, const QString& file, int line, int col)
{
    // The sources are tried in turn, and trimming makes a blank one count as unset.
    QString command = setting.trimmed();
    if (command.isEmpty())
        command = qEnvironmentVariable("VISUAL").trimmed();
    if (command.isEmpty())
        command = qEnvironmentVariable("EDITOR").trimmed();
    // Split before the places are filled in, so a path with spaces remains one argument. Double
    // quotes in the command keep a program's name with spaces together.
    QStringList parts = QProcess::splitCommand(command);
    if (parts.isEmpty())
        return parts;
    bool placed = false;
    // Starts at 1: the program's own name is not searched for places.
    for (int i = 1; i < parts.size(); i++) {
        QString& p = parts[i];
        if (p.contains(QLatin1String("%f")) || p.contains(QLatin1String("%l")) || p.contains(QLatin1String("%c")))
            placed = true;
        p.replace(QLatin1String("%f"), file);
        p.replace(QLatin1String("%l"), QString::number(line));
        p.replace(QLatin1String("%c"), QString::number(col));
    }
    if (!placed)
        parts << QStringLiteral("+%1").arg(line) << file;
    return parts;
}

} // namespace

void Parenscope::createReading()
{
    // On many keyboards plus is the shifted equals key, so both are bound to the larger font.
    new Gui::AutoShortcut(QKeySequence(tr("CTRL+=")), this, this, SLOT(handleZoomIn()));
    new Gui::AutoShortcut(QKeySequence(tr("CTRL++")), this, this, SLOT(handleZoomIn()));
    new Gui::AutoShortcut(QKeySequence(tr("CTRL+-")), this, this, SLOT(handleZoomOut()));
    new Gui::AutoShortcut(QKeySequence(tr("CTRL+0")), this, this, SLOT(handleZoomReset()));

    if (Gui::AutoMenu* menu = d_view->findChild<Gui::AutoMenu*>()) {
        menu->addSeparator();
        menu->addCommand(tr("Copy Location"), this, SLOT(handleCopyLocation()), QKeySequence(), false);
        menu->addCommand(tr("Open in Editor"), this, SLOT(handleOpenInEditor()), QKeySequence(), false);
        menu->addCommand(tr("Set Editor Command..."), this, SLOT(handleSetEditorCommand()), QKeySequence(), false);
        menu->addSeparator();
        menu->addCommand(tr("Larger Font"), this, SLOT(handleZoomIn()), QKeySequence(tr("CTRL+=")), false);
        menu->addCommand(tr("Smaller Font"), this, SLOT(handleZoomOut()), QKeySequence(tr("CTRL+-")), false);
        menu->addCommand(tr("Reset Font Size"), this, SLOT(handleZoomReset()), QKeySequence(tr("CTRL+0")), false);
    }
}

// Adds 'steps' points to the font size; 0 goes back to the size before the first zoom. The new
// font is stored in the settings as a whole.
void Parenscope::zoomViewer(int steps)
{
    QSettings s;
    QFont f = d_view->font();
    // pointSizeF is -1 for a font set in pixels; 10 points then serve as the start.
    const qreal current = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    qreal size = current;
    if (steps == 0) {
        // Without a stored base the current size is the default, so a reset of an unzoomed viewer
        // changes nothing and returns below.
        size = s.value(s_baseSizeKey, current).toReal();
        s.remove(s_baseSizeKey);
    } else {
        // Stored by the first zoom only: from 11 to 12 to 13 the base remains 11, and a reset
        // returns there.
        if (!s.contains(s_baseSizeKey))
            s.setValue(s_baseSizeKey, current);
        // At a limit the result equals the current size, as 96 + 1 is cut back to 96, and the call
        // ends without setting the font.
        size = qBound(4.0, current + steps, 96.0);
    }
    if (size == current)
        return;
    f.setPointSizeF(size);
    d_view->setFont(f);
    d_view->updateTabWidth();
    s.setValue(s_fontKey, QVariant::fromValue(f));
    statusBar()->showMessage(tr("Font size %1 points").arg(size), 3000);
}

void Parenscope::handleZoomIn()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    zoomViewer(1);
}

void Parenscope::handleZoomOut()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    zoomViewer(-1);
}

void Parenscope::handleZoomReset()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    zoomViewer(0);
}

void Parenscope::handleCopyLocation()
{
    if (!Gui::UiFunction::proceed(!d_view->getPath().isEmpty()))
        return;
    int line = 0, col = 0;
    d_view->getCursorPosition(&line, &col);
    const QString text = QStringLiteral("%1:%2:%3").arg(relativeToProject(d_view->getPath())).arg(line + 1).arg(col + 1);
    QApplication::clipboard()->setText(text);
    statusBar()->showMessage(tr("Copied %1").arg(text), 3000);
}

void Parenscope::handleOpenInEditor()
{
    if (!Gui::UiFunction::proceed(!d_view->getPath().isEmpty()))
        return;
    int line = 0, col = 0;
    d_view->getCursorPosition(&line, &col);
    QStringList command = editorCommand(QSettings().value(s_editorKey).toString(), d_view->getPath(), line + 1, col + 1);
    // Empty when the setting and both environment variables name nothing.
    if (command.isEmpty()) {
        const QString text = tr("No editor to open the file in: name one with Set Editor Command... in the viewer's "
                                "menu, or in $VISUAL or $EDITOR");
        qWarning().noquote() << text;
        statusBar()->showMessage(text, 10000);
        return;
    }
    const QString program = command.takeFirst();
    // The editor runs on its own and outlives this window. No shell is involved, so shell syntax
    // in the command is not interpreted. False means that the program could not be started.
    if (!QProcess::startDetached(program, command)) {
        const QString text = tr("Cannot start the editor %1").arg(program);
        qWarning().noquote() << text;
        statusBar()->showMessage(text, 10000);
    }
}

void Parenscope::handleSetEditorCommand()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    QSettings s;
    bool ok = false;
    const QString command = QInputDialog::getText(
            this, tr("Editor Command"),
            tr("The command that opens a file: %f the file, %l the line, %c the column\n"
               "(empty: $VISUAL or $EDITOR with +LINE FILE)"),
            QLineEdit::Normal, s.value(s_editorKey).toString(), &ok);
    // Cancel leaves the setting alone, whereas OK with a blank text removes it and so gives
    // $VISUAL and $EDITOR their turn.
    if (!ok)
        return;
    if (command.trimmed().isEmpty())
        s.remove(s_editorKey);
    else
        s.setValue(s_editorKey, command.trimmed());
}
