// The LAN share screens over the real LAN share logic and the engine, with
// the simulator's sharing programs on a network of the test's own (a veth
// pair in a namespace: the tablet at 10.62.0.1, computers from 10.62.0.2),
// the tree headless on the application clock. Where namespaces are not
// allowed the tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "NBLogicWirelessShare.h"
#include "lan_screens_world.h"
#include "net_namespace.h"
#include "ui_dump.h"

namespace
{

using lanscreens::World;

const char *const kHosts[] = {"10.62.0.2", "10.62.0.3", "10.62.0.4", "10.62.0.5", "10.62.0.6"};

NetNamespaceLan lan()
{
    return NetNamespaceLan{
        "10.62.0.1", {kHosts[0], kHosts[1], kHosts[2], kHosts[3], kHosts[4]}, "10.62.0.14", 28};
}

constexpr int kLimitMs = 120000;

// Files of the same size differ by fill (the engine knows a file by its
// content id).
void writeFile(const std::string &path, size_t size, char fill = 'x')
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, fill);
}

// The first host found opens its root folder: the host screen (the flag
// set), its search, then a tap on the only tile.
void openRootOfOnlyHost(World &world)
{
    World::defaults().setObject(NBLanShare::kHadGetWirelessHost, fnd::Value(true));
    world.openPanel();
    ASSERT_TRUE(world.searchFinished(1));
    world.tapHost(0);
    ASSERT_TRUE(World::waitFor([&] { return world.fileScreen() != nullptr; }));
    World::settle();
}

TEST(LanShareScreens, GuideSearchesFiveHostsLaidOutFourAndOneAndTheFlagOutlivesARestart)
{
    RUN_IN_LAN_NAMESPACE(lan(), kLimitMs, [] {
        World world;
        ASSERT_TRUE(world.engineOk);
        for (int i = 0; i < 5; i++)
            ASSERT_TRUE(world.startShare(kHosts[i], {"--name", "PC-" + std::to_string(i + 1)}));

        world.openPanel();
        auto guide = world.top<WirelessShareGuideViewController>();
        ASSERT_TRUE(guide) << "the first open shows the guide";
        world.tap(*guide->searchButton);
        World::settle();
        auto host = world.hostScreen();
        ASSERT_TRUE(host);
        EXPECT_EQ(world.navigation()->viewControllers().size(), 1u) << "the stack was replaced";
        ASSERT_TRUE(world.searchFinished(5));
        EXPECT_EQ(World::data().reportData->iActionPromoter, 2) << "the guide's promoter stays";
        EXPECT_EQ(std::count(world.events.begin(), world.events.end(), 40), 1);
        EXPECT_EQ(host->hostCountLable->text(), "5");
        EXPECT_TRUE(World::defaults().boolForKey(NBLanShare::kHadGetWirelessHost));

        // Two rows, 4 + 1, tiles of 153 points 10 apart.
        EXPECT_EQ(host->gridView->numberOfRowsInSection(0), 2);
        auto first = host->gridView->cellForRow(0, 0);
        auto second = host->gridView->cellForRow(0, 1);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->frame().size, ui::Size(153, 153));
        const ui::Rect a = first->convertRectToView(first->bounds(), nullptr);
        const ui::Rect b = second->convertRectToView(second->bounds(), nullptr);
        EXPECT_DOUBLE_EQ(b.origin.x - a.origin.x, 163);
        EXPECT_TRUE(host->gridView->cellForRow(1, 0));
        EXPECT_FALSE(host->gridView->cellForRow(1, 1));

        // The tile's texts are drawn: dark pixels in its name line.
        auto tile = std::dynamic_pointer_cast<WirelessShareHostCell>(first);
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->ipLabel->text(), *(*World::share().marWirelessShareHostList)[0]->strIpAddr);
        const ui::Rect name =
            tile->hostLable->convertRectToView(tile->hostLable->bounds(), nullptr);
        ui::ImagePtr screen = ui::Window::renderScreen();
        ASSERT_TRUE(screen);
        int dark = 0;
        for (int y = int(name.origin.y); y < int(name.origin.y + name.size.height); y++)
            for (int x = int(name.origin.x); x < int(name.origin.x + name.size.width); x++)
                dark += screen->pixelAt(x, y).red < 0.3;
        EXPECT_GT(dark, 20) << "the host name is drawn in the tile";

        // Row 1, column 0 is the fifth host.
        world.tapHost(4);
        EXPECT_EQ(World::share().uCurrentHostIndex, 4u);
        ASSERT_TRUE(World::waitFor([&] { return world.fileScreen() != nullptr; }));
        EXPECT_EQ(world.fileScreen()->title(),
                  *(*World::share().marWirelessShareHostList)[4]->strHostName);
        EXPECT_EQ(world.fileScreen()->strCurrentPath, "/");

        // A new panel, after the defaults were read again, opens on the
        // host screen.
        NBReleaseController(world.layer->wirelessShareVC);
        World::defaults().reload();
        world.openPanel();
        EXPECT_TRUE(world.hostScreen());
    });
}

