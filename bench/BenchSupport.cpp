/*
 * Gives the benchmarks their measuring tools: medians, memory figures from /proc, one-line
 * key=value output, renamed copies of a source tree, and bare read and directory-walk times to
 * hold a run against. The message handler sorts log lines by their opening words into one set of
 * counters and stamps the end of a run on the process-wide clock, so it must be installed before
 * the work whose messages count. Those counters only add up; nothing here sets them back.
 */
#include "BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Bench
{

// The values come by copy because they are sorted here, so the caller's order stays. 3, 1, 2 gives
// 2; 4, 1, 3, 2 has an even count and gives (2 + 3) / 2 = 2.5. No values give 0.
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
    // The colon belongs to the key, so a field whose name merely begins with the same letters does
    // not match.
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

// The whole line is built first and flushed after one write, so a program reading through a pipe
// gets it at once, not when the stdout buffer fills.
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
        // The first equals sign divides the pair: "a=b=c" gives a with the value "b=c". Pieces
        // without a key are dropped, as is the empty piece of a blank line; of two pairs with the
        // same key the later one stays.
        if (eq > 0)
            res.insert(QString::fromUtf8(p.left(eq)), QString::fromUtf8(p.mid(eq + 1)));
    }
    return res;
}

// Calls itself for each subdirectory, which makes its own target directory. A failure ends the
// whole copy and leaves what was copied so far. Without a suffix the target files must not exist
// yet, since QFile::copy() does not overwrite.
bool copyTree(const QString& from, const QString& to, const QByteArray& suffix)
{
    QDir src(from);
    if (!src.exists() || !QDir().mkpath(to))
        return false;
    const QFileInfoList entries = src.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                                                    QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString target = to + QLatin1Char('/') + e.fileName();
        // Comes before isDir(), which follows links: a link to a parent directory would otherwise
        // be descended into again and again.
        if (e.isSymLink())
            continue; // a copy of the project holds its real files only
        if (e.isDir()) {
            if (!copyTree(e.filePath(), target, suffix))
                return false;
        } else if (suffix.isEmpty()) {
            if (!QFile::copy(e.filePath(), target))
                return false;
        } else {
            QFile in(e.filePath());
            QFile out(target);
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
                return false;
            const QByteArray text = renameAtoms(in.readAll(), suffix);
            if (out.write(text) != text.size())
                return false;
        }
    }
    return true;
}

namespace
{
    bool isDelimiter(char c)
    {
        return c == ' ' || (c >= 9 && c <= 13) || c == '(' || c == ')' || c == '[' || c == ']' || c == '"';
    }
    // Bytes from 128 on fail in either case: as signed char they are negative, as unsigned char
    // they exceed 126.
    bool isPrintable(char c) { return c >= 32 && c <= 126; }
    bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Whether the token at p (n bytes) is read by the number rules: a digit first, or a sign
    // or dot before a digit, or a sign, a dot and a digit.
    bool startsNumber(const char* p, int n)
    {
        if (n == 0)
            return false;
        if (isDigit(p[0]))
            return true;
        if (p[0] != '+' && p[0] != '-' && p[0] != '.')
            return false;
        if (n > 1 && isDigit(p[1]))
            return true;
        // "-.5" passes here, "..5" does not, and a lone sign or dot stays an atom.
        return p[0] != '.' && n > 2 && p[1] == '.' && isDigit(p[2]);
    }
}

