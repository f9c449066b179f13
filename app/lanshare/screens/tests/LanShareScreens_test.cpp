// The shared-file screen's tables: the image of each file type number.
#include <gtest/gtest.h>

#include "WirelessShareFileViewController.h"

namespace
{

TEST(LanShareScreensTables, FileTypeImages)
{
    struct Type {
        int32_t type;
        const char *image;
    } types[] = {{1, "walkbox_filetype_txt"},    {2, "walkbox_filetype_txt"},
                 {7, "walkbox_filetype_mov"},    {12, "walkbox_filetype_doc"},
                 {19, "walkbox_filetype_app"},   {20, "walkbox_filetype_app"},
                 {0, "walkbox_filetype_unknow"}, {21, "walkbox_filetype_unknow"},
                 {999, "walkbox_filetype_unknow"}, {-1, "walkbox_filetype_unknow"}};
    for (const Type &t : types)
        EXPECT_EQ(WirelessShareFileViewController::imageNameForFileType(t.type), t.image) << t.type;
}

} // namespace