TEST(LanShareScreens, StopNetworkChangeAndErrorsWhileCoveredShowTheCancelledView)
{
    RUN_IN_LAN_NAMESPACE(lan(), kLimitMs, [] {
        World world;
        ASSERT_TRUE(world.engineOk);
        // Answers twice per search, so that the search goes on after the
        // first host (the silence only starts after the last answer).
        ASSERT_TRUE(world.startShare(kHosts[0], {"--name", "ONE"}));
        World::logic().ssdpSearch().setSilenceMs(20000);
        World::defaults().setObject(NBLanShare::kHadGetWirelessHost, fnd::Value(true));
        world.openPanel();
        auto host = world.hostScreen();
        ASSERT_TRUE(host);
        EXPECT_EQ(World::data().reportData->iActionPromoter, 0) << "the screen started it";
        EXPECT_FALSE(host->searchingView->isHidden());
        ASSERT_TRUE(
            World::waitFor([] { return World::share().marWirelessShareHostList->size() == 1; }));

        // The stop button: the cancelled view with the count so far, no box.
        world.tap(*host->stopSearchButton);
        World::settle();
        EXPECT_FALSE(host->searchCancelView->isHidden());
        EXPECT_TRUE(host->searchingView->isHidden());
        EXPECT_EQ(host->hostCountLable2->text(), "1");
        EXPECT_FALSE(World::box());

        // A new search from the cancelled view, then a network change.
        world.tap(*host->startSearchButton2);
        EXPECT_EQ(World::data().reportData->iActionPromoter, 1) << "a button started it";
        EXPECT_FALSE(host->searchingView->isHidden());
        NBNotificationCenter::postNotificationName("networkStatusChanged:", fnd::Value(1), nullptr);
        EXPECT_FALSE(host->searchCancelView->isHidden());
        EXPECT_FALSE(World::box());

        // A failed host report: a box while the screen shows, none while
        // another screen covers it; the cancelled view either way.
        const fnd::Value failed =
            NBError::errorWithDomain(kNBInterfaceErrorDomain, 1, "connection refused");
        world.tap(*host->startSearchButton2);
        NBNotificationCenter::postNotificationName("rspRefreshWirelessShareHost:", failed,
                                                   &World::logic());
        EXPECT_EQ(World::boxText(), "搜索失败,请重试");
        EXPECT_FALSE(host->searchCancelView->isHidden());
        World::killBox();
        world.tap(*host->startSearchButton2);
        world.navigation()->pushViewController(std::make_shared<ui::ViewController>(), false);
        World::settle();
        EXPECT_FALSE(host->bViewAppear);
        NBNotificationCenter::postNotificationName("rspRefreshWirelessShareHostFinish:", failed,
                                                   &World::logic());
        EXPECT_FALSE(World::box());
        EXPECT_FALSE(host->searchCancelView->isHidden());
    });
}

