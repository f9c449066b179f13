/*
 * Helpers with which a test's thread watches and steers downloads running in the engine. Waiting
 * is done by polling in real time, through the public task call or a mark the test supplies.
 * Whatever touches the engine's own structures is wrapped in run_on_engine, looks the task up by
 * id there and leaves its result in a local of the caller. Checksums and content ids come from
 * external programs, so that the engine's results are compared with something independent.
 */
#include "task_wait_helper.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "connect_manager.h"
#include "data_manager.h"
#include "engine_call.h"
#include "gq_api.h"
#include "hex.h"
#include "http_resource.h"
#include "p2sp_task.h"
#include "pt_internal.h"
#include "task_manager.h"
#include "temp_dir.h"
#include "wait_until.h"

GQ_TASK_INFO wait_task_end(uint32_t id, int timeout_s)
{
    GQ_TASK_INFO info = {};
    wait_until(
        [&] {
            // A failed read counts as not ended. After a time-out the state may still be running,
            // so callers check it.
            return gq_get_task_info(id, &info) == 0 && info.state != GQ_STATE_RUNNING &&
                   info.state != GQ_STATE_IDLE;
        },
        std::chrono::seconds(timeout_s));
    return info;
}

void wait_until_still(const std::function<std::string()> &mark)
{
    using clock = std::chrono::steady_clock;
    std::string last = mark();
    // The start counts as a change, so a mark that is not empty is watched for at least 100 ms.
    auto changed = clock::now(), end = changed + std::chrono::seconds(30);
    while (!last.empty() && clock::now() < end &&
           clock::now() - changed < std::chrono::milliseconds(100)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::string now = mark();
        if (now != last)
            changed = clock::now();
        last = now;
    }
}

uint64_t task_file_size(uint32_t id)
{
    uint64_t size = 0;
    run_on_engine([&] {
        GQ_TASK *task = nullptr;
        if (tm_find_task(id, &task) == 0)
            size = dm_get_file_size(&pt_of(task)->data_manager);
    });
    return size;
}

int add_task_server(uint32_t id, const std::string &url)
{
    int added = -1;
    run_on_engine([&] {
        GQ_TASK *task = nullptr;
        if (tm_find_task(id, &task) != 0)
            return;
        pt_set_origin_mode(task, 0);
        added = dt_add_server_resource(&pt_of(task)->requester, url.c_str(), url.size(), nullptr, 0,
                                       0, 0);
    });
    return added;
}

uint64_t task_body_bytes_read(uint32_t id)
{
    uint64_t bytes = 0;
    run_on_engine([&] {
        GQ_TASK *task = nullptr;
        if (tm_find_task(id, &task) != 0)
            return;
        MAP *servers = &task->connect_manager->server_map;
        for (MAP_ITERATOR it = map_begin(servers); it != map_end(servers);
             it = map_next(servers, it)) {
            RESOURCE *res = reinterpret_cast<RESOURCE *>(map_pair(it)->value);
            // Only this kind may be cast to the HTTP type and has body_read.
            if (get_resource_type(res) == RESOURCE_KIND_HTTP)
                bytes += reinterpret_cast<HTTP_SERVER_RESOURCE *>(res)->body_read;
        }
    });
    return bytes;
}

std::string sha1_of_file(const std::string &path)
{
    std::string out;
    if (run_command("sha1sum '" + path + "'", &out) != 0)
        return "";
    // sha1sum prints 40 hex digits, then the file name.
    return out.substr(0, 40);
}

bool service_cid_of(const std::string &bytes, const std::string &scratch_dir, uint8_t *cid)
{
    const std::string path = scratch_dir + "/ids.bin";
    std::string out;
    if (!write_whole_file(path, bytes) ||
        run_command("/usr/bin/python3 " NIMBRA_TEST_DATA_DIR "/cid_gcid.py '" + path + "'", &out) !=
            0 ||
        out.size() < 40)
        return false;
    std::vector<uint8_t> id = from_hex(out.substr(0, 40));
    std::memcpy(cid, id.data(), GQ_CID_SIZE);
    return true;
}
