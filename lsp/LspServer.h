#ifndef LSPSERVER_H
#define LSPSERVER_H

#include "LspPositions.h"
#include "LspTransport.h"

#include "LispChecks.h"
#include "LispFace.h"
#include "LispFileNames.h"
#include "LispProject.h"
#include "LispSourceLines.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace Lsp
{
    // The language server over one message stream: the life cycle, the open documents and
    // the requests, answered from a Lisp::Project. Bytes come in through receive(); whole
    // messages wait in a queue until processNext() handles the first of them, so that a
    // cancellation can reach a request still waiting. Every answer goes to the writer as a
    // framed message. Nothing in the input can make it stop serving but "exit".
    class Server
    {
    public:
        typedef std::function<void(const QByteArray&)> Writer;

        struct Options
        {
            // Read the workspace folders' files and files the client names; when false, the
            // project is only the documents the client opens and nothing on disk is read
            // (for fuzzing, where a name could be any file).
            bool useFileSystem = true;
        };

        explicit Server(Writer out);
        Server(Writer out, const Options& options);
        ~Server();

        void receive(const char* data, int len);
        bool hasWork() const { return !d_queue.isEmpty(); }
        void processNext();
        // Something to do while no message waits: reading the project after initialize,
        // then the position tables of its files, one file at a time.
        bool wantsIdle() const { return d_state == Running && (!d_loaded || !d_unmapped.isEmpty()); }
        void idle();
        // The input ended: whatever is queued is handled, then the server stops.
        void endOfInput();

        bool exitRequested() const { return d_exit; }
        int exitCode() const { return d_shutdown ? 0 : 1; }


    private:
        Q_DISABLE_COPY(Server)
        enum State { Uninitialized, Running, ShutDown };

        struct Message
        {
            QJsonValue id = QJsonValue(QJsonValue::Undefined); // Undefined for a notification
            QString method;
            QJsonValue params;
            int error = 0;        // a message already known to be bad: answered with this code
            QString errorText;
            bool isRequest() const { return !id.isUndefined(); }
        };

        struct Document
        {
            QString uri;
            QByteArray text;
            int version = 0;
        };

        struct Reply
        {
            QJsonValue value;
            QByteArray raw; // the result already written as JSON (long lists)
            int error = 0;
            QString errorText;
        };

        typedef Lisp::Definition Def;

        void enqueue(const QByteArray& body);
        void enqueueError(const QJsonValue& id, int code, const QString& text);
        void handle(const Message& m);
        void handleNotification(const Message& m);
        Reply handleRequest(const Message& m);
        void send(const QJsonObject& msg);
        void respond(const QJsonValue& id, const Reply& r);
        void respondError(const QJsonValue& id, int code, const QString& text);
        void logMessage(int type, const QString& text);
        void ensureLoaded();

        // life cycle and documents
        Reply initialize(const QJsonObject& params);
        QString didOpen(const QJsonObject& params);
        QString didChange(const QJsonObject& params);
        QString didClose(const QJsonObject& params);
        QString didSave(const QJsonObject& params);
        QString didChangeWatchedFiles(const QJsonObject& params);
        void reindex(const QString& path);
        void reindexFromDisk(const QString& path);
        void publishDiagnostics(const QString& path);
        // After a replace: the checks brought up to date, and the diagnostics of the file
        // and of every file whose findings changed sent again.
        void recheck(const QString& path);

        // requests
        Reply definition(const QJsonObject& params);
        Reply references(const QJsonObject& params);
        Reply documentHighlight(const QJsonObject& params);
        Reply documentSymbol(const QJsonObject& params);
        Reply workspaceSymbol(const QJsonObject& params);
        Reply hover(const QJsonObject& params);
        Reply signatureHelp(const QJsonObject& params);
        Reply relations(const QJsonObject& params);
        Reply prepareCallHierarchy(const QJsonObject& params);
        Reply incomingCalls(const QJsonObject& params);
        Reply outgoingCalls(const QJsonObject& params);

        // reading params: false with the reason in 'err' when they are not as the protocol says
        bool documentPath(const QJsonObject& params, QString* path, QString* err) const;
        bool position(const QJsonObject& params, Position* pos, QString* err) const;
        // Both of a TextDocumentPositionParams; else the reply is the error -32602.
        bool textPosition(const QJsonObject& params, QString* path, Position* pos, Reply* r) const;
        // The atom at the editor's place in the document, or null.
        const char* atomAt(const QString& path, const Position& p, Lisp::RowCol* where = nullptr,
                           int* len = nullptr);
        // What a request about the atom at a place needs: the document, the token's place
        // and length, the atom.
        struct AtomPlace
        {
            QString path;
            Lisp::RowCol where;
            int len = 0;
            const char* atom = nullptr;
        };
        // The atom a TextDocumentPositionParams points at. False when there is nothing to
        // look up: the reply is then the error -32602 for bad params, else 'none'.
        bool atomPlace(const QJsonObject& params, AtomPlace* at, Reply* r, const QJsonValue& none);

        // positions and JSON of places
        const LineMap& lineMap(const QString& path);
        QString uriOf(const QString& path);
        QString pathOf(const QString& uri) const;
        QJsonObject range(const QString& path, Lisp::RowCol pos, int len);
        QJsonObject formRange(const QString& path, Lisp::RowCol start, Lisp::RowCol end);
        QJsonObject location(const QString& path, Lisp::RowCol pos, int len);
        void writeRange(QByteArray& out, const LineMap& lm, Lisp::RowCol pos, int len) const;

        QVector<Def> definitionsOf(const char* atom) const;
        // The relation of the occurrence whose token starts at or holds 'pos'; Other for none.
        Lisp::Relation relationAt(const QString& path, Lisp::RowCol pos) const;
        // Of an atom's definitions those of the kind an occurrence with 'rel' refers to.
        static QVector<Def> preferredDefinitions(const QVector<Def>& defs, Lisp::Relation rel);
        QJsonObject callItem(const Def& d);
        QJsonObject callItemAt(const char* atom, const QString& file, Lisp::RowCol pos, int len,
                               const QString& detail);
        // The file's short name, or its path in the workspace where the name is not unique.
        QString displayName(const QString& path);
        // The face of a definition, from the open document's text or the file's.
        Lisp::Face faceOf(const Lisp::Definition* d);

        Writer d_out;
        Options d_options;
        FrameReader d_frames;
        QList<Message> d_queue;
        State d_state = Uninitialized;
        bool d_shutdown = false;
        bool d_exit = false;
        bool d_loaded = false;
        Encoding d_encoding = Encoding::Utf16;
        bool d_watchRegistration = false;
        bool d_relatedInformation = false; // the client shows a diagnostic's related places
        int d_nextRequestId = 1;
        QStringList d_roots;
        Lisp::Project d_project;
        Lisp::Checks d_checks;
        QStringList d_systemSources;           // initializationOptions.systemSources
        QHash<QString, Document> d_documents; // by path
        QHash<QString, LineMap> d_lineMaps;    // by path, from the text the index was read from
        QStringList d_unmapped;                // files whose table is still to be made
        QHash<QString, QString> d_uris;        // path -> uri as written to the client
        Lisp::SourceLines d_sources;           // the texts faces are made from
        Lisp::FileNames d_names;
        QStringList d_namedFiles;              // the files d_names was made of
    };
}

#endif // LSPSERVER_H