// The password panel from the keyboard alone: the keys go to its field at
// once, Return sends, and after a refusal what is typed replaces the
// refused password.
TEST(LanShareScreens, PasswordPanelKeepsAWrongPasswordAndOpensTheRootWithTheRightOne)
{
    RUN_IN_LAN_NAMESPACE(lan(), kLimitMs, [] {
        World world;
        ASSERT_TRUE(world.engineOk);
        writeFile(world.root.file("a.txt"), 10);
        ASSERT_TRUE(world.startShare(kHosts[0], {"--name", "LOCKED", "--password", "secret"}));
        ASSERT_TRUE(world.startShare(kHosts[1],
                                     {"--name", "HIDDEN", "--password", "pw", "--hide-password"}));
        World::defaults().setObject(NBLanShare::kHadGetWirelessHost, fnd::Value(true));
        world.openPanel();
        ASSERT_TRUE(world.searchFinished(2));
        auto host = world.hostScreen();
        auto rootView = world.layer->rootVC->view();

        world.tapHost(World::hostNamed("LOCKED"));
        auto panel = host->passWordView;
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->superview(), rootView) << "over the main screen";
        EXPECT_TRUE(panel->coverView->isHidden()) << "the cover waits for the slide";
        EXPECT_FALSE(host->view()->isUserInteractionEnabled());
        World::settle(0.2);
        EXPECT_EQ(panel->frame().origin.y, 0);
        EXPECT_FALSE(panel->coverView->isHidden());
        EXPECT_EQ(panel->titleLable->text(), "LOCKED移动共享密码");

        // The panel's content lies above the LAN share panel: the blue top
        // bar's pixels at its place.
        const ui::Rect top =
            panel->topImageView->convertRectToView(panel->topImageView->bounds(), nullptr);
        ui::ImagePtr screen = ui::Window::renderScreen();
        ASSERT_TRUE(screen);
        const ui::Color bar =
            screen->pixelAt(int(top.origin.x + top.size.width / 2), int(top.origin.y + 4));
        EXPECT_GT(bar.blue, bar.red + 0.3) << "the password panel's top bar shows";

        EXPECT_TRUE(panel->passWordTextField->isFirstResponder()) << "the keys go to the field";
        ui::Driver keys(world.window);
        ASSERT_TRUE(keys.type("wrong"));
        ASSERT_TRUE(keys.pressReturn());
        EXPECT_FALSE(keys.pressReturn()) << "a second Return while the computer answers";
        ASSERT_TRUE(World::waitFor([&] { return !panel->errorLable->isHidden(); }));
        EXPECT_EQ(panel->errorLable->text(), "密码错误");
        EXPECT_TRUE(panel->passWordTextField->isFirstResponder()) << "typing goes on in the field";
        EXPECT_TRUE(panel->superview());
        EXPECT_FALSE(world.fileScreen());

        ASSERT_TRUE(keys.type("  secret "));
        world.tap(*panel->submitButton);
        ASSERT_TRUE(World::waitFor([&] { return world.fileScreen() != nullptr; }));
        EXPECT_EQ(World::share().strPassWord, "secret");
        EXPECT_FALSE(panel->superview());
        EXPECT_TRUE(host->view()->isUserInteractionEnabled());
        World::settle();
        ASSERT_EQ(world.fileScreen()->arCurrentList->size(), 1u);
        EXPECT_EQ(world.fileScreen()->title(), "LOCKED");
        // The back button names the host list whole, at its text's height.
        ui::ViewPtr back = world.fileScreen()->navigationItem().leftBarButtonItem->barView();
        back->layoutIfNeeded();
        const std::string dump = ui::dumpViewTree(*back);
        EXPECT_NE(dump.find("主机列表"), std::string::npos) << dump;
        EXPECT_EQ(dump.find(" cut"), std::string::npos) << dump;

        // A host that claims no password but answers 403 gets the panel;
        // back closes it and opens nothing.
        world.fileScreen()->naviBackAction();
        World::settle();
        world.tapHost(World::hostNamed("HIDDEN"));
        ASSERT_TRUE(World::waitFor([&] { return host->passWordView != nullptr; }));
        EXPECT_FALSE(World::loading(*host->view()));
        auto second = host->passWordView;
        EXPECT_EQ(second->titleLable->text(), "HIDDEN移动共享密码");
        world.tap(*second->backButton);
        EXPECT_FALSE(second->superview());
        EXPECT_FALSE(host->passWordView);
        World::settle();
        EXPECT_TRUE(world.hostScreen());
    });
}

