// The wrapped label that remembers its measured heights: after any change of what the height
// depends on, it answers what a plain QLabel in the same state answers (no stale height).

#include <gtest/gtest.h>

#include <QLabel>

#include <functional>
#include <string>

#include "app/ui/WrappedLabel.h"

namespace pelloran::testing {
namespace {

const QString longText = QStringLiteral(
    "Review-only mode does not transfer files. Automatic sync is off by default and requires "
    "separate permission for the paired account and folder.");

TEST(WrappedLabelTest, AnswersAsQLabelAfterEveryChangeThatMovesItsLines) {
    WrappedLabel remembering(longText);
    QLabel plain(longText);
    plain.setWordWrap(true);
    const struct {
        const char* change;
        std::function<void(QLabel&)> apply;
    } changes[] = {
        {"nothing", [](QLabel&) {}},
        {"shorter text", [](QLabel& l) { l.setText(QStringLiteral("Reading 12 of 200 files…")); }},
        {"longer text", [](QLabel& l) { l.setText(longText + QStringLiteral(" ") + longText); }},
        {"larger font",
         [](QLabel& l) {
             QFont font = l.font();
             font.setPointSizeF(font.pointSizeF() * 1.7);
             l.setFont(font);
         }},
        {"bold font",
         [](QLabel& l) {
             QFont font = l.font();
             font.setBold(true);
             l.setFont(font);
         }},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(30, 4, 30, 4); }},
        {"margin", [](QLabel& l) { l.setMargin(12); }},
        {"indent", [](QLabel& l) { l.setIndent(80); }},
        {"selectable text",
         [](QLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); }},
        {"rich text", [](QLabel& l) { l.setTextFormat(Qt::RichText); }},
        {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
        {"wrapping again", [](QLabel& l) { l.setWordWrap(true); }},
        {"empty text", [](QLabel& l) { l.setText(QString()); }},
    };
    for (const auto& c : changes) {
        c.apply(remembering);
        c.apply(plain);
        // Each width twice (the second answer is the remembered one), back and forth, ending
        // with the widths the next change starts with (remembered from before it).
        for (const int width : {600, 240, 60, 600, 240}) {
            EXPECT_EQ(remembering.heightForWidth(width), plain.heightForWidth(width))
                << "after " << c.change << ", at width " << width;
            EXPECT_EQ(remembering.heightForWidth(width), plain.heightForWidth(width))
                << "after " << c.change << ", at width " << width << " (asked again)";
        }
    }
}

}  // namespace
}  // namespace pelloran::testing
