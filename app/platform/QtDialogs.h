#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/platform/Alerts.h"
#include "app/platform/ApplicationSupport.h"
#include "app/platform/FolderChooser.h"
#include "app/platform/FolderGrantStore.h"

class QFileDialog;
class QMessageBox;

namespace pelloran {

// The folder chooser as a Qt file dialog that shows and returns directories only. Its title is
// the short prompt, the explanation stands inside the dialog above its buttons, and it opens in
// the directory chosen last (normally the paired folder; remembered in the settings of
// `applicationId` when one is given), or in the user's home when that is gone or unknown.
class QtFolderChooser : public FolderChooser {
public:
    explicit QtFolderChooser(QString applicationId = {})
        : applicationId_(std::move(applicationId)) {}

    std::optional<std::filesystem::path> chooseDirectory(const std::string& prompt,
                                                         const std::string& message) override;

    // Test seam: called once the real dialog is open, to answer it (accept or reject it) in
    // place of a user, so tests never block on it.
    void setAnswerer(std::function<void(QFileDialog&)> answerer) {
        answerer_ = std::move(answerer);
    }

private:
    QString startDirectory() const;
    void remember(const QString& directory);

    QString applicationId_;
    QString lastChosen_;
    std::function<void(QFileDialog&)> answerer_;
};

// Modal questions as Qt message boxes with the two given buttons, the confirming one first.
class QtAlerts : public Alerts {
public:
    bool confirm(const std::string& message, const std::string& informative,
                 const std::string& confirmButton, const std::string& cancelButton) override;

    // Test seam: called once the real message box is open, to answer it in place of a user.
    void setAnswerer(std::function<void(QMessageBox&)> answerer) {
        answerer_ = std::move(answerer);
    }

private:
    std::function<void(QMessageBox&)> answerer_;
};

// Folder grants in the user's settings (QSettings, native format, user scope), in the settings
// of the application `applicationId`.
class QtFolderGrantStore : public FolderGrantStore {
public:
    explicit QtFolderGrantStore(QString applicationId) : applicationId_(std::move(applicationId)) {}

    std::optional<std::string> load(const std::string& key) const override;
    void store(const std::string& key, const std::string& grant) override;

private:
    QString applicationId_;
};

// $XDG_DATA_HOME (QStandardPaths::GenericDataLocation); the model appends the application
// identifier.
class QtApplicationSupport : public ApplicationSupport {
public:
    std::filesystem::path directory() override;
};

}  // namespace pelloran
