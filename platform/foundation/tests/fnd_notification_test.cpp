// Notification centre: delivery by name and sender, the payload key, and
// removal (also during a post).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fnd_notification.h"

using namespace fnd;

TEST(FndNotification, DeliversByNameAndSenderAndStopsAfterRemoval)
{
    NotificationCenter &nc = NotificationCenter::defaultCenter();
    // Only the addresses of these ints matter: each one stands for an observer or a sender.
    int owner_a = 0, owner_b = 0, sender = 0, other_sender = 0;
    std::vector<std::string> got;
    nc.addObserver(&owner_a, "rspLogin:", [&](const Notification &n) {
        got.push_back("a:" + n.payload()["user"].asString());
    });
    // The last argument limits this observer to posts sent by &sender; owner_a names no sender and
    // hears them all.
    nc.addObserver(
        &owner_b, "rspLogin:", [&](const Notification &) { got.push_back("b"); }, &sender);
    Value payload;
    payload.set("user", "u1");
    nc.postPayload("rspLogin:", payload, &other_sender);
    EXPECT_EQ(got, (std::vector<std::string>{"a:u1"})) << "b listens to one sender only";
    nc.postPayload("rspLogin:", payload, &sender);
    // One entry from the first post and one from each observer now: 1 + 2 = 3.
    EXPECT_EQ(got.size(), 3u);
    nc.postNotification("rspLogout:");
    EXPECT_EQ(got.size(), 3u);

    nc.removeObserver(&owner_a);
    nc.removeObserver(&owner_b, "rspOther:"); // another name: stays
    got.clear();
    nc.postPayload("rspLogin:", payload, &sender);
    EXPECT_EQ(got, (std::vector<std::string>{"b"}));
    nc.removeObserver(&owner_b);
    got.clear();
    nc.postNotification("rspLogin:", Value(), &sender);
    EXPECT_TRUE(got.empty());
}

TEST(FndNotification, ObserverRemovedDuringAPostIsNotCalled)
{
    NotificationCenter &nc = NotificationCenter::defaultCenter();
    int first = 0, second = 0;
    int calls_second = 0;
    // The check relies on first being called before second, the order in which they were added.
    // The removal then happens in the middle of the post, and second must be skipped although it
    // was registered when the post began.
    nc.addObserver(&first, "rspX:", [&](const Notification &) { nc.removeObserver(&second); });
    uint64_t token =
        nc.addObserver(&second, "rspX:", [&](const Notification &) { ++calls_second; });
    nc.postNotification("rspX:");
    EXPECT_EQ(calls_second, 0);
    // The callback refers to locals of this test, so it must not stay in the shared centre after
    // the test returns.
    nc.removeObserver(&first);
    nc.removeObserver(token); // already gone: nothing happens
}
