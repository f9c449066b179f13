/*
 * Builds a task list backed by a real store file in a scratch folder and can take it through a
 * save and a fresh load. SetUp prepares the slabs, then the list state, then the file, and
 * TearDown releases them in reverse. A task from add_task is entered in the file, the map, the
 * indexes and the order list, so that reload can be checked against all of them. The raw bytes of
 * the same file can be read and replaced between these steps.
 */
#include "task_store_helper.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "dt_scheduler.h"
#include "ov_os.h"

void TaskStoreTest::SetUp()
{
    ASSERT_EQ(gq_os_init(nullptr), 0);
    ASSERT_EQ(dt_init_slabs(), 0);
    dt_init_task_list_state(DT_DEFAULT_MAX_CACHE);
    dt_set_task_store_options(dir_.path().c_str(), 0);
    ASSERT_EQ(dt_create_task_file(), 0);
}

void TaskStoreTest::TearDown()
{
    dt_close_task_file(1);
    dt_uninit_task_list_state();
    dt_uninit_slabs();
}

DT_TASK *TaskStoreTest::add_task(uint32_t id, const std::string &name, const std::string &url,
                                 const std::string &path)
{
    DT_P2SP_TASK_INFO *record = nullptr;
    EXPECT_EQ(dt_p2sp_task_malloc(&record), 0);
    DT_TASK_INFO *info = &record->info;
    info->task_id = id;
    info->flags = DT_FLAG_FULL | DT_FLAG_NAME_FIXED;
    // The casts narrow the lengths: path and name must stay within 255 bytes and the URL within
    // 65535, or the stored length would wrap.
    info->path_length = (uint8_t)path.size();
    info->name_length = (uint8_t)name.size();
    info->url_length = (uint16_t)url.size();
    info->file_size = 1000;
    // Distinct per id: the id in the first four bytes.
    memcpy(info->eigenvalue, &id, sizeof(id));
    // Also distinct per id: task 1 gets 0x12345678 and task 2 gets 0x12345679.
    info->file_name_eigenvalue = 0x12345678 + id - 1;
    dt_copy_string(path.data(), (uint32_t)path.size(), &record->path);
    dt_copy_string(name.data(), (uint32_t)name.size(), &record->name);
    dt_copy_string(url.data(), (uint32_t)url.size(), &record->url);
    DT_TASK *task = nullptr;
    EXPECT_EQ(dt_init_task(info, &task), 0);
    EXPECT_EQ(dt_add_task_to_file(task), 0);
    EXPECT_EQ(dt_add_task_to_map(task), 0);
    EXPECT_EQ(dt_add_task_eigenvalue(DT_TYPE_URL, info->eigenvalue, id), 0);
    dt_add_file_name_eigenvalue(info->file_name_eigenvalue, id);
    EXPECT_EQ(dt_add_task_to_order_list(task), 0);
    return task;
}

int TaskStoreTest::reload()
{
    // The ids are collected first, because the list they come from is torn down two lines further
    // on.
    std::vector<uint32_t> ids = order_ids();
    dt_save_order_list_to_file((uint32_t)ids.size(), ids.data());
    dt_uninit_task_list_state();
    dt_init_task_list_state(DT_DEFAULT_MAX_CACHE);
    dt_close_task_file(1);
    g_task_locked = 1;
    int ret = dt_load_tasks_from_file();
    if (ret == 0)
        ret = dt_load_order_list();
    // Cleared after a failed load as well, so the flag does not stay set for later calls.
    g_task_locked = 0;
    return ret;
}

std::vector<uint8_t> TaskStoreTest::read_store() const
{
    std::ifstream in(store_path(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void TaskStoreTest::write_store(const std::vector<uint8_t> &bytes) const
{
    // The store's own handle is closed before the file is truncated and rewritten behind its back.
    dt_close_task_file(1);
    std::ofstream out(store_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

std::vector<uint32_t> TaskStoreTest::order_ids()
{
    std::vector<uint32_t> ids;
    LIST *list = dt_get_order_list();
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        ids.push_back(reinterpret_cast<DT_TASK *>(it->data)->info->task_id);
    return ids;
}
