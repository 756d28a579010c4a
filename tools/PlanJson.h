#pragma once

#include <nlohmann/json.hpp>

#include "core/records/SyncAction.h"

namespace pelloran {

// The plan as the command-line client prints it: "accountId", "folderIdentity", "actions" (each
// with "kind", "localPath", "remotePath", "digest", "bytes", "conflict") and "warnings".
nlohmann::json planJson(const SyncPlan& plan);

}  // namespace pelloran
