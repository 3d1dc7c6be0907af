#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

// Small tools of the benchmark program: clocks, medians, the process's memory figures,
// the key=value output lines and the copies of a project.
namespace Bench
{
    // Milliseconds since 'start', with the timer's nanosecond resolution.
    inline double msSince(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

    double median(QVector<double> values);

    // Resident set figures of this process from /proc/self/status, in kB (0 when unknown).
    qint64 peakRssKb();    // VmHWM
    qint64 currentRssKb(); // VmRSS
    // Sets the peak back to the current resident size, so that a later peak belongs to
    // what ran after this call; false where the kernel does not offer it.
    bool resetPeakRss();

    // One measurement, printed as a single line of key=value pairs in insertion order.
    class Line
    {
    public:
        explicit Line(const char* bench) { add("bench", bench); }
        Line& add(const char* key, const QString& value);
        Line& add(const char* key, const char* value) { return add(key, QString::fromUtf8(value)); }
        Line& add(const char* key, qint64 value) { return add(key, QString::number(value)); }
        Line& add(const char* key, int value) { return add(key, QString::number(value)); }
        Line& add(const char* key, double value, int decimals = 2)
        {
            return add(key, QString::number(value, 'f', decimals));
        }
        void print() const;

    private:
        QList<QPair<QByteArray, QString>> d_pairs;
    };

    // Splits a line of key=value pairs (values hold no blanks).
    QMap<QString, QString> parseLine(const QByteArray& line);

    // Copies the directory tree 'from' to 'to' (created); false on the first failure. With
    // a suffix, every file's atoms are renamed by it (renameAtoms), so that the copy has
    // atoms of its own.
    bool copyTree(const QString& from, const QString& to, const QByteArray& suffix = QByteArray());

    // The source text with the suffix appended to every atom, except the atoms the reader
    // gives a meaning (NIL, STOP, DEFINEQ, SETQ, LAMBDA, ...) and anything that starts like
    // a number: the copy reads into the same forms, occurrences and properties under other
    // names.
    QByteArray renameAtoms(const QByteArray& text, const QByteArray& suffix);

    // The floor of a run: the files' bytes read with open() and read() into one buffer, no
    // Qt in between. Milliseconds; the bytes read go to *bytes.
    double plainReadMs(const QStringList& files, qint64* bytes);

    // Messages of the program under test, counted instead of flooding the terminal; the
    // main window chains its own handler to this one, so its log dock still gets them all.
    struct MessageCounts
    {
        int readErrors = 0;  // "ERROR " lines of the parsing run
        int openErrors = 0;  // "cannot open file for reading"
        int runs = 0;        // end-of-run lines "parsed ... files in ..."
        int warnings = 0;
        int notSource = 0;   // "no source file" lines of the collection
        qint64 runDoneNs = 0; // when the last end-of-run line came, on clock()
    };
    // The process's clock, started at its first use.
    QElapsedTimer& clock();
    // A bare recursive walk of the directory: each entry listed and each file's status
    // taken, no Qt in between. Milliseconds; the files seen go to *files.
    double walkMs(const QString& dir, int* files);
    void installQuietHandler(bool echo);
    MessageCounts& messageCounts();
}

#endif // BENCHSUPPORT_H
