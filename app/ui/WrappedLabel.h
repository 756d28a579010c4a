#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>

#include <array>
#include <optional>

namespace pelloran {

// A label whose text wraps, and which remembers the height it measured for the last widths it
// was asked about. QLabel lays its text out afresh (shaping every glyph) whenever a layout asks
// for its height at a width, and a layout pass asks every wrapped label of the view, often more
// than once; the view's layout runs again whenever any of its labels changes (a status line, a
// row's progress). Remembered with each height is everything it depends on (the text, the font,
// the margins, the indent, the alignment, the format, the wrapping): a change of any of them is
// measured afresh, so the answer is always the one QLabel would give.
class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(const QString& text, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

private:
    struct Measured {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::PlainText;
        bool wrap = false;
        int width = 0;
        int height = 0;
    };
    // What the height depends on now, at `width` (the height left out).
    Measured current(int width) const;
    static bool same(const Measured& a, const Measured& b);

    // Layouts ask for a few widths in turn (the one they have, the one they would like).
    mutable std::array<std::optional<Measured>, 2> measured_;
    mutable std::size_t next_ = 0;
};

}  // namespace pelloran
