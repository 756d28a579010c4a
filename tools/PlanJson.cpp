#include "tools/PlanJson.h"

namespace pelloran {

nlohmann::json planJson(const SyncPlan& plan) {
    auto actions = nlohmann::json::array();
    for (const auto& action : plan.actions) {
        actions.push_back({{"kind", std::string(kindText(action.kind))},
                           {"localPath", action.localPath},
                           {"remotePath", action.remotePath},
                           {"digest", action.digest},
                           {"bytes", action.bytes},
                           {"conflict", action.conflict}});
    }
    return {{"accountId", plan.accountId},
            {"folderIdentity", plan.folderIdentity},
            {"actions", actions},
            {"warnings", plan.warnings}};
}

}  // namespace pelloran
