// The history side of the cloud-play logic against the simulator's
// cloud-play host: pages with the session cookie, the saved list of the
// same user when there is no network, BT file lists, deletes by hash, the
// add record, and the service's faults reaching the screens as errors.
#include "vod_fixture.h"

namespace
{

// n history items named v0.mp4 … as the service sends them.
std::string historyOf(int n, int firstHash = 100)
{
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        out += (i ? "," : "");
        out += R"({"gcid": "AAAA", "cid": "BBBB", "file_name": "v)" + std::to_string(i) +
               R"(.mp4", "url_hash": ")" + std::to_string(firstHash + i) +
               R"(", "src_url": "http://site.test/v)" + std::to_string(i) +
               R"(.mp4", "playtime": "2026-12-14 10:00:00", "file_size": 5})";
    }
    return out + "]";
}

std::vector<std::string> names(const NBList<std::shared_ptr<NBVodCellData>> &list)
{
    std::vector<std::string> out;
    for (const auto &item : *list)
        out.push_back(item->strFileName.value_or(""));
    return out;
}

class VodHistory : public VodFixture
{
};

} // namespace

TEST_F(VodHistory, PagesTheSavedListAndAnotherUsersList)
{
    simulator("/sim/vod/history", historyOf(35));
    vod().reqVodRefreshDown();
    EXPECT_TRUE(vod().bIsRefreshing());
    settle();
    ASSERT_EQ(heard("rspVodPlayList:").size(), 1u);
    EXPECT_TRUE(heard("rspVodPlayList:")[0].payload.isNull());
    EXPECT_EQ(vodData().marVodList->size(), 30u);
    EXPECT_EQ(vodData().iTaskNum, 35);
    EXPECT_EQ(events_, (std::vector<int32_t>{31}));
    auto first = simRequests("/req_history_play_list");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["path"].asString(), "/req_history_play_list/req_num/30/req_offset/0");
    EXPECT_EQ(first[0]["query"].asString(), "type=all&order=commit");
    EXPECT_EQ(first[0]["cookie"].asString(), "sessionid=SESSION1; jumpkey=JUMP1; userid=4242");

    // The next page; a second request while it runs sends nothing.
    vod().reqVodRefreshUp();
    vod().reqVodRefreshUp();
    settle();
    EXPECT_EQ(vodData().marVodList->size(), 35u);
    EXPECT_EQ(simRequests("/req_history_play_list").size(), 2u);
    EXPECT_EQ(simRequests("/req_history_play_list")[1]["path"].asString(),
              "/req_history_play_list/req_num/30/req_offset/30");
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; }));

    // No network: the saved list of the same user comes back.
    setNetwork(0);
    vodData().marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(0);
    posted_.clear();
    vod().reqVodRefreshDown();
    ASSERT_EQ(heard("rspVodPlayList:").size(), 1u);
    EXPECT_TRUE(heard("rspVodPlayList:")[0].payload.isNull());
    EXPECT_EQ(vodData().marVodList->size(), 35u);
    EXPECT_EQ(vodData().iTaskNum, 35);
    EXPECT_FALSE(vod().bIsRefreshing());
    EXPECT_EQ(vod().titleForVodDataListSection(0).has_value(), true);

    // Another user's saved list is never shown: the list in memory stays.
    data().userData->strUsername = "other";
    vodData().marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(0);
    vod().reqVodRefreshDown();
    EXPECT_TRUE(vodData().marVodList->empty());
    EXPECT_TRUE(heard("rspVodPlayList:").back().payload.isNull());
}