TEST(LanShareScreens, FoldersKeepTheirEntriesACancelShowsNothingAndALostHostOffersANewSearch)
{
    RUN_IN_LAN_NAMESPACE(lan(), kLimitMs, [] {
        World world;
        ASSERT_TRUE(world.engineOk);
        const std::string special = "Tavimo已完成任务";
        for (const std::string dir : {special, std::string("Tavimo其他"), std::string("docs"),
                                      std::string("docs/sub"), std::string("fault-stall")})
            mkdir(world.root.file(dir).c_str(), 0700);
        writeFile(world.root.file(special + "/.special"), 0);
        writeFile(world.root.file("Tavimo其他/.special"), 0);
        writeFile(world.root.file("top.txt"), 5);
        writeFile(world.root.file("docs/inner.txt"), 7);
        TestProcess *computer = world.startShare(kHosts[0], {"--name", "DESK"});
        ASSERT_TRUE(computer);
        openRootOfOnlyHost(world);

        auto root = world.fileScreen();
        const auto rootEntries = *root->arCurrentList;
        ASSERT_EQ(rootEntries.size(), 5u);
        auto table = root->tableView();
        // The special folder's own image only under its own name.
        for (int row = 0; row < 2; row++) {
            auto cell = std::dynamic_pointer_cast<WirelessShareFileCell>(
                table->cellForRowAtIndexPath({0, row}));
            ASSERT_TRUE(cell);
            const bool own = (*root->arCurrentList)[size_t(row)]->strTaskName == special;
            EXPECT_EQ(cell->folderImgView->image()->name(),
                      own ? "wireless_folder_tavimo" : "wireless_folder");
            EXPECT_TRUE(cell->downloadButton->isHidden());
        }

        // Push "docs" and come back: each level keeps its entries.
        world.tapRow("docs");
        EXPECT_EQ(std::count(world.events.begin(), world.events.end(), 42), 1);
        ASSERT_TRUE(World::waitFor([&] { return world.fileScreen() != root; }));
        World::settle();
        auto docs = world.fileScreen();
        EXPECT_EQ(docs->strCurrentPath, "/docs");
        EXPECT_EQ(docs->arCurrentList->size(), 2u);
        docs->naviBackAction();
        World::settle();
        ASSERT_EQ(world.fileScreen(), root);
        EXPECT_EQ(*root->arCurrentList, rootEntries);
        EXPECT_EQ(World::share().arWirelessShareCurrentFileList, root->arCurrentList);

        // A stalled folder, cancelled: nothing more.
        world.tapRow("fault-stall");
        EXPECT_EQ(root->loadingView->tag(), kWirelessShareOpenFolderTag);
        EXPECT_FALSE(root->loadingView->isHidden());
        world.tap(*root->loadingView);
        EXPECT_EQ(World::boxText(), "取消打开文件夹？");
        ASSERT_TRUE(world.answerBox(1));
        EXPECT_TRUE(root->loadingView->isHidden());
        EXPECT_FALSE(World::box());
        EXPECT_EQ(world.fileScreen(), root);

        // The computer goes away under a subfolder: a new search.
        world.tapRow("docs");
        ASSERT_TRUE(World::waitFor([&] { return world.fileScreen() != root; }));
        World::settle();
        computer->stop();
        world.tapRow("sub");
        ASSERT_TRUE(World::waitFor([] { return World::box() != nullptr; }));
        EXPECT_EQ(World::boxText(), "电脑连接失败，是否重新搜索？");
        EXPECT_EQ(World::box()->tag(), kWirelessShareReconnectTag);
        ASSERT_TRUE(world.answerBox(1));
        ASSERT_EQ(world.navigation()->viewControllers().size(), 1u);
        auto fresh = world.hostScreen();
        ASSERT_TRUE(fresh);
        EXPECT_FALSE(fresh->searchingView->isHidden());
    });
}

