#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "em_main.h"
#include "em_settings.h"
#include "ov_os.h"
#include "temp_dir.h"

namespace
{

class EmSettings : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        em_set_system_path(dir_.path().c_str());
    }
    void TearDown() override
    {
        em_settings_uninitialize();
        em_settings_set_before_rename_hook(nullptr);
        em_set_system_path("");
    }
    std::string cfg() const { return read_whole_file(dir_.file("gqm.cfg")); }

    TempDir dir_;
};

int g_saves = 0;

void count_save(void)
{
    ++g_saves;
}

TEST_F(EmSettings, MissingKeyIsAddedWithTheDefaultAndSavedInOrder)
{
    ASSERT_EQ(em_settings_initialize(), 0);
    int32_t value = 7;
    ASSERT_EQ(em_settings_get_int_item("system.max_running_tasks", &value), 0);
    EXPECT_EQ(value, 7);
    int32_t flag = 5;
    ASSERT_EQ(em_settings_get_bool_item("system.task_auto_start", &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(em_settings_set_int_item("system.download_limit_speed", -1), 0);
    char text[EM_SETTINGS_TEXT_SIZE] = "  padded  ";
    ASSERT_EQ(em_settings_get_str_item("system.ui_version", text), 0);
    ASSERT_EQ(em_settings_set_int_item("system.max_running_tasks", 4), 0);
    EXPECT_EQ(cfg(), "system.max_running_tasks=4\n"
                     "system.task_auto_start=1\n"
                     "system.download_limit_speed=-1\n"
                     "system.ui_version=padded\n");
    struct stat st = {};
    ASSERT_EQ(stat(dir_.file("gqm.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::ifstream(dir_.file("gqm.cfg.tmp")).good());
}

TEST_F(EmSettings, LoadTrimsSkipsLinesWithoutEqualsAndDropsAnUnfinishedLastLine)
{
    dir_.write("gqm.cfg", "  system.p2p_mode  =  1 \r\n"
                          "no equals here\n"
                          "a=b=c\n"
                          "=empty key\n" +
                              std::string(2000, 'x') +
                              "\n"
                              "last=unfinished");
    ASSERT_EQ(em_settings_initialize(), 0);
    int32_t mode = 0;
    ASSERT_EQ(em_settings_get_int_item("system.p2p_mode", &mode), 0);
    EXPECT_EQ(mode, 1);
    char text[EM_SETTINGS_TEXT_SIZE] = "";
    ASSERT_EQ(em_settings_get_str_item("a", text), 0);
    EXPECT_STREQ(text, "b=c");
    std::strcpy(text, "fresh");
    ASSERT_EQ(em_settings_get_str_item("last", text), 0);
    EXPECT_STREQ(text, "fresh"); // not loaded, so added now
    ASSERT_EQ(em_settings_set_int_item("system.p2p_mode", 2), 0);
    EXPECT_EQ(cfg(), "system.p2p_mode=2\na=b=c\n=empty key\nlast=fresh\n");
}

// A default that a read adds changes no setting: the file gets it with the
// next change's save, never with a save of its own, nor the stop's.
TEST_F(EmSettings, DefaultsAddedByReadsWaitForTheNextSave)
{
    ASSERT_EQ(em_settings_initialize(), 0);
    ASSERT_EQ(em_settings_set_int_item("system.p2p_mode", 1), 0);
    g_saves = 0;
    em_settings_set_before_rename_hook(count_save);
    int32_t value = 3;
    ASSERT_EQ(em_settings_get_int_item("system.max_running_tasks", &value), 0);
    char text[EM_SETTINGS_TEXT_SIZE] = "";
    ASSERT_EQ(em_settings_get_str_item("system.ui_version", text), 0);
    EXPECT_EQ(g_saves, 0);
    EXPECT_EQ(cfg(), "system.p2p_mode=1\n");
    // Setting the value an item holds is no change either.
    ASSERT_EQ(em_settings_set_int_item("system.p2p_mode", 1), 0);
    EXPECT_EQ(g_saves, 0);
    ASSERT_EQ(em_settings_set_int_item("system.p2p_mode", 2), 0);
    EXPECT_EQ(g_saves, 1);
    EXPECT_EQ(cfg(), "system.p2p_mode=2\nsystem.max_running_tasks=3\nsystem.ui_version=\n");
    // Defaults added after the last save are no reason for the stop to
    // write: the next start adds them again, the same.
    const std::string saved = cfg();
    ASSERT_EQ(em_settings_get_int_item("system.encoding_mode", &value), 0);
    ASSERT_EQ(em_settings_uninitialize(), 0);
    EXPECT_EQ(g_saves, 1);
    EXPECT_EQ(cfg(), saved);
    ASSERT_EQ(em_settings_initialize(), 0);
    value = 4;
    ASSERT_EQ(em_settings_get_int_item("system.encoding_mode", &value), 0);
    EXPECT_EQ(value, 4);
}

// A value every run gives again (an access point id) is added as a default
// is, with no save of its own; a held value it differs from is a change.
TEST_F(EmSettings, NotedValuesAreAddedAsDefaultsAndChangedAsSets)
{
    ASSERT_EQ(em_settings_initialize(), 0);
    ASSERT_EQ(em_settings_set_int_item("system.p2p_mode", 1), 0);
    g_saves = 0;
    em_settings_set_before_rename_hook(count_save);
    ASSERT_EQ(em_settings_note_int_item("system.iap_id", 0), 0);
    ASSERT_EQ(em_settings_note_int_item("system.iap_id", 0), 0);
    EXPECT_EQ(g_saves, 0);
    EXPECT_EQ(cfg(), "system.p2p_mode=1\n");
    int32_t id = -1;
    ASSERT_EQ(em_settings_get_int_item("system.iap_id", &id), 0);
    EXPECT_EQ(id, 0);
    ASSERT_EQ(em_settings_note_int_item("system.iap_id", 5), 0);
    EXPECT_EQ(g_saves, 1);
    EXPECT_EQ(cfg(), "system.p2p_mode=1\nsystem.iap_id=5\n");
}

TEST_F(EmSettings, LongValuesAreCutAndNullArgumentsRefused)
{
    ASSERT_EQ(em_settings_initialize(), 0);
    std::string long_value(300, 'v');
    ASSERT_EQ(em_settings_set_str_item("k", long_value.c_str()), 0);
    char text[EM_SETTINGS_TEXT_SIZE] = "";
    ASSERT_EQ(em_settings_get_str_item("k", text), 0);
    EXPECT_EQ(std::string(text), long_value.substr(0, 255));
    EXPECT_EQ(em_settings_set_str_item(nullptr, "v"), 14340);
    EXPECT_EQ(em_settings_set_str_item("k", nullptr), 14341);
    EXPECT_EQ(em_settings_get_str_item("k", nullptr), 14341);
}

TEST_F(EmSettings, WithoutSystemFolderNothingIsWritten)
{
    em_set_system_path("");
    EXPECT_EQ(em_settings_initialize(), GQM_ERR_NO_FOLDER);
    EXPECT_EQ(em_settings_set_int_item("k", 1), GQM_ERR_NO_FOLDER);
}

// A start reads many missing items: while held, their saves wait for the
// last release and are made once, with everything in it; a stop while held
// still saves, and a stop with nothing put off writes nothing.
TEST_F(EmSettings, SavesWhileHeldAreMadeOnceAtTheLastRelease)
{
    ASSERT_EQ(em_settings_initialize(), 0);
    ASSERT_EQ(em_settings_set_int_item("system.p2p_mode", 1), 0);
    const std::string before = cfg();
    g_saves = 0;
    em_settings_set_before_rename_hook(count_save);
    em_settings_hold();
    em_settings_hold();
    int32_t value = 3;
    ASSERT_EQ(em_settings_get_int_item("system.max_running_tasks", &value), 0);
    ASSERT_EQ(em_settings_set_int_item("system.p2p_mode", 2), 0);
    EXPECT_EQ(em_settings_release(), 0);
    EXPECT_EQ(cfg(), before);
    EXPECT_EQ(em_settings_release(), 0);
    EXPECT_EQ(g_saves, 1);
    EXPECT_EQ(cfg(), "system.p2p_mode=2\nsystem.max_running_tasks=3\n");
    // Nothing put off: a release writes nothing, and an unmatched one is harmless.
    em_settings_hold();
    EXPECT_EQ(em_settings_release(), 0);
    EXPECT_EQ(em_settings_release(), 0);
    EXPECT_EQ(g_saves, 1);
    em_settings_hold();
    ASSERT_EQ(em_settings_set_str_item("system.ui_version", "9"), 0);
    ASSERT_EQ(em_settings_uninitialize(), 0);
    EXPECT_EQ(cfg(), "system.p2p_mode=2\nsystem.max_running_tasks=3\nsystem.ui_version=9\n");
    EXPECT_EQ(g_saves, 2);
    // The stop ended the hold: a new start saves at once again.
    ASSERT_EQ(em_settings_initialize(), 0);
    ASSERT_EQ(em_settings_set_int_item("system.p2p_mode", 5), 0);
    EXPECT_EQ(cfg(), "system.p2p_mode=5\nsystem.max_running_tasks=3\nsystem.ui_version=9\n");
    EXPECT_EQ(g_saves, 3);
    // A stop with nothing put off leaves the file alone: it holds every
    // change already.
    ASSERT_EQ(em_settings_uninitialize(), 0);
    EXPECT_EQ(g_saves, 3);
    ASSERT_EQ(em_settings_initialize(), 0);
    int32_t mode = 0;
    ASSERT_EQ(em_settings_get_int_item("system.p2p_mode", &mode), 0);
    EXPECT_EQ(mode, 5);
}

int g_ready_fd = -1;

void stop_before_rename(void)
{
    char byte = 1;
    (void)!write(g_ready_fd, &byte, 1);
    pause(); // killed here by the parent
}

TEST_F(EmSettings, SaveKilledBetweenWriteAndRenameKeepsTheOldFile)
{
    ASSERT_EQ(em_settings_initialize(), 0);
    ASSERT_EQ(em_settings_set_str_item("system.peer_id", "0123456789ABCDEV"), 0);
    const std::string before = cfg();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_ready_fd = fds[1];
        em_settings_set_before_rename_hook(stop_before_rename);
        em_settings_set_str_item("system.peer_id", "FEDCBA9876543210");
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(fds[0], &byte, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(cfg(), before);
    EXPECT_EQ(read_whole_file(dir_.file("gqm.cfg.tmp")), "system.peer_id=FEDCBA9876543210\n");
    // The next save replaces the leftover temporary file.
    ASSERT_EQ(em_settings_set_int_item("x", 1), 0);
    EXPECT_EQ(cfg(), "system.peer_id=0123456789ABCDEV\nx=1\n");
}

} // namespace
