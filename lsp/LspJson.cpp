// The JSON the server's parts share.
#include "LspJson.h"

#include <cmath>

namespace Lsp
{
namespace Json
{

namespace {

// Member names are ASCII literals in the callers, so Latin-1 converts them byte for byte.
QString key(const char* k)
{
    return QString::fromLatin1(k);
}

} // namespace

// The three getters share one contract: 'out' is written on success alone and 'err' on failure
// alone. An absent member reads as an undefined value, fails the type test and is reported as
// having the wrong type.
bool getObject(const QJsonObject& o, const char* k, QJsonObject* out, QString* err)
{
    const QJsonValue v = o.value(key(k));
    if (!v.isObject()) {
        *err = QStringLiteral("'%1' must be an object").arg(key(k));
        return false;
    }
    *out = v.toObject();
    return true;
}

bool getString(const QJsonObject& o, const char* k, QString* out, QString* err)
{
    const QJsonValue v = o.value(key(k));
    if (!v.isString()) {
        *err = QStringLiteral("'%1' must be a string").arg(key(k));
        return false;
    }
    *out = v.toString();
    return true;
}

bool getInt(const QJsonObject& o, const char* k, int* out, QString* err)
{
    const QJsonValue v = o.value(key(k));
    // JSON numbers are doubles, so 3.0 passes and 3.5 fails the floor test. The upper bound must
    // be checked before the cast below, as converting 2147483648.0 to int is undefined.
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d < 0 || d > 2147483647.0 || std::floor(d) != d) {
        *err = QStringLiteral("'%1' must be a non-negative integer").arg(key(k));
        return false;
    }
    *out = int(d);
    return true;
}

QJsonObject jsonPosition(const Position& p)
{
    QJsonObject o;
    o.insert(QStringLiteral("line"), p.line);
    o.insert(QStringLiteral("character"), p.character);
    return o;
}

void appendJsonString(QByteArray& out, const QString& s)
{
    out += '"';
    const QByteArray u = s.toUtf8();
    for (const char c : u) {
        // Unsigned, as a negative char would pass for a control below 0x20.
        const uchar ch = uchar(c);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += c;
        } else if (ch < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

int symbolKind(Lisp::DefKind k)
{
    switch (k) {
    case Lisp::DefKind::Variable: return SkVariable;
    case Lisp::DefKind::Record: return SkStruct;
    case Lisp::DefKind::Field: return SkField;
    case Lisp::DefKind::Property: return SkProperty;
    case Lisp::DefKind::Condition: return SkClass;
    case Lisp::DefKind::SetfMethod: return SkMethod;
    case Lisp::DefKind::SpecialForm: return SkOperator;
    case Lisp::DefKind::Type: return SkTypeParameter;
    case Lisp::DefKind::Other: return SkObject;
    default: return SkFunction; // functions, macros, commands, optimizers, definers
    }
}

QString atomText(const char* atom)
{
    return QString::fromLatin1(atom);
}

} // namespace Json
} // namespace Lsp
