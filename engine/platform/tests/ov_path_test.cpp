/*
 * Runs the path and file helpers on real files in a temporary folder owned by the fixture and pins
 * their return codes. Formatting turns backslashes and repeated separators into single slashes,
 * and some file operations are given such raw paths to show that they format them first. Two tests
 * put a function into a host slot, which then answers in place of the system, so the teardown
 * resets the slots for the tests that follow. Failures come in several forms: errno values, -1,
 * engine codes and, for ov_recursive_rmdir, a count.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ov_host_ops.h"
#include "ov_path.h"
#include "temp_dir.h"

class OvPath : public ::testing::Test
{
  protected:
    void TearDown() override { ov_host_reset(); }
    TempDir dir;
};

TEST_F(OvPath, Normalisation)
{
    struct {
        const char *src;
        const char *file;
        const char *folder;
    } cases[] = {
        {"a\\\\b//c", "a/b/c", "a/b/c/"},
        {"/x\\y/", "/x/y/", "/x/y/"},
        {"\\\\", "/", "/"},
        {"name", "name", "name/"},
    };
    for (const auto &c : cases) {
        char out[64];
        uint32_t len = 0;
        ASSERT_EQ(ov_format_filepath(c.src, out, sizeof out, &len), 0) << c.src;
        EXPECT_STREQ(out, c.file);
        EXPECT_EQ(len, strlen(c.file));
        ASSERT_EQ(ov_format_conv_dirpath(c.src, out, sizeof out, &len), 0);
        EXPECT_STREQ(out, c.folder);
        EXPECT_EQ(len, strlen(c.folder));
    }
    char out[6];
    uint32_t len = 0;
    EXPECT_EQ(ov_format_filepath(nullptr, out, sizeof out, &len), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_format_filepath("", out, sizeof out, &len), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_format_filepath("a", out, sizeof out, nullptr), OV_ERR_INVALID_ARGUMENT);
    // The source is refused by its own length here, whatever the output size; 2047 characters get
    // past this check, as the last call shows.
    EXPECT_EQ(ov_format_filepath(std::string(2048, 'a').c_str(), out, sizeof out, &len),
              OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_format_filepath("abcde", out, 6, &len), 0);
    EXPECT_EQ(ov_format_filepath("abcdef", out, 6, &len), OV_ERR_BUFFER_SHORT);
    EXPECT_EQ(ov_format_conv_filepath("abcdef", out, 6, &len), OV_ERR_PATH_TOO_LONG);
    // The text alone would fit, but with the added slash it needs seven bytes; abcd/ already has
    // its slash and fits.
    EXPECT_EQ(ov_format_dirpath("abcde", out, 6, &len), OV_ERR_NO_ROOM_FOR_SLASH);
    EXPECT_EQ(ov_format_dirpath("abcd/", out, 6, &len), 0);
    EXPECT_EQ(ov_format_conv_dirpath(std::string(2047, 'a').c_str(), out, 6, &len),
              OV_ERR_NO_ROOM_FOR_SLASH);
}

TEST_F(OvPath, RenameNeverReplaces)
{
    write_whole_file(dir.file("a"), "A");
    write_whole_file(dir.file("b"), "B");
    // A plain POSIX rename would silently replace b, so the existing target has to be noticed by
    // the helper.
    EXPECT_EQ(ov_rename_file(dir.file("a").c_str(), dir.file("b").c_str()), -1);
    EXPECT_EQ(read_whole_file(dir.file("a")), "A");
    EXPECT_EQ(read_whole_file(dir.file("b")), "B");
    EXPECT_EQ(ov_rename_file(dir.file("a").c_str(), dir.file("c").c_str()), 0);
    EXPECT_EQ(read_whole_file(dir.file("c")), "A");
    EXPECT_EQ(ov_rename_file(dir.file("a").c_str(), dir.file("d").c_str()), ENOENT);
}

static std::string g_renamed;
static int host_rename(const char *from, const char *to)
{
    g_renamed = std::string(from) + ">" + to;
    // A rename inside one folder would not fail with EXDEV, so seeing this value shows that the
    // answer came from here.
    return EXDEV;
}

TEST_F(OvPath, ReplaceTakesTheTargetsPlaceInOneStep)
{
    write_whole_file(dir.file("new"), "NEW");
    write_whole_file(dir.file("old"), "OLD");
    EXPECT_EQ(ov_replace_file(dir.file("new").c_str(), dir.file("old").c_str()), 0);
    EXPECT_EQ(read_whole_file(dir.file("old")), "NEW");
    EXPECT_FALSE(ov_file_exist(dir.file("new").c_str()));
    EXPECT_EQ(ov_replace_file(dir.file("new").c_str(), dir.file("old").c_str()), ENOENT);
    EXPECT_EQ(ov_replace_file("", dir.file("old").c_str()), OV_ERR_INVALID_ARGUMENT);
    // The host's rename slot gets the normalised paths and its answer is kept.
    set_customed_interface(OV_HOST_RENAME, reinterpret_cast<ov_host_fn>(host_rename));
    EXPECT_EQ(ov_replace_file((dir.path() + "//a").c_str(), dir.file("old").c_str()), EXDEV);
    EXPECT_EQ(g_renamed, dir.file("a") + ">" + dir.file("old"));
    EXPECT_EQ(read_whole_file(dir.file("old")), "NEW");
}

TEST_F(OvPath, ExistenceAndDelete)
{
    write_whole_file(dir.file("f"), "x");
    EXPECT_TRUE(ov_file_exist(dir.file("f").c_str()));
    EXPECT_FALSE(ov_dir_exist(dir.file("f").c_str()));
    EXPECT_TRUE(ov_dir_exist((dir.path() + "\\\\").c_str()));
    EXPECT_FALSE(ov_file_exist(""));
    EXPECT_FALSE(ov_file_exist(std::string(2048, 'a').c_str()));
    EXPECT_EQ(ov_delete_file(dir.file("f").c_str()), 0);
    EXPECT_FALSE(ov_file_exist(dir.file("f").c_str()));
    EXPECT_EQ(ov_delete_file(dir.file("f").c_str()), ENOENT);
}

static std::string g_asked;
static int host_exists(const char *path)
{
    g_asked = path;
    return 1;
}

TEST_F(OvPath, ExistenceHostSlotAnswersBoth)
{
    set_customed_interface(OV_HOST_FILE_EXISTS, reinterpret_cast<ov_host_fn>(host_exists));
    // One slot serves both questions and cannot tell a file from a folder, so both come out true
    // for the same path.
    EXPECT_TRUE(ov_dir_exist("/no//such\\file"));
    EXPECT_EQ(g_asked, "/no/such/file");
    EXPECT_TRUE(ov_file_exist("/no/such/file"));
}

TEST_F(OvPath, CopyTruncatesAndKeepsMode)
{
    std::string data(5000, 'd');
    write_whole_file(dir.file("src"), data);
    chmod(dir.file("src").c_str(), 0640);
    // The old target is longer than the source, so without truncation 4000 bytes of S would remain
    // after the copy.
    write_whole_file(dir.file("dst"), std::string(9000, 'S'));
    EXPECT_EQ(ov_copy_file(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
    EXPECT_EQ(read_whole_file(dir.file("dst")), data);
    EXPECT_EQ(ov_copy_file(dir.file("src").c_str(), dir.file("new").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The same file under another spelling: opening it as a truncated target would empty the
    // source, so it must be refused first, and the last line checks that the data survived.
    EXPECT_EQ(ov_copy_file(dir.file("src").c_str(), (dir.path() + "//src").c_str()), -1);
    EXPECT_EQ(ov_copy_file(dir.file("none").c_str(), dir.file("x").c_str()), -1);
    EXPECT_EQ(read_whole_file(dir.file("src")), data);
}

TEST_F(OvPath, MkdirCreatesParents)
{
    std::string deep = dir.file("a/b\\c");
    EXPECT_EQ(ov_mkdir(deep.c_str()), 0);
    EXPECT_TRUE(ov_dir_exist(dir.file("a/b/c").c_str()));
    EXPECT_EQ(ov_mkdir(deep.c_str()), 0); // existing folder
    EXPECT_EQ(ov_ensure_path_exist(dir.file("a/x/y/").c_str()), 0);
    EXPECT_TRUE(ov_dir_exist(dir.file("a/x/y").c_str()));
    write_whole_file(dir.file("file"), "");
    EXPECT_NE(ov_mkdir(dir.file("file").c_str()), 0);
    EXPECT_NE(ov_ensure_path_exist(dir.file("file/sub").c_str()), 0);
    std::string full(2047, 'a');
    EXPECT_EQ(ov_mkdir(full.c_str()), OV_ERR_NO_ROOM_FOR_SLASH);
    // A relative folder whose first level cannot be made.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(mkdir(dir.file("gone").c_str(), 0700), 0);
    // Inside a deleted folder no entry can be created, whatever the user's rights, so the first
    // level p fails.
    ASSERT_EQ(chdir(dir.file("gone").c_str()), 0);
    rmdir(dir.file("gone").c_str());
    EXPECT_EQ(ov_ensure_path_exist("p/q"), OV_ERR_RELATIVE_ROOT_MISSING);
    // The working folder belongs to the whole process, so it is put back before the remaining
    // checks and later tests.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(ov_rmdir(dir.file("a/x/y").c_str()), 0);
    EXPECT_EQ(ov_rmdir(dir.file("a").c_str()), -1); // not empty
}

// A tree with a link to a folder outside it and a link to a file outside it.
static void make_tree_with_links(const TempDir &dir)
{
    ASSERT_EQ(
        run_command("mkdir -p '" + dir.file("tree/sub/deeper") + "' '" + dir.file("outside") + "'"),
        0);
    write_whole_file(dir.file("tree/f1"), "1");
    write_whole_file(dir.file("tree/sub/deeper/f2"), "2");
    write_whole_file(dir.file("outside/precious"), "keep");
    ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("tree/sub/dirlink").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("outside/precious").c_str(), dir.file("tree/filelink").c_str()), 0);
}

TEST_F(OvPath, RecursiveDeletesDoNotFollowLinks)
{
    for (int variant = 0; variant < 2; ++variant) {
        // The tree has to be rebuilt for the second variant because the first deleted it; the
        // folder outside survives, which mkdir -p accepts.
        make_tree_with_links(dir);
        std::string tree = dir.file("tree");
        EXPECT_EQ(variant == 0 ? ov_recursive_rmdir(tree.c_str()) : ov_delete_dir(tree.c_str()), 0);
        EXPECT_FALSE(ov_file_exist(tree.c_str()));
        EXPECT_EQ(read_whole_file(dir.file("outside/precious")), "keep");
        // A link given as the folder itself is not entered either.
        ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("toplink").c_str()), 0);
        // With a trailing slash the system resolves the link to the folder behind it, so the
        // helpers must look past the slash to see the link.
        std::string top = dir.file("toplink/");
        if (variant == 0)
            EXPECT_EQ(ov_recursive_rmdir(top.c_str()), 1);
        else
            EXPECT_EQ(ov_delete_dir(top.c_str()), 0); // the link itself goes
        EXPECT_EQ(read_whole_file(dir.file("outside/precious")), "keep");
        // If the link stayed, the next round's symlink would fail with EEXIST; once ov_delete_dir
        // has removed it, this call simply finds nothing.
        unlink(dir.file("toplink").c_str());
    }
}

TEST_F(OvPath, RecursiveRmdirFailureCounts)
{
    // A chain of folders whose deepest entry's path passes the engine's
    // path limit: 2 where it is met, plus 1 per level above.
    std::string top = dir.file("t");
    std::string path = top;
    int levels = 0;
    // Each level adds 201 characters. If top has 20, ten levels reach 2030 and the eleventh 2231,
    // so levels ends at 11 and the delete below is expected to return 12.
    while (path.size() < 2048) {
        path += "/" + std::string(200, 'a' + levels);
        ++levels;
    }
    ASSERT_EQ(run_command("mkdir -p '" + path + "'"), 0);
    // The parent of the deepest folder meets the limit and gives 2; levels - 2 named folders and
    // top lie above it, hence levels - 1 more.
    EXPECT_EQ(ov_recursive_rmdir(top.c_str()), 2 + (levels - 1));
    EXPECT_TRUE(ov_dir_exist(top.c_str()));
    // ov_delete_dir clears the same chain, so the path limit does not stop it.
    EXPECT_EQ(ov_delete_dir(top.c_str()), 0);
    EXPECT_FALSE(ov_file_exist(top.c_str()));
    // A missing folder counts as one failure here, where ov_delete_dir gives ENOENT.
    EXPECT_EQ(ov_recursive_rmdir(dir.file("missing").c_str()), 1);
}

TEST_F(OvPath, DeleteDirRemovesPlainFileAndReportsMissing)
{
    write_whole_file(dir.file("f"), "x");
    EXPECT_EQ(ov_delete_dir(dir.file("f").c_str()), 0);
    EXPECT_EQ(ov_delete_dir(dir.file("f").c_str()), ENOENT);
}

TEST_F(OvPath, SizeAndModifiedTime)
{
    write_whole_file(dir.file("f"), "12345");
    uint64_t size = 0;
    uint32_t mtime = 0;
    EXPECT_EQ(ov_get_file_size_and_modified_time(dir.file("f").c_str(), &size, &mtime), 0);
    EXPECT_EQ(size, 5u);
    struct stat st;
    stat(dir.file("f").c_str(), &st);
    EXPECT_EQ(mtime, static_cast<uint32_t>(st.st_mtime));
    // Both outputs are optional, so a null pointer for either is no error.
    EXPECT_EQ(ov_get_file_size_and_modified_time(dir.file("f").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(ov_get_file_size_and_modified_time(dir.file("no").c_str(), &size, &mtime), -1);
}
