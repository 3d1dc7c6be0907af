// The display form of file bytes, and the source test the loader applies to it.
#include <LispParenscope.h>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString text = decode(bytes);
    // Every character shown is printable, white space or one of the two arrows.
    for (const QChar ch : text)
        if (!(ch.unicode() >= 9 && ch.unicode() <= 13) && !(ch.unicode() >= 32 && ch.unicode() <= 126)
                && ch.unicode() != 0x2190 && ch.unicode() != 0x2191)
            __builtin_trap();
    cutAtLastBang(text);
    return 0;
}
