// Observable properties: every set is told, equal values included, in
// order of registration; removal during a notification takes effect at once.
#include <gtest/gtest.h>

#include <vector>

#include "fnd_observable.h"

namespace
{

TEST(Observable, EverySetIsToldWithTheOldAndTheNewValue)
{
    fnd::Observable<int> count(3);
    std::vector<std::pair<int, int>> seen;
    uint64_t token = count.addObserver([&](const int &o, const int &n) { seen.push_back({o, n}); });
    count.set(4);
    count.set(4);
    EXPECT_EQ(count.get(), 4);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{3, 4}, {4, 4}}));
    count.removeObserver(token);
    count.set(5);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(count.observerCount(), 0u);
}

TEST(Observable, AnObserverRemovedDuringANotificationIsNotCalledAfterwards)
{
    fnd::Observable<bool> flag;
    std::vector<int> calls;
    uint64_t second = 0;
    flag.addObserver([&](const bool &, const bool &) {
        calls.push_back(1);
        flag.removeObserver(second);
    });
    second = flag.addObserver([&](const bool &, const bool &) { calls.push_back(2); });
    flag.set(true);
    flag.set(false);
    EXPECT_EQ(calls, (std::vector<int>{1, 1}));
}

} // namespace
