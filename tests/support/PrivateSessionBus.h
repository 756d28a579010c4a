#pragma once

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

#include "tests/support/TempFolder.h"

namespace pelloran::testing {

// A D-Bus session bus of the test program's own: a dbus-daemon started for it, made the
// program's session bus (DBUS_SESSION_BUS_ADDRESS), never the machine's. Register it as a global
// test environment so it is in place before anything in the program first uses the session bus.
// No service directory is configured, so a call to a name nobody owns never starts a service
// installed on the machine: the bus answers that the name has no owner.
class PrivateSessionBus : public ::testing::Environment {
public:
    static inline QString address;

    void SetUp() override {
        const QString config = QString::fromStdString((folder_.path() / "bus.conf").string());
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << config.toStdString();
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(QString::fromStdString(folder_.path().string()))
                       .toUtf8());
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                       QStringLiteral("--nofork")});
        ASSERT_TRUE(daemon_.waitForStarted())
            << "dbus-daemon could not be started (scripts/bootstrap installs it): "
            << daemon_.errorString().toStdString();
        while (!daemon_.canReadLine())
            ASSERT_TRUE(daemon_.waitForReadyRead(10000))
                << "dbus-daemon printed no address: "
                << daemon_.readAllStandardError().toStdString();
        address = QString::fromUtf8(daemon_.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }

    void TearDown() override {
        daemon_.terminate();
        daemon_.waitForFinished();
    }

private:
    TempFolder folder_{"private-bus"};
    QProcess daemon_;
};

// A desktop service on the private bus, on a connection and a thread of its own (the code under
// test may wait for its answers on the main thread): owns `service`, records every call to
// `interface` at `path`, answers the members it was given answers for (others get the bus's
// "unknown method" error; answers can be held back), and offers `properties` (read-only) with their
// introspection.
class FakeBusService : public QDBusVirtualObject {
public:
    FakeBusService(QString service, QString path, QString interface,
                   QMap<QString, QVariantList> answers, QVariantMap properties = {})
        : service_(std::move(service)),
          path_(std::move(path)),
          interface_(std::move(interface)),
          answers_(std::move(answers)),
          properties_(std::move(properties)),
          bus_(QDBusConnection::connectToBus(PrivateSessionBus::address, service_)) {
        thread_.start();
        moveToThread(&thread_);
    }
    ~FakeBusService() override {
        bus_.unregisterService(service_);
        bus_.unregisterObject(path_);
        QDBusConnection::disconnectFromBus(service_);
        thread_.quit();
        thread_.wait();
    }

    // Claims the name on the bus (false when that failed).
    bool start() {
        return bus_.registerVirtualObject(path_, this) && bus_.registerService(service_);
    }

    // The calls received so far, oldest first.
    std::vector<QDBusMessage> calls() const {
        QMutexLocker lock(&mutex_);
        return calls_;
    }

    QString introspect(const QString&) const override {
        QString xml = QStringLiteral("<interface name=\"%1\">").arg(interface_);
        for (auto p = properties_.begin(); p != properties_.end(); ++p)
            xml +=
                QStringLiteral("<property name=\"%1\" type=\"%2\" access=\"read\"/>")
                    .arg(p.key(),
                         QString::fromLatin1(QDBusMetaType::typeToSignature(p.value().metaType())));
        return xml + QStringLiteral("</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties")) {
            const QVariantList args = message.arguments();
            if (message.member() == QStringLiteral("GetAll"))
                connection.send(message.createReply(QVariant::fromValue(properties_)));
            else if (message.member() == QStringLiteral("Get") && args.size() == 2 &&
                     properties_.contains(args[1].toString()))
                connection.send(message.createReply(
                    QVariant::fromValue(QDBusVariant(properties_.value(args[1].toString())))));
            else
                return false;
            return true;
        }
        if (message.interface() != interface_ || !answers_.contains(message.member())) return false;
        const QDBusMessage answer = message.createReply(answers_.value(message.member()));
        QMutexLocker lock(&mutex_);
        calls_.push_back(message);
        if (holding_)
            held_.push_back(answer);
        else
            connection.send(answer);
        return true;
    }

    // Calls from now on are recorded but not answered until releaseAnswers(), as by a service
    // that is slow to answer.
    void holdAnswers() {
        QMutexLocker lock(&mutex_);
        holding_ = true;
    }
    void releaseAnswers() {
        QMutexLocker lock(&mutex_);
        holding_ = false;
        for (const QDBusMessage& answer : held_) bus_.send(answer);
        held_.clear();
    }

private:
    QString service_;
    QString path_;
    QString interface_;
    QMap<QString, QVariantList> answers_;
    QVariantMap properties_;
    QDBusConnection bus_;
    QThread thread_;
    mutable QMutex mutex_;
    std::vector<QDBusMessage> calls_;
    bool holding_ = false;
    std::vector<QDBusMessage> held_;
};

}  // namespace pelloran::testing
