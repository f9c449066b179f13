// Reply notifications, error objects and the message-code table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NBMessageDescription.h"
#include "NBReply.h"

namespace
{

// One received notification. The sender is kept as a bare address for comparing and is not
// dereferenced.
struct Seen {
    fnd::Value userInfo;
    fnd::Value parameter;
    const void *object = nullptr;
};

class ReplyTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The observer is registered under this and its closure writes to seen, so TearDown has to
        // remove it before the fixture is destroyed; the default centre outlives each test.
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, "rspLogin:", [this](const fnd::Notification &n) {
                // Keeps the raw user information beside the unwrapped parameter, so the tests can
                // check the wrapping and the reading back separately.
                seen.push_back({n.userInfo, NBNotification::parameter(n), n.object});
            });
    }
    void TearDown() override { fnd::NotificationCenter::defaultCenter().removeObserver(this); }

    std::vector<Seen> seen;
};

TEST_F(ReplyTest, PostingIsSynchronousAndANullParameterCarriesNoUserInformation)
{
    int sender = 0;
    NBNotificationCenter::postNotificationName("rspLogin:", fnd::Value(), &sender);
    ASSERT_EQ(seen.size(), 1u) << "every observer has run when the post returns";
    // A null parameter leaves the user information itself null, rather than a dictionary with a
    // null in it.
    EXPECT_TRUE(seen[0].userInfo.isNull());
    EXPECT_TRUE(seen[0].parameter.isNull());
    EXPECT_EQ(seen[0].object, &sender);

    NBNotificationCenter::postNotificationName("rspLogin:", fnd::Value(uint64_t{42}), &sender);
    ASSERT_EQ(seen.size(), 2u);
    // The parameter travels in a dictionary under the key "NBNimbra", and
    // NBNotification::parameter takes it out again. The plain int 42 compares equal to the
    // uint64_t that was posted.
    EXPECT_EQ(seen[1].userInfo, fnd::Value(fnd::Dictionary{{"NBNimbra", uint64_t{42}}}));
    EXPECT_EQ(seen[1].parameter, fnd::Value(42));
}

TEST_F(ReplyTest, AnErrorTravelsWithItsDomainCodeAndText)
{
    fnd::Value error = NBError::errorWithDomain(kNBGqmErrorDomain, 102409, "离线任务已存在");
    NBNotificationCenter::postNotificationName("rspLogin:", error, this);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(NBError::isError(seen[0].parameter));
    EXPECT_EQ(seen[0].parameter.asError().domain, "NBGqmErrorDomain");
    EXPECT_EQ(seen[0].parameter.asError().code, 102409);
    EXPECT_EQ(NBError::nbDescription(seen[0].parameter), "离线任务已存在");
    // A value that is no error and an error with an empty text both give no description, so a
    // caller cannot tell the two apart by this result.
    EXPECT_EQ(NBError::nbDescription(fnd::Value("not an error")), std::nullopt);
    EXPECT_EQ(NBError::nbDescription(NBError::errorWithDomain(kNBLogicDomain, 1, "")),
              std::nullopt);
}

TEST(MessageDescription, CodesGiveTheirTextsAndEveryOtherCodeTheUnknownText)
{
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {101, "网络连接已断开"},
        {103, "您当前已切换到3G网络，本应用产生的流量费用由网络运营商收取"},
        {202, "请输入您的Tavimo帐号"},
        {604, "您的反馈过长，请分批发送~"},
        {719, "创建离线任务失败"},
        {801, "请输入网址!"},
        {802, "请输入标题!"},
        {909, "ip地址受限"},
        {1001, "未知类型，无法打开"},
        {1101, "无其他应用可打开此文件"},
        // Gaps, negatives and codes beyond the table.
        {0, "未知错误"},
        {-1, "未知错误"},
        {-101, "未知错误"},
        {105, "未知错误"},
        {208, "未知错误"},
        {999, "未知错误"},
        {1002, "未知错误"},
        {1102, "未知错误"},
        {2147483647, "未知错误"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NBMessageDescription::descriptionByCode(c.code), c.text) << c.code;
}

TEST(MessageDescription, FeaturesKeepTheirOwnEntriesForSharedTexts)
{
    // The codes in a group share one text and are compared with the group's first code; changing
    // the text of one entry means changing its whole group.
    const std::vector<std::vector<int>> groups = {{804, 805, 719},       {407, 703}, {408, 704},
                                                  {414, 506, 711, 1001}, {701, 901}, {412}};
    for (const auto &group : groups)
        for (int code : group)
            EXPECT_EQ(NBMessageDescription::descriptionByCode(code),
                      NBMessageDescription::descriptionByCode(group[0]))
                << code;
    EXPECT_NE(NBMessageDescription::descriptionByCode(709),
              NBMessageDescription::descriptionByCode(412))
        << "709 has no \"，请重试\"";
}

TEST(MessageDescription, TheDetailCodeIsAppendedToTheTitle)
{
    // The first argument picks the title, the second is printed after it as a plain number and is
    // not looked up.
    EXPECT_EQ(NBMessageDescription::descriptionByCode(702, 102409),
              "下载失败，请重试, 错误码为: 102409");
    // Code 5 has no entry, so the unknown text becomes the title; the detail still follows, with
    // its minus sign.
    EXPECT_EQ(NBMessageDescription::descriptionByCode(5, -7), "未知错误, 错误码为: -7");
}

TEST(NoRetainedArray, TheBoxDoesNotKeepItsObjectAlive)
{
    // Starts as a null value; adding the first object turns it into an array of one.
    fnd::Value list;
    auto object = std::make_shared<fnd::Object>();
    NBMutableArray::addObjectWithNoRetained(list, object);
    ASSERT_EQ(list.size(), 1u);
    auto box = std::dynamic_pointer_cast<NBMutableArray::NBWeakBox>(list[size_t{0}].asObject());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->object(), object);
    // Drops the last strong reference. The box stays in the list but now answers null, so whoever
    // reads such a list must check each object before using it.
    object.reset();
    EXPECT_EQ(box->object(), nullptr);
}

} // namespace
