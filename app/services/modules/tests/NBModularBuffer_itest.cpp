// Fetching cloud files into the buffer folder from the simulator's
// platform, measuring and clearing the folders.
#include <algorithm>
#include <filesystem>

#include "NBModularBuffer.h"
#include "QZCommonKitsNB.h"
#include "temp_dir.h"
#include "walkbox_fixture.h"

namespace fs = std::filesystem;

// Drives the buffer module against the simulated platform and compares what it leaves on disk with
// what it records. A test adds a file to the platform, starts its fetch and waits for the
// notification that ends it; only then does it read the folder, the key-to-file dictionary and the
// platform's request log. The checks rest on state shared through the fixture, so one fetch must
// be over before the next one starts.
class WalkboxBuffer : public WalkboxFixture
{
  protected:
    NBModularBuffer &buffer() { return *modules().bufferModular(); }
    NBBufferData &record() { return *data().bufferData; }
    std::string folder() { return *data().appData->strBufferPath; }
    // Starts a fetch of node under key and display name; its answer.
    fnd::Value fetch(const fnd::Value &node, const std::string &key, const std::string &name,
                     const std::string &cookie = "userid=4242;sessionid=SESSION-7;")
    {
        return buffer().reqDownloadToBuffer(
            fnd::Value(fnd::Array{fnd::Value(base_ + "/files/" + node["nodeid"].asString()),
                                  fnd::Value(key), fnd::Value(name), fnd::Value(cookie)}));
    }
    // The end of the fetch started last.
    fnd::Value ended()
    {
        // The count is taken on entry, so this must be called straight after the fetch: a
        // notification delivered in between would be counted as old, and the wait would be for one
        // more.
        size_t before = heard("rspDownloadToBuffer:").size();
        EXPECT_TRUE(waitHeard("rspDownloadToBuffer:", before + 1));
        return heard("rspDownloadToBuffer:").back().payload;
    }
    std::vector<std::string> entries()
    {
        // Directories are listed as well as files, so a key that made a subfolder would show up.
        // Sorting is needed because directory iteration has no fixed order.
        std::vector<std::string> out;
        for (const auto &entry : fs::recursive_directory_iterator(folder()))
            out.push_back(fs::relative(entry.path(), folder()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(WalkboxBuffer, CookieTravelsWithoutItsPrefix)
{
    struct Case {
        std::string cookie, travelled;
        bool fetched;
    } cases[] = {
        {"Cookie:userid=4242;sessionid=SESSION-7;", "userid=4242;sessionid=SESSION-7;", true},
        {"userid=4242;sessionid=SESSION-7;", "userid=4242;sessionid=SESSION-7;", true},
        {"", "", false}, // no session: the platform refuses
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cookie);
        simulator("/sim/box/reset", "{}");
        simulator("/sim/box/session", R"({"userid": 4242, "session": "SESSION-7"})");
        // The cases share the key K, so an entry left by an earlier case would spoil the check for
        // an empty dictionary in the refused one.
        record().dicBufferFilePath->clear();
        fnd::Value node = addFile(R"({"name": "a.txt", "text": "alpha"})");
        ASSERT_TRUE(fetch(node, "K", "a.txt", c.cookie).isNull());
        fnd::Value outcome = ended();
        // Even the empty cookie costs one request: the refusal comes from the platform's answer,
        // not from a check made before asking.
        std::vector<fnd::Value> asked = simRequests("/files/");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0]["cookie"].isNull() ? "" : asked[0]["cookie"].asString(), c.travelled);
        if (c.fetched) {
            EXPECT_TRUE(outcome.isNull());
            EXPECT_EQ(readFile(folder() + "/K.txt"), "alpha");
        } else {
            expectError(outcome, kNBLogicErrorDomain, -15, "获取失败");
            // The case before this one fetched K.txt and the loop does not delete it, so this also
            // requires that a refused fetch leaves no older copy under its key.
            EXPECT_FALSE(fs::exists(folder() + "/K.txt"));
            EXPECT_TRUE(record().dicBufferFilePath->empty());
        }
    }
}

TEST_F(WalkboxBuffer, EveryKeyHasItsOwnCopyInsideTheFolder)
{
    fnd::Value first = addFile(R"({"name": "a.pdf", "text": "first"})");
    fnd::Value second = addFile(R"({"name": "a.pdf", "text": "second"})");
    fnd::Value third = addFile(R"({"name": "x", "text": "third"})");
    struct Case {
        fnd::Value node;
        // The file name is the key plus the display name's extension, so two files both called
        // a.pdf stay apart as K1.pdf and K2.pdf. Characters that could lead out of the folder
        // become an underscore and their hex code: a dot is 2E and a slash is 2F, which turns
        // ../K3 into _2E_2E_2FK3.
        std::string key, name, file;
    } cases[] = {
        {first, "K1", "dir/a.pdf", "K1.pdf"},
        {second, "K2", "a.pdf", "K2.pdf"},
        {third, "../K3", "../x", "_2E_2E_2FK3"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(fetch(c.node, c.key, c.name).isNull());
        EXPECT_TRUE(ended().isNull());
        EXPECT_EQ((*record().dicBufferFilePath)[c.key], c.file);
        EXPECT_EQ(*record().strBufferFilePath, folder() + "/" + c.file);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"K1.pdf", "K2.pdf", "_2E_2E_2FK3"}));
    EXPECT_EQ(readFile(folder() + "/K1.pdf"), "first");
    EXPECT_EQ(readFile(folder() + "/K2.pdf"), "second");
    // The type belongs to the fetch made last, whose display name was ../x, so the directory part
    // must not change it.
    EXPECT_EQ(record().uFileType, QZCommonKitsNB::getFileTypeFromName("x"));
    // The dictionary is also written to the user defaults, not just held in memory.
    EXPECT_EQ(fnd::UserDefaults::standard().objectForKey("bufferDictionary")["K2"].asString(),
              "K2.pdf");
}

