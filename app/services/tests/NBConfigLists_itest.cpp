// The three list fetches against the simulator's configuration host, one
// switch at a time: what each list holds afterwards and what the
// application logic is answered.
#include <gtest/gtest.h>

#include "NBConfigLists.h"
#include "NBExtensions.h"
#include "NBReply.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"
#include "test_process.h"
#include "ui_bundle.h"

namespace
{

// Keeps the latest answer of each fetch. An empty optional means that no answer has come yet,
// while a null Value inside it means success, so the two must not be mixed up when a slot is
// cleared.
struct Answers : NBConfigListDelegate {
    std::optional<fnd::Value> recommended, forbidden, filter;
    void responseGetRecommendedUrl(const fnd::Value &e) override { recommended = e; }
    void responseGetBlacklistUrl(const fnd::Value &e) override { forbidden = e; }
    void responseGetFilterStrings(const fnd::Value &e) override { filter = e; }
};

class ConfigListFetch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Home and package are scratch directories of the fixture, so a package copy of a list
        // exists only if the test writes one.
        fnd::setHomeDirectory(home_.path());
        fnd::UserDefaults::setStandardPath("");
        fnd::RunLoop::main().bindToCurrentThread();
        ui::Bundle::setMainPath(package_.path());
        // The support core is shared by the whole process, so each test gives it a fresh data
        // manager; otherwise the lists filled by one test would still be there in the next.
        data_ = std::make_shared<NBDataManager>();
        data_->appData->strAppVersion = "1.2.0";
        NBSupportCore::shareSupportCore()->dataManager = data_;
        NBSetConfigListDelegate(answers_);
    }
    // The bundle path is global too and must not go on pointing at package_, which goes away with
    // the fixture.
    void TearDown() override { ui::Bundle::setMainPath("."); }

    // Starts the configuration host with the switches and points the
    // application at it.
    void serve(std::vector<std::string> switches)
    {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         NIMBRA_SOURCE_DIR "/testing/service/config.py"};
        argv.insert(argv.end(), switches.begin(), switches.end());
        ASSERT_TRUE(host_.start(argv, true));
        // The host prints its port as its first line. Waiting for that line means the address is
        // stored only once the port is known, so serve() has to come before the first request of a
        // test.
        std::string port = host_.read_line(TestProcess::start_ms);
        ASSERT_FALSE(port.empty());
        fnd::UserDefaults::standard().setObject(kNBConfigHostKey,
                                                fnd::Value("http://127.0.0.1:" + port));
    }

    // Runs the main loop until the given slot is filled; the pointer to member lets one helper
    // wait for any of the three lists. A slot that is already filled returns at once. If no answer
    // comes, the result is a null Value, which alone would read as success, so it is the
    // EXPECT_TRUE that reports the missing answer.
    fnd::Value answered(std::optional<fnd::Value> Answers::*slot)
    {
        EXPECT_TRUE(
            fnd::RunLoop::main().runUntil([&] { return (*answers_.*slot).has_value(); }, 30));
        return (*answers_.*slot).value_or(fnd::Value());
    }

    // Brings an answer into a pair, so that code and message are checked in one comparison; an
    // answer that is no error gives code 0 and an empty message.
    static std::pair<int64_t, std::string> error_of(const fnd::Value &v)
    {
        if (!NBError::isError(v))
            return {0, ""};
        return {v.asError().code, v.asError().message};
    }

    // Members are destroyed in reverse order, so the host process object goes before the two
    // directories.
    TempDir home_, package_;
    TestProcess host_;
    std::shared_ptr<NBDataManager> data_;
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

