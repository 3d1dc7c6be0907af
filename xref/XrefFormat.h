#ifndef XREFFORMAT_H
#define XREFFORMAT_H

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <functional>

// Record formatting of the command-line cross-reference: the grep-style line, the
// tab-separated dump line and the JSON object, written into one buffered output.
namespace Xref
{
    // Appends 'len' bytes of 's' with tab, line feed and backslash written as \t, \n, \\,
    // so that every record stays on one line.
    void appendEscaped(QByteArray& out, const char* s, int len);

    // Appends a JSON string literal, quotes included. Quote and backslash are escaped,
    // control characters written as \n, \t or \u00XX; well-formed UTF-8 sequences are
    // copied, and every byte that is not part of one is written as \u00XX (read as
    // Latin-1), so the result is valid JSON whatever the bytes are.
    void appendJsonString(QByteArray& out, const char* s, int len);

    void appendNumber(QByteArray& out, quint32 n);

    // A buffered writer to a C stream: records are appended to one buffer, written out
    // whenever it holds 64 KB and at the end. Without a stream, the buffer keeps all, or is
    // handed in pieces of about a megabyte to a function that takes them (setSpill), so
    // that the records of a huge file need not all be held at once.
    class Output
    {
    public:
        explicit Output(FILE* out);
        ~Output();

        // Called with the buffer, without a stream, whenever it holds SpillSize bytes; it
        // takes what it wants of it and leaves the rest (usually nothing).
        typedef std::function<void(QByteArray&)> Spill;
        void setSpill(Spill spill) { d_spill = std::move(spill); }

        QByteArray& buffer() { return d_buf; }
        // Writes the buffer out once it is full enough; call after each record.
        void recordDone()
        {
            if (d_out) {
                if (d_buf.size() >= FlushSize)
                    flush();
            } else if (d_spill && d_buf.size() >= SpillSize) {
                d_spill(d_buf);
            }
        }
        // Appends bytes formatted elsewhere.
        void append(const QByteArray& bytes)
        {
            d_buf.append(bytes);
            recordDone();
        }
        // False once a write has failed.
        bool flush();
        bool failed() const { return d_failed; }

    private:
        Q_DISABLE_COPY(Output)
        enum { FlushSize = 64 * 1024, SpillSize = 1024 * 1024 };
        QByteArray d_buf;
        Spill d_spill;
        FILE* d_out;
        bool d_failed;
    };

    // Writes records in one of the three output forms. Positions are written as stored.
    class RecordWriter
    {
    public:
        enum Style { Grep, Tsv, Json };

        RecordWriter(Output& out, Style style);

        // The path of the file whose records follow, relative to the project directory.
        void beginFile(const QString& relPath);
        void occurrence(quint32 row, quint32 col, quint16 len, quint8 kind, const char* name, int nameLen);
        void error(quint32 row, const QByteArray& message);
        // One definition: RELPATH ROW COL KIND NAME, or a JSON object with the keys file,
        // row, col, kind and name (Tsv and Json only).
        void definition(quint32 row, quint32 col, const char* kind, const char* name, int nameLen);
        // Closes the JSON array (opened with the first record or here when there was none).
        void finish();

        // Records formatted apart and put in order afterwards (a file's, on another
        // thread): this writer writes its records as if others came before them, and
        // 'append' takes the bytes of such a writer into the output of one that writes
        // them as they come.
        void continueRecords() { d_opened = true; }
        void append(const QByteArray& records, quint64 occurrences);

        quint64 occurrences() const { return d_occurrences; }
        Style style() const { return d_style; }
        Output& output() { return d_out; }

    private:
        Q_DISABLE_COPY(RecordWriter)
        void beginJsonRecord();

        Output& d_out;
        Style d_style;
        QByteArray d_path; // the current path, already escaped for the style
        quint64 d_occurrences;
        bool d_opened;
    };
}

#endif // XREFFORMAT_H
