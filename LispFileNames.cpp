/*
 * Labels files by counting how many share a short name, so setFiles must run before name, and
 * again when the files change.
 */
#include "LispFileNames.h"

#include "LispProject.h"

#include <QFileInfo>

namespace Lisp
{

void FileNames::setFiles(const QStringList& files, const QStringList& roots)
{
    d_roots.clear();
    for (QString r : roots) {
        while (r.size() > 1 && r.endsWith(QLatin1Char('/')))
            r.chop(1);
        if (!r.isEmpty())
            d_roots.append(r);
    }
    d_count.clear();
    for (const QString& f : files)
        d_count[shortName(f)]++;
}

QString FileNames::shortName(const QString& path)
{
    return cutAtLastBang(QFileInfo(path).baseName());
}

QString FileNames::relative(const QString& path) const
{
    for (const QString& root : d_roots) {
        // n counts the root and its slash: for root /a/b it is 5, and the slash test at index 4
        // keeps /a/bc/x from matching.
        const int n = root == QLatin1String("/") ? 1 : root.size() + 1;
        if (path.size() > n && path.startsWith(root) && path.at(n - 1) == QLatin1Char('/'))
            return path.mid(n);
    }
    return path;
}

QString FileNames::name(const QString& path) const
{
    const QString s = shortName(path);
    if (d_count.value(s) > 1)
        return cutAtLastBang(relative(path));
    return s;
}

} // namespace Lisp
