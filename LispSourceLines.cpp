// Source lines for rows that show where an occurrence stands.
#include "LispSourceLines.h"
#include "LispProject.h"

#include <QFile>

namespace Lisp {

// Use the returned reference before the next load() or clear(), which may drop the entry. A file
// that cannot be opened is cached too, as empty text, and is not tried again while it stays in the
// cache.
const SourceLines::Text& SourceLines::load(const QString& file)
{
    auto it = d_files.find(file);
    if (it == d_files.end()) {
        if (d_files.size() >= d_capacity) {
            // The file used longest ago gives way.
            auto oldest = d_files.begin();
            for (auto i = d_files.begin(); i != d_files.end(); ++i)
                if (i.value().used < oldest.value().used)
                    oldest = i;
            d_files.erase(oldest);
        }
        Text t;
        QFile in(file);
        if (in.open(QIODevice::ReadOnly))
            t.text = decode(in.readAll());
        // For "A\nB" the starts are 0 and 2, so the last line has its entry without a newline
        // after it.
        t.starts.append(0);
        for (int i = 0; i < t.text.size(); i++)
            if (t.text.at(i) == QLatin1Char('\n'))
                t.starts.append(i + 1);
        it = d_files.insert(file, t);
    }
    it.value().used = ++d_clock;
    return it.value();
}

QString SourceLines::line(const QString& file, quint32 row)
{
    if (row == 0)
        return QString();
    const Text& t = load(file);
    const int i = int(row) - 1;
    if (i >= t.starts.size())
        return QString();
    const int start = t.starts.at(i);
    // One less than the next start leaves out the newline itself.
    const int end = i + 1 < t.starts.size() ? t.starts.at(i + 1) - 1 : t.text.size();
    return t.text.mid(start, end - start).trimmed();
}

void SourceLines::clear()
{
    d_files.clear();
}

} // namespace Lisp
