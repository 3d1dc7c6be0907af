#ifndef ONEBYTEDEVICE_H
#define ONEBYTEDEVICE_H

// A sequential device that hands out one byte per read and then reports no data until it
// is read again, the way a slow pipe would: a lexer reading from it refills its buffer at
// every byte, so no token ever lies whole in its buffer and the character-by-character
// path reads everything.

#include <QByteArray>
#include <QIODevice>

class OneByteDevice : public QIODevice
{
public:
    explicit OneByteDevice(const QByteArray& data) : d_data(data) {}

    bool isSequential() const override { return true; }
    bool atEnd() const override { return d_pos >= d_data.size(); }
    qint64 bytesAvailable() const override { return d_pause ? 0 : d_data.size() - d_pos; }
    // How many reads delivered a byte: the size of the data once all of it was read.
    int deliveries() const { return d_deliveries; }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        if (d_pause || d_pos >= d_data.size() || max < 1) {
            d_pause = false;
            return 0;
        }
        *out = d_data.at(d_pos++);
        d_deliveries++;
        d_pause = true;
        return 1;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray d_data;
    int d_pos = 0;
    int d_deliveries = 0;
    bool d_pause = false;
};

#endif // ONEBYTEDEVICE_H
