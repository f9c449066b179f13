// The member client through the gqm_ API against the account servers' test
// double: password and session-id logins with their refusals, fail-over
// through the portal, membership replies, the saved login when the network
// is down, the picture, keep-alive pings that end the session, logout, and
// replies that are cut, noisy or too long.
#include <cctype>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dns_reactor.h"
#include "em_settings.h"
#include "fake_member_server.h"
#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "member_info.h"
#include "member_password.h"
#include "ov_errors.h"
#include "ov_net.h"
#include "ov_path.h"
#include "socket_reactor.h"

namespace
{

typedef std::pair<int32_t, int32_t> Event;

std::mutex g_lock;
std::vector<Event> g_events;

void on_member_event(int32_t event, int32_t code)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.emplace_back(event, code);
}

std::vector<Event> events(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_events;
}

// Two primes whose product is the test key (about 2^127): the double's
// password blocks are decrypted and checked with them.
const char kPrimeP[] = "13835058055282163729";
const char kPrimeQ[] = "13835058055282163789";
// Their product in hexadecimal.
const char kModulus[] = "9000000000000046800000000000051D";

const uint64_t kUserId = 1234567;
const char kSession[] = "S3SS10N-abc";

class Member : public ManagerFixture
{
  protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        bring_network_up();
        gqm_set_net_type(OV_NET_TYPE_WIFI);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_events.clear();
        }
        ASSERT_EQ(
            gqm_member_set_callback_func(reinterpret_cast<gqm_service_callback>(on_member_event)),
            0);
    }

    // Every server of the member client on the double; the test key.
    void serve(const std::vector<std::string> &options)
    {
        std::vector<std::string> all = options;
        all.push_back(std::string("--rsa=") + kPrimeP + "," + kPrimeQ);
        ASSERT_TRUE(server_.start(all));
        std::string port = std::to_string(server_.port());
        ASSERT_EQ(run_on_manager([port] {
                      const char *hosts[] = {"member.main_server_host", "member.portal_server_host",
                                             "member.vip_main_server_host",
                                             "member.vip_portal_server_host", "member.report_host"};
                      const char *ports[] = {"member.main_server_port", "member.portal_server_port",
                                             "member.vip_main_server_port",
                                             "member.vip_portal_server_port", "member.report_port"};
                      int ret = 0;
                      for (int i = 0; i < 5 && ret == 0; ++i) {
                          ret = em_settings_set_str_item(hosts[i], "127.0.0.1");
                          if (ret == 0)
                              ret = em_settings_set_int_item(ports[i], std::stoi(port));
                      }
                      if (ret == 0)
                          ret = em_settings_set_str_item("member.key_modulus", kModulus);
                      return ret;
                  }),
                  0);
    }

    bool wait_event(Event e)
    {
        return advance_until([e] {
            for (const Event &got : events())
                if (got == e)
                    return true;
            return false;
        });
    }

    size_t event_count(Event e)
    {
        size_t n = 0;
        for (const Event &got : events())
            n += got == e;
        return n;
    }

    bool wait_log(const std::string &text, size_t n = 1)
    {
        return advance_until([&] { return server_.count(text) >= n; });
    }

    // A logout, and the events forgotten.
    void logout(void)
    {
        EXPECT_EQ(gqm_member_logout(), 0);
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.clear();
    }

    // A password login that succeeds (and saves the login), then a logout.
    void login_and_logout(void)
    {
        ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
        ASSERT_TRUE(wait_event({0, 0}));
        logout();
    }

    std::string saved_path(void) { return dir_.path() + "/alice.acnt"; }

    FakeMemberServer server_;
};

