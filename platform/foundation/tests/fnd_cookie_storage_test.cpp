/*
 * Checks the shared cookie store together with the notifications it posts when it changes. The
 * fixture empties the store and then observes it, noting at each notification the store's size and
 * the delete-all flag. The tests change the store and compare those two lists with the changes
 * they made.
 */
#include "fnd_cookie_storage.h"

#include <gtest/gtest.h>

#include "fnd_notification.h"

namespace
{

class CookieStorage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Comes before addObserver, since deleting all announces even on an empty store and would
        // leave an entry in seen.
        store.deleteAllCookies();
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, fnd::kHttpCookiesChangedNotification,
            [this](const fnd::Notification &n) {
                seen.push_back(store.cookies().size());
                deletedAll.push_back(n.userInfo[fnd::kHttpCookiesDeletedAllKey].asBool());
            });
    }
    void TearDown() override
    {
        // The observer goes first: the clearing below announces too, and the callback writes into
        // this fixture.
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        store.deleteAllCookies();
    }

    fnd::HttpCookieStorage &store = fnd::HttpCookieStorage::shared();
    // The store's size as each change notification saw it.
    std::vector<size_t> seen;
    // Whether each said that every cookie was deleted.
    std::vector<bool> deletedAll;
};

TEST_F(CookieStorage, SameNameDomainAndPathReplacesOthersAddAndEachChangeIsAnnounced)
{
    ASSERT_TRUE(store.setCookie({"sessionid", "a", ".example.test"}));
    // Only the letter case of the domain differs, so this replaces the first cookie: the size
    // stays 1 and the value becomes b.
    ASSERT_TRUE(store.setCookie({"sessionid", "b", ".EXAMPLE.test"}));
    ASSERT_TRUE(store.setCookie({"sessionid", "c", ".example.test", "/sub"}));
    ASSERT_TRUE(store.setCookie({"other", "d", "host.test", ""}));

    auto cookies = store.cookies();
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[0].value, "b");
    EXPECT_EQ(cookies[1].path, "/sub");
    EXPECT_EQ(cookies[2].path, "/") << "a path that is not absolute becomes /";

    store.deleteCookie({"sessionid", "", ".example.test", "/sub"});
    EXPECT_EQ(store.cookies().size(), 2u);
    store.deleteCookie({"absent", "", ".example.test"});
    store.deleteAllCookies();
    store.deleteAllCookies();
    // Sizes after set a, replace with b, add /sub, add other, delete /sub and the two delete-alls.
    EXPECT_EQ(seen, (std::vector<size_t>{1, 1, 2, 3, 2, 0, 0}))
        << "a single deletion that removes nothing announces nothing; deleting all always does";
    EXPECT_EQ(deletedAll, (std::vector<bool>{false, false, false, false, false, true, true}));
}

TEST_F(CookieStorage, CookieWithoutNameOrDomainIsRefused)
{
    EXPECT_FALSE(store.setCookie({"", "v", ".example.test"}));
    EXPECT_FALSE(store.setCookie({"n", "v", ""}));
    EXPECT_TRUE(store.cookies().empty());
    EXPECT_TRUE(seen.empty());
}

} // namespace
