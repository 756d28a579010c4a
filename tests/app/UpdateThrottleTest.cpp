// The throttle that folds a burst of progress reports into one view update per frame: the first
// report is shown at once, the last one is never lost, and nothing runs without a request.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/ui/UpdateThrottle.h"
#include "tests/app/AppModelFakes.h"

namespace pelloran::testing {
namespace {

using namespace std::chrono_literals;

TEST(UpdateThrottleTest, ABurstShowsItsFirstStateAtOnceAndItsLastOneIntervalLater) {
    int state = 0;
    std::vector<int> shown;
    UpdateThrottle throttle([&] { shown.push_back(state); }, 16ms);

    for (int i = 1; i <= 100; ++i) {
        state = i;
        throttle.request();
    }
    EXPECT_EQ(shown, std::vector<int>{1}) << "the first at once, the rest folded";
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown.back(), 100) << "the last state is shown";
    spin(100ms);
    EXPECT_EQ(shown.size(), 2u) << "no update without a request";

    // Long after the burst, a report is shown at once again; one during the interval after it
    // waits for that interval's end.
    state = 101;
    throttle.request();
    EXPECT_EQ(shown.back(), 101);
    state = 102;
    throttle.request();
    EXPECT_EQ(shown.back(), 101);
    ASSERT_TRUE(waitUntil([&] { return shown.back() == 102; }));
    spin(100ms);
    EXPECT_EQ(shown, (std::vector<int>{1, 100, 101, 102}));
}

}  // namespace
}  // namespace pelloran::testing
