// The task store loader over damaged stores: the input is a few order-list
// ids and then the record region behind a valid header. Whatever the records
// hold, loading must keep the store, the task map and the consistency check in
// agreement, and every reader and user-data walk must stay in bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dt_scheduler.h"
#include "dt_task_index.h"
#include "dt_task_store.h"
#include "dt_user_data.h"
#include "fuzz_scratch.h"
#include "ov_os.h"

namespace
{

// The static's initialiser runs on the first call only, so the scratch folder is picked and
// gq_os_init called once per process. That first call comes from write_store, ahead of every dt_
// call.
const std::string &folder()
{
    static std::string path = [] {
        const char *tmpl = fuzz_scratch_dir();
        gq_os_init(nullptr);
        return std::string(tmpl);
    }();
    return path;
}

// Stores v low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The
// caller must have at + 4 bytes in place already, since nothing here grows the vector.
void put32(std::vector<uint8_t> &bytes, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        bytes[at + k] = (uint8_t)(v >> (8 * k));
}

void write_store(const uint8_t *data, size_t size)
{
    uint32_t count = size > 0 ? data[0] % 16 : 0;
    size_t ids = size > 0 ? 1 : 0;
    // The order list is used only if all its ids are present. A first byte of 18 asks for 2 ids
    // and so needs 9 bytes of input; with 8, the count drops to 0 and the 7 bytes after the first
    // become records instead.
    if (ids + 4 * count > size)
        count = 0;
    std::vector<uint8_t> store(DT_STORE_HEADER_SIZE, 0);
    store[2] = 1;
    put32(store, DT_STORE_ORDER_COUNT_OFFSET, count);
    memcpy(&store[DT_STORE_ORDER_IDS_OFFSET], data + ids, 4 * count);
    const uint8_t *records = data + ids + 4 * count;
    store.insert(store.end(), records, data + size);
    // With no record bytes, a single zero is added, so the file is always longer than its header.
    if (store.size() == DT_STORE_HEADER_SIZE)
        store.push_back(0);
    std::string path = folder() + "/" DT_TASK_STORE_FILE_NAME;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(store.data(), 1, store.size(), f) != store.size())
        abort();
    fclose(f);
}

// Every reader of every loaded task, and the user-data walks.
void read_everything(void)
{
    MAP *map = dt_get_task_map();
    for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it)) {
        DT_TASK *task = reinterpret_cast<DT_TASK *>(map_pair(it)->value);
        dt_get_task_file_path_from_file(task);
        dt_get_task_file_name_from_file(task);
        dt_get_task_url_from_file(task);
        dt_get_task_ref_url_from_file(task);
        dt_get_task_tcid_from_file(task);
        dt_get_task_seed_file_from_file(task);
        dt_get_task_bt_sub_file_from_file(task, 0);
        dt_release_task_bt_need_dl_file_index_array(dt_get_task_bt_need_dl_file_index_array(task));
        uint32_t length = 0;
        // A task whose user data can't be measured or read is passed over, not treated as a
        // failure; the walk goes on with the next one.
        if (dt_get_task_user_data_length(task, &length) != 0)
            continue;
        // The extra byte keeps the vector non-empty for length 0, so data() still points at
        // storage.
        std::vector<uint8_t> block(length + 1);
        if (dt_get_task_user_data_impl(task, block.data(), length) != 0)
            continue;
        // The walk has no limit of its own: it relies on the reader returning null for some index,
        // and a reader that never does shows up as a hang.
        for (uint32_t i = 0; dt_get_resource_from_user_data(block.data(), length, i) != nullptr;
             i++)
            ;
        const char *text = nullptr;
        uint32_t text_length = 0;
        dt_get_task_common_user_data(block.data(), length, &text, &text_length);
        uint32_t mode = 0;
        dt_is_vaveri_task_impl(task, &mode);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    write_store(data, size);
    dt_init_slabs();
    dt_init_task_list_state(DT_DEFAULT_MAX_CACHE);
    dt_set_task_store_options(folder().c_str(), 1);
    if (dt_create_task_file() != 0)
        abort();
    // The flag stays set across both loads and is cleared before the checks. The order list is
    // read only once the records have loaded.
    g_task_locked = 1;
    int ret = dt_load_tasks_from_file();
    if (ret == 0)
        ret = dt_load_order_list();
    g_task_locked = 0;
    // Damage in the records is no excuse for failing: a load that returns an error aborts just as
    // a store that disagrees with the task map does.
    if (ret != 0 || dt_check_task_file(dt_get_task_num_in_map()) != 0)
        abort();
    read_everything();
    // Checked again because the readers work on the open store, and reading must not upset its
    // agreement with the map.
    if (dt_check_task_file(dt_get_task_num_in_map()) != 0)
        abort();
    // Undoes the setup in reverse, slabs last, so that the next input in this process starts from
    // fresh state.
    dt_close_task_file(1);
    dt_uninit_task_list_state();
    dt_uninit_slabs();
    return 0;
}