TEST_F(WalkboxBuffer, ArgumentsAreCheckedBeforeAnythingStarts)
{
    EXPECT_EQ(buffer()
                  .reqDownloadToBuffer(
                      fnd::Value(fnd::Array{fnd::Value("u"), fnd::Value("k"), fnd::Value("n")}))
                  .asError()
                  .code,
              -1);
    // This has to come before the next call, which gets past the count of arguments and creates
    // the folder before it refuses the empty address with -4.
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(buffer()
                  .reqDownloadToBuffer(fnd::Value(
                      fnd::Array{fnd::Value(""), fnd::Value("k"), fnd::Value("n"), fnd::Value("")}))
                  .asError()
                  .code,
              -4);
    EXPECT_TRUE(fs::is_directory(folder()));
    // With no fetch under way, cancelling is an error of its own.
    EXPECT_EQ(buffer().reqCancelDownload().asError().code, -7);
}

TEST_F(WalkboxBuffer, UsedSizeCountsBothFoldersAndClearingEmptiesThem)
{
    fnd::Value node =
        addFile(R"({"name": "big.bin", "text": ")" + std::string(5000, 'b') + R"("})");
    ASSERT_TRUE(fetch(node, "BIG", "big.bin").isNull());
    ASSERT_TRUE(ended().isNull());
    std::string cache = *data().appData->strGqmVodCachePath;
    // Nested folders make sure that both the measuring and the clearing go below the top level.
    fs::create_directories(cache + "/task/part");
    std::ofstream(cache + "/task/part/piece") << std::string(1234, 'p');
    std::ofstream(cache + "/index") << "idx";
    buffer().reqGetUsedBufferSize();
    std::string du;
    // The files hold 5000 + 1234 + 3 = 6237 bytes, but the subfolders' own sizes count too and
    // depend on the file system, so du gives the expected total. The globs leave out the two top
    // folders themselves.
    run_command("du -sbc '" + folder() + "'/* '" + cache + "'/* | tail -1", &du);
    EXPECT_EQ(record().ullUsedBufferSize, std::stoull(du));

    // Set beforehand so that the clearing can be seen to reset it.
    record().bIsNoClean = true;
    buffer().reqClearBuffer();
    ASSERT_TRUE(waitHeard("rspClearBuffer:"));
    EXPECT_TRUE(only("rspClearBuffer:").isNull());
    EXPECT_FALSE(record().bIsNoClean);
    EXPECT_TRUE(record().dicBufferFilePath->empty());
    EXPECT_TRUE(
        fnd::UserDefaults::standard().objectForKey("bufferDictionary").asDictionary().empty());
    // The folders themselves must survive the clearing; only their contents go.
    EXPECT_TRUE(fs::is_directory(folder()) && fs::is_empty(folder()));
    EXPECT_TRUE(fs::is_directory(cache) && fs::is_empty(cache));
}
