// Thumbnail addresses on the numbered image servers, and local thumbnails
// of pictures made by ImageMagick, checked with identify.
#include <filesystem>

#include "NBModularThumbnail.h"
#include "temp_dir.h"
#include "walkbox_fixture.h"

namespace fs = std::filesystem;

class WalkboxThumbnail : public WalkboxFixture
{
  protected:
    NBModularThumbnail &thumbs() { return *modules().thumbnailModular(); }
    // A local task record of that id at the end of the list; its row.
    size_t addTask(uint32_t id)
    {
        auto &list = data().localData->marTaskList;
        if (!list)
            list = nb_newList<std::shared_ptr<NBLocalCellData>>(1);
        auto task = std::make_shared<NBLocalCellData>();
        task->uTaskID = id;
        list->push_back(task);
        return list->size() - 1;
    }
    fnd::Value create(const std::string &source, uint32_t id, const std::string &name)
    {
        return thumbs().reqCreateThumbnail(fnd::Value(
            fnd::Array{fnd::Value(source), fnd::Value(std::to_string(id)), fnd::Value(name)}));
    }
    // Every background job and what it handed back has run.
    void drain()
    {
        fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; });
        fnd::RunLoop::main().runPending();
    }
    std::string folder() { return *data().appData->strThumbnailPath; }
};

TEST_F(WalkboxThumbnail, AddressesPickTheServerByTheGcidsFirstCharacter)
{
    struct Case {
        NBText gcid;
        uint32_t width;
        std::string server; // "" for no address
    } cases[] = {
        {std::string("0ABC"), 188, "/image3/"}, // "0" is 48
        {std::string("ABCD"), 188, "/image0/"}, // "A" is 65
        {std::string("  \n"), 188, ""},         {std::nullopt, 188, ""},
        {std::string("ABCD"), 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gcid.value_or("(none)"));
        NBText url = thumbs().thumbnailUrlByGcid(c.gcid, std::string("C&D"), c.width, 134);
        if (c.server.empty()) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(*url, base_ + c.server + "vimg?g=" + *c.gcid +
                            "&scn=t16&si=rmvb&c=C%26D&s=" + std::to_string(c.width) + "x134");
    }
    fnd::UserDefaults::standard().setObject(std::string(kNBImageHostKeyPrefix) + "0", fnd::Value());
    EXPECT_FALSE(thumbs().thumbnailUrlByGcid(std::string("A"), std::string("c"), 1, 1));
}

TEST_F(WalkboxThumbnail, PicturesShrinkToFitTheBox)
{
    struct Case {
        std::string size, fits;
    } cases[] = {
        {"800x300", "164x62"}, {"300x800", "44x116"}, {"40x30", "40x30"}, // never enlarged
    };
    uint32_t id = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string source = home_.file("p" + c.size + ".png");
        ASSERT_EQ(std::system(("convert -size " + c.size +
                               " gradient:yellow-green -alpha set "
                               "-channel A -evaluate set 50% '" +
                               source + "'")
                                  .c_str()),
                  0);
        size_t row = addTask(++id);
        posted_.clear();
        ASSERT_TRUE(create(source, id, "pic" + std::to_string(id)).isNull());
        ASSERT_TRUE(waitHeard("getThumbnailSuccess:"));
        EXPECT_EQ(only("getThumbnailSuccess:").asInt(), static_cast<int64_t>(row));
        std::string made = folder() + "/pic" + std::to_string(id) + ".jpg";
        EXPECT_EQ(data().localData->marTaskList->at(row)->strThumPath(), made);
        EXPECT_EQ((*data().thumbnailData->dicThumbnailName)[std::to_string(id)],
                  "pic" + std::to_string(id) + ".jpg");
        std::string shape;
        run_command("identify -format '%m %wx%h' '" + made + "'", &shape);
        EXPECT_EQ(shape, "JPEG " + c.fits);
    }
    EXPECT_EQ(fnd::UserDefaults::standard()
                  .objectForKey("thumbnailDictionary")[std::to_string(id)]
                  .asString(),
              "pic" + std::to_string(id) + ".jpg");
}

TEST_F(WalkboxThumbnail, BadOrHugePicturesGiveNone)
{
    std::string garbage = home_.file("garbage.png");
    std::ofstream(garbage) << "\x89PNG\r\n\x1a\n not really";
    // A valid PNG header that claims 60000 x 60000 pixels.
    std::string huge = home_.file("huge.png");
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import struct,zlib,sys\n"
                           "ihdr=struct.pack('>IIBBBBB',60000,60000,8,2,0,0,0)\n"
                           "c=b'IHDR'+ihdr\n"
                           "d=b'\\x89PNG\\r\\n\\x1a\\n'+struct.pack('>I',13)+c+"
                           "struct.pack('>I',zlib.crc32(c))\n"
                           "open(sys.argv[1],'wb').write(d)\" '" +
                           huge + "'")
                              .c_str()),
              0);
    int id = 0;
    for (const std::string &source : {garbage, huge, home_.file("missing.png")}) {
        SCOPED_TRACE(source);
        addTask(++id);
        ASSERT_TRUE(create(source, id, "t" + std::to_string(id)).isNull());
    }
    drain();
    EXPECT_TRUE(heard("getThumbnailSuccess:").empty());
    EXPECT_TRUE(data().thumbnailData->dicThumbnailName->empty());
    EXPECT_TRUE(fs::is_empty(folder()));
    expectError(thumbs().reqCreateThumbnail(fnd::Value(fnd::Array{fnd::Value("a")})),
                kNBLogicErrorDomain, -1, "参数不足");
}

TEST_F(WalkboxThumbnail, SharedFileGoesWithItsLastEntry)
{
    fs::create_directories(folder());
    std::ofstream(folder() + "/shared.jpg") << "jpeg";
    auto &index = *data().thumbnailData->dicThumbnailName;
    index["1"] = "shared.jpg";
    index["2"] = "shared.jpg";
    EXPECT_TRUE(thumbs().reqRemoveThumbnail(fnd::Value(fnd::Array{fnd::Value(1)})).isNull());
    EXPECT_TRUE(fs::exists(folder() + "/shared.jpg"));
    EXPECT_TRUE(thumbs().reqRemoveThumbnail(fnd::Value(fnd::Array{fnd::Value(2)})).isNull());
    EXPECT_FALSE(fs::exists(folder() + "/shared.jpg"));
    EXPECT_TRUE(index.empty());
    EXPECT_TRUE(thumbs().reqRemoveThumbnail(fnd::Value(fnd::Array{fnd::Value(3)})).isNull());
    expectError(thumbs().reqRemoveThumbnail(fnd::Value(fnd::Array{})), kNBLogicErrorDomain, -1,
                "参数太少");
}
