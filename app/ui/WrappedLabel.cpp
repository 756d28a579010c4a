#include "app/ui/WrappedLabel.h"

namespace pelloran {

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
}

WrappedLabel::Measured WrappedLabel::current(int width) const {
    return Measured{text(),      font(),       contentsMargins(), margin(), indent(),
                    alignment(), textFormat(), wordWrap(),        width,    0};
}

bool WrappedLabel::same(const Measured& a, const Measured& b) {
    return a.width == b.width && a.wrap == b.wrap && a.format == b.format &&
           a.alignment == b.alignment && a.indent == b.indent && a.margin == b.margin &&
           a.margins == b.margins && a.text == b.text && a.font == b.font;
}

int WrappedLabel::heightForWidth(int width) const {
    Measured now = current(width);
    for (const auto& entry : measured_)
        if (entry && same(*entry, now)) return entry->height;
    now.height = QLabel::heightForWidth(width);
    measured_[next_] = now;
    next_ = (next_ + 1) % measured_.size();
    return now.height;
}

}  // namespace pelloran
