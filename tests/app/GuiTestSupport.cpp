#include "tests/app/GuiTestSupport.h"

#include <stdlib.h>

namespace pelloran::testing {

namespace {
LocalCloudProcess* cloud = nullptr;
}

LocalCloudProcess& sharedCloud() {
    return *cloud;
}

void setSharedCloud(LocalCloudProcess* shared) {
    cloud = shared;
}

void useFreshUserDirectories(const std::filesystem::path& home) {
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const std::string path = (home / variable).string();
        std::filesystem::create_directories(path);
        ::setenv(variable, path.c_str(), 1);
    }
}

}  // namespace pelloran::testing
