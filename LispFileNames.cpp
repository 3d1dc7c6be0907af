#include "LispFileNames.h"

#include "LispProject.h"

#include <QFileInfo>

namespace Lisp
{

void FileNames::setFiles(const QStringList& files, const QString& root)
{
    d_root = root;
    while (d_root.size() > 1 && d_root.endsWith(QLatin1Char('/')))
        d_root.chop(1);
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
    if (d_root.isEmpty() || path == d_root)
        return path;
    const int n = d_root == QLatin1String("/") ? 1 : d_root.size() + 1;
    if (path.size() > n && path.startsWith(d_root) && path.at(n - 1) == QLatin1Char('/'))
        return path.mid(n);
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
