// The LAN share logic with the real engine and the simulator's sharing
// program, on a network of the test's own: a veth pair in a namespace, the
// client at 10.61.0.1, sharing computers at 10.61.0.2 and 10.61.0.3 on the
// fixed ports (SSDP 1900, HTTP 5162). Where namespaces are not allowed the
// tests skip.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <random>
#include <thread>

#include "NBAssistLayer.h"
#include "NBLogicApp.h"
#include "NBLogicWirelessShare.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "main_loop_wait.h"
#include "net_namespace.h"
#include "scratch_home.h"
#include "temp_dir.h"
#include "test_process.h"

namespace
{

const char kClient[] = "10.61.0.1";
const char kHost[] = "10.61.0.2";
const char kSecondHost[] = "10.61.0.3";

NetNamespaceLan lan()
{
    return NetNamespaceLan{kClient, {kHost, kSecondHost}, "10.61.0.14", 28};
}

// LanWorld records replies under these names and no others. A test that waits for a name not
// listed here waits out the whole time limit and gets null, so a new reply has to be added here
// first.
const char *kReplies[] = {"rspRefreshWirelessShareHost:", "rspRefreshWirelessShareHostFinish:",
                          "rspRefreshWirelessShareTask:", "rspCreateWirelessShareTask:",
                          "rspOpenWirelessShareTask:",    "rspVodGetSubTitle:"};

// The same size and seed give the same bytes on each run, because the standard fixes the sequence
// of mt19937. Tests rely on this to build the expected content again instead of keeping it. Each
// byte is the low eight bits of one draw.
std::string random_bytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char &c : out)
        c = static_cast<char>(gen());
    return out;
}

