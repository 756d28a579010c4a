#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace pelloran {

// Remembers a window's size and position in the application's settings (QSettings, native
// format, user scope, the settings of `applicationId`, key "window/geometry"): restore() puts a
// saved geometry back; the geometry is saved whenever the window is closed or hidden and when
// the application quits. The saved geometry of a screen that is gone is fitted to the screens
// there are (QWidget::restoreGeometry).
class WindowGeometry : public QObject {
    Q_OBJECT
public:
    WindowGeometry(QWidget& window, QString applicationId);

    // Restores the saved geometry. Returns false (and leaves the window as it is) when none was
    // saved or it cannot be read.
    bool restore();
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    QString applicationId_;
};

}  // namespace pelloran
