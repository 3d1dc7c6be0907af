/*
 * Turns a list of category names into a table of flags, then uses that table to filter findings
 * while printing them as text lines or a JSON array. The flags are indexed by category number, so
 * both functions must agree on that numbering. Findings are written in the order given; nothing is
 * sorted here.
 */
#include "XrefChecks.h"

#include "XrefFormat.h"

namespace Xref
{

bool parseCategories(const QByteArray& list, QVector<bool>& wanted, QByteArray& culprit)
{
    wanted = QVector<bool>(Lisp::Checks::CategoryCount, list.isEmpty());
    for (const QByteArray& name : list.split(',')) {
        // Splitting an empty list still yields one empty name, which must not be looked up, as the
        // flags are already all true.
        if (name.isEmpty() && list.isEmpty())
            continue;
        const int c = Lisp::Checks::categoryFromName(name.trimmed());
        if (c < 0) {
            // The name is reported untrimmed, and flags set by earlier names stay set.
            culprit = name;
            return false;
        }
        wanted[c] = true;
    }
    return true;
}

int appendFindings(QByteArray& out, const QVector<Lisp::Finding>& findings, const QVector<bool>& wanted,
                   const QDir& dir, bool json)
{
    int n = 0;
    QString lastFile;
    QByteArray rel;
    if (json)
        out += '[';
    for (const Lisp::Finding& f : findings) {
        // value() gives false for an index outside the table, so such a finding is dropped.
        if (!wanted.value(f.category))
            continue;
        // The relative path is recomputed only when the file changes, which pays off when findings
        // are grouped by file.
        if (f.file != lastFile) {
            lastFile = f.file;
            rel = dir.relativeFilePath(f.file).toUtf8();
        }
        const char* category = Lisp::Checks::row(f.category).name;
        const QByteArray message = f.message.toUtf8();
        if (json) {
            // n counts findings written, not seen, so skipped ones leave no stray comma.
            out += n ? ",\n{\"file\":" : "\n{\"file\":";
            appendJsonString(out, rel.constData(), rel.size());
            out += ",\"row\":";
            appendNumber(out, f.pos.row());
            out += ",\"col\":";
            appendNumber(out, f.pos.col());
            out += ",\"len\":";
            appendNumber(out, f.len);
            out += ",\"severity\":\"";
            out += Lisp::severityName(f.severity);
            out += "\",\"category\":\"";
            out += category;
            out += "\",\"atom\":";
            appendJsonString(out, f.atom, int(qstrlen(f.atom)));
            out += ",\"message\":";
            appendJsonString(out, message.constData(), message.size());
            out += '}';
        } else {
            appendEscaped(out, rel.constData(), rel.size());
            out += ':';
            appendNumber(out, f.pos.row());
            out += ':';
            appendNumber(out, f.pos.col());
            out += ": ";
            out += Lisp::severityName(f.severity);
            out += ": ";
            out += category;
            out += ' ';
            appendEscaped(out, message.constData(), message.size());
            out += '\n';
        }
        n++;
    }
    // With nothing written the array closes as "[]" on one line.
    if (json)
        out += n ? "\n]\n" : "]\n";
    return n;
}

} // namespace Xref
