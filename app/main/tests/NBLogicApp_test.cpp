// The engine start in a scratch home with the real engine manager: folders,
// the play cache emptied, the peer id, the old layout moved, the cache tags,
// the held-back speed limit cleared, and the task-state relay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "NBLogicApp.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "gqm_api.h"
#include "temp_dir.h"

namespace
{

// Each test gets its own scratch home, data manager and logic object. The engine is not started
// here, so a test can first lay out files or set the last used version and then call the start
// itself.
class LogicAppTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::setHomeDirectory(home_.path());
        fnd::RunLoop::main().bindToCurrentThread();
        data_ = std::make_shared<NBDataManager>();
        data_->appData->strAppVersion = "2.0.0";
        NBSupportCore::shareSupportCore()->dataManager = data_;
        app_ = std::make_shared<NBLogicApp>();
        // A fixed identifier makes the peer id predictable. The trailing newline is not part of
        // it: the first test hashes the 32 digits alone and expects the same result.
        app_->setMachineIdPath(home_.write("machine-id", "5f0c8a31d2e44b7c9a1e22f0b3c4d5e6\n"));
    }
    // This also runs after a test that has already stopped the engine and after one whose start
    // failed, so stopping has to be harmless in both states.
    void TearDown() override { app_->uninitializeDownloadEngine(); }

    std::string documents(const std::string &rest) const
    {
        return home_.file("Documents/nimbraHD" + rest);
    }
    std::string caches(const std::string &rest) const
    {
        return home_.file("Library/Caches/nimbraHD" + rest);
    }

    TempDir home_;
    std::shared_ptr<NBDataManager> data_;
    std::shared_ptr<NBLogicApp> app_;
};

