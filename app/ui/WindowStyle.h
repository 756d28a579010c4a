#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "app/ui/WrappedLabel.h"

namespace pelloran::style {

// The look shared by the window's views: one accent, one warning colour, plain-text labels,
// named buttons and the secondary and caption text styles.

inline const QColor purple = QColor::fromRgbF(0.36f, 0.32f, 0.85f, 1.0f);
inline const QColor orange = QColor(255, 149, 0);

// A plain-text, word-wrapping label with an object name (one that remembers its measured
// heights: see WrappedLabel).
inline QLabel* label(const QString& text, const QString& name) {
    auto* l = new WrappedLabel(text);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

inline QPushButton* button(const QString& text, const QString& name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setAccessibleName(text);
    return b;
}

inline void scaleFont(QWidget* widget, qreal factor, bool bold) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    widget->setFont(font);
}

// The secondary style: the palette's placeholder tone.
inline void secondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

inline void caption(QWidget* widget) {
    scaleFont(widget, 0.85, false);
    secondary(widget);
}

// Text in the warning colour.
inline void warning(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, orange);
    widget->setPalette(palette);
}

}  // namespace pelloran::style
