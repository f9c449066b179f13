/*
 * Checks free-space queries, the big-file test, the write probe and file name filtering against
 * real file systems. Expected values come from outside the library where they can: df for free
 * space, ls for files left behind, and a small FAT image for a volume with a file size limit.
 * Conditions that the machine cannot offer lead to a skip, while an unexpected mount failure fails
 * the test. Sizes passed to and from the library are in KiB.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ov_disk.h"
#include "temp_dir.h"

TEST(OvDisk, FreeSpaceMatchesDf)
{
    TempDir dir;
    uint32_t kib = 0;
    ASSERT_EQ(ov_get_free_disk(dir.path().c_str(), &kib), 0);
    std::string out;
    // tail drops the header line of df, and stoull below skips the blanks that pad the number.
    ASSERT_EQ(run_command("df -k --output=avail '" + dir.path() + "' | tail -n 1", &out), 0);
    uint64_t df_kib = std::stoull(out);
    // Other processes write meanwhile: allow 64 MiB of drift.
    EXPECT_NEAR(static_cast<double>(kib), static_cast<double>(df_kib), 65536.0);
    // A path the system rejects gives the plain errno value; an empty path is refused with the
    // library's own code.
    EXPECT_EQ(ov_get_free_disk(dir.file("missing/x").c_str(), &kib), ENOENT);
    EXPECT_EQ(ov_get_free_disk("", &kib), OV_ERR_INVALID_ARGUMENT);
    int32_t big = -1;
    EXPECT_EQ(ov_is_support_create_big_file(dir.path().c_str(), &big), 0);
    EXPECT_EQ(big, 1);
}

TEST(OvDisk, EnoughFreeSpaceKeepsReserve)
{
    TempDir dir;
    uint32_t kib = 0;
    ASSERT_EQ(ov_get_free_disk(dir.path().c_str(), &kib), 0);
    // Keeps the unsigned subtraction below from wrapping, and leaves more than the reserve free so
    // that a request for 0 KiB passes.
    if (kib < 2 * OV_DISK_RESERVE_KB + 65536)
        GTEST_SKIP() << "the test folder's volume is almost full";
    EXPECT_EQ(ov_check_enough_free_disk(dir.path().c_str(), 0), 0);
    // Together with the reserve this asks for kib + 65536, which is 64 MiB more than was free, so
    // small changes on the volume do not alter the result.
    EXPECT_EQ(ov_check_enough_free_disk(dir.path().c_str(), kib - OV_DISK_RESERVE_KB + 65536),
              OV_ERR_DISK_FULL);
    // Adding the reserve to UINT32_MAX in 32 bits would wrap to a small number and pass; the
    // answer must still be a full disk.
    EXPECT_EQ(ov_check_enough_free_disk(dir.path().c_str(), UINT32_MAX), OV_ERR_DISK_FULL);
    EXPECT_EQ(ov_check_enough_free_disk(dir.file("none/x").c_str(), 1), ENOENT);
}

// A FAT volume in an image file, mounted through a loop device when the
// machine allows it.
class FatVolume
{
  public:
    // Ends in one of three ways: mounted_ is set, why_not_ holds a reason to skip, or mount_error_
    // takes the output of a mount that should have worked. The caller has to look at the error
    // before it decides to skip.
    FatVolume()
    {
        image_ = dir_.file("fat.img");
        mount_point_ = dir_.file("mnt");
        // The commands are chained, so the first one that fails stops the rest. truncate makes a
        // sparse file, which takes almost no space until mkfs writes to it.
        if (run_command("truncate -s 16M '" + image_ + "' && mkfs.vfat '" + image_ +
                        "' >/dev/null 2>&1 && mkdir '" + mount_point_ + "'") != 0) {
            why_not_ = "mkfs.vfat (dosfstools) is not installed";
            return;
        }
        std::string err;
        if (run_command("mount -o loop '" + image_ + "' '" + mount_point_ + "' 2>&1", &err) != 0) {
            // Only two reasons excuse the test: no right to mount, or a
            // kernel without the driver. Any other failure is the test's.
            if (geteuid() != 0)
                why_not_ = "cannot loop-mount a FAT image here: " + err;
            else if (!kernel_has_vfat())
                why_not_ = "the kernel has no FAT file system (vfat is neither in "
                           "/proc/filesystems nor among its modules)";
            else
                mount_error_ = err;
            return;
        }
        mounted_ = true;
    }
    ~FatVolume()
    {
        // The body of a destructor runs before the members are destroyed, so the volume is
        // detached before dir_ goes away.
        if (mounted_)
            run_command("umount '" + mount_point_ + "'");
    }
    bool mounted() const { return mounted_; }
    const std::string &why_not() const { return why_not_; }
    const std::string &mount_error() const { return mount_error_; }
    const std::string &path() const { return mount_point_; }

  private:
    TempDir dir_;
    // The driver is built in or loaded (/proc/filesystems), or can be
    // loaded: mount asks for the module itself.
    static bool kernel_has_vfat()
    {
        // -w matches vfat as a whole word, and the trailing * also finds compressed modules such
        // as vfat.ko.xz.
        return run_command("grep -qw vfat /proc/filesystems || "
                           "ls /lib/modules/\"$(uname -r)\"/kernel/fs/fat/vfat.ko* >/dev/null 2>&1") == 0;
    }

    std::string image_, mount_point_, why_not_, mount_error_;
    bool mounted_ = false;
};

TEST(OvDisk, FatVolumeCannotHoldBigFiles)
{
    FatVolume fat;
    // This comes before the skip so that a broken mount fails the test and is not hidden as a
    // skipped one.
    ASSERT_EQ(fat.mount_error(), "") << "the kernel has vfat, yet the image did not mount";
    if (!fat.mounted())
        GTEST_SKIP() << fat.why_not();
    int32_t big = -1;
    EXPECT_EQ(ov_is_support_create_big_file(fat.path().c_str(), &big), 0);
    EXPECT_EQ(big, 0);
    // The 16 MiB volume has no room for such a file either, so this also fixes which error wins:
    // the file size limit is reported, not the full disk.
    EXPECT_EQ(ov_check_enough_free_disk(fat.path().c_str(), OV_FAT_MAX_FILE_KB + 1),
              OV_ERR_VOLUME_TOO_SMALL_FILES);
    EXPECT_EQ(ov_check_enough_free_disk(fat.path().c_str(), 1), 0);
}

TEST(OvDisk, WritableProbeLeavesFilesAlone)
{
    TempDir dir;
    std::string folder = dir.path() + "/";
    // A user's file with the old fixed probe name must survive.
    write_whole_file(folder + "gqm_test_0", "mine");
    EXPECT_EQ(ov_test_path_writable(folder.c_str()), 0);
    EXPECT_EQ(read_whole_file(folder + "gqm_test_0"), "mine");
    // ls prints one name per line into a pipe, so the exact match shows that the probe removed its
    // own file.
    std::string listing;
    run_command("ls '" + dir.path() + "'", &listing);
    EXPECT_EQ(listing, "gqm_test_0\n");
    EXPECT_EQ(ov_test_path_writable(nullptr), -1);
    EXPECT_EQ(ov_test_path_writable(""), -1);
    EXPECT_EQ(ov_test_path_writable((folder + "missing/").c_str()), ENOENT);
    // Root is not held back by permission bits, so the 0500 folder would still be writable and the
    // check would fail.
    if (geteuid() != 0) {
        chmod(dir.path().c_str(), 0500);
        EXPECT_EQ(ov_test_path_writable(folder.c_str()), EACCES);
    }
}

TEST(OvDisk, FileNames)
{
    // Each bad character is tried between two good ones: "a<b" must be invalid and filter to
    // "a-b". The failure message prints its code, since a tab or line break would not be readable.
    for (char bad : std::string("<>/\\|:\"*?\t\r\n")) {
        std::string name = std::string("a") + bad + "b";
        EXPECT_FALSE(ov_is_file_name_valid(name.c_str())) << int(bad);
        EXPECT_STREQ(ov_filter_valid_file_name(name.c_str()), "a-b");
    }
    EXPECT_TRUE(ov_is_file_name_valid("movie (1).mkv"));
    EXPECT_FALSE(ov_is_file_name_valid(""));
    EXPECT_FALSE(ov_is_file_name_valid(nullptr));
    EXPECT_EQ(ov_filter_valid_file_name(""), nullptr);
    EXPECT_EQ(ov_filter_valid_file_name(nullptr), nullptr);
    // A name over the limit is cut to OV_FILE_NAME_FILTER_MAX characters and not refused.
    std::string long_name(600, 'n');
    EXPECT_EQ(std::string(ov_filter_valid_file_name(long_name.c_str())),
              std::string(OV_FILE_NAME_FILTER_MAX, 'n'));
}