TEST_F(Member, PasswordLoginFillsTheRecordFetchesThePictureAndSavesTheLogin)
{
    serve({"--picture=1"});
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    ASSERT_TRUE(wait_event({0, 0}));
    ASSERT_TRUE(wait_event({2, 0}));
    // The user information may come after the login event.
    tagGQM_MEMBER_INFO info = {};
    ASSERT_TRUE(advance_until(
        [&] { return gqm_member_get_info(&info) == 0 && std::string(info._nickname) == "Nick"; }));
    EXPECT_EQ(uint64_t{info._userid}, kUserId);
    EXPECT_STREQ(info._username, "alice");
    EXPECT_EQ(info._is_new, 0);
    EXPECT_EQ(info._is_vip, 1);
    EXPECT_EQ(info._is_year, 1);
    EXPECT_EQ(info._is_platinum, 1); // vas_type 3
    EXPECT_EQ(info._vip_rank, 3);
    EXPECT_STREQ(info._expire_date, "20991231");
    EXPECT_STREQ(info._payname, "Gold");
    EXPECT_EQ(info._payid, 5u);
    EXPECT_EQ(info._level, 4);
    EXPECT_STREQ(info._military_title, "上尉");
    EXPECT_EQ(info._current_account, 1400u);
    EXPECT_EQ(info._total_account, 2000u); // the threshold of level 5
    EXPECT_EQ(info._update_days, 6u);      // (2000 - 1400) / (70 + 10 x 3)
    EXPECT_EQ(info._order, 9u);
    EXPECT_STREQ(info._session_id, kSession);
    EXPECT_STREQ(info._jumpkey, "JK-42");
    const std::string picture = dir_.path() + "/1234567.jpg";
    EXPECT_EQ(std::string(info._picture_filename), picture);
    EXPECT_STREQ(gqm_member_get_picture(), picture.c_str());
    EXPECT_EQ(read_whole_file(picture), "\xff\xd8\xff\xe0"
                                        "face-picture\xff\xd9");
    EXPECT_EQ(event_count({2, 0}), 1u);

    // What the servers saw: the password block checked with the test key,
    // the membership query for this session, the report, the ping.
    EXPECT_EQ(server_.count("\"cmd\": 1,"), 1u);
    EXPECT_EQ(server_.count("\"block_len\": 64, \"peer_len\": 16"), 1u);
    EXPECT_EQ(server_.count("\"length_ok\": true"), server_.count("\"cmd\""));
    EXPECT_EQ(server_.count("\"sessionid\": \"S3SS10N-abc\""), 1u);
    EXPECT_EQ(server_.count("\"protocol_version\": \"110\""), 1u);
    EXPECT_EQ(server_.count("/pic/100x100/u.jpg"), 1u);
    EXPECT_TRUE(wait_log("\"cmdid0\": \"1\""));
    EXPECT_TRUE(wait_log("\"cmd\": 17,"));

    // The saved login holds no form of the password the servers accept.
    std::string saved = read_whole_file(saved_path());
    ASSERT_FALSE(saved.empty());
    char md5[MEMBER_MD5_HEX_SIZE];
    member_md5_hex("secret", 6, md5);
    EXPECT_EQ(saved.find(md5), std::string::npos);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&info), sizeof info).find(md5),
              std::string::npos);

    // Logout: the record is gone, the old session still pings.
    EXPECT_EQ(gqm_member_logout(), 0);
    EXPECT_TRUE(wait_log("\"cmd\": 9,"));
    EXPECT_EQ(gqm_member_get_info(&info), MEMBER_ERR_STATE);
    EXPECT_EQ(gqm_member_get_picture(), nullptr);
    EXPECT_EQ(gqm_member_keepalive(), 0);
    EXPECT_TRUE(wait_log("\"cmd\": 17,", 2));
}

struct LoginCase {
    const char *login;  // the double's actions for the login commands
    const char *portal; // and for the portal
    Event expected;
    size_t login_commands;
};

class MemberLoginReplies : public Member, public ::testing::WithParamInterface<LoginCase>
{
};

