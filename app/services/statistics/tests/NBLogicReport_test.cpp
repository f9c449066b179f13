// The usage events through the report logic, read where the finished
// records leave it: one table per group of events (scratch inputs, the
// raising call, the completing notification posted by the test, the
// expected text; time stamps matched by pattern, elapsed times exact from
// the virtual clock), then the holding rules, and the refusals of the
// feedback request.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include "NBLogicReport.h"
#include "NBReply.h"
#include "NBReportInterface.h"
#include "NBSupportCore.h"
#include "fnd_clock.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "scratch_home.h"
#include "temp_dir.h"
#include "ui_application.h"

namespace
{

// The common fields of a signed-in user's record; {ts} is a time stamp.
const std::string kCommon = "u1=0123456789ABCDEF&u2=1.5&u3=0x21200001&u4=6.1&u5=42";
// SetUp signs in user 42, yet the records of the set-up, the update checks, the first start and
// the failed login are expected with u5=0, so these events do not take the number from the user
// data as the others do.
const std::string kCommonNoUser = "u1=0123456789ABCDEF&u2=1.5&u3=0x21200001&u4=6.1&u5=0";

// The expected text as a pattern: {ts} a time stamp, {n} any number.
bool matches(const std::string &text, const std::string &expected)
{
    // The expected text is rewritten as a regular expression: the two placeholders become runs of
    // digits and the other characters stand for themselves. A time stamp needs at least ten
    // digits, so a 0 in its place fails, while {n} accepts 0 as well as 1000.
    std::string pattern;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected.compare(i, 4, "{ts}") == 0) {
            pattern += "[0-9]{10,}";
            // The loop adds the fourth step itself, so the whole of {ts} is passed over; {n} is
            // one character shorter and skips two here.
            i += 3;
        } else if (expected.compare(i, 3, "{n}") == 0) {
            pattern += "[0-9]+";
            i += 2;
        } else {
            // Without the backslash the dot in 1.5 would match any character, and a text with 1x5
            // would pass.
            if (std::strchr(".^$|()[]{}*+?\\", expected[i]))
                pattern += '\\';
            pattern += expected[i];
        }
    }
    // regex_match compares the whole text, so a record with one field too many at its end fails
    // just like one that stops early.
    return std::regex_match(text, std::regex(pattern));
}

// Makes the error value that a row posts in place of an empty reply. The code comes back in the
// record: failure(-7) as the answer to a login gives u8=-7.
fnd::Value failure(int64_t code)
{
    return NBError::errorWithDomain(kNBInterfaceErrorDomain, code, "failed");
}

// The item type cannot be deduced from a braced list, so the calls have to name it. The vector is
// taken by value and moved into the shared one, which leaves a caller's own vector unchanged.
template <typename T> NBList<std::shared_ptr<T>> list_of(std::vector<std::shared_ptr<T>> items)
{
    return std::make_shared<std::vector<std::shared_ptr<T>>>(std::move(items));
}

// A null cid leaves strCid as the new object has it instead of storing an empty text. The record
// then shows 0, as the cloud download row does with u7=0.
std::shared_ptr<NBWalkboxCellData> box_file(const char *cid, uint64_t size, const char *name)
{
    auto f = std::make_shared<NBWalkboxCellData>();
    if (cid)
        f->strCid = cid;
    f->ullFileSize = size;
    f->strFileName = name;
    return f;
}

// A null cid leaves strCidHex untouched, which the rows for task 5 show as u9=0. The file type is
// expected back as it is given here, for instance u11=17 for the film and u11=7 for the videos.
std::shared_ptr<NBVaveriCellData> task(uint64_t id, int32_t type, const char *cid, uint64_t size,
                                       const char *name, int32_t file_type = 0)
{
    auto t = std::make_shared<NBVaveriCellData>();
    t->ullTaskId = id;
    t->uTaskType = type;
    if (cid)
        t->strCidHex = cid;
    t->ullTaskSize = size;
    t->strTaskName = name;
    t->iFileType = file_type;
    return t;
}

// The two hashes differ by one, so a record that took ullMainUrlHash instead of ullUrlHash would
// fail: vod(7, ...) is expected as u7=7, not 8. A null info_hash leaves strInfoHash unset, which
// the open row shows as u10=0.
std::shared_ptr<NBVodCellData> vod(uint64_t hash, bool bt, const char *info_hash)
{
    auto v = std::make_shared<NBVodCellData>();
    v->ullUrlHash = hash;
    v->ullMainUrlHash = hash + 1;
    v->bIsBt = bt;
    if (info_hash)
        v->strInfoHash = info_hash;
    v->uBtIndex = 4;
    v->strCreateTime = "2026-01-02 03:04:05";
    v->strPlayTime = "2026-01-03 03:04:05";
    return v;
}

class ReportEvents : public ::testing::Test
{
  protected:
    // Builds a fresh data manager for each test and hangs it into the shared core. The logic gets
    // no pointer to it; the test keeps data_ as a second owner and writes its inputs through that.
    // The peer id has 16 characters, a length that StartRecordsSpanEachStayInTheForeground relies
    // on when it shortens the id.
    void SetUp() override
    {
        use_scratch_home(home_);
        fnd::clockUseVirtual(true);
        data_ = std::make_shared<NBDataManager>();
        NBSupportCore::shareSupportCore()->dataManager = data_;
        data_->deviceData->strPeerId = "0123456789ABCDEF";
        data_->deviceData->strSystemVersion = "6.1";
        data_->deviceData->strModel = "iPad3,1";
        data_->appData->strAppVersion = "1.5";
        data_->appData->strChannelId = "0x21200001";
        data_->userData->ullUserId = 42;
        logic_ = std::make_shared<NBLogicReport>();
        // The network status is pinned to 1, so the expected texts do not depend on the connection
        // of the machine.
        logic_->setNetworkStatusSource([] { return 1; });
        logic_->setSender([this](const NBReportRecord &r) {
            sent_.push_back(NBReportInterface::reportStringByDictionary(r).value_or("<none>"));
        });
    }
    // The core, the clock and the main run loop outlive the fixture, so each is put back for the
    // next test. The logic is released first, while the core still holds the data manager it was
    // working with.
    void TearDown() override
    {
        logic_.reset();
        NBSupportCore::shareSupportCore()->dataManager.reset();
        fnd::clockUseVirtual(false);
        fnd::RunLoop::main().reset();
    }

    void post(const std::string &name, const fnd::Value &parameter = fnd::Value())
    {
        NBNotificationCenter::postNotificationName(name, parameter, nullptr);
    }
    // The one text sent since the last call.
    std::string one()
    {
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // form. With nothing sent the caller gets an empty text, which then fails its pattern too.
        // Clearing the list below is what makes the next call count from zero.
        EXPECT_EQ(sent_.size(), 1u);
        std::string text = sent_.empty() ? "" : sent_.front();
        sent_.clear();
        return text;
    }