// One client: a scratch home, the engine started as at launch, the logic
// object and every reply it posts, and the sharing programs it talks to.
class LanWorld
{
  public:
    // The order matters: the scratch home and the machine id are in place before the engine
    // starts, and the logic object is made only after the engine and the buffer folder. The
    // engine's result goes into engine_ok because a constructor cannot use ASSERT_TRUE. Each test
    // checks it before anything else.
    LanWorld()
    {
        use_scratch_home(home);
        // A new data manager replaces the shared one, so the host, file and subtitle lists of an
        // earlier world do not carry over.
        NBSupportCore::shareSupportCore()->dataManager = std::make_shared<NBDataManager>();
        app = std::make_shared<NBLogicApp>();
        app->setMachineIdPath(home.write("machine-id", "0123456789abcdef0123456789abcdef"));
        engine_ok = app->initializeDownloadEngine().isNull();
        // The network watch over the namespace's routes: Wi-Fi, which the
        // engine is told as the application tells it.
        assist = NBAssistLayer::create();
        network_status = assist->networkStatus();
        gqm_set_net_type(static_cast<uint32_t>(NBAssistLayer::engineNetType(network_status)));
        // Opened files land in this folder, which the open test compares by path and lists at its
        // end.
        data().appData->strBufferPath = home.file("buffer");
        mkdir(home.file("buffer").c_str(), 0700);
        logic = std::make_shared<NBLogicWirelessShare>(
            [this](int32_t event) { events.push_back(event); });
        logic->ssdpSearch().setSilenceMs(1500);
        // All observers are registered under this, so the destructor can drop them with one call.
        // The lambda keeps only the pointer to the name, which stays good because the names are
        // string literals.
        for (const char *name : kReplies)
            fnd::NotificationCenter::defaultCenter().addObserver(
                this, name, [this, name](const fnd::Notification &n) {
                    replies.emplace_back(name, NBNotification::parameter(n));
                });
    }
    // Observers go first, so that nothing posted during the teardown is written into replies. The
    // logic object goes before the engine is shut down, and the main run loop is reset last, after
    // both have had their chance to post to it.
    ~LanWorld()
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        logic.reset();
        app->uninitializeDownloadEngine();
        fnd::RunLoop::main().reset();
    }

    static NBDataManager &data() { return NBSupportCore::data(); }

    // A sharing program at address over root; false when it did not start.
    bool share(TestProcess &process, const char *address, const std::vector<std::string> &options)
    {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         NIMBRA_SOURCE_DIR "/testing/service/lan_share.py",
                                         "share",
                                         "--address",
                                         address,
                                         "--root",
                                         root.path()};
        // The caller's options come after the fixed arguments, so a test names only what differs
        // from a plain open share.
        argv.insert(argv.end(), options.begin(), options.end());
        // Waiting for the "ready" line keeps a test from sending requests before the program can
        // take them. Any other first line, or none in time, counts as a failed start.
        return process.start(argv, true) && process.read_line(TestProcess::start_ms) == "ready";
    }

    // Turns the run loop until done holds (bounded).
    bool wait(const std::function<bool()> &done, int seconds = 30)
    {
        // False means that the time ran out. Some tests pass a condition that never holds, to let
        // the loop run for a fixed time and show that nothing more arrives.
        return turn_main_loop_until(done, seconds);
    }

    // The parameter of the n-th reply of that name (waiting for it).
    const fnd::Value *reply(const std::string &name, size_t n = 0)
    {
        // Null when the reply does not come in time. The pointer leads into the replies vector,
        // which may move its elements when another reply is recorded, so use or copy the value
        // before the run loop turns again.
        const fnd::Value *found = nullptr;
        wait([&] {
            size_t seen = 0;
            // n counts from zero among replies of this name only. For n = 1 the first match
            // compares 0 with 1 and raises seen, and the second compares 1 with 1 and is returned.
            // Other names leave seen alone.
            for (const auto &[which, value] : replies)
                if (which == name && seen++ == n) {
                    found = &value;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Counts what is recorded now, without waiting. Taken just before a request, the count is also
    // the index of that request's reply: with two recorded, the next one is reply(name, 2).
    size_t count(const std::string &name) const
    {
        size_t n = 0;
        for (const auto &r : replies)
            n += r.first == name;
        return n;
    }

    // A program's lines until one begins with prefix; "" when none came.
    static std::string line_starting(TestProcess &process, const std::string &prefix)
    {
        // Lines that do not match are read and lost, so calls on one program must follow the order
        // in which it prints. The limit of 20 seconds applies to each line, not to the whole
        // search, and an empty line ends it as well. The run loop does not turn here.
        for (std::string line; !(line = process.read_line(20000)).empty();)
            if (line.rfind(prefix, 0) == 0)
                return line;
        return "";
    }

    // Puts a host straight into the list, so that a test can list folders without searching first.
    void add_host(const char *address)
    {
        auto host = std::make_shared<NBWirelessShareHostCellData>();
        host->strIpAddr = address;
        host->uPort = 5162;
        data().wirelessShareData->marWirelessShareHostList->push_back(host);
    }

    const NBWirelessShareHostList &hosts()
    {
        return data().wirelessShareData->marWirelessShareHostList;
    }
    const NBWirelessShareFileList &files()
    {
        return data().wirelessShareData->marWirelessShareFileList;
    }

    // Lists path of the first host; the reply's parameter.
    fnd::Value list(const std::string &path, const std::optional<std::string> &password)
    {
        // Without this count an earlier listing's reply would be taken for the one asked for here.
        size_t before = count("rspRefreshWirelessShareTask:");
        logic->reqRefreshWirelessShareTask(0, path, password);
        const fnd::Value *r = reply("rspRefreshWirelessShareTask:", before);
        // The text stands for a timeout. It is not null, so a check with isNull() fails on it. The
        // value is copied out, which lets callers keep it across later replies.
        return r ? *r : fnd::Value("no reply");
    }

    // Members are destroyed in reverse order, so the two folders outlive the logic object, the
    // engine's owner and the network watch. Tests declare their TestProcess after the world, so
    // the programs go before the folder they share.
    TempDir home;
    TempDir root; // what the sharing programs share
    std::shared_ptr<NBLogicApp> app;
    std::shared_ptr<NBLogicWirelessShare> logic;
    std::shared_ptr<NBAssistLayer> assist;
    int32_t network_status = -1;
    bool engine_ok = false;
    // In order of arrival, as name and parameter.
    std::vector<std::pair<std::string, fnd::Value>> replies;
    // The tests see 40 for a search, 41 for a root listing and 43 for each download request.
    std::vector<int32_t> events; // usage events raised
};

// Any value that is not an error gives 0, not just null. Use isNull() where success itself has to
// be shown.
int64_t code_of(const fnd::Value &value)
{
    return NBError::isError(value) ? value.asError().code : 0;
}

TEST(LanShare, SsdpFindsTheHostsOnceAnswerAndIgnoresBadAnswers)
{
    RUN_IN_LAN_NAMESPACE(lan(), 60000, [] {
        LanWorld world;
        ASSERT_TRUE(world.engine_ok);
        TestProcess good, bad;
        ASSERT_TRUE(world.share(good, kHost, {"--name", "客厅电脑", "--ssdp", "repeat"}));
        // This program runs at the second address, so an answer of its that was wrongly accepted
        // would show up as an entry with that address.
        ASSERT_TRUE(world.share(bad, kSecondHost, {"--ssdp", "blank_st,no_cr,foreign"}));
        world.logic->reqSearchWirelessShareHost();
        // The finish comes after the hosts, so the list and the counts below are complete once it
        // is here.
        const fnd::Value *end = world.reply("rspRefreshWirelessShareHostFinish:");
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->isNull());
        // The repeated answer is a second entry; the others none.
        ASSERT_EQ(world.hosts()->size(), 2u);
        for (const auto &host : *world.hosts()) {
            EXPECT_EQ(host->strIpAddr, kHost);
            EXPECT_EQ(host->uPort, 5162u);
            EXPECT_EQ(host->strHostName, "客厅电脑");
            EXPECT_FALSE(host->bHasPassword);
        }
        EXPECT_EQ(world.count("rspRefreshWirelessShareHost:"), 2u);
        EXPECT_EQ(world.events, std::vector<int32_t>{40});
        EXPECT_EQ(world.data().reportData->iActionPromoter, 0);
        // One 127-byte search from the client's address reached both.
        EXPECT_EQ(LanWorld::line_starting(good, "ssdp"), std::string("ssdp ") + kClient + " 127");
        EXPECT_EQ(LanWorld::line_starting(bad, "ssdp"), std::string("ssdp ") + kClient + " 127");
    });
}

TEST(LanShare, WhenSsdpIsSilentTheEnginesScanFindsTheHost)
{
    RUN_IN_LAN_NAMESPACE(lan(), 90000, [] {
        LanWorld world;
        ASSERT_TRUE(world.engine_ok);
        ASSERT_EQ(world.network_status, 1); // Wi-Fi
        world.root.write("a.txt", "a");
        world.root.write("d/b.txt", "b");
        TestProcess share;
        // With SSDP silent, a host in the list can only have come from the scan.
        ASSERT_TRUE(world.share(share, kHost, {"--ssdp", "silent", "--password", "pw"}));
        // With nothing configured the engine's scan covers the device's
        // own (private) subnet.
        world.logic->reqSearchWirelessShareHost();
        const fnd::Value *end = world.reply("rspRefreshWirelessShareHostFinish:");
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->isNull()) << code_of(*end) << " " << end->asError().message;

        ASSERT_EQ(world.hosts()->size(), 1u);
        const auto &host = *world.hosts()->front();
        EXPECT_EQ(host.strIpAddr, kHost);
        // No --name was given, so this is the name that the sharing program uses by default.
        EXPECT_EQ(host.strHostName, "HOME-PC");
        EXPECT_EQ(host.uFileNum, 2u);
        // Follows from --password above. The SSDP test starts its share without one and expects
        // false.
        EXPECT_TRUE(host.bHasPassword);
    });
}

TEST(LanShare, AStopDuringAStalledHostRequestEndsItWithNoReport)
{
    RUN_IN_LAN_NAMESPACE(lan(), 60000, [] {
        LanWorld world;
        ASSERT_TRUE(world.engine_ok);
        TestProcess share;
        // The program holds back its answer to the host information request, which keeps the
        // search busy long enough to be stopped in the middle.
        ASSERT_TRUE(world.share(share, kHost, {"--stall-info"}));
        world.logic->reqSearchWirelessShareHost();
        // Seeing the request arrive proves that it is in flight before the stop. The main thread
        // is blocked in this read, so the request must be running on another thread.
        ASSERT_EQ(LanWorld::line_starting(share, "GET"), "GET /qz_server_info auth=none");
        world.logic->stopSearchWirelessShareHost();
        // The search thread has let go of the request.
        EXPECT_EQ(LanWorld::line_starting(share, "closed"), "closed /qz_server_info");
        // Counted without turning the run loop since the stop, so the finish has to be posted by
        // the stop itself and not by the search thread later.
        ASSERT_EQ(world.count("rspRefreshWirelessShareHostFinish:"), 1u);
        // The same code ends a cancelled listing and a cancelled open in the tests below.
        EXPECT_EQ(code_of(*world.reply("rspRefreshWirelessShareHostFinish:")), -11);
        // Nothing of the stopped search arrives later.
        world.wait([] { return false; }, 3);
        EXPECT_EQ(world.count("rspRefreshWirelessShareHost:"), 0u);
        EXPECT_EQ(world.count("rspRefreshWirelessShareHostFinish:"), 1u);
    });
}

TEST(LanShare, AProtectedRootListsWithTheRightPasswordOnly)
{
    RUN_IN_LAN_NAMESPACE(lan(), 60000, [] {
        LanWorld world;
        ASSERT_TRUE(world.engine_ok);
        // The marker file makes this a special folder, which the listing puts first whatever its
        // name.
        world.root.write("special/.special", "");
        world.root.write("b/1.txt", "1");
        world.root.write("A/2.txt", "2");
        world.root.write("B.mkv", "video");
        world.root.write("x.txt", "text");
        TestProcess share;
        // A password outside ASCII also checks that both sides turn the characters into the same
        // bytes for the credentials.
        ASSERT_TRUE(world.share(share, kHost, {"--password", "秘密"}));
        world.add_host(kHost);

        EXPECT_TRUE(world.list("/", std::string("秘密")).isNull());
        ASSERT_EQ(world.files()->size(), 5u);
        std::vector<std::string> names;
        for (const auto &entry : *world.files())
            names.push_back(entry->strTaskName.value_or(""));
        // The special folder leads, then folders, then files, each group by name. Plain byte order
        // would give A, B.mkv, b, special, x.txt instead.
        EXPECT_EQ(names, (std::vector<std::string>{"special", "A", "b", "B.mkv", "x.txt"}));
        EXPECT_EQ(world.files()->front()->uFileProperty, LanEntrySpecialFolder);
        // The place for a password between the colon and the @ is empty, although this listing was
        // made with one.
        EXPECT_EQ((*world.files())[3]->strVodURL,
                  std::string("http://tabletview:@") + kHost + ":5162/5/B.mkv");
        EXPECT_EQ(world.data().wirelessShareData->uWirelessShareTotalNum, 5u);
        // This is the first request the program saw, so the credentials go out at once and not
        // after a refused attempt without them. %2F is the encoded slash of the root path.
        EXPECT_EQ(LanWorld::line_starting(share, "GET"),
                  "GET /filelist/?node=%2F&needcid=1 auth=basic");

        EXPECT_EQ(code_of(world.list("/", std::string("wrong"))), 403);
        EXPECT_EQ(LanWorld::line_starting(share, "GET"),
                  "GET /filelist/?node=%2F&needcid=1 auth=wrong");
        EXPECT_EQ(code_of(world.list("/", std::nullopt)), 403);
        EXPECT_EQ(LanWorld::line_starting(share, "GET"),
                  "GET /filelist/?node=%2F&needcid=1 auth=none");
        // A root listing raises its usage event, a subfolder's none.
        EXPECT_EQ(code_of(world.list("/A", std::string("秘密"))), 0);
        // Three root listings were asked for, one successful and two refused, and each counts. The
        // listing of /A adds nothing.
        EXPECT_EQ(world.events, (std::vector<int32_t>{41, 41, 41}));
    });
}

// A listing that redirects elsewhere ends as its status: the share's
// password never goes to the host it names.
TEST(LanShare, ARedirectToAnotherHostIsNotFollowed)
{
    RUN_IN_LAN_NAMESPACE(lan(), 60000, [] {
        LanWorld world;
        ASSERT_TRUE(world.engine_ok);
        // The folder's name selects the fault in the sharing program. The file in it is there only
        // to make the folder exist.
        world.root.write("fault-redirect/.keep", "");
        TestProcess other;
        // A real program listens at the redirect's target, so a client that followed it would get
        // through and leave a GET line there.
        ASSERT_TRUE(world.share(other, kSecondHost, {}));
        TestProcess share;
        ASSERT_TRUE(
            world.share(share, kHost,
                        {"--password", "pw", "--redirect-to",
                         std::string("http://") + kSecondHost + ":5162/filelist/?node=%2F"}));
        world.add_host(kHost);
        EXPECT_EQ(code_of(world.list("/fault-redirect", std::string("pw"))), 302);
        EXPECT_EQ(LanWorld::line_starting(share, "GET"),
                  "GET /filelist/?node=%2Ffault-redirect&needcid=1 auth=basic");
        // Stopped before reading, so that its output has an end and the search for a GET line does
        // not sit out the whole time limit.
        other.stop();
        EXPECT_EQ(LanWorld::line_starting(other, "GET"), "");
    });
}

TEST(LanShare, ListingFaultsAreErrorsOrEmptyFolders)
{
    RUN_IN_LAN_NAMESPACE(lan(), 90000, [] {
        LanWorld world;
        ASSERT_TRUE(world.engine_ok);
        world.root.write("x.txt", "x");
        for (const char *fault : {"fault-500", "fault-notxml", "fault-many", "fault-stall"})
            world.root.write(std::string(fault) + "/.keep", "");
        TestProcess share;
        ASSERT_TRUE(world.share(share, kHost, {}));
        world.add_host(kSecondHost); // nobody listens there: refused
        EXPECT_EQ(code_of(world.list("/", std::nullopt)), kNBShareConnectionFailure);
        // list() asks the host at index 0. Without the clear, the new host would be second and the
        // listings would still go to the address that refuses.
        world.hosts()->clear();
        world.add_host(kHost);
        // A status other than success comes back as the error's code, so the tests compare with
        // plain HTTP numbers.
        EXPECT_EQ(code_of(world.list("/nowhere", std::nullopt)), 404);
        EXPECT_EQ(code_of(world.list("/fault-500", std::nullopt)), 500);
        // An answer that is not XML counts as a folder with no entries, not as an error.
        EXPECT_TRUE(world.list("/fault-notxml", std::nullopt).isNull());
        EXPECT_TRUE(world.files()->empty());
        EXPECT_TRUE(world.list("/fault-many", std::nullopt).isNull());
        EXPECT_EQ(world.files()->size(), 10000u);

        // A cancel while the listing stalls: the one answer is the logic's.
        size_t before = world.count("rspRefreshWirelessShareTask:");
        // Called directly because list() would wait for a reply that the stalled request does not
        // give. The GET line below shows that the request is open before the cancel.
        world.logic->reqRefreshWirelessShareTask(0, "/fault-stall", std::nullopt);
        EXPECT_EQ(LanWorld::line_starting(share, "GET /filelist/?node=%2Ffault-stall"),
                  "GET /filelist/?node=%2Ffault-stall&needcid=1 auth=none");
        world.logic->cancelOpenWirelessFolder();
        EXPECT_EQ(LanWorld::line_starting(share, "closed"), "closed /fault-stall");
        // Gives a late second answer from the dropped request the time to show up in the count.
        world.wait([] { return false; }, 1);
        ASSERT_EQ(world.count("rspRefreshWirelessShareTask:"), before + 1);
        EXPECT_EQ(code_of(*world.reply("rspRefreshWirelessShareTask:", before)), -11);
    });
}

// Every task of the engine that reached an end, by file name.
std::map<std::string, uint32_t> ended_tasks()
{
    // The map is keyed by file name, so two tasks with the same name would count as one. Tests
    // that wait for a number of ended tasks need distinct names.
    std::map<std::string, uint32_t> ended;
    uint32_t ids[64];
    // Goes in as the room in ids and comes back as the number of tasks filled in. The loop below
    // relies on the second meaning.
    uint32_t count = 64;
    // An empty map just makes a waiting test ask again on the next turn.
    if (gqm_get_all_task_ids(ids, &count) != 0)
        return ended;
    for (uint32_t i = 0; i < count; ++i) {
        GQM_TASK_INFO info = {};
        if (gqm_get_task_info(ids[i], &info) == 0 &&
            (info.state == GQM_TASK_SUCCESS || info.state == GQM_TASK_FAILED))
            ended[info.file_name] = info.state;
    }
    return ended;
}

TEST(LanShare, DownloadsBecomeTasksWhoseFilesMatchTheShare)
{
    RUN_IN_LAN_NAMESPACE(lan(), 120000, [] {
        LanWorld world;
        ASSERT_TRUE(world.engine_ok);
        // The first two sizes sit on both sides of a limit: 10240 bytes is still fetched by the
        // application, while 10241 becomes a URL task. The kinds checked at the end of the test
        // show this.
        const std::map<std::string, std::string> shared = {
            {"small.bin", random_bytes(10240, 1)},
            {"edge.bin", random_bytes(10241, 2)},
            {"large.bin", random_bytes(5 << 20, 3)},
            {"mine.txt", "the share's version"},
        };
        for (const auto &[name, bytes] : shared)
            world.root.write(name, bytes);
        std::string folder = NBLogicApp::downloadFolder();
        // Written before any download, so that the share's file of the same name meets an existing
        // one.
        ASSERT_TRUE(write_whole_file(folder + "/mine.txt", "the user's own file"));
        TestProcess share;
        ASSERT_TRUE(world.share(share, kHost, {}));
        world.add_host(kHost);
        ASSERT_TRUE(world.list("/", std::nullopt).isNull());
        NBWirelessShareFileList entries = world.files();
        ASSERT_EQ(entries->size(), shared.size());

        std::map<std::string, fnd::Value> answers;
        for (uint32_t i = 0; i < entries->size(); ++i) {
            size_t before = world.count("rspCreateWirelessShareTask:");
            // Null here means only that the request was accepted. How it ended comes in the reply,
            // as the refused mine.txt shows.
            ASSERT_TRUE(world.logic->reqCreateWirelessShareTask(i, entries).isNull());
            EXPECT_EQ(world.data().reportData->iActionFileIndex, static_cast<int32_t>(i));
            const fnd::Value *answer = world.reply("rspCreateWirelessShareTask:", before);
            ASSERT_TRUE(answer);
            // Copied into the map because the pointer may not survive the next reply.
            answers[(*entries)[i]->strTaskName.value_or("")] = *answer;
        }
        // Five events for four files: one 41 for the listing, then a 43 for each request,
        // including the one for mine.txt that ends in an error.
        std::vector<int32_t> events(shared.size() + 1, 43);
        events[0] = 41; // the root listing
        EXPECT_EQ(world.events, events);
        for (const char *name : {"small.bin", "edge.bin", "large.bin"})
            EXPECT_TRUE(answers[name].isNull()) << name << " " << code_of(answers[name]);
        // A small file named as one of the user's: the user's stays.
        EXPECT_EQ(code_of(answers["mine.txt"]), 102416);
        EXPECT_EQ(read_whole_file(folder + "/mine.txt"), "the user's own file");

        // Three and not four, because the refused mine.txt never became a task.
        ASSERT_TRUE(world.wait([] { return ended_tasks().size() == 3; }, 60));
        auto ended = ended_tasks();
        for (const char *name : {"small.bin", "edge.bin", "large.bin"}) {
            EXPECT_EQ(ended[name], GQM_TASK_SUCCESS) << name;
            // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of bytes as
            // EXPECT_EQ would.
            EXPECT_TRUE(read_whole_file(folder + "/" + name) == shared.at(name)) << name;
        }
        // The small file became a complete-file task, the others URL tasks.
        uint32_t ids[8];
        uint32_t count = 8;
        ASSERT_EQ(gqm_get_all_task_ids(ids, &count), 0);
        std::map<std::string, uint32_t> kinds;
        for (uint32_t i = 0; i < count; ++i) {
            GQM_TASK_INFO info = {};
            ASSERT_EQ(gqm_get_task_info(ids[i], &info), 0);
            kinds[info.file_name] = info.create_type;
        }
        EXPECT_EQ(kinds["small.bin"], GQM_CREATE_LOCAL_FILE);
        EXPECT_EQ(kinds["edge.bin"], GQM_CREATE_URL_WITH_CID);
        EXPECT_EQ(kinds["large.bin"], GQM_CREATE_URL_WITH_CID);
    });
}

// The share's listing vouches for each file by its content id: bytes that
// changed after the listing (same name, same size) fail the task in words
// and leave no file under the name, the true file finishes.
// Large files become download tasks; small ones the application fetches
// itself and hands over complete: both are checked against the content id.
TEST(LanShare, ADownloadIsCheckedAgainstTheListedContentId)
{
    RUN_IN_LAN_NAMESPACE(lan(), 120000, [] {
        LanWorld world;
        ASSERT_TRUE(world.engine_ok);
        // Past the three parts the content id reads, and at most the size the
        // application fetches itself.
        const std::map<std::string, size_t> sizes = {{"large", 300000}, {"small", 2000}};
        auto name = [](const std::string &kind, const char *what) { return kind + what; };
        for (const auto &[kind, size] : sizes) {
            world.root.write(name(kind, "-true.bin"), random_bytes(size, 7));
            world.root.write(name(kind, "-swapped.bin"), random_bytes(size, 8));
        }
        TestProcess share;
        ASSERT_TRUE(world.share(share, kHost, {}));
        world.add_host(kHost);
        ASSERT_TRUE(world.list("/", std::nullopt).isNull());
        NBWirelessShareFileList entries = world.files();
        ASSERT_EQ(entries->size(), 4u);
        // Has to come after the listing, which carries the ids of the old bytes. Sizes stay the
        // same and only the seed changes from 8 to 9, so nothing but the content id can tell the
        // files apart.
        for (const auto &[kind, size] : sizes)
            world.root.write(name(kind, "-swapped.bin"), random_bytes(size, 9));

        for (uint32_t i = 0; i < entries->size(); ++i) {
            size_t before = world.count("rspCreateWirelessShareTask:");
            ASSERT_TRUE(world.logic->reqCreateWirelessShareTask(i, entries).isNull());
            const fnd::Value *answer = world.reply("rspCreateWirelessShareTask:", before);
            ASSERT_TRUE(answer);
            // Swapped files get a null reply too. The mismatch shows only in the end state of the
            // task.
            EXPECT_TRUE(answer->isNull()) << code_of(*answer);
        }
        // Two sizes with a true and a swapped file each make four tasks, and failed ones count as
        // ended.
        ASSERT_TRUE(world.wait([] { return ended_tasks().size() == 4; }, 60));
        auto ended = ended_tasks();
        std::string folder = NBLogicApp::downloadFolder();
        std::map<std::string, uint32_t> failures;
        uint32_t ids[8];
        uint32_t count = 8;
        ASSERT_EQ(gqm_get_all_task_ids(ids, &count), 0);
        for (uint32_t i = 0; i < count; ++i) {
            GQM_TASK_INFO info = {};
            ASSERT_EQ(gqm_get_task_info(ids[i], &info), 0);
            failures[info.file_name] = info.failure_code;
        }
        for (const auto &[kind, size] : sizes) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(ended[name(kind, "-true.bin")], GQM_TASK_SUCCESS);
            EXPECT_TRUE(read_whole_file(folder + "/" + name(kind, "-true.bin")) ==
                        random_bytes(size, 7));
            EXPECT_EQ(ended[name(kind, "-swapped.bin")], GQM_TASK_FAILED);
            EXPECT_FALSE(fnd::fileExists(folder + "/" + name(kind, "-swapped.bin")));
            // The data do not match the content id.
            EXPECT_EQ(failures[name(kind, "-swapped.bin")], 105u);
        }
    });
}