TEST_P(MemberLoginReplies, EndAsTheServersAnswer)
{
    const LoginCase &c = GetParam();
    serve({std::string("--login=") + c.login, std::string("--portal=") + c.portal});
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    ASSERT_TRUE(advance_until([] { return !events().empty(); }));
    EXPECT_EQ(events(), std::vector<Event>{c.expected});
    EXPECT_EQ(server_.count("\"cmd\": 1,"), c.login_commands);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemberLoginReplies,
    ::testing::Values(LoginCase{"8", "2", {0, 0}, 2}, // the portal's entry 1 answers
                      LoginCase{"6,8,8", "2", {1, MEMBER_ERR_ALL_SERVERS}, 3},
                      LoginCase{"drop,drop,drop", "2", {1, MEMBER_ERR_ALL_SERVERS}, 3},
                      LoginCase{"8", "0", {1, MEMBER_ERR_EMPTY_PORTAL}, 1},
                      LoginCase{"8", "drop", {1, REACTOR_ERR_PEER_CLOSED}, 1},
                      // Refusals are answered at once: no other server is tried.
                      LoginCase{"3", "2", {1, 3}, 1}, LoginCase{"7", "2", {1, 7}, 1},
                      LoginCase{"short", "2", {1, OV_ERR_BUFFER_SHORT}, 1},
                      LoginCase{"garbage", "2", {1, OV_ERR_BUFFER_SHORT}, 1},
                      LoginCase{"long", "2", {1, MEMBER_ERR_BAD_REPLY}, 1}),
    [](const ::testing::TestParamInfo<LoginCase> &info) {
        std::string name =
            std::to_string(info.index) + "_" + info.param.login + "_portal_" + info.param.portal;
        for (char &ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(Member, WrongPasswordOrUnknownAccountDeletesTheSavedLogin)
{
    serve({});
    login_and_logout();
    ASSERT_TRUE(ov_file_exist(saved_path().c_str()));
    ASSERT_EQ(gqm_member_login("alice", "wrong"), 0);
    ASSERT_TRUE(wait_event({1, 3}));
    EXPECT_FALSE(ov_file_exist(saved_path().c_str()));
    ASSERT_EQ(gqm_member_login("bob", "secret"), 0);
    ASSERT_TRUE(wait_event({1, 2}));
}

TEST_F(Member, SessionIdLogin)
{
    serve({});
    ASSERT_EQ(gqm_member_sessionid_login(kSession, kUserId), 0);
    ASSERT_TRUE(wait_event({0, 0}));
    tagGQM_MEMBER_INFO info = {};
    ASSERT_EQ(gqm_member_get_info(&info), 0);
    EXPECT_EQ(uint64_t{info._userid}, kUserId);
    EXPECT_EQ(info._payid, 0u); // password logins only
    EXPECT_EQ(gqm_member_sessionid_login(kSession, kUserId), MEMBER_ERR_STATE);
    EXPECT_EQ(gqm_member_logout(), 0);
    EXPECT_FALSE(ov_file_exist((dir_.path() + "/.acnt").c_str()));

    ASSERT_EQ(gqm_member_sessionid_login("not-the-session", kUserId), 0);
    ASSERT_TRUE(wait_event({1, 3}));
    EXPECT_EQ(gqm_member_sessionid_login(std::string(129, 's').c_str(), kUserId),
              OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(gqm_member_sessionid_login(kSession, 0), OV_ERR_INVALID_ARGUMENT);
}

TEST_F(Member, NoNetworkUsesTheSavedLogin)
{
    serve({});
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    ASSERT_TRUE(wait_event({0, 0}));
    tagGQM_MEMBER_INFO fresh = {};
    ASSERT_EQ(gqm_member_get_info(&fresh), 0);
    ASSERT_EQ(gqm_member_logout(), 0);
    size_t pings = server_.count("\"cmd\": 17,");

    gqm_set_net_type(0);
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    // The answer comes within the call.
    EXPECT_EQ(events().back(), Event(0, MEMBER_SAVED_ONLY));
    tagGQM_MEMBER_INFO saved = {};
    ASSERT_EQ(gqm_member_get_info(&saved), 0);
    EXPECT_EQ(uint64_t{saved._userid}, kUserId);
    EXPECT_STREQ(saved._session_id, fresh._session_id);
    EXPECT_STREQ(saved._expire_date, "20991231");
    // The saved session is pinged (the ping itself needs no network check).
    EXPECT_TRUE(wait_log("\"cmd\": 17,", pings + 1));
    EXPECT_EQ(gqm_member_logout(), 0);

    // Another password never opens the saved login, and loses it.
    ASSERT_EQ(gqm_member_login("alice", "guess"), 0);
    EXPECT_EQ(events().back(), Event(1, OV_ERR_NO_NETWORK));
    EXPECT_FALSE(ov_file_exist(saved_path().c_str()));
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    EXPECT_EQ(events().back(), Event(1, OV_ERR_NO_NETWORK));
    tagGQM_MEMBER_INFO none = {};
    EXPECT_EQ(gqm_member_get_info(&none), MEMBER_ERR_STATE);
}

TEST_F(Member, MembershipReplies)
{
    serve({"--cache=ok,fail,ret5,sub,expired", "--vip-portal=0"});
    login_and_logout();

    // The membership query fails: the fresh session with the saved data.
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    ASSERT_TRUE(wait_event({0, MEMBER_SAVED_WITH_SESSION}));
    logout();

    // A refusal of the membership server ends the login; the saved login stays usable.
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    ASSERT_TRUE(wait_event({0, MEMBER_SAVED_WITH_SESSION}));
    EXPECT_EQ(server_.count("\"action\": \"ret5\""), 1u);
    logout();

    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    ASSERT_TRUE(wait_event({0, 0}));
    tagGQM_MEMBER_INFO info = {};
    ASSERT_EQ(gqm_member_get_info(&info), 0);
    EXPECT_EQ(info._is_vip, 1);
    EXPECT_EQ(info._is_platinum, 1);
    EXPECT_EQ(info._is_son_account, 1);
    EXPECT_STREQ(info._expire_date, "未知");
    logout();

    // A membership that expired is saved, but never used offline.
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    ASSERT_TRUE(wait_event({0, 0}));
    logout();
    gqm_set_net_type(0);
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    EXPECT_EQ(events().back(), Event(1, OV_ERR_NO_NETWORK));
    EXPECT_FALSE(ov_file_exist(saved_path().c_str()));
}

TEST_F(Member, RefusedMembershipWithoutSavedLogin)
{
    serve({"--cache=ret5"});
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    ASSERT_TRUE(wait_event({1, 5}));
}

TEST_F(Member, PingEndsTheSession)
{
    struct Case {
        const char *status;
        Event expected;
    } cases[] = {{"1", {3, MEMBER_ERR_KICKED}}, {"2", {4, MEMBER_ERR_EXPIRED}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        serve({std::string("--ping=") + c.status});
        ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
        ASSERT_TRUE(wait_event(c.expected));
        tagGQM_MEMBER_INFO info = {};
        EXPECT_EQ(gqm_member_get_info(&info), MEMBER_ERR_STATE);
        EXPECT_FALSE(ov_file_exist(saved_path().c_str()));
        server_.stop();
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.clear();
    }
}

TEST_F(Member, RefusedCallsAndServersNotConfigured)
{
    EXPECT_EQ(gqm_member_keepalive(), MEMBER_ERR_NO_SESSION);
    tagGQM_MEMBER_INFO info = {};
    EXPECT_EQ(gqm_member_get_info(&info), MEMBER_ERR_STATE);
    EXPECT_EQ(gqm_member_login("", "secret"), OV_ERR_INVALID_ARGUMENT);
    // No server configured: the login fails as against servers whose
    // names cannot be looked up.
    ASSERT_EQ(gqm_member_login("alice", "secret"), 0);
    EXPECT_EQ(gqm_member_login("alice", "secret"), MEMBER_ERR_STATE);
    ASSERT_TRUE(wait_event({1, DNS_ERR_LOOKUP_FAILED}));
}

} // namespace