    // One event from its inputs to its text. A null setup means that the row works on what the
    // rows before it left in the data manager, so rows cannot be moved or removed freely.
    struct Row {
        const char *what;
        std::function<void(NBDataManager &)> setup;
        int event;
        const char *reply;    // null: sent at once
        fnd::Value parameter; // of the reply
        // Runs after the event was raised and the clock was moved, just before the reply is
        // posted. A value written here and found in the text proves that the record reads it on
        // completion and not when it was begun.
        std::function<void(NBDataManager &)> before_reply;
        std::string expected;
    };
    // Takes the rows in order over the same data manager and logic. Each row has to produce
    // exactly one text: a record left behind by one row would spoil the count of a later one.
    void run(const std::vector<Row> &rows)
    {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            if (row.setup)
                row.setup(*data_);
            logic_->report(row.event);
            if (row.reply) {
                // A row with a reply must hold its record until then. The streamed sent_.front()
                // is evaluated only when the check fails, that is, when the list has an element.
                EXPECT_TRUE(sent_.empty()) << sent_.front();
                // This step is the source of the 1.5000 in the expected texts: 1500 ms pass on the
                // virtual clock between the event and its reply. Rows without a reply skip it and
                // end in a plain 0 where they carry an elapsed time.
                fnd::clockAdvanceMs(1500);
                if (row.before_reply)
                    row.before_reply(*data_);
                post(row.reply, row.parameter);
            }
            std::string text = one();
            EXPECT_TRUE(matches(text, row.expected)) << text << "\n" << row.expected;
        }
    }

    TempDir home_;
    std::shared_ptr<NBDataManager> data_;
    std::shared_ptr<NBLogicReport> logic_;
    std::vector<std::string> sent_;
};

