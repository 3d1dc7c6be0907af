// Opens the main window's protected members to the window tests.
#ifndef WINDOWACCESS_H
#define WINDOWACCESS_H

#include "LispParenscope.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <QTest>

#include <algorithm>

class WindowAccess : public Parenscope
{
public:
    using Parenscope::d_tree;
    using Parenscope::d_loc;
    using Parenscope::d_xrefTitle;
    using Parenscope::d_xref;
    using Parenscope::d_props;
    using Parenscope::d_propsTitle;
    using Parenscope::d_msgLog;
    using Parenscope::d_files;
    using Parenscope::d_atomList;
    using Parenscope::d_view;
    using Parenscope::d_tops;
    using Parenscope::d_xrefs;
    using Parenscope::d_backStack;
    using Parenscope::d_forwardStack;
    using Parenscope::fileDoubleClicked;
    using Parenscope::findListAt;
    using Parenscope::onAtomDblClicked;
    using Parenscope::onPropertiesDblClicked;
    using Parenscope::onRunParser;
    using Parenscope::onSearchAtom;
    using Parenscope::onSelectAtom;
    using Parenscope::onUpdateLocation;
    using Parenscope::onXrefDblClicked;
    using Parenscope::showAtom;
    using Parenscope::showFile;
    using Parenscope::showGenerated;

    // The window reads a project on a worker thread: these wait for the files to be
    // collected, or for the whole reading to end (collection, run and the docks' fill).
    bool waitForCollection(int ms = 10000)
    {
        return QTest::qWaitFor([this] { return !isCollecting(); }, ms);
    }
    bool waitForReading(int ms = 10000)
    {
        return QTest::qWaitFor([this] { return !isReading(); }, ms);
    }
    // The run now, as open's delay would start it, to its end.
    bool runNow(int ms = 10000)
    {
        onRunParser();
        return waitForReading(ms);
    }

    // The log without the platform plugin's own remarks.
    QStringList logLines() const
    {
        // Splitting keeps empty parts, so an empty log gives a list holding one empty string, not
        // an empty list.
        QStringList lines = d_msgLog->toPlainText().split(QLatin1Char('\n'));
        // remove_if only moves the kept lines forward; erase then cuts off the leftover tail.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QString& l) { return l.contains(QLatin1String("propagateSizeHints")); }),
                    lines.end());
        return lines;
    }
};

#endif // WINDOWACCESS_H
