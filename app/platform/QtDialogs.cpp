#include "app/platform/QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <stdexcept>
#include <system_error>

namespace pelloran {

namespace {

const QString lastDirectoryKey = QStringLiteral("folderChooser/lastDirectory");

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Runs `answerer` on the dialog once its modal loop runs.
template <typename Dialog>
void answerWhenShown(Dialog& dialog, const std::function<void(Dialog&)>& answerer) {
    if (!answerer) return;
    QTimer::singleShot(0, &dialog, [&dialog, answerer] { answerer(dialog); });
}

}  // namespace

std::optional<std::filesystem::path> QtFolderChooser::chooseDirectory(const std::string& prompt,
                                                                      const std::string& message) {
    QFileDialog dialog(QApplication::activeWindow(), text(prompt), startDirectory());
    dialog.setObjectName(QStringLiteral("folderChooser"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, text(prompt));
    // A window title is cut short where the sentence would need it whole: it goes inside, in
    // its own row below the dialog's own widgets.
    auto* explanation = new QLabel(text(message), &dialog);
    explanation->setObjectName(QStringLiteral("folderChooserMessage"));
    explanation->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(explanation, grid->rowCount(), 0, 1, grid->columnCount());
    answerWhenShown(dialog, answerer_);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    remember(chosen.front());
    return std::filesystem::path(chosen.front().toStdString());
}

QString QtFolderChooser::startDirectory() const {
    QString last = lastChosen_;
    if (last.isEmpty() && !applicationId_.isEmpty())
        last = QSettings(QSettings::NativeFormat, QSettings::UserScope, applicationId_)
                   .value(lastDirectoryKey)
                   .toString();
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return QDir::homePath();
}

// Where the chooser opens is a convenience: a settings file that cannot be written costs only
// that, and the pairing itself reports its own failures.
void QtFolderChooser::remember(const QString& directory) {
    lastChosen_ = directory;
    if (applicationId_.isEmpty()) return;
    QSettings(QSettings::NativeFormat, QSettings::UserScope, applicationId_)
        .setValue(lastDirectoryKey, directory);
}

bool QtAlerts::confirm(const std::string& message, const std::string& informative,
                       const std::string& confirmButton, const std::string& cancelButton) {
    QMessageBox box(QApplication::activeWindow());
    box.setObjectName(QStringLiteral("alert"));
    box.setIcon(QMessageBox::Question);
    box.setText(text(message));
    box.setInformativeText(text(informative));
    QPushButton* confirm = box.addButton(text(confirmButton), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(text(cancelButton), QMessageBox::RejectRole);
    box.setDefaultButton(confirm);
    box.setEscapeButton(cancel);
    answerWhenShown(box, answerer_);
    box.exec();
    // Closing the box any other way counts as no.
    return box.clickedButton() == confirm;
}

std::optional<std::string> QtFolderGrantStore::load(const std::string& key) const {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, applicationId_);
    const QVariant value = settings.value(text(key));
    if (!value.isValid()) return std::nullopt;
    return value.toByteArray().toStdString();
}

void QtFolderGrantStore::store(const std::string& key, const std::string& grant) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, applicationId_);
    settings.setValue(text(key), QByteArray::fromStdString(grant));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error("The settings file " + settings.fileName().toStdString() +
                                 " could not be written.");
}

std::filesystem::path QtApplicationSupport::directory() {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (location.isEmpty())
        throw std::runtime_error("The per-user data directory is unknown (no home directory).");
    std::filesystem::path path(location.toStdString());
    std::filesystem::create_directories(path);  // throws std::filesystem_error (a system_error)
    return path;
}

}  // namespace pelloran
