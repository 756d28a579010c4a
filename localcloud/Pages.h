#pragma once

#include <string>
#include <vector>

#include "localcloud/Store.h"

namespace pelloran::localcloud {

// The service's web pages: plain HTML and a little JavaScript, no framework.

// The sign-in form. `error` (may be empty) is shown above it; `demoHint` names the demo
// account's credentials when that account exists.
std::string signInPage(const std::string& error, const std::string& demoHint,
                       const std::string& email);

// The "Cloud drive" page: the user's files, an upload form and a remove button per file.
std::string cloudDrivePage(const User& user, const std::vector<FileRecord>& files);

std::string escapeHtml(const std::string& text);

}  // namespace pelloran::localcloud