TEST_F(ReportEvents, ApplicationAccountCloudBoxLocalSettingsAndShare)
{
    // Inputs of an update check that found a version: lResult 0 becomes u7=0 and the version text
    // u8=2.0. The row before it resets the version and expects its text to end at u7, because a
    // missing value closes the record there.
    auto upd = [](NBDataManager &d) {
        d.reportData->lResult = 0;
        d.appData->strUpdateVersion = "2.0";
        d.appData->bAppUpdate = true;
        d.reportData->iUserChoice = 1;
    };
    // Five files in the cloud and one failed upload, counted as u9=5 and u10=1 by the list row.
    // Positions run on from the first list into the second: 5 is the failed upload F1, and 9,
    // beyond both, falls back to the first file CID1.
    auto files = [](NBDataManager &d) {
        d.walkboxData->marWalkboxList = list_of<NBWalkboxCellData>(
            {box_file("CID1", 10, "a.mp4"), box_file(nullptr, 11, "b"), box_file("C3", 1, "c"),
             box_file("C4", 1, "d"), box_file("C5", 1, "e")});
        d.walkboxData->marFailedList = list_of<NBWalkboxCellData>({box_file("F1", 7, "f.rar")});
        // The list row reports the used space, u12=400, but the remove row reports what is free,
        // u12=600 from 1000 - 400.
        d.walkboxData->ullCloudTotalSpace = 1000;
        d.walkboxData->ullCloudUsedSpace = 400;
    };
    // The name ends in an extension that has no known type, so the rows expect u9=0 for the type
    // but still zzz as the extension. The task state 3 comes back as u14=3 in the remove row.
    auto local = [](NBDataManager &d) {
        auto t = std::make_shared<NBLocalCellData>();
        t->strCID = "LC";
        t->ullTaskFileSize = 77;
        t->strTaskName = "x.zzz";
        t->uTaskState = 3;
        d.localData->marTaskList = list_of<NBLocalCellData>({t});
    };
    // The lists and user values set by one row serve the following ones: the cloud rows after the
    // first depend on its files. In the cloud download row the name "b" has no dot, so its
    // extension is an empty text; that is a present value, and u13= is followed by u14=1 instead
    // of ending the record.
    std::vector<Row> rows = {
        {"setup",
         nullptr,
         0,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_setup&" + kCommonNoUser + "&u6={ts}"},
        {"failed update check",
         [](NBDataManager &d) { d.reportData->lResult = -1001; },
         1,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_check_update&" + kCommonNoUser +
             "&u6={ts}&u7=-1001&u8=0&u9=0&u10=0&u11=1&u12=-1"},
        {"update version unknown",
         [](NBDataManager &d) { d.appData->strUpdateVersion.reset(); },
         1,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_check_update&" + kCommonNoUser + "&u6={ts}&u7=0"},
        {"optional update alert",
         upd,
         1,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_check_update&" + kCommonNoUser + "&u6={ts}&u7=0&u8=2.0&u9=1&u10=0&u11=1&u12=1"},
        {"register",
         [](NBDataManager &d) {
             // Registration is expected with the typed name in the place of the user number,
             // u5=bob, and with the newly given number as u8=555.
             d.userData->strUsername = "bob";
             d.userData->strUserNewNo = "555";
         },
         3,
         "rspRegister:",
         {},
         nullptr,
         "u=nb_ipad_register&u1=0123456789ABCDEF&u2=1.5&u3=0x21200001&u4=6.1&u5=bob&u6={ts}&u7=0&"
         "u8=555"},
        {"login",
         [](NBDataManager &d) {
             // The blank in the name is expected as a%20b. The rank 3 and the two flags stay set
             // for the failed login that follows, which nevertheless expects u9=-1 and zeros in
             // u10 to u12: a failure does not report the membership left from an earlier login.
             d.userData->strUsername = "a b";
             d.reportData->iActionPromoter = 0;
             d.userData->usVipRank = 3;
             d.userData->bPlatinumVip = true;
             d.userData->bVip = true;
         },
         4,
         "rspLogin:",
         {},
         nullptr,
         "u=nb_ipad_login&" + kCommon +
             "&u6={ts}&u7=a%20b&u8=0&u9=3&u10=1&u11=0&u12=1&u13=1&u14=1.5000&u15=0"},
        {"failed login", [](NBDataManager &d) { d.reportData->iActionPromoter = 2; }, 4,
         "rspLogin:", failure(-7), nullptr,
         "u=nb_ipad_login&" + kCommonNoUser +
             "&u6={ts}&u7=a%20b&u8=-7&u9=-1&u10=0&u11=0&u12=0&u13=1&u14=1.5000&u15=2"},
        {"cloud list",
         [&](NBDataManager &d) {
             // Fills the cloud lists for this row and the three cloud rows after it. Those set
             // nothing but their file position.
             files(d);
             d.reportData->iActionPromoter = 1;
         },
         5,
         "rspGetWalkboxFileList:",
         {},
         nullptr,
         "u=nb_ipad_walkbox_get_list&" + kCommon +
             "&u6={ts}&u7=1&u8=0&u9=5&u10=1&u11=1000&u12=400&u13=1&u14=1.5000"},
        {"cloud open beyond the end", [](NBDataManager &d) { d.reportData->iActionFileIndex = 9; },
         6, "rspOpenWalkboxFile:", failure(-3), nullptr,
         "u=nb_ipad_walkbox_open&" + kCommon +
             "&u6={ts}&u7=CID1&u8=10&u9=7&u10=-3&u11=mp4&u12=1&u13=1.5000"},
        {"first failed upload removed",
         [](NBDataManager &d) { d.reportData->iActionFileIndex = 5; },
         7,
         "rspRemoveWalkboxFile:",
         {},
         nullptr,
         "u=nb_ipad_walkbox_remove&" + kCommon +
             "&u6={ts}&u7=F1&u8=7&u9=17&u10=0&u11=1000&u12=600&u13=1&u14=rar&u15=1&u16=1.5000"},
        {"cloud download",
         [](NBDataManager &d) { d.reportData->iActionFileIndex = 1; },
         9,
         "rspDownloadWalkboxFile:",
         {},
         nullptr,
         "u=nb_ipad_walkbox_download&" + kCommon +
             "&u6={ts}&u7=0&u8=11&u9=999&u10=0&u11={n}&u12={n}&u13=&u14=1"},
        {"local file of unknown type",
         [&](NBDataManager &d) {
             local(d);
             d.reportData->iActionFileIndex = 0;
             // This event is sent at once and has no reply to carry an error, so its result is
             // read from lResult and expected as u10=-21.
             d.reportData->lResult = -21;
         },
         10,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_local_open&" + kCommon + "&u6={ts}&u7=LC&u8=77&u9=0&u10=-21&u11=zzz"},
        {"local remove",
         [](NBDataManager &d) { d.reportData->iActionFileIndex = 0; },
         11,
         "rspRemoveLocalFile:",
         {},
         nullptr,
         "u=nb_ipad_local_remove&" + kCommon +
             "&u6={ts}&u7=LC&u8=77&u9=0&u10=0&u11={n}&u12={n}&u13=zzz&u14=3"},
        {"local open with",
         [](NBDataManager &d) { d.reportData->iActionFileIndex = 0; },
         47,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_local_open_with&" + kCommon + "&u6={ts}&u7=LC&u8=77&u9=0&u10=zzz&u11=0&u12=0"},
        {"clear buffer",
         [](NBDataManager &d) { d.bufferData->ullUsedBufferSize = 5000; },
         13,
         "rspClearBuffer:",
         {},
         nullptr,
         "u=nb_ipad_clear_buffer&" + kCommon + "&u6={ts}&u7=0&u8=5000"},
        {"failed passcode check",
         [](NBDataManager &d) { d.reportData->iActionPromoter = 4; },
         36,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_privacy_password&" + kCommon + "&u6={ts}&u7=0&u8=1"},
        {"passcode saved",
         [](NBDataManager &d) { d.reportData->iActionPromoter = 1; },
         36,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_privacy_password&" + kCommon + "&u6={ts}&u7=1&u8=0"},
        {"speed-up at login",
         [](NBDataManager &d) {
             d.reportData->iUserChoice = 0;
             // Another event without a reply: the result -1 has to be in lResult before the call
             // and is expected as u9=-1.
             d.reportData->lResult = -1;
         },
         37,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_download_accelerate_switch&" + kCommon + "&u6={ts}&u7=0&u8=1&u9=-1"},
        {"cellular protection",
         [](NBDataManager &d) { d.reportData->iActionPromoter = 1; },
         38,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_3G_protection_switch&" + kCommon + "&u6={ts}&u7=1&u8=1"},
        {"share how-to",
         [](NBDataManager &d) { d.reportData->iActionPromoter = 2; },
         39,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_wireless_share_how_to_use&" + kCommon + "&u6={ts}&u7=2"},
        {"share search",
         [](NBDataManager &d) { d.reportData->iActionPromoter = 1; },
         40,
         "rspRefreshWirelessShareHostFinish:",
         {},
         nullptr,
         "u=nb_ipad_wireless_share_search&" + kCommon + "&u6={ts}&u7=1&u8=0&u9=0&u10=1.5000"},
        {"share connect", nullptr, 41, "rspRefreshWirelessShareTask:", failure(-2), nullptr,
         "u=nb_ipad_wireless_share_connect&" + kCommon + "&u6={ts}&u7=0&u8=0&u9=-2&u10=1.5000"},
        {"title filter at login",
         [](NBDataManager &d) {
             d.reportData->iActionPromoter = 0;
             d.reportData->iActionParam1 = 0;
         },
         45,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_filename_filter_switch&" + kCommon + "&u6={ts}&u7=0&u8=0"},
        {"two of three downloads",
         [](NBDataManager &d) {
             // Three different numbers make the order of the fields visible: the text has
             // iActionParam2 first, then iActionParam3, then iActionParam1, that is u7=3, u8=2 and
             // u9=1.
             d.reportData->iActionParam1 = 1;
             d.reportData->iActionParam2 = 3;
             d.reportData->iActionParam3 = 2;
         },
         46,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_set_download_task_num&" + kCommon + "&u6={ts}&u7=3&u8=2&u9=1"},
        {"screen lock",
         [](NBDataManager &d) { d.reportData->lResult = 5; },
         49,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_screen_lock_use&" + kCommon + "&u6={ts}&u7=5"},
    };
    run(rows);
    // The last row set lResult to 5 and earlier rows set a file position, so 0 and -1 here show
    // that the logic resets its inputs after use. Code that raises an event must therefore fill
    // them again each time.
    EXPECT_EQ(data_->reportData->lResult, 0);
    EXPECT_EQ(data_->reportData->iActionFileIndex, -1);
}

// Rows for the offline tasks and the browser. Most of them choose their item by position, and
// bInBT decides whether that position counts in the task list or in the file list of an opened BT
// task.
TEST_F(ReportEvents, OfflineDownloadAndBrowser)
{
    // Position 0 is the BT task 9 and position 1 the film, task 5. The state 8 of the film is
    // expected as u15=8 when it is removed, and the space fields of that row are 900 in total and
    // 800 free, from 900 - 100.
    auto tasks = [](NBDataManager &d) {
        auto bt = task(9, kVaveriBtTaskType, "C9", 100, "pack");
        auto film = task(5, 0, nullptr, 50, "f.rar", 17);
        film->uTaskState = 8;
        film->uLeftDays = 7;
        film->strHighURLForDownload = "http://h";
        d.vaveriData->marVaveriList = list_of<NBVaveriCellData>({bt, film});
        // Two files share the largest size of 30. The row that opens the BT task expects type 7
        // and the extension mkv, so the first of them, S2, is taken and not S3, which has type 1.
        d.vaveriData->marSubFileList = list_of<NBVaveriCellData>(
            {task(1, 0, "S1", 10, "a.avi", 7), task(2, 0, "S2", 30, "b.mkv", 7),
             task(3, 0, "S3", 30, "c.txt", 1)});
        d.vaveriData->ullVaveriTotalSpace = 900;
        d.vaveriData->ullVaveriUsedSpace = 100;
        d.reportData->bInBT = 0;
    };
    // The start has 20 characters, which makes 300 bytes with the 280 added. That is over the
    // limit of 254, so the row expects the first 84 characters: the start and 64 times p.
    std::string long_url = "http://example.test/" + std::string(280, 'p');
    std::vector<Row> rows = {
        {"open a BT task: its largest file, the first of equal sizes",
         [&](NBDataManager &d) {
             tasks(d);
             d.reportData->iActionFileIndex = 0;
         },
         16,
         "rspOpenBt:",
         {},
         nullptr,
         "u=nb_ipad_vaveri_open&" + kCommon +
             "&u6={ts}&u7=9&u8=1&u9=C9&u10=100&u11=7&u12=0&u13=mkv&u14=1&u15=1.5000"},
        {"open a video of the BT list that fails",
         [](NBDataManager &d) {
             // With bInBT set, position 0 means the first file of the BT list and no longer the BT
             // task itself: the text has u7=1, u9=S1 and the extension avi. The reply is
             // rspVodOpenVideo: here, where the BT task waited for rspOpenBt:.
             d.reportData->bInBT = 1;
             d.reportData->iActionFileIndex = 0;
             d.reportData->ullVaveriTaskId = 1;
         },
         16, "rspVodOpenVideo:", failure(-9), nullptr,
         "u=nb_ipad_vaveri_open&" + kCommon +
             "&u6={ts}&u7=1&u8=0&u9=S1&u10=10&u11=7&u12=-9&u13=avi&u14=1&u15=1.5000"},
        {"remove",
         [](NBDataManager &d) {
             // bInBT has to be taken back, or position 1 would mean the file S2 instead of the
             // film.
             d.reportData->bInBT = 0;
             d.reportData->iActionFileIndex = 1;
         },
         17,
         "rspDeleteVaveriTask:",
         {},
         nullptr,
         "u=nb_ipad_vaveri_remove&" + kCommon +
             "&u6={ts}&u7=5&u8=0&u9=0&u10=50&u11=17&u12=0&u13=900&u14=800&u15=8&u16=rar&u17=1&u18="
             "1.5000"},
        {"download in high definition",
         [](NBDataManager &d) {
             // The URL level is not known yet when the download is raised; the row writes it just
             // before the reply and finds it as u15=2.
             d.reportData->iActionFileIndex = 1;
             d.appData->bVaveriSpeedUp = true;
         },
         18,
         "rspDownloadTask:",
         {},
         [](NBDataManager &d) { d.reportData->iUrlLevel = 2; },
         "u=nb_ipad_vaveri_download&" + kCommon +
             "&u6={ts}&u7=5&u8=0&u9=0&u10=50&u11=17&u12=0&u13={n}&u14={n}&u15=2&u16=rar&u17=1&u18="
             "1.5000&u19=1"},
        {"renew a BT task",
         [](NBDataManager &d) { d.reportData->iActionFileIndex = 0; },
         19,
         "rspDelayVaveriTask:",
         {},
         nullptr,
         "u=nb_ipad_vaveri_renew&" + kCommon +
             "&u6={ts}&u7=9&u8=1&u9=C9&u10=100&u11=0&u12=0&u13=0&u14=0&u15=1&u16=1.5000"},
        {"recreate",
         [](NBDataManager &d) { d.reportData->iActionFileIndex = 1; },
         21,
         "rspReCreateVaveriTask:",
         {},
         [](NBDataManager &d) {
             // These values come with the answer. The text keeps the old task in u7=5 and
             // u8=f.rar, while u10=777 replaces the film's size of 50 and u14=88 is the id of the
             // new task.
             d.reportData->ullFileSize = 777;
             // Written after the failed video's row, so the check for 0 after the run also covers
             // this id.
             d.reportData->ullVaveriTaskId = 88;
             d.reportData->iTaskState = 8;
         },
         "u=nb_ipad_vaveri_recreate&" + kCommon +
             "&u6={ts}&u7=5&u8=f.rar&u9=0&u10=777&u11=17&u12=rar&u13=0&u14=88&u15=1&u16=1&u17=1."
             "5000"},
        {"download URLs of a video",
         [](NBDataManager &d) {
             d.reportData->iActionFileIndex = 1;
             d.reportData->iActionPromoter = 0;
         },
         44,
         "rspGetVodUrlForDownload:",
         {},
         nullptr,
         "u=nb_ipad_vaveri_query_download_trans&" + kCommon +
             "&u6={ts}&u7=5&u8=0&u9=0&u10=50&u11=rar&u12=0&u13=1&u14=2&u15=1&u16=1.5000"},
        {"a 300-byte page opened from a search",
         [&](NBDataManager &d) {
             // The search word is escaped to a%20b, whereas the colon and the slashes of the
             // address stay as they are. The lambda refers to long_url in the test body, which is
             // alive until the run has ended.
             d.reportData->strURL = long_url;
             d.reportData->iActionPromoter = 3;
             d.reportData->strKey = "a b";
             d.reportData->iSearhEngine = 1;
         },
         23,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_web_open&" + kCommon + "&u6={ts}&u7=" + long_url.substr(0, 84) +
             "&u8=3&u9=1&u10=a%20b&u11=1&u12=0&u13=0"},
        {"a quick link that exists",
         [](NBDataManager &d) {
             d.reportData->strURL = "http://x.y/";
             // One character of three UTF-8 bytes, expected as %E5%90%8D. The name in the list is
             // longer by " x", so u9 shows that the save event takes the name from the report data
             // and not from the quick link it finds.
             d.reportData->strName = "名";
             d.reportData->iActionPromoter = 0;
             d.reportData->lResult = -17;
             auto q = std::make_shared<NBDetectQuicklinkData>();
             q->strQuicklinkURL = "http://x.y/";
             q->strQuicklinkName = "名 x";
             // The list stays in place for the next row, which removes position 0 and expects the
             // name of this entry, %E5%90%8D%20x.
             d.detectData->marDetectQuicklinkList = list_of<NBDetectQuicklinkData>({q});
         },
         24,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_web_save&" + kCommon +
             "&u6={ts}&u7=http://x.y/&u8=0&u9=%E5%90%8D&u10=1&u11=-17"},
        {"the last quick link removed",
         [](NBDataManager &d) { d.reportData->iActionFileIndex = 0; },
         25,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_web_remove&" + kCommon + "&u6={ts}&u7=http://x.y/&u8=%E5%90%8D%20x&u9=0"},
    };
    run(rows);
    EXPECT_EQ(data_->reportData->ullVaveriTaskId, 0u); // cleared by the failed video
    // The download row set the level to 2; it is back at -1 and cannot slip into a later record.
    EXPECT_EQ(data_->reportData->iUrlLevel, -1);
}

// Rows for cloud playback. The first one fills the play data and the history list, and the rows
// with a null setup work on these values.
TEST_F(ReportEvents, CloudPlay)
{
    // Numbers that could be confused are kept apart. The position query expects the start, u12=60,
    // and the position report the end, u12=90; the BT index 2 closes both texts as u13=2, and the
    // wait of 30 is the u13 of the transcoding row.
    auto play = [](NBDataManager &d) {
        NBPlayData &p = *d.playData;
        p.strOrignUrl = "http://a/b c";
        p.strVideoName = "film";
        p.iTransWaitTime = 30;
        p.ullUrlHash = 12345;
        p.bIsBt = true;
        p.uBtIndex = 2;
        p.iVideoStartTime = 60;
        p.iVideoEndTime = 90;
        p.strGcid = "G";
        p.strCid = "PC";
        p.ullFileSize = 99;
        auto s1 = std::make_shared<NBPlayDataSubTitle>();
        s1->strScid = "S1";
        auto s2 = std::make_shared<NBPlayDataSubTitle>();
        s2->strScid = "S2";
        // Two subtitles with the second one selected. The listing row counts them and names the
        // first, u10=2 and u11=S1; the rows that choose and close name the selected one, u12=S2.
        p.marSubTitles = list_of<NBPlayDataSubTitle>({s1, s2});
        p.uSelectedSubtileIndex = 1;
        d.vodData->marVodList =
            list_of<NBVodCellData>({vod(7, false, nullptr), vod(8, true, "IH")});
    };
    std::vector<Row> rows = {
        {"transcoding wait",
         play,
         27,
         "rspGetVodTransWait:",
         {},
         nullptr,
         "u=nb_ipad_vod_trans_wait&" + kCommon +
             "&u6={ts}&u7=http://a/b%20c&u8=film&u9=1&u10=0&u11=1&u12=1.5000&u13=30"},
        {"history record", nullptr, 28, "rspAddVodFile:", failure(-4), nullptr,
         "u=nb_ipad_vod_add_record&" + kCommon +
             "&u6={ts}&u7=http://a/b%20c&u8=film&u9=-4&u10=1&u11=1.5000"},
        {"position query of a BT file",
         nullptr,
         29,
         "rspQueryPlayPos:",
         {},
         nullptr,
         "u=nb_ipad_vod_query_last_pos&" + kCommon +
             "&u6={ts}&u7=12345&u8=1&u9=0&u10=1&u11=1.5000&u12=60&u13=2"},
        {"position report",
         nullptr,
         30,
         "rspRecordePlayPos:",
         {},
         nullptr,
         "u=nb_ipad_vod_report_play_pos&" + kCommon +
             "&u6={ts}&u7=12345&u8=1&u9=0&u10=1&u11=1.5000&u12=90&u13=2"},
        {"next page of 30 that brings 12",
         [](NBDataManager &d) {
             // Asks for 30 more entries from position 30, expected as u8=30 and u9=30.
             d.reportData->iActionPromoter = 1;
             d.reportData->iActionFileIndex = 30;
             d.reportData->iNumber = 30;
         },
         31,
         "rspVodPlayList:",
         {},
         [](NBDataManager &d) {
             // The list as a whole has 42 entries when the answer comes, so the page brought 42 -
             // 30 = 12, expected as u10=12. The 42 pointers share one object, which is enough
             // where the text holds just a count.
             std::vector<std::shared_ptr<NBVodCellData>> items(42, vod(1, false, nullptr));
             d.vodData->marVodList = list_of<NBVodCellData>(items);
         },
         "u=nb_ipad_vod_get_list&" + kCommon +
             "&u6={ts}&u7=1&u8=30&u9=30&u10=12&u11=0&u12=1&u13=1.5000"},
        {"remove",
         [](NBDataManager &d) {
             // The paging row left 42 entries with the hash 1, so the list is set anew to get
             // u7=7. The blanks in the two dates become %20, and their colons stay.
             d.vodData->marVodList = list_of<NBVodCellData>({vod(7, false, nullptr)});
             d.reportData->iActionFileIndex = 0;
         },
         32,
         "rspVodDeleteTask:",
         {},
         nullptr,
         "u=nb_ipad_vod_remove&" + kCommon +
             "&u6={ts}&u7=7&u8=0&u9=0&u10=2026-01-02%2003:04:05&u11=2026-01-03%2003:04:05&u12=0&"
             "u13=1&u14=1.5000"},
        {"open a plain video",
         [](NBDataManager &d) {
             // Uses the list of the remove row before it. A plain video takes the cid and the size
             // of the play data, u14=PC and u15=99, and expects u16=-1, where the BT item of the
             // next row has the number of its files.
             d.reportData->iActionFileIndex = 0;
             d.reportData->bInBT = 0;
         },
         33,
         "rspVodOpenVideo:",
         {},
         nullptr,
         "u=nb_ipad_vod_open&" + kCommon +
             "&u6={ts}&u7=7&u8=0&u9=0&u10=0&u11=-1&u12=2026-01-02%2003:04:05&u13=2026-01-03%2003:"
             "04:05"
             "&u14=PC&u15=99&u16=-1&u17=0&u18=1&u19=1.5000"},
        {"open a BT item's file list",
         [](NBDataManager &d) {
             d.vodData->marVodList = list_of<NBVodCellData>({vod(8, true, "IH")});
             d.reportData->iActionFileIndex = 0;
         },
         33,
         "rspVodOpenBT:",
         {},
         [](NBDataManager &d) {
             // The files of the BT item arrive with the reply and are counted on completion: three
             // entries give u16=3. The item itself is expected with u14=0 and u15=0, although the
             // play data still holds PC and 99.
             d.vodData->marSubFileList = list_of<NBVodCellData>(
                 {vod(1, false, nullptr), vod(2, false, nullptr), vod(3, false, nullptr)});
         },
         "u=nb_ipad_vod_open&" + kCommon +
             "&u6={ts}&u7=8&u8=1&u9=0&u10=IH&u11=-1&u12=2026-01-02%2003:04:05&u13=2026-01-03%2003:"
             "04:05"
             "&u14=0&u15=0&u16=3&u17=0&u18=1&u19=1.5000"},
        {"subtitles",
         nullptr,
         34,
         "rspVodGetSubTitle:",
         {},
         nullptr,
         "u=nb_ipad_vod_get_subtitles&" + kCommon +
             "&u6={ts}&u7=G&u8=PC&u9=0&u10=2&u11=S1&u12=1&u13=1.5000"},
        {"choose a subtitle",
         [](NBDataManager &d) { d.reportData->iActionPromoter = 0; },
         35,
         "rspDownloadSubTileFile:",
         {},
         nullptr,
         "u=nb_ipad_vod_select_subtitle&" + kCommon +
             "&u6={ts}&u7=G&u8=PC&u9=0&u10=2&u11=0&u12=S2&u13=1&u14=1.5000"},
        {"close the subtitles",
         [](NBDataManager &d) { d.reportData->iActionPromoter = 1; },
         35,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_vod_select_subtitle&" + kCommon +
             "&u6={ts}&u7=G&u8=PC&u9=0&u10=2&u11=1&u12=S2&u13=1&u14=0"},
    };
    run(rows);
}

// The LAN share's listing as the share logic would give it: entries held
// in an object that the file screen leaves in user_data.
class ShareListing : public fnd::Object
{
  public:
    std::vector<NBReportShareEntry> entries;
};

// Stands in for the share logic behind the interface that the report logic asks for an entry.
class ShareSource : public NBReportShareSource
{
  public:
    std::optional<NBReportShareEntry> entryAt(const std::shared_ptr<fnd::Object> &list,
                                              int32_t index) override
    {
        // The cast gives null for an empty pointer as well as for an object of another type, so
        // both end as "no entry".
        auto listing = std::dynamic_pointer_cast<ShareListing>(list);
        // An empty listing has to be refused here, since the fallback below calls front(), which
        // needs at least one element.
        if (!listing || listing->entries.empty())
            return std::nullopt;
        // A negative position turns into a very large number: -1 becomes the highest size_t. It
        // then fails the range check like a position past the end and yields the first entry.
        size_t at = static_cast<size_t>(index);
        return at < listing->entries.size() ? listing->entries[at] : listing->entries.front();
    }
};

// The kind of the entry decides which answer ends an open record: the folder waits for the
// refreshed listing, the video is sent at once, and the third file waits for its own open reply.
TEST_F(ReportEvents, LanShareEntries)
{
    logic_->setShareSource(std::make_shared<ShareSource>());
    auto listing = std::make_shared<ShareListing>();
    // The first two values are the cid and the size, expected as u7 and u8; a missing cid becomes
    // u7=0. The third is expected as u10 for the files, 7 and 1, but the folder has u10=999 there.
    // The last is 2 for the folder, which gives u9=1, and 1 for the files, which give u9=0.
    listing->entries = {{std::string("FOLDER"), 0, 0, 2},
                        {std::string("VID"), 300, 7, 1},
                        {std::nullopt, 40, 1, 1}};
    // The returned function is called long after this one has ended, so it holds the listing and
    // the row by value. It puts the listing back each time it runs and does not count on one left
    // by an earlier row.
    auto leave = [listing](int32_t row) {
        return [listing, row](NBDataManager &d) {
            d.reportData->user_data = listing;
            d.reportData->iActionFileIndex = row;
        };
    };
    std::vector<Row> rows = {
        {"a folder",
         leave(0),
         42,
         "rspRefreshWirelessShareTask:",
         {},
         nullptr,
         "u=nb_ipad_wireless_share_open&" + kCommon +
             "&u6={ts}&u7=FOLDER&u8=0&u9=1&u10=999&u11=0&u12=1.5000"},
        {"a video: at once",
         leave(1),
         42,
         nullptr,
         {},
         nullptr,
         "u=nb_ipad_wireless_share_open&" + kCommon +
             "&u6={ts}&u7=VID&u8=300&u9=0&u10=7&u11=0&u12=0"},
        {"another file", leave(2), 42, "rspOpenWirelessShareTask:", failure(-2), nullptr,
         "u=nb_ipad_wireless_share_open&" + kCommon +
             "&u6={ts}&u7=0&u8=40&u9=0&u10=1&u11=-2&u12=1.5000"},
        {"a download",
         leave(1),
         43,
         "rspCreateWirelessShareTask:",
         {},
         nullptr,
         "u=nb_ipad_wireless_share_download&" + kCommon +
             "&u6={ts}&u7=VID&u8=300&u9=7&u10=0&u11={n}&u12={n}"},
        {"a host's root with a password typed",
         [](NBDataManager &d) {
             // One file in the listing and a typed password give u7=1 and u8=1, where the connect
             // row of the first table, which sets neither, expects zeros. The typed text itself
             // does not appear in the record.
             d.wirelessShareData->marWirelessShareFileList = list_of<NBWirelessShareFileCellData>(
                 {std::make_shared<NBWirelessShareFileCellData>()});
             d.wirelessShareData->strPassWord = "secret";
         },
         41,
         "rspRefreshWirelessShareTask:",
         {},
         nullptr,
         "u=nb_ipad_wireless_share_connect&" + kCommon + "&u6={ts}&u7=1&u8=1&u9=0&u10=1.5000"},
    };
    run(rows);
    // The listing was released by the logic, so the two calls that follow have no object to ask
    // the share source about.
    EXPECT_FALSE(data_->reportData->user_data);
    // Without a listing nothing is made.
    logic_->report(42);
    logic_->report(43);
    EXPECT_TRUE(sent_.empty());
}

// Events 12 and 22 are held side by side and wait for the same notification. One post has to
// complete both, the local record first, and leave nothing for a second post.
TEST_F(ReportEvents, OnePlaybackEndCompletesLocalAndOfflinePlay)
{
    data_->playData->strCid = "PC";
    data_->playData->ullFileSize = 99;
    data_->playData->strVideoName = "m.mkv";
    data_->playData->strNormalUrl = "http://n";
    data_->reportData->ullVaveriTaskId = 6;
    logic_->report(12);
    logic_->report(22);
    // The id is cleared when the record is made, yet the text has u7=6: it was copied into the
    // record before that.
    EXPECT_EQ(data_->reportData->ullVaveriTaskId, 0u);
    NBReportData &s = *data_->reportData;
    // The statistics are filled in after both events were raised, so they can reach the texts only
    // on completion. Times are expected with four decimals, 2.25 as 2.2500, and the speed with
    // two, 33.333 as 33.33.
    s.llTotalMovieTime = 120;
    s.fTotalPlayTime = 100.5f;
    s.fTotalLoadTime = 2.25f;
    s.fFirstBufferTime = 1;
    s.iInterruptBufferCount = 2;
    s.fDownloadSpeedAtBuffering = 33.333f;
    post("playerStatisticsFinished:", failure(-5));
    // ASSERT stops the test here, because the next checks read sent_[0] and sent_[1] without
    // looking at the size again.
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_TRUE(matches(sent_[0], "u=nb_ipad_local_play&" + kCommon +
                                      "&u6={ts}&u7=PC&u8=99&u9=7&u10=mkv&u11=-5&u12=120"
                                      "&u13=100.5000&u14=2.2500"))
        << sent_[0];
    EXPECT_TRUE(matches(sent_[1], "u=nb_ipad_vaveri_play&" + kCommon +
                                      "&u6={ts}&u7=6&u8=PC&u9=99&u10=-5&u11=120&u12=100.5000"
                                      "&u13=2.2500&u14=1.0000&u15=2&u16=0.0000&u17=0&u18=0.0000"
                                      "&u19=0&u20=0.0000&u21=0&u22=0.0000&u23=1&u24=0.0000"
                                      "&u25=0.0000&u26=33.33&u27=0"))
        << sent_[1];
    sent_.clear();
    post("playerStatisticsFinished:");
    EXPECT_TRUE(sent_.empty());
}

// An event of the same number replaces the record that is still waiting. The first answer then
// completes the second record, and nothing remains for the next answer.
TEST_F(ReportEvents, AListEventMadeTwiceIsSentOnceByTheFirstAnswer)
{
    data_->reportData->iActionPromoter = 0;
    logic_->report(5);
    fnd::clockAdvanceMs(1000);
    data_->reportData->iActionPromoter = 1;
    logic_->report(5);
    // The text shows which record survived: u7=1 comes from the second call, and u14=0.2500 counts
    // from it. The first record would have had u7=0 and 1.2500.
    fnd::clockAdvanceMs(250);
    post("rspGetWalkboxFileList:");
    EXPECT_TRUE(matches(one(), "u=nb_ipad_walkbox_get_list&" + kCommon +
                                   "&u6={ts}&u7=1&u8=0&u9=0&u10=0&u11=0&u12=0&u13=1&u14=0.2500"));
    post("rspGetWalkboxFileList:");
    EXPECT_TRUE(sent_.empty());
}

// A start record is opened by event 2 or by the return to the foreground, and it is completed by
// the move to the background or by the termination. Between the two it can be read with
// heldReport(2).
TEST_F(ReportEvents, StartRecordsSpanEachStayInTheForeground)
{
    // Background with no start record: nothing, and nothing observed after.
    post(ui::kApplicationDidEnterBackgroundNotification);
    EXPECT_TRUE(sent_.empty());

    data_->reportData->bJustStart = true;
    data_->reportData->iActionPromoter = 2;
    logic_->report(2);
    // The flag is used up by the event, so the same start is not counted again.
    EXPECT_FALSE(data_->reportData->bJustStart);
    ASSERT_TRUE(logic_->heldReport(2).has_value());
    // The held record has just the fields known at the beginning, u6=0 for a start and its time
    // stamp. The end time, the model and the promoter, here u12=2, are added on completion.
    EXPECT_TRUE(matches(*NBReportInterface::reportStringByDictionary(*logic_->heldReport(2)),
                        "u=nb_ipad_start&" + kCommonNoUser + "&u6=0&u7={ts}"));
    post(ui::kApplicationDidEnterBackgroundNotification);
    EXPECT_TRUE(matches(one(), "u=nb_ipad_start&" + kCommonNoUser +
                                   "&u6=0&u7={ts}&u8={ts}&u9=0&u10=iPad3,1&u11=1&u12=2"));

    // Two returns without a background: the second replaces the first.
    fnd::UserDefaults::standard().setObject("lastUserIdForReport", fnd::Value("77"));
    // One character short of the 16 that SetUp gives. The record then takes the user's new number
    // for u1, and the check further down finds that number written back into the device data as
    // the peer id.
    data_->deviceData->strPeerId = "0123456789ABCDE"; // 15 characters
    data_->userData->strUserNewNo = "900001";
    post(ui::kApplicationWillEnterForegroundNotification);
    post(ui::kApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(sent_.empty());
    // The termination completes the record like a move to the background. The text has u6=1 for a
    // return, where the first start had 0, and the background notification after it finds nothing
    // held.
    post(ui::kApplicationWillTerminateNotification);
    EXPECT_TRUE(matches(one(), "u=nb_ipad_start&u1=900001&u2=1.5&u3=0x21200001&u4=6.1&u5=77"
                               "&u6=1&u7={ts}&u8={ts}&u9=0&u10=iPad3,1&u11=1&u12=0"));
    EXPECT_EQ(data_->deviceData->strPeerId.value_or(""), "900001");
    post(ui::kApplicationDidEnterBackgroundNotification);
    EXPECT_TRUE(sent_.empty());
}

// An upload record outlives its first reply: a successful rspAddWalkboxFile: keeps it waiting for
// the status queries, and of the two states tried here 2 leaves it held while 4 sends it.
TEST_F(ReportEvents, UploadIsSentOnceAtStatusFour)
{
    data_->uploadData->strPicName = "p.jpg";
    data_->uploadData->ullFileSize = 20;
    data_->walkboxData->ullCloudTotalSpace = 100;
    data_->walkboxData->ullCloudUsedSpace = 30;
    logic_->report(8);
    post("rspAddWalkboxFile:");
    data_->uploadData->iStatus = 2;
    post("rspQueryUploadStatus:");
    EXPECT_TRUE(sent_.empty());
    // Counted from the event and not from the first reply, this gives u15=2.0000. The free space
    // is u12=70, from 100 - 30.
    fnd::clockAdvanceMs(2000);
    data_->uploadData->iStatus = 4;
    // The cid is known only now and is expected as u7=UP, so it has to be read on completion.
    data_->uploadData->strCid = "UP";
    post("rspQueryUploadStatus:");
    EXPECT_TRUE(matches(one(), "u=nb_ipad_walkbox_upload&" + kCommon +
                                   "&u6={ts}&u7=UP&u8=20&u9=3&u10=0&u11=100&u12=70&u13=jpg&u14=1"
                                   "&u15=2.0000"));
    post("rspQueryUploadStatus:");
    post("rspAddWalkboxFile:");
    EXPECT_TRUE(sent_.empty());

    // Refused at once: sent from "rspAddWalkboxFile:" with u7 "0".
    logic_->report(8);
    // The cid UP of the first upload is still in the upload data, but a refused upload must not
    // carry it. The clock has not moved since the event, hence u15=0.0000.
    post("rspAddWalkboxFile:", failure(-6));
    EXPECT_TRUE(matches(one(), "u=nb_ipad_walkbox_upload&" + kCommon +
                                   "&u6={ts}&u7=0&u8=20&u9=3&u10=-6&u11=100&u12=70&u13=jpg&u14=1"
                                   "&u15=0.0000"));
}

// Several detections can wait at once, one for each page address. The first element of the posted
// array names the page that is answered, and an optional second element carries the error.
TEST_F(ReportEvents, DetectionsAreHeldByPage)
{
    const std::string a = "http://a.test/page", b = "http://b.test/page";
    data_->reportData->strURL = a;
    logic_->report(26);
    fnd::clockAdvanceMs(1000);
    // Has to be set again, because raising the event clears the address; the check below confirms
    // that. Three calls for two addresses leave two records.
    data_->reportData->strURL = a; // the same page again: replaces
    logic_->report(26);
    data_->reportData->strURL = b;
    logic_->report(26);
    EXPECT_EQ(logic_->webDetectReports().size(), 2u);
    EXPECT_FALSE(data_->reportData->strURL.has_value());

    // The first page was raised again 1000 ms after its first record, so its text has 0.5000. With
    // the old record still in place it would be 1.5000.
    fnd::clockAdvanceMs(500);
    // A page that nobody asked for must neither send a record nor remove one.
    post("rspDetectResource:", fnd::Value(fnd::Array{fnd::Value("http://other.test/")}));
    EXPECT_TRUE(sent_.empty());
    data_->detectData->marDetectResourceIDList = nb_newList<fnd::Value>(0);
    post("rspDetectResource:", fnd::Value(fnd::Array{fnd::Value(a)}));
    EXPECT_TRUE(
        matches(one(), "u=nb_ipad_web_detect&" + kCommon +
                           "&u6={ts}&u7=http://a.test/page&u8=0&u9=0&u10=0&u11=1&u12=0.5000"));
    EXPECT_EQ(logic_->webDetectReports().size(), 1u);
    // The observation ended with the first page; the next detection renews it.
    post("rspDetectResource:", fnd::Value(fnd::Array{fnd::Value(b), failure(-8)}));
    EXPECT_TRUE(sent_.empty());
    data_->reportData->strURL = "http://c.test/";
    // Raised for a third page, but the answer that follows is for the second. Its record was still
    // held, although the earlier answer went unheard, and the time is again 0.5000 because the
    // clock stood still in between.
    logic_->report(26);
    post("rspDetectResource:", fnd::Value(fnd::Array{fnd::Value(b), failure(-8)}));
    EXPECT_TRUE(
        matches(one(), "u=nb_ipad_web_detect&" + kCommon +
                           "&u6={ts}&u7=http://b.test/page&u8=-8&u9=0&u10=0&u11=1&u12=0.5000"));
}

// Choosing a subtitle holds a record until the download reply, whereas closing is sent at once.
// The second call therefore makes the one text and takes the place of the waiting record.
TEST_F(ReportEvents, SubtitleChoiceAndCloseShareOneSlot)
{
    data_->reportData->iActionPromoter = 0;
    logic_->report(35);
    data_->reportData->iActionPromoter = 1;
    logic_->report(35);
    EXPECT_EQ(sent_.size(), 1u);
    sent_.clear();
    post("rspDownloadSubTileFile:");
    EXPECT_TRUE(sent_.empty()); // the chosen one's record was dropped
}

// Calls the logic with numbers it has no event for and completes records that were never begun.
// The one check at the end covers the whole series, so a failure there does not tell which call
// sent something.
TEST_F(ReportEvents, UnknownNumbersAndEmptyCompletionsDoNothing)
{
    for (int event : {-1, 14, 50, 52})
        logic_->report(event);
    logic_->sendReportNow(7);
    logic_->sendReportNow(15);
    // The id is reset even though no record of event 20 is held, so a caller cannot count on it
    // after sendReportNow.
    data_->reportData->uActionId = 9;
    logic_->sendReportNow(20);
    EXPECT_EQ(data_->reportData->uActionId, 0u);
    logic_->changeReportKeyForVaveriCreate();
    for (const char *name :
         {"rspLogin:", "rspOpenBt:", "rspVodOpenVideo:", "playerStatisticsFinished:"})
        post(name);
    // Preconditions: no position, no URL.
    logic_->report(6);
    // Event 6 lacks a file position and this one an address. Nothing is sent at once, and no
    // half-filled record may reach the sender.
    logic_->report(23);
    logic_->report(20);
    EXPECT_TRUE(sent_.empty());
}

// This list is not completed by a notification but by sendReportNow(15), and the time of the first
// response is noted by a call of its own in between.
TEST_F(ReportEvents, OfflineListKeepsItsFirstResponseTime)
{
    data_->reportData->iActionPromoter = 3;
    logic_->report(15);
    fnd::clockAdvanceMs(400);
    logic_->recordFirstResponseTimeForVaveriGetList();
    fnd::clockAdvanceMs(400);
    // Comes 800 ms after the event and must change nothing: u17=0.4000 keeps the first call's
    // time, while u16=1.0000 is the whole span of 400 + 400 + 200 ms.
    logic_->recordFirstResponseTimeForVaveriGetList();
    data_->vaveriData->marNormalVaveriList = list_of<NBVaveriCellData>(
        {task(1, kVaveriBtTaskType, "A", 1, "a"), task(2, 0, "B", 1, "b")});
    data_->vaveriData->marOverdueVaveriList = list_of<NBVaveriCellData>({task(3, 0, "C", 1, "c")});
    data_->vaveriData->ullVaveriTotalSpace = 10;
    // This event reports the used space as it is, u14=4, and not the free 6.
    data_->vaveriData->ullVaveriUsedSpace = 4;
    fnd::clockAdvanceMs(200);
    logic_->sendReportNow(15);
    EXPECT_TRUE(matches(one(), "u=nb_ipad_vaveri_get_list&" + kCommon +
                                   "&u6={ts}&u7=3&u8=0&u9=2&u10=1&u11=1&u12=0&u13=10&u14=4&u15=1"
                                   "&u16=1.0000&u17=0.4000"));
    // A failed list reply.
    logic_->report(15);
    // The lists and the space of the first reply are still in the data, but after an error u9 to
    // u14 are expected as zeros. u7=-1 shows that the promoter 3 of the first record was not
    // carried over.
    data_->reportData->lResult = -1009;
    logic_->sendReportNow(15);
    EXPECT_TRUE(matches(one(), "u=nb_ipad_vaveri_get_list&" + kCommon +
                                   "&u6={ts}&u7=-1&u8=-1009&u9=0&u10=0&u11=0&u12=0&u13=0&u14=0"
                                   "&u15=1&u16=0.0000&u17=0.0000"));
}

// The event comes from a worker thread and its answer through the main queue. The record has to
// exist when the answer is handled, or that answer would find nothing to complete.
TEST_F(ReportEvents, ClearBufferFromTheClearingThreadIsMadeBeforeItsAnswer)
{
    data_->bufferData->ullUsedBufferSize = 4096;
    std::thread clearing([this] {
        logic_->report(13);
        // The module's answer follows its work through the main queue.
        fnd::dispatchMainAsync([] {
            NBNotificationCenter::postNotificationName("rspClearBuffer:", fnd::Value(), nullptr);
        });
    });
    // After the join the answer is in the main queue and the other thread no longer touches the
    // logic, so the test can look at sent_ without a lock.
    clearing.join();
    EXPECT_TRUE(sent_.empty());
    // Handles what was queued for the main thread, in the order it was queued. The clock stands
    // still, and the text holds the buffer size of 4096 that was set before the thread began.
    fnd::RunLoop::main().runPending();
    EXPECT_TRUE(matches(one(), "u=nb_ipad_clear_buffer&" + kCommon + "&u6={ts}&u7=0&u8=4096"));
}

TEST_F(ReportEvents, FeedbackRefusals)
{
    std::vector<int64_t> posted;
    // The observer is registered under the address of posted and writes to it by reference, so it
    // must be removed before the vector goes out of scope. A notification without an error would
    // be noted as 0.
    fnd::NotificationCenter::defaultCenter().addObserver(
        &posted, "sendFeedbackResult:", [&](const fnd::Notification &n) {
            const fnd::Value &p = NBNotification::parameter(n);
            posted.push_back(NBError::isError(p) ? p.asError().code : 0);
        });
    fnd::Value empty = logic_->feedback({});
    ASSERT_TRUE(NBError::isError(empty));
    EXPECT_EQ(empty.asError().code, -1);
    EXPECT_EQ(empty.asError().message, "参数不正确!");
    EXPECT_TRUE(logic_->feedback({"hello", "a@b.c"}).isNull());
    // The contact differs but the text is the same, so the refusal with -8 depends on the text
    // alone.
    fnd::Value again = logic_->feedback({"hello", "12345"});
    ASSERT_TRUE(NBError::isError(again));
    EXPECT_EQ(again.asError().code, -8);
    EXPECT_EQ(again.asError().message, "请勿发送相同的信息！");
    EXPECT_EQ(logic_->strFeedback().value_or(""), "hello");
    // Both refusals were returned and also posted, in this order. The accepted request in between
    // has posted nothing so far, or a third number would stand here.
    EXPECT_EQ(posted, (std::vector<int64_t>{-1, -8}));
    fnd::NotificationCenter::defaultCenter().removeObserver(&posted);
}

} // namespace
