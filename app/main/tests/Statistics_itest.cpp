// Usage statistics through the launched application, the real engine and
// the service simulator on 127.0.0.1: report texts as the simulator's
// report module splits them, the setup and start records of a launch and
// a termination, the identities of torrents and links, the offline-create
// records, and feedback decoded by the simulator's configuration host.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "AppDelegate.h"
#include "NBAssistLayer.h"
#include "NBLogicCenter.h"
#include "NBLogicReport.h"
#include "NBReply.h"
#include "NBReportInterface.h"
#include "NBSupportCore.h"
#include "fnd_file_manager.h"
#include "fnd_json.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "main_loop_wait.h"
#include "ov_net.h"
#include "scratch_home.h"
#include "service_simulator.h"
#include "temp_dir.h"
#include "test_process.h"
#include "ui_bundle.h"

namespace
{

class Statistics : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        use_scratch_home(home_);
        ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
        ASSERT_TRUE(start_service_simulator(sim_, home_.path())) << "the simulator did not start";
        fnd::UserDefaults::standard().reload(); // the simulator's address keys

        delegate_ = std::make_shared<AppDelegate>();
        delegate_->setReachability(std::make_shared<NBFixedReachability>(1));
        ASSERT_TRUE(delegate_->didFinishLaunchingWithOptions({}));
        // Reports leave once the engine knows its network and its type.
        ASSERT_TRUE(turn_main_loop_until(
            [] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
        gqm_set_net_type(OV_NET_TYPE_WIFI);
    }
    void TearDown() override
    {
        gqm_uninit();
        fnd::RunLoop::main().reset();
        sim_.stop();
    }

    NBLogicReport &logic() { return *NBSupportCore::shareSupportCore()->logicLayer->reportLogic; }
    NBDataManager &data() { return NBSupportCore::data(); }

    // The next logged line whose key holds a text that matches, as parsed
    // JSON; null when none comes in time. Other lines are skipped.
    fnd::Value next(const std::string &key, const std::string &pattern)
    {
        std::regex wanted(pattern);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            std::string line = sim_.read_line(500);
            if (line.empty()) {
                // An engine network bring-up that ends after the start
                // clears the type; the network watch would tell it again.
                gqm_set_net_type(OV_NET_TYPE_WIFI);
                continue;
            }
            fnd::Value entry;
            if (!fnd::jsonParse(line, &entry) || !entry.isDictionary())
                continue;
            const fnd::Value &text = entry[key];
            if (text.isString() && std::regex_search(text.asString(), wanted))
                return entry;
        }
        return fnd::Value();
    }
    // The request target of the next report of that event.
    std::string report(const std::string &event)
    {
        fnd::Value entry = next("report", "^/\\?u=" + event + "(&|$)");
        return entry.isNull() ? "" : entry["report"].asString();
    }

    TempDir home_;
    TestProcess sim_;
    std::shared_ptr<AppDelegate> delegate_;
};

NBReportRecord record_of(std::initializer_list<std::pair<int, std::string>> fields)
{
    NBReportRecord r;
    for (const auto &[n, v] : fields)
        r.set(n, v);
    return r;
}

