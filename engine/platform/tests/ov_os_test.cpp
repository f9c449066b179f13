/*
 * Takes the platform layer through start, stop and restart, and checks that the containers work
 * while it runs and that a list push fails once it has stopped.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ov_list.h"
#include "ov_map.h"
#include "ov_os.h"
#include "ov_urgent.h"
#include "temp_dir.h"

static int32_t compare_words(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

TEST(OvOs, StartAndStop)
{
    TempDir dir;
    mode_t before = umask(027);
    ASSERT_EQ(gq_os_init(dir.file("engine").c_str()), 0);
    EXPECT_TRUE(gq_os_is_initialized());
    // A second start succeeds without a folder, and the path check below still finds the folder
    // from the first.
    EXPECT_EQ(gq_os_init(nullptr), 0);
    // The process umask is the host's business.
    EXPECT_EQ(umask(before), 027u);

    char path[1024];
    ASSERT_EQ(get_urgent_file_path(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir.file("de_urgent_file.txt"));

    // The containers' pools are ready.
    LIST list;
    list_init(&list);
    EXPECT_EQ(list_push(&list, 1), 0);
    list_clear(&list);
    MAP map;
    map_init(&map, compare_words);
    PAIR pair = {1, 2};
    EXPECT_EQ(map_insert_node(&map, &pair), 0);
    map_clear(&map);

    EXPECT_EQ(gq_os_uninit(), 0);
    EXPECT_FALSE(gq_os_is_initialized());
    EXPECT_EQ(list_push(&list, 1), OV_ERR_GENERIC); // pools are gone
    EXPECT_EQ(gq_os_uninit(), 0);
    ASSERT_EQ(gq_os_init(nullptr), 0);
    EXPECT_EQ(list_push(&list, 1), 0);
    list_clear(&list);
    gq_os_uninit();
}
