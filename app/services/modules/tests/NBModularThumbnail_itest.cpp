// Thumbnail addresses on the numbered image servers, local thumbnails of
// pictures made by ImageMagick, checked with identify, and the gcid of a
// content id asked of the hub's double through the real engine.
#include <filesystem>
#include <thread>

#include "NBLogicApp.h"
#include "NBModularThumbnail.h"
#include "fake_hub_process.h"
#include "ov_net.h"
#include "ov_settings.h"
#include "temp_dir.h"
#include "wait_until.h"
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

// The engine started as the application starts it, with the hub's double
// as its server hub.
class ThumbnailGcid : public WalkboxThumbnail
{
  protected:
    void startEngine(unsigned hubPort)
    {
        auto &app = *center().appLogic;
        app.setMachineIdPath(home_.write("machine-id", "0123456789abcdef0123456789abcdef"));
        ASSERT_TRUE(app.initializeDownloadEngine().isNull());
        // The core engine reads its settings when something first starts it.
        settings_initialize();
        settings_set_str_item("res_query_setting.shub_addr", "127.0.0.1");
        settings_set_int_item("res_query_setting.shub_port", static_cast<int32_t>(hubPort));
        // The engine answers queries once its network is up (the start
        // brings it up on its own): a lookup before then asks nothing.
        ASSERT_TRUE(wait_until(
            [] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
    }
    void TearDown() override
    {
        gqm_uninit();
        // The engine's stop leaves the platform network up; a later start
        // in this process would never hear it come up.
        ov_uninit_network();
        WalkboxThumbnail::TearDown();
    }
};

// A lookup whose answer came: its result and gcid, and whether the block
// ran on the main thread.
struct GcidAnswer {
    std::mutex lock;
    bool came = false, onMain = false;
    int calls = 0;
    uint32_t result = 0;
    NBText gcid;

    NBModularThumbnail::GcidBlock block()
    {
        return [this, main = std::this_thread::get_id()](uint32_t code, const NBText &text) {
            std::lock_guard<std::mutex> hold(lock);
            came = true;
            ++calls;
            onMain = std::this_thread::get_id() == main;
            result = code;
            gcid = text;
        };
    }
    bool wait()
    {
        return wait_until([this] {
            std::lock_guard<std::mutex> hold(lock);
            return came;
        });
    }
};

// The hub is asked by the content id alone; its "not found" or its gcid
// reaches the block once, on the engine's thread, and the gcid names the
// file's picture on the image servers.
TEST_F(ThumbnailGcid, TheHubsAnswerReachesTheBlock)
{
    const std::string missing = "00112233445566778899AABBCCDDEEFF00112233";
    const std::string known = "3cbe300381af2d44f5246e803e5f9faca00b9e2a"; // either case
    FakeHub hub("keep", {"2001:not_found"});
    ASSERT_NE(hub.port(), 0u);
    ASSERT_NO_FATAL_FAILURE(startEngine(hub.port()));

    GcidAnswer none;
    thumbs().reqGetGcidByCid(missing, 4096, none.block());
    ASSERT_TRUE(none.wait()) << hub.lines();
    GcidAnswer found;
    thumbs().reqGetGcidByCid(known, 8192, found.block());
    ASSERT_TRUE(found.wait()) << hub.lines();
    gqm_uninit(); // no late second call can come after this

    // The hub's line for a request can come after its answer.
    EXPECT_EQ(hub.count_at_least("\"cid\": \"00112233445566778899aabbccddeeff00112233\"", 1), 1u);
    EXPECT_EQ(hub.count_at_least("\"cid\": \"" + known + "\", \"size\": 8192", 1), 1u);
    EXPECT_EQ(none.calls, 1);
    EXPECT_FALSE(none.onMain);
    EXPECT_NE(none.result, 0u);
    EXPECT_FALSE(none.gcid);
    EXPECT_EQ(found.calls, 1);
    EXPECT_FALSE(found.onMain);
    EXPECT_EQ(found.result, 0u);
    // The double's gcid is the SHA-1 of "gcid".
    const std::string gcid = "EAC595780428C9883F50A3D1B1F2930A8CD23E7D";
    ASSERT_EQ(found.gcid, gcid);
    NBText url = thumbs().thumbnailUrlByGcid(found.gcid, known, 188, 134);
    ASSERT_TRUE(url);
    EXPECT_NE(url->find("vimg?g=" + gcid + "&"), std::string::npos) << *url;
}

// Without a size, or with a content id too short to be one, the hub is
// never asked and the block never runs.
TEST_F(ThumbnailGcid, NoSizeOrNoContentIdAsksNothing)
{
    FakeHub hub("keep");
    ASSERT_NE(hub.port(), 0u);
    ASSERT_NO_FATAL_FAILURE(startEngine(hub.port()));
    GcidAnswer never;
    thumbs().reqGetGcidByCid(std::string("3CBE300381AF2D44F5246E803E5F9FACA00B9E2A"), 0,
                             never.block());
    thumbs().reqGetGcidByCid(std::nullopt, 4096, never.block());
    thumbs().reqGetGcidByCid(std::string("3CBE"), 4096, never.block());
    // A later good lookup is answered: the ones before it asked nothing.
    GcidAnswer later;
    thumbs().reqGetGcidByCid(std::string("3CBE300381AF2D44F5246E803E5F9FACA00B9E2A"), 4096,
                             later.block());
    ASSERT_TRUE(later.wait()) << hub.lines();
    gqm_uninit();
    EXPECT_EQ(never.calls, 0);
    // One gcid query, the later one's (the hub logs its connection too).
    EXPECT_EQ(hub.count_at_least("\"cmd\": 2001", 1), 1u);
}
