// Disk figures of the documents folder's file system against df.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "NBExtensions.h"
#include "fnd_file_manager.h"
#include "temp_dir.h"

namespace
{

TEST(DiskSpace, FiguresOfTheDocumentsFileSystemMatchDf)
{
    TempDir home;
    std::string saved = fnd::homeDirectory();
    fnd::setHomeDirectory(home.path());
    ASSERT_TRUE(fnd::createDirectories(fnd::documentsDirectory()));

    std::string out;
    ASSERT_EQ(
        run_command("df -B1 --output=size,avail '" + fnd::documentsDirectory() + "' | tail -n 1",
                    &out),
        0);
    std::istringstream in(out);
    unsigned long long size = 0, avail = 0;
    ASSERT_TRUE(in >> size >> avail) << out;

    // Through a float, as the platform reports them.
    EXPECT_EQ(NBDevice::getTotalDiskSpace(), static_cast<uint64_t>(static_cast<float>(size)));
    // Other programs write meanwhile: the free figure agrees to a margin.
    double free_now = static_cast<double>(NBDevice::getFreeDiskSpace());
    EXPECT_NEAR(free_now, static_cast<double>(avail), 256.0 * 1024 * 1024 + avail * 0.01);
    EXPECT_GT(free_now, 0);

    // A documents folder that does not exist has no figures.
    fnd::setHomeDirectory(home.file("absent"));
    EXPECT_EQ(NBDevice::getTotalDiskSpace(), 0u);
    EXPECT_EQ(NBDevice::getFreeDiskSpace(), 0u);
    fnd::setHomeDirectory(saved);
}

} // namespace