TEST_F(ConfigListFetch, ListsArriveWhenTheHostAnswers)
{
    serve({"--sites-version=1.1", "--available-version=1.2.0"});
    NBRecomendedUrlInterface::requestRecomendedUrl();
    NBForbiddenUrlInterface::requestForbiddenUrl();
    // The filter list does not exist until requestFilterStrings() makes it, and it does so within
    // the call: the tags are read below before the loop has run.
    ASSERT_FALSE(data_->appData->marWebStringToFilter);
    NBWebStringsFilterInterface::requestFilterStrings();
    // Until the answer, names lose the built-in site tags.
    const auto &tags = *data_->appData->marWebStringToFilter;
    // tags refers to the live list and is no copy, so it is used only up to the first answered().
    // Once the loop runs, the answer puts the host's 2 strings in place of these 12.
    ASSERT_EQ(tags.size(), 12u);
    EXPECT_EQ(NBString::filterWebString("[电影天堂www.dyttfilm.com]Film.mkv",
                                        fnd::Value(fnd::Array(tags.begin(), tags.end()))),
              "Film.mkv");
    // All three answers are awaited before any list is looked at, so the checks below do not
    // depend on the order in which they arrive.
    EXPECT_TRUE(answered(&Answers::recommended).isNull());
    EXPECT_TRUE(answered(&Answers::forbidden).isNull());
    EXPECT_TRUE(answered(&Answers::filter).isNull());
    ASSERT_EQ(data_->detectData->marDetectRecommendedUrlList->size(), 2u);
    EXPECT_EQ(data_->detectData->marDetectRecommendedUrlList->front()->strWebsiteName,
              "Demo films");
    EXPECT_EQ(*data_->detectData->marDetectForbidenUrlList,
              std::vector<std::string>{"forbidden.test"});
    EXPECT_EQ(*data_->appData->marWebStringToFilter,
              (std::vector<std::string>{"[demo.test]", "[演示]"}));
    // Made once: a later request keeps what the answer put there.
    NBWebStringsFilterInterface::requestFilterStrings();
    EXPECT_EQ(data_->appData->marWebStringToFilter->size(), 2u);
    // The slot still holds the first answer; without the reset answered() would return at once
    // instead of waiting for the second request.
    answers_->filter.reset();
    EXPECT_TRUE(answered(&Answers::filter).isNull());
}

TEST_F(ConfigListFetch, RefusedListsFallBackToThePackageCopies)
{
    // Only two lists get a copy in the package. None is written for the recommended sites, which
    // end up with the built-in ones.
    package_.write("forbidden_url.xml", "<f><forbidden_url>copy.test</forbidden_url></f>");
    package_.write("web_strings_to_filter.xml", "<s><string>[copy]</string></s>");
    serve({"--forbidden=404", "--filter=500", "--recommended=500"});
    NBForbiddenUrlInterface::requestForbiddenUrl();
    NBWebStringsFilterInterface::requestFilterStrings();
    NBRecomendedUrlInterface::requestRecomendedUrl();

    // An error is answered even though the copy has filled the list: -1 says that the fetch
    // failed, not that there is nothing to use.
    EXPECT_EQ(error_of(answered(&Answers::forbidden)),
              std::make_pair(int64_t(-1), std::string("未得到最新的黑名单！")));
    EXPECT_EQ(*data_->detectData->marDetectForbidenUrlList, std::vector<std::string>{"copy.test"});
    // The copy's parse answers: a success, as far as the re-fetch goes.
    EXPECT_TRUE(answered(&Answers::filter).isNull());
    EXPECT_EQ(*data_->appData->marWebStringToFilter, std::vector<std::string>{"[copy]"});
    // Any reply is parsed: an empty body is a parse fault; built-ins step in.
    EXPECT_EQ(error_of(answered(&Answers::recommended)),
              std::make_pair(int64_t(-1), std::string("XML解析出现错误！")));
    EXPECT_EQ(data_->detectData->marDetectRecommendedUrlList->front()->strWebsiteName, "百度baidu");
}

TEST_F(ConfigListFetch, SilentOrBrokenHostWithoutCopies)
{
    // Each list meets a different fault: no reply in time, an HTTP refusal, and a body that does
    // not parse. The package directory stays empty, so no copy can step in.
    serve({"--recommended=stall", "--filter=503", "--forbidden=malformed"});
    NBRecomendedUrlInterface::requestRecomendedUrl();
    NBWebStringsFilterInterface::requestFilterStrings();
    NBForbiddenUrlInterface::requestForbiddenUrl();

    // Without a copy the HTTP status itself becomes the error code, 503; in the test above a
    // refusal with 500 ended as a success because the copy could be parsed.
    EXPECT_EQ(error_of(answered(&Answers::filter)),
              std::make_pair(int64_t(503), std::string("服务器响应错误")));
    // The request had put the built-in tags into this list, yet after the failure it is empty:
    // they serve only until the answer. The list itself still exists and can be dereferenced.
    EXPECT_TRUE(data_->appData->marWebStringToFilter->empty());
    EXPECT_EQ(error_of(answered(&Answers::forbidden)).first, -1);
    EXPECT_TRUE(data_->detectData->marDetectForbidenUrlList->empty());
    // The 1 s time-out passes long before the host's answer.
    EXPECT_EQ(error_of(answered(&Answers::recommended)),
              std::make_pair(int64_t(-1), std::string("网络拉取XML失败！")));
    // Unlike the other two, this list is not left empty by a failure: it holds 2 sites although
    // neither the host nor the package supplied one.
    EXPECT_EQ(data_->detectData->marDetectRecommendedUrlList->size(), 2u);
}

} // namespace