TEST_F(LogicAppTest, StartMakesFoldersEmptiesPlayCacheAndTagsBothRoots)
{
    // Both files must exist before the start: one is the leftover that the emptying has to remove,
    // the other a configuration with a limit to clear and an unrelated key that has to survive.
    home_.write("Documents/nimbraHD/vodCache/old/piece.dat", "stale");
    home_.write("Documents/nimbraHD/gqm/gqm.cfg", "system.download_limit_speed=1\nsim.kept=yes\n");

    ASSERT_TRUE(app_->initializeDownloadEngine().isNull());
    for (const char *folder : {"/gqm", "/Zorpdownload", "/vodCache"}) {
        bool is_dir = false;
        EXPECT_TRUE(fnd::fileExists(documents(folder), &is_dir) && is_dir) << folder;
    }
    // The folder itself was found above, so the start empties the play cache but leaves the folder
    // in place.
    EXPECT_FALSE(fnd::fileExists(documents("/vodCache/old")));
    EXPECT_EQ(*data_->appData->strGqmVodCachePath, documents("/vodCache"));
    // Searching with rfind from position 0 can only match at the very start, so this is a prefix
    // test; whatever follows the signature in the tag file is left open.
    for (const std::string &tag : {documents("/CACHEDIR.TAG"), caches("/CACHEDIR.TAG")})
        EXPECT_EQ(read_whole_file(tag).rfind("Signature: 8a477f597d28d172789f06886806bc55", 0), 0u)
            << tag;

    // The peer id: the middle 16 digits of the identifier's MD5, upper case.
    std::string sum;
    ASSERT_EQ(run_command("printf %s 5f0c8a31d2e44b7c9a1e22f0b3c4d5e6 | md5sum", &sum), 0);
    // The digest is the first 32 characters that md5sum prints. Skipping 8 and taking 16 keeps
    // digits 9 to 24 and drops 8 at either end.
    std::string expect = sum.substr(8, 16);
    for (char &c : expect)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The engine marks the last digit with its device kind.
    std::string peer = gqm_get_peerid();
    EXPECT_EQ(peer.substr(0, 15), expect.substr(0, 15));
    // The length is still 16, so the mark replaces the last digit and does not extend the id.
    EXPECT_EQ(peer.size(), 16u);

    // The configuration is read only after the engine has stopped, so the checks see what a whole
    // start and stop leave on disk.
    app_->uninitializeDownloadEngine();
    std::string cfg = read_whole_file(documents("/gqm/gqm.cfg"));
    // The newline in the searched text closes the value, so a limit such as -10 would not pass for
    // -1.
    EXPECT_NE(cfg.find("system.download_limit_speed=-1\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("sim.kept=yes\n"), std::string::npos) << cfg;
}

TEST_F(LogicAppTest, OldVersionsMoveTheEngineFoldersOutOfTheCaches)
{
    home_.write("Library/Caches/nimbraHD/gqm/task.marker", "1");
    home_.write("Library/Caches/nimbraHD/Zorpdownload/film.mp4", "m");
    // The target folder already holds a file of its own. It has to be gone afterwards, which shows
    // that the old folder replaces the target and is not merged into it.
    home_.write("Documents/nimbraHD/Zorpdownload/stale.mp4", "s");
    data_->appData->strLastAppVersion = "1.3.2";

    ASSERT_TRUE(app_->initializeDownloadEngine().isNull());
    EXPECT_EQ(read_whole_file(documents("/gqm/task.marker")), "1");
    EXPECT_EQ(read_whole_file(documents("/Zorpdownload/film.mp4")), "m");
    EXPECT_FALSE(fnd::fileExists(documents("/Zorpdownload/stale.mp4")));
    EXPECT_FALSE(fnd::fileExists(caches("/gqm")));
}

TEST_F(LogicAppTest, NewerVersionsLeaveTheCachesAlone)
{
    home_.write("Library/Caches/nimbraHD/gqm/task.marker", "1");
    // Together with the 1.3.2 of the test above this brackets the rule: 1.3.2 still moves the
    // folders, 1.5 no longer does.
    data_->appData->strLastAppVersion = "1.5";
    ASSERT_TRUE(app_->initializeDownloadEngine().isNull());
    EXPECT_TRUE(fnd::fileExists(caches("/gqm/task.marker")));
    EXPECT_FALSE(fnd::fileExists(documents("/gqm/task.marker")));
}

TEST_F(LogicAppTest, AnUnwritableHomeIsAFolderError)
{
    // A plain file under the root folder's name makes creating the folder fail whatever rights the
    // test runs with.
    home_.write("Documents/nimbraHD", "a file where the root folder belongs");
    fnd::Value error = app_->initializeDownloadEngine();
    ASSERT_TRUE(NBError::isError(error));
    EXPECT_EQ(error.asError().domain, "NBLogicErrorDomain");
    EXPECT_EQ(error.asError().code, -2);
}

TEST(DeviceIdentifier, WithoutAMachineIdARandomOneIsKeptPrivately)
{
    TempDir dir;
    std::string kept = dir.file("Library/device-id");
    // No machine id file exists, so an identifier of 32 characters is made up and written to the
    // kept path for later calls.
    std::string first = NBDeviceIdentifier(dir.file("absent"), kept);
    EXPECT_EQ(first.size(), 32u);
    struct stat st {
    };
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions; 0600 lets only
    // the owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(NBDeviceIdentifier(dir.file("absent"), kept), first);
    // A file with nothing but white space counts as no identifier, so the kept one is used again.
    EXPECT_EQ(NBDeviceIdentifier(dir.write("blank", " \n"), kept), first);
    // A usable machine id wins over the kept one, and its newline is trimmed.
    EXPECT_EQ(NBDeviceIdentifier(dir.write("mid", "abc\n"), kept), "abc");
}

// Writes each call down as the event's name followed by the task id, so one comparison of the list
// checks kind, task and order together.
struct Recorder : NBTaskStateReceiver {
    std::vector<std::string> calls;
    void note(const char *what, const fnd::Value &list)
    {
        calls.push_back(what + std::to_string(list[0].asUInt()));
    }
    void resumeFinished(const fnd::Value &l) override { note("resume", l); }
    void pauseFinished(const fnd::Value &l) override { note("pause", l); }
    void downloadFinished(const fnd::Value &l) override { note("finished", l); }
    void downloadingTaskFailed(const fnd::Value &l) override { note("failed", l); }
};

TEST(TaskStateRelay, EachStateReachesItsReceiverOnTheMainThread)
{
    fnd::RunLoop::main().bindToCurrentThread();
    auto local = std::make_shared<Recorder>(), download = std::make_shared<Recorder>();
    NBSetTaskStateReceivers(local, download);
    GQM_TASK_INFO info{};
    // The id is 10 plus the state, so each recorded text tells which state caused it: "pause12"
    // comes from state 2.
    for (uint32_t state = 0; state <= 6; state++) {
        info.state = state;
        EXPECT_EQ(NBTaskStateChangedCallback(10 + state, &info), 0);
    }
    EXPECT_TRUE(local->calls.empty()); // nothing runs before the main loop turns
    fnd::RunLoop::main().runPending();
    // States 0 and 1 both count as resumed and, like the pause, go to the first receiver; 3 and 4
    // go to the second. States 5 and 6 show up in neither list, so they are dropped.
    EXPECT_EQ(local->calls, (std::vector<std::string>{"resume10", "resume11", "pause12"}));
    EXPECT_EQ(download->calls, (std::vector<std::string>{"finished13", "failed14"}));

    download.reset(); // a receiver gone by the time the hand-off runs is skipped
    // State 3 is a finished task, which is addressed to the receiver just released.
    info.state = 3;
    NBTaskStateChangedCallback(20, &info);
    fnd::RunLoop::main().runPending();
    // The registration is global to the program, so it is cleared here to keep later tests from
    // inheriting these receivers.
    NBSetTaskStateReceivers({}, {});
}

} // namespace