TEST_F(Statistics, ReportTextsArriveSplitIntoTheirFields)
{
    NBReportInterface &reports = NBReportInterface::defaultReportInterface();
    auto setup = [] {
        return record_of({{0, "nb_ipad_x1"},
                          {1, "0123456789ABCDEF"},
                          {2, "1.5"},
                          {3, "0x21200001"},
                          {4, "6.1"},
                          {5, "0"}});
    };
    NBReportRecord worked = setup();
    ASSERT_EQ(reports.requestReport(worked), 0);
    EXPECT_TRUE(std::regex_match(report("nb_ipad_x1"),
                                 std::regex("/\\?u=nb_ipad_x1&u1=0123456789ABCDEF&u2=1\\.5"
                                            "&u3=0x21200001&u4=6\\.1&u5=0&rd=[0-9]{1,3}")));

    NBReportRecord gap = setup();
    gap.set(0, std::string("nb_ipad_x2"));
    gap.set(4, std::nullopt);
    ASSERT_EQ(reports.requestReport(gap), 0);
    fnd::Value fields = next("report", "u=nb_ipad_x2")["fields"];
    ASSERT_TRUE(fields.isArray());
    std::vector<std::string> keys;
    for (const fnd::Value &f : fields.asArray())
        keys.push_back(f.asArray()[0].asString());
    EXPECT_EQ(keys, (std::vector<std::string>{"u", "u1", "u2", "u3", "rd"}));

    // Refused ones never leave; the next one comes first.
    EXPECT_EQ(reports.requestReport(record_of({{1, "a"}, {2, "b"}, {3, "c"}})), -1);
    EXPECT_EQ(reports.requestReport(record_of({{0, "nb_ipad_only"}})), -1);

    NBReportRecord many = record_of({{0, "nb_ipad_x3"}});
    for (int n = 1; n <= 29; ++n)
        many.set(n, std::to_string(n));
    ASSERT_EQ(reports.requestReport(many), 0);
    fnd::Value entry = next("report", "u=nb_ipad_(x3|only)");
    ASSERT_TRUE(entry.isDictionary());
    const fnd::Array &parts = entry["fields"].asArray();
    ASSERT_EQ(parts.size(), 30u); // u, u1 to u28, rd
    EXPECT_EQ(parts[28].asArray()[0].asString(), "u28");
    EXPECT_EQ(parts[29].asArray()[0].asString(), "rd");

    // "&" stays (the value reads as two fields), a blank and CR LF are escaped
    // and cannot forge a request line.
    NBReportRecord odd = record_of({{0, "nb_ipad_x4"},
                                    {1, "http://a.test/?p=1&q=2"},
                                    {2, "a b\r\nGET /forged HTTP/1.1"},
                                    {3, "0x21200001"}});
    ASSERT_EQ(reports.requestReport(odd), 0);
    EXPECT_TRUE(std::regex_match(report("nb_ipad_x4"),
                                 std::regex("/\\?u=nb_ipad_x4&u1=http://a\\.test/\\?p=1&q=2"
                                            "&u2=a%20b%0D%0AGET%20/forged%20HTTP/1\\.1"
                                            "&u3=0x21200001&rd=[0-9]{1,3}")));
}

TEST_F(Statistics, TheLaunchSendsSetupAndTheTerminationItsStartRecord)
{
    // The first screen on first use raises the setup event (the UI layer
    // does this once it exists).
    ASSERT_TRUE(data().appData->bFirstUsed);
    NBSendUsageEvent(0);
    std::string setup = report("nb_ipad_setup");
    EXPECT_TRUE(std::regex_match(
        setup, std::regex("/\\?u=nb_ipad_setup&u1=[0-9A-Z]{16}&u2=[0-9.]+&u3=0x21200001"
                          "&u4=[^&]*&u5=0&u6=[0-9]{10,}&rd=[0-9]{1,3}")))
        << setup;

    // The launch's start record is held until the end of the stay; the
    // termination completes and sends it (seen here while the engine runs:
    // a report still on its way when the engine stops is dropped), then
    // stops the engine.
    ASSERT_TRUE(logic().heldReport(2).has_value());
    logic().applicationWillTerminate();
    EXPECT_FALSE(logic().heldReport(2).has_value());
    std::string start = report("nb_ipad_start");
    EXPECT_TRUE(std::regex_match(start, std::regex("/\\?u=nb_ipad_start&u1=[0-9A-Z]{16}&.*"
                                                   "&u6=0&u7=[0-9]{10,}&u8=[0-9]{10,}&u9=0"
                                                   "&u10=[^&]+&u11=1&u12=0&rd=[0-9]{1,3}")))
        << start;
    delegate_->applicationWillTerminate();
    EXPECT_NE(gqm_http_report("u=nb_ipad_after_the_end&u1=0123456789ABCDEF", 41), 0);
}

