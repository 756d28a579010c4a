#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;

namespace pelloran {

// One running copy of the application per user. The first copy to start holds a lock file and
// listens on a local socket, both in `directory` (the user's runtime directory); a later copy
// finds the lock held, connects to the socket and asks the first to show its window, then ends.
// A lock left by a copy that died is taken over (QLockFile recognises it), and so is its socket.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    SingleInstance(QString directory, QString name);
    ~SingleInstance() override;

    enum class Claim {
        first,    // this copy runs; it emits activationRequested when a later one starts
        notified  // another copy runs and was asked to show its window
    };
    // Claims the name. Waits up to `wait` for a copy that is still starting to listen.
    // Throws std::runtime_error with the reason when neither is possible (the directory cannot
    // be written, or the running copy does not answer).
    Claim claim(std::chrono::milliseconds wait = std::chrono::seconds(5));

    QString socketPath() const;

    // The user's runtime directory ($XDG_RUNTIME_DIR, or Qt's fallback for it).
    static QString defaultDirectory();

signals:
    void activationRequested();

private:
    bool notifyRunning(std::chrono::milliseconds wait);
    void listen();

    QString directory_;
    QString name_;
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace pelloran
