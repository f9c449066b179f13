// What the cloud-box tests share: the account tests' fixture (scratch home,
// support core with a logic centre and module manager, recorded replies),
// the simulator's cloud-box platform on loopback pointed at by the
// defaults, a signed-in user whose session the platform knows, the
// network up and the virtual clock.
#pragma once

#include <fstream>
#include <sstream>

#include "NBLogicWalkbox.h"
#include "NBModularManager.h"
#include "NBModularThumbnail.h"
#include "NBWalkboxAddresses.h"
#include "QZHttpManager.h"
#include "account_fixture.h"
#include "fnd_clock.h"
#include "fnd_dispatch.h"
#include "fnd_json.h"
#include "fnd_url.h"
#include "simulator_control.h"

// Needs the core before anything is hung on it, and the running simulator before base_ goes into
// the defaults. The checks share one pattern: start a request, let the run loop turn with settle
// or fetchList, then look either at the replies heard or at the requests the platform stored.
class WalkboxFixture : public AccountFixture
{
  protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // Names of the replies that tests count later; fetchList looks up the first of them
        // through heard and waitHeard.
        record({"rspGetWalkboxFileList:", "rspWalkboxUsedSpaceChange:", "rspRemoveWalkboxFile:",
                "rspAddWalkboxFile:", "rspDownloadWalkboxFile:", "rspOpenWalkboxFile:",
                "rspQueryUploadStatus:", "rspDownloadToBuffer:", "rspClearBuffer:",
                "getThumbnailSuccess:"});
        makeCore();
        NBSupportCore::shareSupportCore()->modularManager = std::make_shared<NBModularManager>();
        // An ASSERT that fails inside a helper returns from that helper alone. The macro makes
        // SetUp return as well, so the lines below don't run without a platform.
        ASSERT_NO_FATAL_FAILURE(startSimulatorModule(sim_, "cloudbox.py"));
        fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
        defaults.setObject(kNBWalkboxHostKey, fnd::Value(base_));
        // Every image host gets its own path on the one simulator, host 0 being base_ + "/image0",
        // so the path of a request tells which host the code picked.
        for (uint32_t n = 0; n < kNBImageHostCount; ++n)
            defaults.setObject(kNBImageHostKeyPrefix + std::to_string(n),
                               fnd::Value(base_ + "/image" + std::to_string(n)));
        // 1 is the assist layer's status for Wi-Fi.
        NBSupportCore::shareSupportCore()->assistLayer =
            NBAssistLayer::create(std::make_shared<NBFixedReachability>(1));
        NBUserData &user = *data().userData;
        user.strUsername = "demo";
        user.strSessionid = "SESSION-7";
        user.strJunmkey = "JUMP-7";
        user.ullUserId = 4242;
        // The id and the session must equal the two set on the user above; change them together.
        simulator("/sim/box/session", R"({"userid": 4242, "session": "SESSION-7"})");
        // The folders lie below the scratch home, so what a test writes there stays apart from
        // other tests.
        data().appData->strBufferPath = home_.path() + "/Library/Caches/nimbraHD/buffer";
        data().appData->strGqmVodCachePath = home_.path() + "/Documents/nimbraHD/vodCache";
        data().appData->strThumbnailPath = home_.path() + "/Library/Caches/nimbraHD/thumbnail";
        // Switched on last, so the simulator's start above still runs on real time.
        fnd::clockUseVirtual(true);
    }
    void TearDown() override
    {
        // Background saves end before the next test's home.
        fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; });
        fnd::clockUseVirtual(false);
        // Taken off before the base fixture tears down, while the core they were set on is still
        // the shared one.
        NBSupportCore::shareSupportCore()->assistLayer = nullptr;
        NBSupportCore::shareSupportCore()->modularManager = nullptr;
        AccountFixture::TearDown();
        // Stopped last, so the platform still answers during the teardown above.
        sim_.stop();
    }

    NBLogicWalkbox &box() { return *center().walkboxLogic; }
    NBWalkboxData &boxData() { return *data().walkboxData; }
    NBModularManager &modules() { return NBSupportCore::modules(); }

    static void expectCodeOf(const fnd::Value &payload, int64_t code)
    {
        // The payload is read as an error only once it is known to be one. The ASSERT leaves this
        // helper, not the calling test.
        ASSERT_TRUE(NBError::isError(payload));
        EXPECT_EQ(payload.asError().code, code);
    }
    // Every request answered, every download ended and every posted step run.
    void settle()
    {
        // Both counts must be zero at the same moment, because a download is not counted among the
        // pending requests.
        ASSERT_TRUE(fnd::RunLoop::main().runUntil(
            [] {
                return QZHttpManager::sharedManager()->pendingCount() == 0 &&
                       QZHttpManager::sharedManager()->downloadCount() == 0;
            },
            30));
        // The last replies may have posted further steps to the main loop; these run here.
        fnd::RunLoop::main().runPending();
    }

    fnd::Value simState() { return simulator_state(base_ + "/sim/box/state"); }
    // The platform requests to path, in arrival order.
    std::vector<fnd::Value> simRequests(const std::string &path)
    {
        // The path must match exactly; a longer path with the same start is not counted.
        return simRequestsWhere("/sim/box/state", [&](const std::string &p) { return p == path; });
    }
    // The paths that addfile requests registered.
    std::vector<std::string> registered()
    {
        std::vector<std::string> out;
        for (const fnd::Value &r : simRequests("/j/1/commit")) {
            fnd::Value body;
            fnd::jsonParse(r["body"].asString(), &body);
            // Only the first action of a commit is read, so a commit adds one path however many
            // actions it holds.
            out.push_back(body["actions"][0]["path"].asString());
        }
        return out;
    }
    void fault(const std::string &path, const std::string &kind, const std::string &value,
               bool once = false)
    {
        // The path gets its quotes here, but kind and value go in as raw JSON: the value 500
        // arrives as a number, and a text must bring its own quotes.
        simulator("/sim/box/fault", R"({"path": ")" + path + R"(", "kind": )" + kind +
                                        R"(, "value": )" + value +
                                        R"(, "once": )" + (once ? "true" : "false") + "}");
    }
    // A file on the platform; its node as the simulator gives it.
    fnd::Value addFile(const std::string &json)
    {
        fnd::Value node;
        fnd::jsonParse(simulator("/sim/box/file", json), &node);
        return node;
    }
    // The list fetched and its replies handled.
    void fetchList()
    {
        // Counted before the request, so replies of earlier fetches don't satisfy the wait: after
        // two of them it waits for the third.
        size_t before = heard("rspGetWalkboxFileList:").size();
        box().reqGetWalkboxFileList(fnd::Value(fnd::Array{fnd::Value("")}));
        ASSERT_TRUE(waitHeard("rspGetWalkboxFileList:", before + 1));
        fnd::RunLoop::main().runPending();
    }
    std::vector<std::string> names(const NBList<std::shared_ptr<NBWalkboxCellData>> &list)
    {
        std::vector<std::string> out;
        // An absent list gives no names, and a cell without a name shows as "?", which keeps the
        // positions in step.
        if (list)
            for (const auto &cell : *list)
                out.push_back(cell->strFileName.value_or("?"));
        return out;
    }
    static std::string readFile(const std::string &path)
    {
        // Binary mode keeps the bytes as they are. A missing file reads as an empty string, just
        // like an empty one.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    TestProcess sim_;
};