TEST(LanShare, OpenCancelSubtitlesAndHostileNames)
{
    RUN_IN_LAN_NAMESPACE(lan(), 90000, [] {
        LanWorld world;
        ASSERT_TRUE(world.engine_ok);
        std::string film = random_bytes(300000, 5);
        world.root.write("a.mkv", film);
        // Each file holds its own name as content. Names that differ only in case are separate
        // files here.
        for (const char *name : {"a.srt", "a.chs.ass", "A.srt", "a.SRT", "b.srt"})
            world.root.write(name, name);
        world.root.write("fault-hostile/.keep", "");
        TestProcess share;
        ASSERT_TRUE(world.share(share, kHost, {}));
        world.add_host(kHost);
        // A reference, so the assignments below change the list in the shared data.
        // reqOpenWirelessTask takes an index into that list, which is why it must be set before
        // each group of opens.
        auto &current = world.data().wirelessShareData->arWirelessShareCurrentFileList;
        auto index_of = [&](const std::string &name) {
            for (uint32_t i = 0; i < current->size(); ++i)
                if ((*current)[i]->strTaskName == name)
                    return i;
            // Stands for a name that is not in the list. Its type matches that of i, as the
            // lambda's deduced return type requires.
            return UINT32_MAX;
        };

        ASSERT_TRUE(world.list("/", std::nullopt).isNull());
        current = world.files();
        world.logic->reqOpenWirelessTask(index_of("a.mkv"));
        const fnd::Value *opened = world.reply("rspOpenWirelessShareTask:", 0);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->isNull());
        std::string path = world.home.file("buffer/a.mkv");
        EXPECT_EQ(world.data().bufferData->strBufferFilePath, path);
        EXPECT_TRUE(read_whole_file(path) == film);

        // A file gone from the share: an error, and no file.
        auto gone = std::make_shared<NBWirelessShareFileCellData>();
        gone->uFileProperty = LanEntryFile;
        gone->strTaskName = "gone.txt";
        gone->strDownloadURL = std::string("http://") + kHost + ":5162/gone.txt";
        current->push_back(gone);
        world.logic->reqOpenWirelessTask(static_cast<uint32_t>(current->size() - 1));
        const fnd::Value *missing = world.reply("rspOpenWirelessShareTask:", 1);
        ASSERT_TRUE(missing);
        EXPECT_EQ(code_of(*missing), 404);
        EXPECT_FALSE(fnd::fileExists(world.home.file("buffer/gone.txt")));

        // Subtitles of a.mkv: same name start, extension exactly srt/ass/ssa.
        world.data().playData->marSubTitles->clear();
        world.logic->findSubTitlesForPlayer("a.mkv");
        ASSERT_TRUE(world.reply("rspVodGetSubTitle:"));
        std::vector<std::string> subtitles;
        for (const auto &s : *world.data().playData->marSubTitles)
            subtitles.push_back(s->strSubTitleName.value_or(""));
        // A.srt fails on the case of the name, a.SRT on the case of the extension and b.srt on the
        // name itself.
        EXPECT_EQ(subtitles, (std::vector<std::string>{"a.chs.ass", "a.srt"}));

        // A cancel while the file stalls.
        auto slow = std::make_shared<NBWirelessShareFileCellData>();
        slow->uFileProperty = LanEntryFile;
        slow->strTaskName = "slow.txt";
        slow->strDownloadURL = std::string("http://") + kHost + ":5162/fault-stall/slow.txt";
        current->push_back(slow);
        world.logic->reqOpenWirelessTask(static_cast<uint32_t>(current->size() - 1));
        // The full path in the prefix skips the GET lines left over from the earlier opens.
        EXPECT_EQ(LanWorld::line_starting(share, "GET /fault-stall/slow.txt"),
                  "GET /fault-stall/slow.txt auth=none");
        world.logic->cancelOpenWirelessTask();
        // Index 2 because the film and the missing file took replies 0 and 1.
        EXPECT_EQ(code_of(*world.reply("rspOpenWirelessShareTask:", 2)), -11);
        EXPECT_EQ(LanWorld::line_starting(share, "closed"), "closed /fault-stall/slow.txt");
        world.wait([] { return false; }, 1);
        EXPECT_EQ(world.count("rspOpenWirelessShareTask:"), 3u);
        EXPECT_FALSE(fnd::fileExists(world.home.file("buffer/slow.txt")));

        // Hostile names are refused, for opening and for downloads.
        ASSERT_TRUE(world.list("/fault-hostile", std::nullopt).isNull());
        current = world.files();
        ASSERT_EQ(current->size(), 5u);
        for (uint32_t i = 0; i < current->size(); ++i) {
            world.logic->reqOpenWirelessTask(i);
            // Three open replies came before this loop, so entry 0 is answered by reply 3 and
            // entry 4 by reply 7.
            EXPECT_EQ(code_of(*world.reply("rspOpenWirelessShareTask:", 3 + i)), -3);
            // A download with such a name is refused in the return value, before any reply is
            // posted. The count of zero create replies below depends on that.
            EXPECT_EQ(code_of(world.logic->reqCreateWirelessShareTask(i, current)), -3);
        }
        world.wait([] { return false; }, 1);
        // The buffer folder lies directly in the home folder, so a name that climbed one level up
        // would leave its file here.
        EXPECT_FALSE(fnd::fileExists(world.home.file("escape.txt")));
        EXPECT_FALSE(fnd::fileExists(world.home.file("buffer/a")));
        EXPECT_EQ(world.count("rspCreateWirelessShareTask:"), 0u);
        // Nothing but the opened film was written to the buffer folder.
        std::string out;
        // The -A option lists dot files too, so a hidden partial file left by the failed or
        // cancelled opens would also show.
        run_command("ls -A " + world.home.file("buffer"), &out);
        EXPECT_EQ(out, "a.mkv\n");
    });
}

} // namespace