// The lines that testing/torrent_facts.py prints for a torrent file.
std::string torrent_hash(const std::string &path)
{
    std::string out;
    run_command("/usr/bin/python3 " NIMBRA_SOURCE_DIR "/testing/torrent_facts.py " + path, &out);
    size_t at = out.find("hash ");
    return at == std::string::npos ? "" : out.substr(at + 5, 40);
}

std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(Statistics, IdentitiesOfTorrentsAndLinks)
{
    std::string content = home_.write("seed/film.bin", std::string(70000, 'f'));
    std::string torrent = home_.file("seed/film.torrent");
    ASSERT_EQ(run_command("mktorrent -l 15 -o " + torrent + " " + content), 0);
    std::string hash = torrent_hash(torrent);
    ASSERT_EQ(hash.size(), 40u);
    EXPECT_EQ(logic().getCharacteristicByUrlOrPath(torrent), upper(hash));
    EXPECT_EQ(logic().getCharacteristicByUrlOrPath(home_.file("seed/missing.torrent")), "");

    const std::string md4 = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(logic().getCharacteristicByUrlOrPath("ED2K://|file|a.avi|100|" + md4 + "|/"),
              "000000" + upper(md4));
    const std::string btih = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
    EXPECT_EQ(logic().getCharacteristicByUrlOrPath("magnet:?xt=urn:btih:" + btih + "&dn=x"),
              upper(btih));
    EXPECT_EQ(logic().getCharacteristicByUrlOrPath("magnet:?dn=nohash"), "");
    std::string url = "http://example.test/" + std::string(280, 'q');
    EXPECT_EQ(logic().getCharacteristicByUrlOrPath(url), url.substr(0, 84));
    EXPECT_EQ(logic().getCharacteristicByUrlOrPath("http://short.test/"), "http://short.test/");
}

TEST_F(Statistics, OfflineCreatesAreKeyedByActionId)
{
    NBReportData &s = *data().reportData;
    std::vector<std::string> texts;
    logic().setSender([&](const NBReportRecord &r) {
        texts.push_back(NBReportInterface::reportStringByDictionary(r).value_or(""));
    });
    const std::string btih = "C12FE1C06BBA254A9DC9F519B335AA7C1367A88A";

    // A magnet the engine refused: sent at once, never waits for a reply.
    s.iActionPromoter = 1;
    s.strURL = "magnet:?xt=urn:btih:" + btih;
    s.uActionId = 31;
    s.lResult = 102409;
    logic().report(20);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("&u7=0&u8=1&u9=4&u10=" + btih +
                            "&u11=&u12=999&u13=&u14=102409&u15=0"
                            "&u16=0&u17=1&u18="),
              std::string::npos)
        << texts[0];
    EXPECT_TRUE(logic().vaveriCreateReports().empty());

    // A torrent URL waits under "0", then under the action id of the task
    // made from the fetched file, and is sent with the torrent's info hash.
    std::string content = home_.write("t/x.bin", std::string(1000, 'x'));
    std::string torrent = home_.file("t/x.torrent");
    ASSERT_EQ(run_command("mktorrent -o " + torrent + " " + content), 0);
    s.iActionPromoter = 0;
    s.strURL = "http://files.test/x.torrent";
    s.strName = "x.torrent";
    logic().report(20);
    ASSERT_TRUE(logic().vaveriCreateReports().count("0"));
    s.iActionPromoter = 0;
    s.strURL = "http://files.test/a.mkv";
    s.strName = "a b.mkv";
    s.uActionId = 7;
    logic().report(20);
    s.uActionId = 12;
    s.strPath = torrent;
    logic().changeReportKeyForVaveriCreate();
    EXPECT_EQ(logic().vaveriCreateReports().size(), 2u);
    EXPECT_TRUE(logic().vaveriCreateReports().count("12"));

    // Each reply completes its own record; the torrent's path goes with
    // the first completion after the re-key.
    s.uActionId = 12;
    s.ullVaveriTaskId = 120;
    logic().sendReportNow(20);
    EXPECT_FALSE(s.strPath.has_value());
    s.uActionId = 7;
    s.ullVaveriTaskId = 70;
    s.ullFileSize = 700;
    s.iTaskState = 3;
    logic().sendReportNow(20);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[1].find("&u7=120&u8=0&u9=5&u10=" + upper(torrent_hash(torrent)) +
                            "&u11=x.torrent&u12=0&u13=torrent&u14=0&u15=0&u16=0&u17=1"),
              std::string::npos)
        << texts[1];
    EXPECT_NE(texts[2].find("&u7=70&u8=0&u9=0&u10=http://files.test/a.mkv&u11=a%20b.mkv&u12=7"
                            "&u13=mkv&u14=0&u15=1&u16=700&u17=1&u18="),
              std::string::npos)
        << texts[2];
    EXPECT_TRUE(logic().vaveriCreateReports().empty());
}

