// The search over the decoded text of source files, shared by the window's Search dock and
// parenscope-xref --grep.
#include "LispTextSearch.h"
#include "LispFileHeader.h"
#include "LispProject.h"

#include <QFile>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Lisp;

namespace {

const int s_maxDefaultJobs = 8;

// Characters that end an atom on either side; before an atom also the quote characters
// and the comma of a backquote template ('FOO, #'FOO and ,FOO hold the atom FOO).
inline bool endsAtom(QChar c, Syntax syntax)
{
    switch (c.unicode()) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '(': case ')': case '[': case ']': case '"':
        return true;
    case ';':
        return syntax == Syntax::CommonLisp;
    default:
        return false;
    }
}

inline bool opensAtom(QChar c, Syntax syntax)
{
    return endsAtom(c, syntax) || c == QLatin1Char('\'') || c == QLatin1Char('`') || c == QLatin1Char(',');
}

inline QChar escapeOf(Syntax syntax)
{
    return syntax == Syntax::CommonLisp ? QLatin1Char('\\') : QLatin1Char('%');
}

// The text as decode writes it: the two arrows stand for "_" and "^".
QString asDecoded(QString text)
{
    text.replace(QLatin1Char('_'), QChar(0x2190));
    text.replace(QLatin1Char('^'), QChar(0x2191));
    return text;
}

} // namespace

TextSearch::TextSearch(const Options& options) : d_options(options)
{
    if (options.pattern.isEmpty()) {
        d_error = QStringLiteral("empty pattern");
        return;
    }
    if (!options.regex) {
        d_literal = asDecoded(options.pattern);
        d_valid = true;
        return;
    }
    QRegularExpression::PatternOptions po = QRegularExpression::MultilineOption;
    if (options.ignoreCase)
        po |= QRegularExpression::CaseInsensitiveOption;
    // For whole atoms the match is put between delimiters; ";" is one in XCL files only.
    const auto make = [&](const QString& delimiters) {
        if (!options.wholeAtoms)
            return QRegularExpression(options.pattern, po);
        return QRegularExpression(QStringLiteral("(?<![^\\s()\\[\\]\"'`,%1])(?:%2)(?![^\\s()\\[\\]\"%1])")
                                          .arg(delimiters, options.pattern),
                                  po);
    };
    d_regex = make(QString());
    d_regexCL = options.wholeAtoms ? make(QStringLiteral(";")) : d_regex;
    d_valid = d_regex.isValid();
    if (!d_valid) {
        d_error = d_regex.errorString();
        return;
    }
    d_regex.optimize();
    d_regexCL.optimize();
}

// True when text[start, end) is a whole atom: a delimiter (not escaped) or the line's end
// on both sides.
bool TextSearch::atomBoundaries(const QString& text, int start, int end, Syntax syntax) const
{
    const QChar esc = escapeOf(syntax);
    if (start > 0 && !opensAtom(text.at(start - 1), syntax))
        return false;
    if (start > 1 && text.at(start - 2) == esc && endsAtom(text.at(start - 1), syntax))
        return false; // an escaped delimiter belongs to the atom before it
    if (end < text.size() && !endsAtom(text.at(end), syntax))
        return false;
    return end == 0 || text.at(end - 1) != esc; // the last character escapes the delimiter after it
}

QVector<TextSearch::Match> TextSearch::search(const QString& text, Syntax syntax) const
{
    QVector<Match> out;
    if (!d_valid)
        return out;
    // the line of the last match, advanced as matches come in order
    int row = 1;
    int lineStart = 0;
    int lineEnd = -1; // of the line at lineStart, found on demand
    const auto add = [&](int at, int len) {
        for (;;) {
            if (lineEnd < 0)
                lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
            if (lineEnd < 0 || at <= lineEnd)
                break;
            lineStart = lineEnd + 1;
            lineEnd = -1;
            row++;
        }
        const int stop = lineEnd < 0 ? text.size() : lineEnd;
        Match m;
        m.row = quint32(row);
        m.col = quint32(at - lineStart + 1);
        m.length = qMin(len, stop - at);
        m.line = text.mid(lineStart, stop - lineStart);
        out.append(m);
    };
    if (!d_options.regex) {
        const Qt::CaseSensitivity cs = d_options.ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
        const int len = d_literal.size();
        int from = 0;
        for (;;) {
            const int at = text.indexOf(d_literal, from, cs);
            if (at < 0)
                break;
            if (!d_options.wholeAtoms || atomBoundaries(text, at, at + len, syntax)) {
                add(at, len);
                from = at + len;
            } else {
                from = at + 1;
            }
        }
        return out;
    }
    QRegularExpressionMatchIterator it = (syntax == Syntax::CommonLisp ? d_regexCL : d_regex).globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength() > 0)
            add(m.capturedStart(), m.capturedLength());
    }
    return out;
}

TextSearch::FileMatches TextSearch::searchFile(const QString& path) const
{
    FileMatches r;
    r.path = path;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        r.readable = false;
        return r;
    }
    const QByteArray bytes = f.readAll();
    const Syntax syntax = FileHeader::parse(bytes).syntax();
    r.matches = search(decode(bytes), syntax);
    return r;
}

int TextSearch::searchFiles(const QStringList& files, int jobs,
                            const std::function<void(const FileMatches&)>& found,
                            const std::atomic<bool>* cancel) const
{
    const int n = files.size();
    if (jobs <= 0)
        jobs = qBound(1, QThread::idealThreadCount(), s_maxDefaultJobs);
    jobs = qMin(jobs, n);
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
    int told = 0;
    const auto tell = [&](const FileMatches& r) {
        if (!r.readable || !r.matches.isEmpty()) {
            found(r);
            told += r.matches.size();
        }
    };
    if (jobs <= 1) {
        for (int i = 0; i < n && !cancelled(); i++)
            tell(searchFile(files.at(i)));
        return told;
    }
    // Each worker takes the next file; the calling thread tells the results in file order.
    std::vector<FileMatches> results(static_cast<size_t>(n));
    std::vector<char> done(static_cast<size_t>(n), 0);
    std::atomic<int> next(0);
    std::mutex lock;
    std::condition_variable ready;
    std::vector<std::thread> team;
    team.reserve(size_t(jobs));
    for (int j = 0; j < jobs; j++) {
        team.emplace_back([&] {
            // a search of its own, so that no compiled expression is shared between threads
            const TextSearch own(d_options);
            for (;;) {
                const int i = next.fetch_add(1);
                if (i >= n || cancelled())
                    break;
                FileMatches r = own.searchFile(files.at(i));
                std::lock_guard<std::mutex> hold(lock);
                results[size_t(i)] = std::move(r);
                done[size_t(i)] = 1;
                ready.notify_one();
            }
            std::lock_guard<std::mutex> hold(lock);
            ready.notify_one();
        });
    }
    for (int i = 0; i < n && !cancelled(); i++) {
        FileMatches r;
        {
            std::unique_lock<std::mutex> hold(lock);
            ready.wait(hold, [&] { return done[size_t(i)] != 0 || cancelled() || next.load() >= n + jobs; });
            if (!done[size_t(i)])
                break;
            r = std::move(results[size_t(i)]);
        }
        tell(r);
    }
    next.store(n + jobs); // nothing more is taken
    for (std::thread& t : team)
        t.join();
    return told;
}
