#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace tavrix {

// Tone pack files handed to the app from outside. On Linux a pack comes from the command line
// (`tavrix_fretdeck <file>.tavrix`) or from a second start, which passes its path to the running
// app over a per-user local socket; on Windows nothing is handed over. [UI thread]

// The path of a waiting pack, once; nothing when none waits.
std::optional<QString> tavrixTakeIncomingPack();

// Fires `arrived` each time a pack is handed over.
class TavrixIncomingPackSignal : public QObject {
    Q_OBJECT
signals:
    void arrived();
};
TavrixIncomingPackSignal& tavrixIncomingPackSignal();

// Queues a pack path and fires the signal; a path that is not an existing regular ".tavrix" file is
// ignored. Answers whether it was queued.
bool tavrixOfferIncomingPack(const QString& path);

// The first argument after the program's name that ends in ".tavrix" (any case) and names an
// existing file, made absolute.
std::optional<QString> tavrixIncomingPackArgument(const QStringList& arguments);

// A ".tavrix" argument that names no regular file (a FIFO, a folder, a device, nothing), made
// absolute, with the reason it is refused. Such a path is only looked at, never opened.
struct TavrixRefusedPackArgument {
    QString path;
    QString why;
};
// Every such argument after the program's name, in order.
std::vector<TavrixRefusedPackArgument> tavrixRefusedPackArguments(const QStringList& arguments);

// The per-user name of the running app's socket.
QString tavrixIncomingPackServerName();

// The running app's end: accepts pack paths from later starts, queues each and acknowledges it.
// The socket is reachable by this user only.
class TavrixIncomingPackServer : public QObject {
    Q_OBJECT
public:
    explicit TavrixIncomingPackServer(QObject* parent = nullptr);
    ~TavrixIncomingPackServer() override;
    // Listens under `name`, taking over a socket left by an app that is gone; false when another
    // running app holds it.
    bool listen(const QString& name = tavrixIncomingPackServerName());

private:
    QLocalServer* server_ = nullptr;
};

// Whether an app is running under `name` (it accepts a connection within `timeoutMs`).
bool tavrixIncomingPackServerAnswers(const QString& name = tavrixIncomingPackServerName(), int timeoutMs = 500);

// A later start's end: hands `path` to the app running under `name` and waits for its
// acknowledgement; false when no app answered in time.
bool tavrixSendIncomingPack(const QString& path, const QString& name = tavrixIncomingPackServerName(),
                            int timeoutMs = 3000);

// The same hand-over, waited for in turns: the path goes over one connection, once, so a running
// app that answers only after a later turn still queues it once.
class TavrixIncomingPackSender {
public:
    explicit TavrixIncomingPackSender(QString path, QString name = tavrixIncomingPackServerName());
    ~TavrixIncomingPackSender();
    TavrixIncomingPackSender(const TavrixIncomingPackSender&) = delete;
    TavrixIncomingPackSender& operator=(const TavrixIncomingPackSender&) = delete;

    // Waits up to `timeoutMs` for the acknowledgement, connecting and sending first while that is
    // still to do. Nobody listening ends the turn at once, unless `keepConnecting`, which tries
    // again until the time is up. True once acknowledged; false for good once the app closed the
    // connection without acknowledging.
    bool acknowledged(int timeoutMs, bool keepConnecting = false);
    const QString& path() const { return path_; }

private:
    QString path_;
    QString name_;
    std::unique_ptr<QLocalSocket> socket_;
    bool sent_ = false;
    bool lost_ = false;
    bool acknowledged_ = false;
    QByteArray answer_;
};

}  // namespace tavrix
