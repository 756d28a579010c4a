#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelloran {

// The modal folder chooser: directories only, one at a time.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;

    // Shows the chooser with `prompt` on its confirm button and `message` as its explanation,
    // and blocks until the user answers. Returns the chosen directory's absolute path, or
    // nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> chooseDirectory(const std::string& prompt,
                                                                 const std::string& message) = 0;
};

}  // namespace pelloran
