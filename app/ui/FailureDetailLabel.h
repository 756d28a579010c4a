#pragma once

#include <functional>

#include <QLabel>
#include <QString>

namespace pelloran {

// The line under the status text that says which file a failure concerns and why ("notes/big.iso:
// larger than 8 MiB (9.0 MB)"). Secondary style, selectable, hidden while there is no detail.
// When the failure names a file that exists on this machine, the path at the start of the line
// is a link; activating it reveals that file in the file manager.
class FailureDetailLabel : public QLabel {
    Q_OBJECT
public:
    // Shows `file` to the user: by default the desktop's file manager, selecting the file
    // (org.freedesktop.FileManager1), or opening its folder where no such service runs.
    using Reveal = std::function<void(const QString& file)>;

    explicit FailureDetailLabel(QWidget* parent = nullptr);

    // `detail`: the whole line. `pathText`: the path as the line begins with it (empty: no
    // link). `file`: the absolute file it names, or empty when it does not exist here.
    void showDetail(const QString& detail, const QString& pathText, const QString& file);

    void setReveal(Reveal reveal) { reveal_ = std::move(reveal); }
    static void revealInFileManager(const QString& file);

private:
    Reveal reveal_;
    QString file_;
};

}  // namespace pelloran
