// Reader with cross-reference and property recording; the results are walked and
// printed back as the window does.
#include <LispReader.h>
#include <QBuffer>
#include <QTextStream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QBuffer buf;
    buf.setData(reinterpret_cast<const char*>(data), int(size));
    buf.open(QIODevice::ReadOnly);
    Lisp::Reader r;
    r.read(&buf, QStringLiteral("fuzz"));
    const Lisp::Reader::Value& top = r.getTop();
    top.toString(true);
    QString out;
    QTextStream s(&out);
    top.print(s, 0);
    for (auto i = r.getProps().begin(); i != r.getProps().end(); ++i)
        for (auto j = i.value().begin(); j != i.value().end(); ++j)
            j.value().toString(true);
    if (top.type() == Lisp::Reader::Value::List_) {
        const Lisp::Reader::List* l = top.getList();
        for (const Lisp::Reader::Value& v : l->elements)
            if (v.type() == Lisp::Reader::Value::List_)
                v.getList()->start();
    }
    return 0;
}
