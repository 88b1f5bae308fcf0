/*
 * Carries pack paths from the command line or a later start into a queue in the running app. A
 * sender writes one UTF-8 line to the per-user local socket; the server offers that path to the
 * queue, answers "ok" and hangs up. Offering checks the path, queues it and fires the arrived
 * signal, after which the UI takes paths out one at a time. The queue and the signal are shared by
 * the whole process and have no lock, so they belong to one thread.
 */
#include "core/platform/shell_incoming_pack.h"

#include "core/files/regular_file.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <deque>
#include <utility>

#include <unistd.h>

namespace tavrix {

namespace {

// A path line is short; anything longer is not a path this app sent.
constexpr qint64 kIncomingPackMaxLine = 8192;
const QByteArray kIncomingPackAck = "ok\n";

// Built on first use, so it is ready whatever the order in which static objects are set up.
std::deque<QString>& incomingPackQueue() {
    static std::deque<QString> queue;
    return queue;
}

// Only a regular file (links followed): a FIFO or a device under a pack's name is never queued.
bool incomingPackIsPackFile(const QString& path) {
    // The path must be absolute because a relative one would resolve against this process's
    // working directory, which may differ from that of the start that sent it.
    return path.toLower().endsWith(QStringLiteral(".tavrix")) && QFileInfo(path).isAbsolute() &&
           tavrixPathKind(path) == TavrixPathKind::regular;
}

}  // namespace

std::optional<QString> tavrixTakeIncomingPack() {
#ifdef Q_OS_WIN
    return std::nullopt;
#else
    auto& queue = incomingPackQueue();
    if (queue.empty()) return std::nullopt;
    QString path = queue.front();
    queue.pop_front();
    return path;
#endif
}

TavrixIncomingPackSignal& tavrixIncomingPackSignal() {
    static TavrixIncomingPackSignal* signal = new TavrixIncomingPackSignal;  // lives as long as the app
    return *signal;
}

bool tavrixOfferIncomingPack(const QString& path) {
    if (!incomingPackIsPackFile(path)) return false;
    incomingPackQueue().push_back(QDir::cleanPath(path));
    // Emitted after the push, so a directly connected slot can already take the pack.
    emit tavrixIncomingPackSignal().arrived();
    return true;
}

std::optional<QString> tavrixIncomingPackArgument(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.toLower().endsWith(QStringLiteral(".tavrix"))) continue;
        const QFileInfo info(argument);
        // A ".tavrix" argument that is not a regular file does not end the search; a later one can
        // still be returned.
        if (tavrixPathKind(argument) == TavrixPathKind::regular) return QDir::cleanPath(info.absoluteFilePath());
    }
    return std::nullopt;
}

std::vector<TavrixRefusedPackArgument> tavrixRefusedPackArguments(const QStringList& arguments) {
    std::vector<TavrixRefusedPackArgument> refused;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.toLower().endsWith(QStringLiteral(".tavrix"))) continue;
        QString why;
        switch (tavrixPathKind(argument)) {
            // This continues the for loop, not just the switch: regular files never reach the push
            // below.
            case TavrixPathKind::regular: continue;
            case TavrixPathKind::missing: why = QStringLiteral("arquivo não encontrado"); break;
            case TavrixPathKind::other: why = QString::fromUtf8(kTavrixNotARegularFile); break;
            case TavrixPathKind::unreadable: why = QStringLiteral("não foi possível verificá-lo"); break;
        }
        refused.push_back({QDir::cleanPath(QFileInfo(argument).absoluteFilePath()), why});
    }
    return refused;
}

QString tavrixIncomingPackServerName() {
    // User id 1000 gives "tavrix_fretdeck_packs_1000", so two users on one machine do not meet on
    // the same socket.
    return QStringLiteral("tavrix_fretdeck_packs_") + QString::number(static_cast<qulonglong>(::getuid()));
}

