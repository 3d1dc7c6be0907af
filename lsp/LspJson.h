#ifndef LSPJSON_H
#define LSPJSON_H

// The pieces of JSON the server's parts share: the protocol's codes, reading params and
// writing long answers directly.

#include "LspPositions.h"

#include "LispRelations.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace Lsp
{
namespace Json
{
    enum ErrorCode {
        ParseError = -32700,
        InvalidRequest = -32600,
        MethodNotFound = -32601,
        InvalidParams = -32602,
        ServerNotInitialized = -32002,
        RequestCancelled = -32800
    };
    enum SymbolKind {
        SkFile = 1, SkClass = 5, SkMethod = 6, SkProperty = 7, SkField = 8, SkFunction = 12, SkVariable = 13,
        SkObject = 19, SkStruct = 23, SkOperator = 25, SkTypeParameter = 26
    };
    enum MessageType { MtError = 1, MtWarning = 2, MtInfo = 3 };

    // The member 'k' of 'o' of the type the protocol gives it; false with the reason in
    // 'err' otherwise.
    bool getObject(const QJsonObject& o, const char* k, QJsonObject* out, QString* err);
    bool getString(const QJsonObject& o, const char* k, QString* out, QString* err);
    bool getInt(const QJsonObject& o, const char* k, int* out, QString* err); // non-negative

    QJsonObject jsonPosition(const Position& p);
    // Written straight into a buffer, for answers of thousands of places.
    void appendJsonString(QByteArray& out, const QString& s);

    int symbolKind(Lisp::DefKind k);
    QString atomText(const char* atom);
}
}

#endif // LSPJSON_H