TEST_F(VodHistory, FaultsOfTheServiceReachTheScreens)
{
    simulator("/sim/vod/history", historyOf(3));
    vod().reqVodRefreshDown();
    settle();
    ASSERT_EQ(vodData().marVodList->size(), 3u);
    struct Case {
        const char *fault;
        int64_t code;
    } cases[] = {
        {R"({"path": "/req_history_play_list", "kind": "ret", "value": 6})", 6},
        {R"({"path": "/req_history_play_list", "kind": "notjson"})", -1},
        // A reply without "resp" must not empty the list.
        {R"({"path": "/req_history_play_list", "kind": "noresp"})", -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        simulator("/sim/vod/fault", c.fault);
        posted_.clear();
        vod().reqVodRefreshDown();
        settle();
        ASSERT_EQ(heard("rspVodPlayList:").size(), 1u);
        expectCode(heard("rspVodPlayList:")[0].payload, kNBInterfaceErrorDomain, c.code);
        EXPECT_EQ(vodData().marVodList->size(), 3u);
        EXPECT_FALSE(vod().bIsRefreshing());
    }
    // The saved list is still the good page.
    simulator("/sim/vod/fault", R"({"path": "/req_history_play_list", "kind": null})");
    setNetwork(0);
    vodData().marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(0);
    vod().reqVodRefreshDown();
    EXPECT_EQ(vodData().marVodList->size(), 3u);
}

TEST_F(VodHistory, DeleteRemovesTheItemAskedForOrNothing)
{
    simulator("/sim/vod/history", historyOf(3));
    vod().reqVodRefreshDown();
    settle();
    vod().reqDeleteTask(1);
    // The list changes before the answer is heard (a refresh put another
    // order).
    std::swap((*vodData().marVodList)[0], (*vodData().marVodList)[1]);
    settle();
    ASSERT_EQ(heard("rspVodDeleteTask:").size(), 1u);
    EXPECT_TRUE(heard("rspVodDeleteTask:")[0].payload.isNull());
    EXPECT_EQ(names(vodData().marVodList), (std::vector<std::string>{"v0.mp4", "v2.mp4"}));
    EXPECT_EQ(simRequests("/req_del_list")[0]["query"].asString(),
              "url_hash=101&flag=0&sessionid=SESSION1");

    // The item is gone from the list before the answer: nothing else goes.
    vod().reqDeleteTask(0);
    vodData().marVodList->erase(vodData().marVodList->begin());
    settle();
    EXPECT_EQ(names(vodData().marVodList), (std::vector<std::string>{"v2.mp4"}));

    // No item at the index.
    posted_.clear();
    vod().reqDeleteTask(5);
    expectError(only("rspVodDeleteTask:"), kNBLogicErrorDomain, -3, "没有找到该文件。");
    vodData().marVodList->clear();
    vod().reqDeleteTask(0);
    EXPECT_EQ(heard("rspVodDeleteTask:").size(), 2u);
}

TEST_F(VodHistory, BtTaskFilesAndTheirCancel)
{
    simulator("/sim/vod/history",
              R"([{"file_name": "task", "src_url": "bt://IH1/", "playtime": "2026-12-14 10:00:00"}])");
    std::string files = R"({"main_task_url_hash": "77", "files": [)";
    for (int i = 0; i < 900; ++i)
        files += (i ? "," : "") + std::string(R"({"name": "f)") + std::to_string(i) +
                 R"(.mkv", "index": )" + std::to_string(i) + R"(, "file_size": 1})";
    simulator("/sim/vod/bt/IH1", files + "]}");
    vod().reqVodRefreshDown();
    settle();
    ASSERT_TRUE((*vodData().marVodList)[0]->bIsBt);

    vod().reqVodOpenBtTask(0);
    settle();
    ASSERT_TRUE(only("rspVodOpenBT:").isNull());
    EXPECT_EQ(vodData().marSubFileList->size(), 800u);
    EXPECT_EQ((*vodData().marSubFileList)[799]->strOrignUrl, "bt://IH1/799");
    EXPECT_EQ(simRequests("/req_subBT")[0]["path"].asString(),
              "/req_subBT/info_hash/IH1/req_num/800/req_offset/0");

    // A cancelled list answers nothing.
    posted_.clear();
    vod().reqVodOpenBtTask(0);
    vod().cancelActon();
    settle();
    EXPECT_TRUE(heard("rspVodOpenBT:").empty());
    vod().reqVodOpenBtTask(3);
    expectError(only("rspVodOpenBT:"), kNBLogicErrorDomain, -3, "没有找到该文件。");
}

TEST_F(VodHistory, AddRecordOfTheItemPlayed)
{
    play().strVideoName = "电影 1.mp4";
    play().strOrignUrl = "http://site.test/a.mp4";
    vod().reqAddVodFile();
    settle(); // the two requests reach the server in this order
    play().bIsBt = true;
    play().strBtTaskName = "task";
    play().strBtOriginUrl = "bt://IH/";
    vod().reqAddVodFile();
    settle();
    EXPECT_EQ(heard("rspAddVodFile:").size(), 2u);
    fnd::Value added = simState()["added"];
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]["urls"][0]["name"].asString(), "%E7%94%B5%E5%BD%B1%201.mp4");
    EXPECT_EQ(added[0]["urls"][0]["url"].asString(), "http://site.test/a.mp4");
    EXPECT_EQ(added[1]["urls"][0]["url"].asString(), "bt://IH/");
    auto sent = simRequests("/req_add_record");
    EXPECT_EQ(sent[0]["method"].asString(), "POST");
    EXPECT_EQ(sent[0]["query"].asString(),
              "userid=4242&from=vlist&platform=1&sessionid=SESSION1&option=2");
    EXPECT_TRUE(sent[0]["cookie"].isNull()) << "only the listed requests carry the cookie";
}