TEST(LanShareScreens, FilesOpenUpToTwentyMebibytesAndVideosGoToThePlayer)
{
    RUN_IN_LAN_NAMESPACE(lan(), kLimitMs, [] {
        World world;
        ASSERT_TRUE(world.engineOk);
        writeFile(world.root.file("exact.txt"), 20971520);
        writeFile(world.root.file("over.txt"), 20971521);
        writeFile(world.root.file("noext"), 3);
        writeFile(world.root.file("gone.txt"), 3);
        writeFile(world.root.file("clip.mp4"), 40000);
        ASSERT_TRUE(world.startShare(kHosts[0], {"--name", "DESK"}));
        openRootOfOnlyHost(world);
        auto files = world.fileScreen();
        auto &recorder = *world.fileOpen;
        auto lastOpenError = [&]() -> int64_t {
            for (auto h = world.heard.rbegin(); h != world.heard.rend(); ++h)
                if (h->first == "rspOpenWirelessShareTask:")
                    return NBLanShare::errorCode(h->second);
            return 0;
        };

        struct Refused {
            const char *name;
            const char *text;
            int64_t reply;
        } refused[] = {{"over.txt", "文件太大，建议取回本地后查看", -16},
                       {"noext", "未知类型，无法打开", -21}};
        for (const Refused &r : refused) {
            world.tapRow(r.name);
            EXPECT_EQ(World::boxText(), r.text) << r.name;
            EXPECT_EQ(lastOpenError(), r.reply) << r.name;
            EXPECT_TRUE(files->loadingView->isHidden()) << r.name;
            World::killBox();
        }
        EXPECT_TRUE(recorder.calls.empty());

        // Gone since the listing: the computer answers 404.
        std::remove(world.root.file("gone.txt").c_str());
        world.tapRow("gone.txt");
        // Loading, unless the 404 came back within the tap's own turn of
        // the run loop.
        EXPECT_TRUE(files->loadingView->tag() == kWirelessShareOpenFileTag || World::box());
        ASSERT_TRUE(World::waitFor([] { return World::box() != nullptr; }));
        EXPECT_EQ(World::boxText(), "打开失败");
        EXPECT_TRUE(recorder.last("fileOpenWithStrURL:fileType:startTime:").isNull());
        World::killBox();

        world.tapRow("exact.txt");
        ASSERT_TRUE(World::waitFor(
            [&] { return !recorder.last("fileOpenWithStrURL:fileType:startTime:").isNull(); }, 60));
        const fnd::Value open = recorder.last("fileOpenWithStrURL:fileType:startTime:");
        const std::string path = open.asArray().at(0).asString();
        EXPECT_EQ(path, world.home.file("buffer") + "/exact.txt");
        std::ifstream opened(path, std::ios::binary | std::ios::ate);
        EXPECT_EQ(static_cast<int64_t>(opened.tellg()), 20971520);
        EXPECT_EQ(recorder.last("setStrFileName:").asString(), "exact.txt");
        EXPECT_TRUE(files->loadingView->isHidden());

        // A video streams: the play record, then the player.
        recorder.calls.clear();
        world.tapRow("clip.mp4");
        const auto found =
            std::find_if(files->arCurrentList->begin(), files->arCurrentList->end(),
                         [](const auto &e) { return e->strTaskName == std::string("clip.mp4"); });
        ASSERT_NE(found, files->arCurrentList->end());
        const NBWirelessShareFileCellData &entry = **found;
        ASSERT_EQ(entry.strTaskName, "clip.mp4");
        const NBPlayData &play = *World::data().playData;
        EXPECT_EQ(play.iPlayType, PlayTypeLanShare);
        EXPECT_EQ(play.strHighUrl, entry.strVodURL);
        EXPECT_EQ(play.strNormalUrl, "");
        EXPECT_EQ(play.strCid, entry.strCid.value_or("0"));
        EXPECT_EQ(play.strVideoName, "clip.mp4");
        EXPECT_EQ(play.ullFileSize, 40000u);
        EXPECT_EQ(recorder.last("setStrCookies:").asString(), "kaka");
        const fnd::Value vod = recorder.last("vodPlayWithStrURL:highURL:startTime:");
        ASSERT_TRUE(vod.isArray());
        EXPECT_EQ(vod.asArray().at(0).asString(), "");
        EXPECT_EQ(vod.asArray().at(1).asString(), *entry.strVodURL);
        EXPECT_TRUE(recorder.last("fileOpenWithStrURL:fileType:startTime:").isNull());

        // The player's play task goes with its data when the player closes.
        GQM_CREATE_TASK create = {};
        create.create_type = GQM_CREATE_URL;
        create.url = entry.strDownloadURL->c_str();
        create.url_length = static_cast<uint32_t>(entry.strDownloadURL->size());
        create.file_name = "play.mp4";
        create.file_name_length = 8;
        create.file_size = entry.ullTaskSize;
        uint32_t task = 0;
        ASSERT_EQ(gqm_create_task(&create, &task), 0);
        World::data().playData->uVodTaskId = task;
        GQM_TASK_INFO info = {};
        ASSERT_EQ(gqm_get_task_info(task, &info), 0);
        NBNotificationCenter::postNotificationName("rspPlayerClose:", fnd::Value(), nullptr);
        EXPECT_NE(gqm_get_task_info(task, &info), 0) << "the play task was destroyed";
    });
}

