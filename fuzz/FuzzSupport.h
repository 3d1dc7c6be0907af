#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

// Helpers shared by the fuzz targets: a device that hands out its bytes in small pieces,
// and a check that stops the fuzzer with a message when an expected property fails.

#include <QByteArray>
#include <QIODevice>

#include <cstdio>
#include <cstring>
#include <cstdlib>

// Reports a broken property and aborts, so that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(cond) \
    do { \
        if (!(cond)) { \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort(); \
        } \
    } while (0)

// A sequential device that delivers at most 'chunk' bytes per read and then reports no data
// until it is read again, the way a pipe delivers a file in pieces. Every piece boundary is
// a place where the lexer has to refill its buffer.
class ChunkDevice : public QIODevice
{
public:
    ChunkDevice(const QByteArray& data, int chunk) : d_data(data), d_chunk(chunk < 1 ? 1 : chunk) {}

    bool isSequential() const override { return true; }
    bool atEnd() const override { return d_pos >= d_data.size(); }
    qint64 bytesAvailable() const override { return d_pause ? 0 : d_data.size() - d_pos; }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        if (d_pause || d_pos >= d_data.size()) {
            d_pause = false;
            return 0;
        }
        const qint64 n = qMin(qMin(max, qint64(d_chunk)), qint64(d_data.size() - d_pos));
        std::memcpy(out, d_data.constData() + d_pos, size_t(n));
        d_pos += int(n);
        d_pause = true;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray d_data;
    int d_chunk;
    int d_pos = 0;
    bool d_pause = false;
};

#endif // FUZZSUPPORT_H