// One pass that copies each byte of the text exactly once and adds nothing but suffixes. With the
// suffix X, (SETQ FOO 12) becomes (SETQ FOOX 12): the parentheses and blanks are delimiters, SETQ
// is on the kept list and 12 starts like a number.
QByteArray renameAtoms(const QByteArray& text, const QByteArray& suffix)
{
    static const char* const s_kept[] = { "NIL", "STOP", "DEFINEQ", "PUTPROPS", "PUTPROP", "SET", "SETQ",
                                          "SETQQ", "RPAQ", "RPAQQ", "PROG", "LAMBDA", "NLAMBDA" };
    const char* p = text.constData();
    const int n = text.size();
    QByteArray out;
    out.reserve(n + n / 4);
    int i = 0;
    while (i < n) {
        const char c = p[i];
        if (c == '"') {
            // a string, copied up to its closing quote
            int j = i + 1;
            // A percent sign takes the next byte with it, so an escaped quote does not end the
            // string.
            while (j < n && p[j] != '"')
                j += p[j] == '%' ? 2 : 1;
            // Steps past the closing quote. In an unclosed string j is already at n, or one past
            // it after a final percent sign, so it is cut back to the end of the text.
            j = qMin(j + 1, n);
            out.append(p + i, j - i);
            i = j;
            continue;
        }
        if (isDelimiter(c) || !isPrintable(c)) {
            // between tokens; a dropped byte here begins no atom
            out.append(c);
            i++;
            continue;
        }
        int j = i;
        // The same escape rule holds in atoms: A%(B is one token and gets one suffix at its end.
        while (j < n && !isDelimiter(p[j]))
            j += p[j] == '%' ? 2 : 1;
        j = qMin(j, n);
        out.append(p + i, j - i);
        bool keep = startsNumber(p + i, j - i);
        // The token has no terminating null, so length and bytes are compared. The match is exact:
        // SETQ does not match SETQQ, and lower-case setq gets the suffix.
        for (const char* k : s_kept)
            keep = keep || (int(qstrlen(k)) == j - i && std::memcmp(k, p + i, size_t(j - i)) == 0);
        if (!keep)
            out.append(suffix);
        i = j;
    }
    return out;
}

double plainReadMs(const QStringList& files, qint64* bytes)
{
    // The names are encoded before the clock starts, so that the conversion is not part of the
    // measured time.
    std::vector<QByteArray> paths;
    paths.reserve(size_t(files.size()));
    for (const QString& f : files)
        paths.push_back(QFile::encodeName(f));
    std::vector<char> buf;
    qint64 total = 0;
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& path : paths) {
        const int fd = ::open(path.constData(), O_RDONLY);
        if (fd < 0)
            continue;
        struct stat st;
        // The buffer only grows, so after the largest file so far no further allocation falls into
        // the measured time.
        if (::fstat(fd, &st) == 0 && size_t(st.st_size) > buf.size())
            buf.resize(size_t(st.st_size));
        for (;;) {
            const ssize_t got = ::read(fd, buf.data(), buf.size());
            // Zero is the end of the file, a negative value an error; bytes read before either
            // stay in the total.
            if (got <= 0)
                break;
            total += got;
        }
        ::close(fd);
    }
    const double ms = msSince(clock);
    if (bytes)
        *bytes = total;
    return ms;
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
        if (msg.startsWith(QLatin1String("parsed "))) {
            c.runs++;
            c.runDoneNs = clock().nsecsElapsed();
        }
        else if (msg.startsWith(QLatin1String("no source file")))
            c.notSource++;
        break;
    default:
        break;
    }
    // A fatal message is printed even without echo, since the process ends right after it.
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

// Started once and not restarted here, so times taken in different places, runDoneNs among them,
// share one zero and can be subtracted.
QElapsedTimer& clock()
{
    static QElapsedTimer s_clock;
    if (!s_clock.isValid())
        s_clock.start();
    return s_clock;
}

static void walk(int dirFd, int* files)
{
    // From here the stream owns dirFd and closedir() closes it; only when fdopendir() fails must
    // the descriptor be closed by hand.
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        // Links are not followed, so they are neither counted nor descended into, and a link cycle
        // cannot trap the walk.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0)
                walk(sub, files);
        } else if (S_ISREG(st.st_mode)) {
            (*files)++;
        }
    }
    ::closedir(d);
}

double walkMs(const QString& dir, int* files)
{
    QElapsedTimer t;
    t.start();
    int n = 0;
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        walk(fd, &n);
    const double ms = msSince(t);
    if (files)
        *files = n;
    return ms;
}

} // namespace Bench