TavrixIncomingPackServer::TavrixIncomingPackServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    // Must be set before listen(), which applies the access rights when it creates the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal may cover several waiting connections, so they are drained until none is
        // left.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                // A line may arrive in pieces. Without a newline yet, up to 8192 bytes wait for
                // the rest and one byte more drops the connection, which bounds what a sender can
                // make us buffer.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kIncomingPackMaxLine) socket->abort();
                    return;
                }
                const QString path = QString::fromUtf8(socket->readLine(kIncomingPackMaxLine)).trimmed();
                // Only an existing pack file is queued; it is still only read after "Importar".
                tavrixOfferIncomingPack(path);
                // Sent whatever the offer returned: it tells the sender that the line arrived, not
                // that the pack was queued.
                socket->write(kIncomingPackAck);
                socket->flush();
                socket->disconnectFromServer();
            });
        }
    });
}

TavrixIncomingPackServer::~TavrixIncomingPackServer() = default;

bool TavrixIncomingPackServer::listen(const QString& name) {
    if (server_->listen(name)) return true;
    // A socket file left by an app that is gone answers nobody: take it over.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(500)) return false;
    // Only after the probe has failed: removing the name of an app that still answers would cut it
    // off from later starts.
    QLocalServer::removeServer(name);
    return server_->listen(name);
}

bool tavrixIncomingPackServerAnswers(const QString& name, int timeoutMs) {
    QLocalSocket probe;
    probe.connectToServer(name);
    const bool answered = probe.waitForConnected(timeoutMs);
    // Nothing was written, so the server sees a connection without a line and queues nothing.
    probe.abort();
    return answered;
}

bool tavrixSendIncomingPack(const QString& path, const QString& name, int timeoutMs) {
    return TavrixIncomingPackSender(path, name).acknowledged(timeoutMs);
}

TavrixIncomingPackSender::TavrixIncomingPackSender(QString path, QString name)
    : path_(std::move(path)), name_(std::move(name)) {}

TavrixIncomingPackSender::~TavrixIncomingPackSender() = default;

bool TavrixIncomingPackSender::acknowledged(int timeoutMs, bool keepConnecting) {
    if (acknowledged_) return true;
    if (lost_) return false;
    // Negative times are raised to 0, since -1 means no time limit both to the deadline and to the
    // socket waits.
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    const auto left = [&deadline] { return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)); };
    while (!sent_) {
        if (!socket_) socket_ = std::make_unique<QLocalSocket>();
        socket_->connectToServer(name_);
        if (socket_->waitForConnected(left())) {
            socket_->write(path_.toUtf8() + '\n');
            // Set once and never cleared, so later turns skip connecting and go on waiting on the
            // same socket instead of sending the path again.
            sent_ = true;
            break;
        }
        socket_->abort();
        if (!keepConnecting || deadline.hasExpired()) return false;
        // The app may hold its data folder and not listen yet.
        QThread::msleep(static_cast<unsigned long>(std::min(left(), 50)));
    }
    for (;;) {
        // write() only buffers, and this may run without an event loop, so the bytes are pushed
        // out here before waiting for an answer.
        if (socket_->bytesToWrite() > 0) socket_->waitForBytesWritten(left());
        if (socket_->bytesToWrite() == 0 && socket_->bytesAvailable() == 0 &&
            socket_->state() == QLocalSocket::ConnectedState)
            socket_->waitForReadyRead(left());
        answer_ += socket_->readAll();
        // The answer may come in parts: "ok" alone keeps waiting, "ok" with its newline is
        // accepted, and four bytes without a newline are already too many and count as lost.
        if (answer_.contains('\n') || answer_.size() > kIncomingPackAck.size()) {
            acknowledged_ = answer_ == kIncomingPackAck;
            lost_ = !acknowledged_;
            return acknowledged_;
        }
        // Checked after reading, because the server hangs up right after its answer and that
        // answer must still count.
        if (socket_->state() != QLocalSocket::ConnectedState) {
            lost_ = true;
            return false;
        }
        // Out of time but not lost: a later call resumes with the answer read so far.
        if (deadline.hasExpired()) return false;
    }
}

}  // namespace tavrix