std::string base64_d(const std::string &text)
{
    std::string out;
    run_command("printf '%s' '" + text + "' | base64 -d", &out);
    return out;
}

TEST_F(Statistics, FeedbackArrivesAsTheBase64OfItsQuery)
{
    fnd::Value result = fnd::Value("none");
    fnd::NotificationCenter::defaultCenter().addObserver(
        &result, "sendFeedbackResult:", [&](const fnd::Notification &n) {
            result = NBNotification::parameter(n);
        });
    const NBDataManager &d = data();
    std::string facts =
        "request=userreport&product_id=33&miravuversion=" + *d.appData->strAppVersion +
        "&peer_id=" + *d.deviceData->strPeerId + "&device=" + *d.deviceData->strModel +
        "&osversion=" + *d.deviceData->strSystemVersion + "&userid=(null)&netstatus=1";

    EXPECT_TRUE(logic().feedback({"slow & stuck", "me@mail.test"}).isNull());
    ASSERT_TRUE(turn_main_loop_until([&] { return !result.isString(); }));
    EXPECT_TRUE(result.isNull()); // taken by the engine
    fnd::Value entry = next("get", "^/accordServer$");
    ASSERT_TRUE(entry.isDictionary());
    std::string expected = facts + "&mail=me@mail.test&desc=slow & stuck";
    EXPECT_EQ(entry["feedback"].asString(), expected);
    std::string query = entry["query"].asString();
    ASSERT_EQ(query.rfind("c=", 0), 0u);
    EXPECT_EQ(base64_d(query.substr(2)), expected);

    fnd::Value refused = logic().feedback({"slow & stuck", "12345"});
    ASSERT_TRUE(NBError::isError(refused));
    EXPECT_EQ(refused.asError().code, -8);

    fnd::UserDefaults::standard().setObject("lastUserIdForReport", fnd::Value("42"));
    result = fnd::Value("none");
    EXPECT_TRUE(logic().feedback({"second", "12345"}).isNull());
    entry = next("get", "^/accordServer$");
    ASSERT_TRUE(entry.isDictionary());
    std::string with_qq = facts + "&qq=12345&desc=second";
    with_qq.replace(with_qq.find("userid=(null)"), 13, "userid=42");
    EXPECT_EQ(entry["feedback"].asString(), with_qq);

    EXPECT_TRUE(logic().feedback({"third"}).isNull());
    entry = next("get", "^/accordServer$");
    ASSERT_TRUE(entry.isDictionary());
    EXPECT_NE(entry["feedback"].asString().find("&netstatus=1&desc=third"), std::string::npos);
    fnd::NotificationCenter::defaultCenter().removeObserver(&result);
}

} // namespace
