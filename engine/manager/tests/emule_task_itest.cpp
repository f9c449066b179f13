// An eMule task through the manager's API on the injected clock, with amuled
// on loopback (testing/amuled_peer.py) as its one source: when amuled stops
// mid-way, the task fails with the idle code once the idle rule has run out
// on the engine's clock (minutes of it pass in seconds here), rather than
// waiting for ever or reporting the partial file as done.
#include <gtest/gtest.h>

#include <string>

#include "amuled_peer.h"
#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "p2sp_task.h"
#include "temp_dir.h"

namespace
{

GQM_TASK_INFO info_of(uint32_t id)
{
    GQM_TASK_INFO info = {};
    gqm_get_task_info(id, &info);
    return info;
}

class EmuleTaskManager : public ManagerFixture
{
  protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        bring_network_up();
        ASSERT_TRUE(wait_task_list_loaded());
    }
    uint32_t create(const std::string &link)
    {
        GQM_CREATE_TASK create = {};
        create.create_type = GQM_CREATE_ED2K;
        create.url = link.c_str();
        create.url_length = static_cast<uint32_t>(link.size());
        create.folder_path = downloads_.path().c_str();
        create.folder_path_length = static_cast<uint32_t>(downloads_.path().size());
        uint32_t id = 0;
        EXPECT_EQ(gqm_create_task(&create, &id), 0);
        return id;
    }

    TempDir peer_dir_, downloads_;
};

} // namespace

TEST_F(EmuleTaskManager, TaskWhoseOnlySourceStopsFailsWithTheIdleCode)
{
    const size_t size = 6 * size_t(9728000) + 12345;
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string path = peer_dir_.path() + "/held.bin";
    ASSERT_TRUE(write_whole_file(path, data));
    AmuledPeer amuled(peer_dir_.path() + "/amuled", {path});
    ASSERT_TRUE(amuled.ready());
    uint32_t id = create(ed2k_link_with_source(ed2k_link_of(path), amuled.tcp_port()));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(advance_until([&] { return info_of(id).downloaded_size > 0; }))
        << "state " << info_of(id).state << ", failure " << info_of(id).failure_code;
    amuled.stop();
    ASSERT_NE(info_of(id).state, uint32_t(GQM_TASK_SUCCESS)) << "finished before the stop";

    // An hour of engine time at most, a second at a time.
    GQM_TASK_INFO info = info_of(id);
    for (int s = 0; s < 3600 && info.state != GQM_TASK_FAILED; ++s) {
        advance_clock(1000);
        info = info_of(id);
    }
    ASSERT_EQ(info.state, uint32_t(GQM_TASK_FAILED));
    EXPECT_EQ(info.failure_code, uint32_t(PT_IDLE_FAILURE));
    const uint64_t downloaded = info.downloaded_size; // the record is packed
    EXPECT_LT(downloaded, uint64_t(size));
}
