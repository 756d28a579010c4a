#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

namespace pelloran {

// Tells whether the user has just used a widget tree: a mouse button, a key or a touch on `root`
// or any widget inside it, within the last `window`. The web engine reports a page script's
// navigation (`location.href = ...` from a timer) as a link click too; this is how a navigation
// that follows the user's own input is told apart from one a script made on its own. Each input
// counts once: consume() uses it up, so one click never lets a script ask twice.
class UserActivation : public QObject {
    Q_OBJECT
public:
    UserActivation(QWidget* root, std::chrono::milliseconds window, QObject* parent = nullptr);

    // True when there was input within the window since the last consume(); forgets it.
    bool consume();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> root_;
    std::chrono::milliseconds window_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace pelloran
