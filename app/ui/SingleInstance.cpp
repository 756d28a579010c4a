#include "app/ui/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

#include <stdexcept>

namespace pelloran {

namespace {
const QByteArray activate = QByteArrayLiteral("activate\n");
}

SingleInstance::SingleInstance(QString directory, QString name)
    : directory_(std::move(directory)),
      name_(std::move(name)),
      lock_(QDir(directory_).filePath(name_ + QStringLiteral(".lock"))) {
    // A lock is never stale while its process lives, however long it runs.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath() const {
    return QDir(directory_).filePath(name_ + QStringLiteral(".socket"));
}

QString SingleInstance::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds wait) {
    const QDeadlineTimer deadline(wait);
    while (true) {
        if (lock_.tryLock(0)) {
            listen();
            return Claim::first;
        }
        if (lock_.error() != QLockFile::LockFailedError)
            throw std::runtime_error("The lock file " + lock_.fileName().toStdString() +
                                     " cannot be written.");
        if (notifyRunning(std::chrono::milliseconds(deadline.remainingTime())))
            return Claim::notified;
        if (deadline.hasExpired())
            throw std::runtime_error(
                "Pelloran Driver is already running but does not answer "
                "on " +
                socketPath().toStdString() + ".");
        QThread::msleep(100);  // the running copy may be between its lock and its socket
    }
}

bool SingleInstance::notifyRunning(std::chrono::milliseconds wait) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
    if (!socket.waitForConnected(ms)) return false;
    socket.write(activate);
    if (!socket.waitForBytesWritten(ms)) return false;
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket file left there belongs to a copy that died.
    QLocalServer::removeServer(socketPath());
    if (!server_->listen(socketPath()))
        throw std::runtime_error("Cannot listen on " + socketPath().toStdString() + ": " +
                                 server_->errorString().toStdString());
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // The later copy writes one line and goes; it asks for nothing else.
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(activate.trimmed())) emit activationRequested();
            });
        }
    });
}

}  // namespace pelloran
