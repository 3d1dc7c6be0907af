#include "BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace Bench
{

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

static qint64 statusField(const char* name)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    const QByteArray key = QByteArray(name) + ':';
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith(key)) {
            // "VmHWM:	  123456 kB"
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

qint64 peakRssKb()
{
    return statusField("VmHWM");
}

qint64 currentRssKb()
{
    return statusField("VmRSS");
}

bool resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write("5") == 1;
}

Line& Line::add(const char* key, const QString& value)
{
    // One line per measurement, pairs split at blanks: a blank inside a value is encoded.
    QString v = value;
    v.replace(QLatin1Char(' '), QLatin1String("%20"));
    d_pairs.append(qMakePair(QByteArray(key), v));
    return *this;
}

void Line::print() const
{
    QByteArray out;
    for (const auto& p : d_pairs) {
        if (!out.isEmpty())
            out += ' ';
        out += p.first + '=' + p.second.toUtf8();
    }
    out += '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

QMap<QString, QString> parseLine(const QByteArray& line)
{
    QMap<QString, QString> res;
    const QList<QByteArray> pairs = line.trimmed().split(' ');
    for (const QByteArray& p : pairs) {
        const int eq = p.indexOf('=');
        if (eq > 0)
            res.insert(QString::fromUtf8(p.left(eq)), QString::fromUtf8(p.mid(eq + 1)));
    }
    return res;
}

bool copyTree(const QString& from, const QString& to)
{
    QDir src(from);
    if (!src.exists() || !QDir().mkpath(to))
        return false;
    const QFileInfoList entries = src.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                                                    QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString target = to + QLatin1Char('/') + e.fileName();
        if (e.isSymLink())
            continue; // a copy of the project holds its real files only
        if (e.isDir()) {
            if (!copyTree(e.filePath(), target))
                return false;
        } else if (!QFile::copy(e.filePath(), target)) {
            return false;
        }
    }
    return true;
}

static bool s_echo = false;

static void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    MessageCounts& c = messageCounts();
    switch (type) {
    case QtCriticalMsg:
    case QtFatalMsg:
        if (msg.startsWith(QLatin1String("ERROR ")))
            c.readErrors++;
        else if (msg.startsWith(QLatin1String("cannot open file for reading")))
            c.openErrors++;
        break;
    case QtWarningMsg:
        c.warnings++;
        break;
    case QtDebugMsg:
        if (msg.startsWith(QLatin1String("parsed ")))
            c.runs++;
        else if (msg.startsWith(QLatin1String("no source file")))
            c.notSource++;
        break;
    default:
        break;
    }
    if (s_echo || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
    if (type == QtFatalMsg)
        std::abort();
}

void installQuietHandler(bool echo)
{
    s_echo = echo;
    qInstallMessageHandler(quietHandler);
}

MessageCounts& messageCounts()
{
    static MessageCounts s_counts;
    return s_counts;
}

} // namespace Bench
