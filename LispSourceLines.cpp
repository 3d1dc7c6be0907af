// Source lines for rows that show where an occurrence stands.
#include "LispSourceLines.h"
#include "LispProject.h"

#include <QFile>

namespace Lisp {

// Called before a file is added. Only files read from disk count towards the capacity: with 16 of
// them kept, the next one pushes one out, however many buffers are pinned.
void SourceLines::makeRoom()
{
    int kept = 0;
    for (auto i = d_files.cbegin(); i != d_files.cend(); ++i)
        kept += i.value().pinned ? 0 : 1;
    if (kept < d_capacity)
        return;
    // The file used longest ago gives way; a buffer given by setText stays.
    auto oldest = d_files.end();
    for (auto i = d_files.begin(); i != d_files.end(); ++i)
        if (!i.value().pinned && (oldest == d_files.end() || i.value().used < oldest.value().used))
            oldest = i;
    // Nothing is found when every entry is pinned.
    if (oldest != d_files.end())
        d_files.erase(oldest);
}

const SourceLines::Text& SourceLines::load(const QString& file)
{
    auto it = d_files.find(file);
    if (it == d_files.end()) {
        // Room is made before the insertion, as the new entry has used = 0 and would itself be
        // taken for the oldest.
        makeRoom();
        Text t;
        QFile in(file);
        // A file that cannot be opened is kept as an empty text, so the disk is not tried again
        // for each row.
        if (in.open(QIODevice::ReadOnly))
            t.source = SourceText::fromBytes(in.readAll());
        it = d_files.insert(file, t);
    }
    it.value().used = ++d_clock;
    return it.value();
}

void SourceLines::setText(const QString& file, const QByteArray& bytes)
{
    Text t;
    t.source = SourceText::fromBytes(bytes);
    t.pinned = true;
    t.used = ++d_clock;
    d_files.insert(file, t);
}

void SourceLines::forget(const QString& file)
{
    d_files.remove(file);
}

QString SourceLines::line(const QString& file, quint32 row)
{
    if (row == 0)
        return QString();
    const SourceText& t = load(file).source;
    const int start = t.offset(RowCol(row, 1));
    if (start < 0)
        return QString();
    const int nl = t.text().indexOf(QLatin1Char('\n'), start);
    // The last line may end without a newline.
    const int end = nl < 0 ? t.text().size() : nl;
    return t.text().mid(start, end - start).trimmed();
}

void SourceLines::clear()
{
    d_files.clear();
}

} // namespace Lisp
