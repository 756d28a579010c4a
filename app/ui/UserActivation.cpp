#include "app/ui/UserActivation.h"

#include <QApplication>
#include <QEvent>

namespace pelloran {

UserActivation::UserActivation(QWidget* root, std::chrono::milliseconds window, QObject* parent)
    : QObject(parent), root_(root), window_(window) {
    // The engine's input widget inside the view is made and replaced by the engine itself; a
    // filter on the application sees the input of whichever one is current.
    qApp->installEventFilter(this);
}

bool UserActivation::consume() {
    const bool recent = last_ && std::chrono::steady_clock::now() - *last_ <= window_;
    last_.reset();
    return recent;
}

bool UserActivation::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
        case QEvent::TouchBegin:
            break;
        default:
            return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && root_ && (widget == root_ || root_->isAncestorOf(widget)))
        last_ = std::chrono::steady_clock::now();
    return false;
}

}  // namespace pelloran
