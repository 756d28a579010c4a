#include "app/ui/WindowGeometry.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSettings>
#include <QWidget>

namespace pelloran {

namespace {
const QString key = QStringLiteral("window/geometry");
}

WindowGeometry::WindowGeometry(QWidget& window, QString applicationId)
    : QObject(&window), window_(window), applicationId_(std::move(applicationId)) {
    window_.installEventFilter(this);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &WindowGeometry::save);
}

bool WindowGeometry::restore() {
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, applicationId_);
    const QByteArray saved = settings.value(key).toByteArray();
    return !saved.isEmpty() && window_.restoreGeometry(saved);
}

// A window never shown has no geometry of the user's to keep.
void WindowGeometry::save() {
    if (!window_.testAttribute(Qt::WA_WState_Created)) return;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, applicationId_);
    settings.setValue(key, window_.saveGeometry());
}

bool WindowGeometry::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        save();
    return QObject::eventFilter(watched, event);
}

}  // namespace pelloran
