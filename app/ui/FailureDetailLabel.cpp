/*
 * Shows a failure's detail line as escaped rich text and makes its leading path a single link when
 * the failure names a local file. The constructor connects the label's link activation to the
 * reveal callback, which starts as the static revealInFileManager. showDetail stores the file that
 * a later activation reveals, so the link's href is never read. Revealing first asks the session
 * bus's file manager service to select the item, and opens a folder through the desktop services
 * if that call gets no normal reply.
 */
#include "app/ui/FailureDetailLabel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPalette>
#include <QUrl>

namespace pelloran {

FailureDetailLabel::FailureDetailLabel(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("messageDetailLabel"));
    setWordWrap(true);
    setTextFormat(Qt::RichText);
    // The link is not opened as a URL: it stands for the file, which is revealed, not run.
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QPalette tones = palette();
    // The text takes the palette's placeholder colour, which gives the line its secondary tone.
    tones.setColor(QPalette::WindowText, tones.color(QPalette::PlaceholderText));
    setPalette(tones);
    reveal_ = &FailureDetailLabel::revealInFileManager;
    connect(this, &QLabel::linkActivated, this, [this] {
        // The href is ignored. An empty stored file or an unset callback makes activation do
        // nothing.
        if (!file_.isEmpty() && reveal_) reveal_(file_);
    });
    setVisible(false);
}

void FailureDetailLabel::showDetail(const QString& detail, const QString& pathText,
                                    const QString& file) {
    file_ = file;
    setAccessibleName(detail.isEmpty() ? QString() : QStringLiteral("Failure detail: ") + detail);
    // Example: detail "notes/big.iso: too large" with pathText "notes/big.iso" gives a link over
    // the path, followed by ": too large" as plain text. Each part is escaped on its own, so a
    // character such as < in a name shows as text.
    if (!file.isEmpty() && !pathText.isEmpty() && detail.startsWith(pathText)) {
        setText(QStringLiteral("<a href=\"reveal\">%1</a>%2")
                    .arg(pathText.toHtmlEscaped(), detail.mid(pathText.size()).toHtmlEscaped()));
    } else {
        setText(detail.toHtmlEscaped());
    }
    setVisible(!detail.isEmpty());
}

void FailureDetailLabel::revealInFileManager(const QString& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // Waits at most 2000 ms. An error, a timeout or a missing service all fall through to the
    // folder fallback.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
    const QFileInfo info(file);
    // A directory is opened itself; any other path opens its containing folder.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
}

}  // namespace pelloran