TEST(LanShareScreens, DownloadsFlyToLocalOrSayWhyNot)
{
    RUN_IN_LAN_NAMESPACE(lan(), kLimitMs, [] {
        World world;
        ASSERT_TRUE(world.engineOk);
        writeFile(world.root.file("a.bin"), 20000);
        writeFile(world.root.file("gone.bin"), 20000, 'g');
        writeFile(world.root.file("fault-stall.bin"), 20000, 's');
        TestProcess *computer = world.startShare(kHosts[0], {"--name", "DESK"});
        ASSERT_TRUE(computer);
        openRootOfOnlyHost(world);
        auto files = world.fileScreen();
        auto downloadEnds = [&](const std::string &name) {
            size_t created = world.heardCount("createDownloadTaskSuccess");
            world.tapDownload(name);
            // The loading view shows while the answer is awaited; an answer
            // may come within the tap's own turn of the run loop, a refusal
            // with its box already up, a success already told.
            EXPECT_TRUE(World::loading(*files->view()) || World::box() ||
                        world.heardCount("createDownloadTaskSuccess") > created)
                << name;
            return World::waitFor([&] { return !World::loading(*files->view()); }, 60);
        };

        ASSERT_TRUE(downloadEnds("a.bin"));
        EXPECT_EQ(world.heardCount("createDownloadTaskSuccess"), 1u);
        EXPECT_FALSE(World::box());
        EXPECT_EQ(std::count(world.events.begin(), world.events.end(), 43), 1);

        struct Case {
            const char *name;
            const char *text;
        } cases[] = {{"a.bin", "文件已存在"}, {"gone.bin", "文件未找到"}};
        std::remove(world.root.file("gone.bin").c_str());
        for (const Case &c : cases) {
            ASSERT_TRUE(downloadEnds(c.name)) << c.name;
            EXPECT_EQ(World::boxText(), c.text) << c.name;
            World::killBox();
        }

        // A probe without an answer times out, and the task is made by
        // its URL all the same.
        ASSERT_TRUE(downloadEnds("fault-stall.bin"));
        EXPECT_EQ(world.heardCount("createDownloadTaskSuccess"), 2u);
        EXPECT_FALSE(World::box()) << World::boxText();

        // The computer went away.
        computer->stop();
        ASSERT_TRUE(downloadEnds("gone.bin"));
        EXPECT_EQ(World::boxText(), "连接不上对应的主机");
        EXPECT_EQ(world.heardCount("createDownloadTaskSuccess"), 2u);
    });
}

} // namespace
