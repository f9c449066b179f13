/*
 * Builds task records from create requests and checks the record, the refusal code or the
 * duplicate's id that comes back. Accepted records that later steps depend on go through enter,
 * which puts them into the list, the store and both eigenvalue indexes; until then a second build
 * cannot meet them as an existing task or a taken name. Records that are not entered are given
 * back with dt_uninit_task_info, which keeps the cache counts exact. Several tests then reload the
 * store, to prove that a value was written and not just held in memory, and look their tasks up
 * again by id.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dt_task_create.h"
#include "dt_task_list.h"
#include "dt_task_name.h"
#include "em_main.h"
#include "em_settings.h"
#include "ov_base_codec.h"
#include "ov_path.h"
#include "task_store_helper.h"
#include "torrent_parser.h"

namespace
{

// Forty hex digits each, which is twenty bytes. The two values differ, so a lookup that mixed up
// content ids and gcids would show.
const char CID[] = "0123456789abcdef0123456789abcdef01234567";
const char GCID[] = "89abcdef0123456789abcdef0123456789abcdef";

class TaskCreateTest : public TaskStoreTest
{
  protected:
    // A create of the type in the scratch folder.
    GQM_CREATE_TASK create(uint32_t type, const std::string &url = "")
    {
        // The create holds bare pointers, so the text is kept in the fixture. The next call of
        // create replaces it, which means an earlier create with a URL must be built before
        // another one is made.
        url_ = url;
        GQM_CREATE_TASK c = {};
        c.create_type = type;
        c.folder_path = dir_.path().c_str();
        c.folder_path_length = (uint32_t)dir_.path().size();
        // An empty URL is passed as a null pointer with length 0, the way a caller without a link
        // would leave it. The zeroed struct does the same for the fields a test does not set.
        c.url = url_.empty() ? nullptr : url_.c_str();
        c.url_length = (uint32_t)url_.size();
        return c;
    }

    // A test that expects a duplicate passes existing to learn the id of the task already there.
    // Otherwise a local variable takes it, so the builder gets a valid pointer either way.
    int build(const GQM_CREATE_TASK &c, DT_TASK_INFO **info, uint32_t *existing = nullptr)
    {
        uint32_t id = 0;
        return dt_init_task_info(&c, info, existing != nullptr ? existing : &id, 0);
    }

    // The record enters the list and the store as a create does.
    DT_TASK *enter(DT_TASK_INFO *info)
    {
        // Ids count up from 1 in the order of entry, which is why tests can fetch their first task
        // with id 1 after a reload. The checks are EXPECT and not ASSERT because gtest's fatal
        // checks need a function returning void.
        info->task_id = ++next_id_;
        DT_TASK *task = nullptr;
        EXPECT_EQ(dt_init_task(info, &task), 0);
        EXPECT_EQ(dt_add_task_to_file(task), 0);
        EXPECT_EQ(dt_add_task_to_map(task), 0);
        EXPECT_EQ(dt_add_task_eigenvalue(dt_info_type(info), info->eigenvalue, info->task_id), 0);
        EXPECT_EQ(dt_add_file_name_eigenvalue(info->file_name_eigenvalue, info->task_id), 0);
        return task;
    }

    DT_TASK *create_url_task(const std::string &url)
    {
        DT_TASK_INFO *info = nullptr;
        EXPECT_EQ(build(create(DT_TYPE_URL, url), &info), 0);
        return info != nullptr ? enter(info) : nullptr;
    }

    std::string url_;
    uint32_t next_id_ = 0;
};

// A missing name becomes an empty string: making a std::string from a null pointer is undefined,
// while an empty one just fails the comparison.
std::string name_of(DT_TASK *task)
{
    const char *name = dt_get_task_file_name(task);
    return name != nullptr ? name : "";
}

// A torrent as the parser gives it: files of the given sizes and names.
struct Seed {
    // These members point into each other: info.files into files, and each file's name into names.
    // A copied Seed would still point into the one it came from, so it is used in place and must
    // outlive the build.
    GQM_TORRENT_SEED_INFO info = {};
    std::vector<GQM_TORRENT_FILE_INFO> files;
    std::vector<std::string> names;

    Seed(const std::vector<std::pair<std::string, uint64_t>> &list, const std::string &title = "t")
    {
        // All names are stored before the first pointer to one is taken. A short string may keep
        // its characters inside the string object, so a vector that grew later would move them and
        // leave the file entries dangling.
        names.reserve(list.size());
        for (const auto &f : list)
            names.push_back(f.first);
        for (size_t i = 0; i < list.size(); i++)
            files.push_back({(uint32_t)i, names[i].data(), (uint32_t)names[i].size(), nullptr, 0, 0,
                             list[i].second, 0});
        memcpy(info.title, title.data(), title.size());
        info.title_length = (uint32_t)title.size();
        info.file_count = (uint32_t)files.size();
        info.files = files.data();
        // Each Seed gets the same info hash and so counts as the same torrent, whatever its files
        // are. A test that wants a second task must change the hash first.
        memset(info.info_hash, 0xAB, sizeof(info.info_hash));
    }
};

} // namespace

// Every refusal of record building, with the code the caller gets.
TEST_F(TaskCreateTest, RefusalsOfRecordBuilding)
{
    std::string long_name(256, 'n');
    std::string long_url = "http://h.io/" + std::string(1100, 'a');
    struct Case {
        const char *what;
        int expected;
        // A plain function pointer takes only lambdas without captures, so the long name comes in
        // as an argument. The strings an edit stores are literals or that name, and both outlive
        // the build.
        void (*edit)(GQM_CREATE_TASK *, const std::string &);
        uint32_t type;
        std::string url;
    } cases[] = {
        {"folder of 256", GQM_ERR_NO_FOLDER,
         [](GQM_CREATE_TASK *c, const std::string &s) {
             // Only the length becomes 256, while the pointer still names the scratch folder. The
             // row is about the length the caller states, not about a folder with such a name.
             c->folder_path_length = (uint32_t)s.size();
         },
         DT_TYPE_URL, "http://h.io/a.txt"},
        {"name of 256", GQM_ERR_BAD_NAME,
         [](GQM_CREATE_TASK *c, const std::string &s) {
             c->file_name = s.c_str();
             c->file_name_length = (uint32_t)s.size();
         },
         DT_TYPE_URL, "http://h.io/a.txt"},
        {"unknown type", GQM_ERR_WRONG_KIND, nullptr, 8, "http://h.io/a.txt"},
        {"magnet task of a link without an info hash", GQM_ERR_BAD_LINK, nullptr, DT_TYPE_MAGNET,
         "magnet:?dn=a.txt&xt=urn:sha1:ABC"},
        {"short url", GQM_ERR_BAD_LINK, nullptr, DT_TYPE_URL, "http://a"},
        {"unknown scheme", GQM_ERR_BAD_LINK, nullptr, DT_TYPE_URL, "gopher://h.io/a.txt"},
        {"url too long", GQM_ERR_BAD_LINK, nullptr, DT_TYPE_URL, long_url},
        {"no url", GQM_ERR_BAD_LINK, nullptr, DT_TYPE_ED2K, ""},
        {"missing folder", GQM_ERR_NO_FOLDER,
         [](GQM_CREATE_TASK *c, const std::string &) {
             c->folder_path = "/no/such/folder";
             c->folder_path_length = 15;
         },
         DT_TYPE_URL, "http://h.io/a.txt"},
        {"content id does not parse", GQM_ERR_NOTHING_FOUND,
         [](GQM_CREATE_TASK *c, const std::string &) { c->cid = "xyz"; }, DT_TYPE_CID, ""},
        {"gcid does not parse", GQM_ERR_NOTHING_FOUND,
         [](GQM_CREATE_TASK *c, const std::string &) { c->gcid = "xyz"; }, DT_TYPE_GCID, ""},
        {"gcid task with a bad content id", GQM_ERR_BAD_CID,
         [](GQM_CREATE_TASK *c, const std::string &) {
             c->gcid = GCID;
             c->cid = "xyz";
             // The gcid and the size are good here, which leaves the content id as the one reason
             // to refuse.
             c->file_size = 10;
         },
         DT_TYPE_GCID, ""},
        {"gcid task without size", GQM_ERR_INCOMPLETE,
         [](GQM_CREATE_TASK *c, const std::string &) {
             // Both ids parse and file_size stays 0 from the zeroed create. A gcid task needs the
             // size, whereas a content id task is accepted with size 0 in a later test.
             c->gcid = GCID;
             c->cid = CID;
         },
         DT_TYPE_GCID, ""},
        {"complete file missing", DT_ERR_FILE_MISSING,
         [](GQM_CREATE_TASK *c, const std::string &) {
             c->file_name = "none.bin";
             c->file_name_length = 8;
         },
         DT_TYPE_FILE, ""},
        {"complete file without a name", GQM_ERR_BAD_NAME, nullptr, DT_TYPE_FILE, ""},
        {"empty torrent path", GQM_ERR_BAD_TORRENT, nullptr, DT_TYPE_BT, ""},
        {"torrent path of 1016", GQM_ERR_BAD_TORRENT,
         [](GQM_CREATE_TASK *c, const std::string &) {
             // As with the folder, the stated length is what gets refused: the string itself is
             // one character long.
             c->torrent_path = "x";
             c->torrent_path_length = 1016;
         },
         DT_TYPE_BT, ""},
    };
    for (const Case &k : cases) {
        GQM_CREATE_TASK c = create(k.type, k.url);
        if (k.edit != nullptr)
            k.edit(&c, long_name);
        // Starting from null lets the check below tell that a refused build handed out no record,
        // so a caller has nothing to free after an error.
        DT_TASK_INFO *info = nullptr;
        EXPECT_EQ(build(c, &info), k.expected) << k.what;
        EXPECT_EQ(info, nullptr) << k.what;
        // A failed build leaves nothing in the record cache.
        EXPECT_EQ(dt_get_cache_size(), 0u) << k.what;
    }
}

TEST_F(TaskCreateTest, UrlTaskRecordAndDuplicates)
{
    std::string data = "Cookie: a=b";
    // The upper-case scheme and the escaped bar are both normalised in the record. The 31
    // characters given become 29, as "%7C" shrinks to "|", and url_length has to follow the stored
    // text rather than the input.
    GQM_CREATE_TASK c = create(DT_TYPE_URL, "HTTP://h.io/dir/film.avi?x=%7C1");
    c.referrer = "http://h.io/";
    c.referrer_length = 12;
    c.user_data = data.data();
    c.user_data_length = (uint32_t)data.size();
    DT_TASK_INFO *info = nullptr;
    ASSERT_EQ(build(c, &info), 0);
    DT_P2SP_TASK_INFO *p = reinterpret_cast<DT_P2SP_TASK_INFO *>(info);
    EXPECT_STREQ(p->url, "http://h.io/dir/film.avi?x=|1");
    EXPECT_EQ(info->url_length, 29);
    EXPECT_STREQ(p->name, "film.avi");
    EXPECT_STREQ(p->path, dir_.path().c_str());
    // The whole flag word is compared, which also proves that DT_FLAG_NAME_FIXED is clear: this
    // name was derived from the URL and not given by the caller.
    EXPECT_EQ(info->flags, DT_FLAG_FULL | DT_FLAG_HAS_REFERRER | DT_FLAG_HAS_USER_DATA);
    EXPECT_EQ(info->user_data_length, data.size() + 12);
    DT_TASK *task = enter(info);

    // The same URL, with "|" or its escape, is the same task.
    for (const char *again : {"HTTP://h.io/dir/film.avi?x=|1", "HTTP://h.io/dir/film.avi?x=%7C1"}) {
        // Reset for each spelling, so the id checked below comes from this build and not from the
        // round before.
        uint32_t existing = 0;
        DT_TASK_INFO *second = nullptr;
        EXPECT_EQ(build(create(DT_TYPE_URL, again), &second, &existing), GQM_ERR_TASK_EXISTS);
        EXPECT_EQ(existing, task->info->task_id);
    }
}

TEST_F(TaskCreateTest, DerivedNamesAreMadeUnique)
{
    // The number goes in front of the extension and starts at 0. The folder part of the URL
    // differs each time, so these are separate tasks that collide by name alone.
    EXPECT_EQ(name_of(create_url_task("http://h.io/a/film.avi")), "film.avi");
    EXPECT_EQ(name_of(create_url_task("http://h.io/b/film.avi")), "film0.avi");
    // Files on disk count as taken too, and so do their temporary files.
    write_whole_file(dir_.file("film1.avi"), "x");
    // With film.avi and film0.avi held by tasks, film1.avi on disk and film2.avi held by its
    // temporary file, the first free name is film3.avi.
    write_whole_file(dir_.file("film2.avi.zorp"), "x");
    EXPECT_EQ(name_of(create_url_task("http://h.io/c/film.avi")), "film3.avi");
    // A long "extension" is part of the name.
    EXPECT_EQ(name_of(create_url_task("http://h.io/a/v.0123456789abcdef")), "v.0123456789abcdef");
    // Sixteen characters after the dot are too many for an extension, so the number is put at the
    // very end instead of before the dot.
    EXPECT_EQ(name_of(create_url_task("http://h.io/b/v.0123456789abcdef")), "v.0123456789abcdef0");
    // Now film.avi and film0.avi to film7.avi are all taken. The search ends there with an error,
    // although film8.avi would be free.
    for (int k = 4; k <= 7; k++)
        write_whole_file(dir_.file("film" + std::to_string(k) + ".avi"), "x");
    DT_TASK_INFO *info = nullptr;
    EXPECT_EQ(build(create(DT_TYPE_URL, "http://h.io/d/film.avi"), &info), DT_ERR_FILE_NAME_TAKEN);

    // A given name is never altered: taken is an error.
    GQM_CREATE_TASK c = create(DT_TYPE_URL, "http://h.io/e/x.bin");
    c.file_name = "film.avi";
    c.file_name_length = 8;
    EXPECT_EQ(build(c, &info), DT_ERR_FILE_NAME_TAKEN);
    // An invalid given name is made valid and fixed.
    c.file_name = "a:b.avi";
    c.file_name_length = 7;
    ASSERT_EQ(build(c, &info), 0);
    EXPECT_STREQ(reinterpret_cast<DT_P2SP_TASK_INFO *>(info)->name, "a-b.avi");
    EXPECT_TRUE(info->flags & DT_FLAG_NAME_FIXED);
    dt_uninit_task_info(info);
}

TEST_F(TaskCreateTest, GalvorLinkWrappingEd2kBecomesAnEd2kTask)
{
    // Three name lengths: every padding of the base64 text.
    for (std::string name : {"x.avi", "xy.avi", "xyz.avi"}) {
        // The link is 57 characters long for "x.avi", and the AA and ZZ around it make 61. The
        // three names thus give 61, 62 and 63 bytes, which leave remainders of 1, 2 and 0 modulo 3
        // and need two, one and no padding signs.
        std::string ed2k = "ed2k://|file|" + name + "|100|0123456789ABCDEF0123456789ABCDEF|/";
        std::string wrapped = "AA" + ed2k + "ZZ";
        // For 61 bytes this gives 4 * 63 / 3 + 2 = 86, enough for 84 characters of base64 and a
        // terminator. The vector starts zeroed, so the text read back below has an end.
        std::vector<char> b64(4 * (wrapped.size() + 2) / 3 + 2);
        ov_base64_encode(reinterpret_cast<const uint8_t *>(wrapped.data()), (int32_t)wrapped.size(),
                         b64.data());
        DT_TASK_INFO *info = nullptr;
        ASSERT_EQ(build(create(DT_TYPE_URL, "galvor://" + std::string(b64.data()) + "/"), &info),
                  0);
        // The create asked for a URL task, so the type in the record comes from the unwrapped
        // link. The stored URL is the inner link too, without the wrapper.
        EXPECT_EQ(dt_info_type(info), DT_TYPE_ED2K);
        EXPECT_EQ(std::string(reinterpret_cast<DT_P2SP_TASK_INFO *>(info)->url), ed2k);
        EXPECT_EQ(std::string(reinterpret_cast<DT_P2SP_TASK_INFO *>(info)->name), name);
        dt_uninit_task_info(info);
    }
}

TEST_F(TaskCreateTest, ContentIdTasksAndTheSameContentId)
{
    GQM_CREATE_TASK c = create(DT_TYPE_CID);
    c.cid = CID;
    c.file_size = 0;
    DT_TASK_INFO *info = nullptr;
    ASSERT_EQ(build(c, &info), 0);
    EXPECT_STREQ(reinterpret_cast<DT_P2SP_TASK_INFO *>(info)->name, CID);
    DT_TASK *cid_task = enter(info);
    // The stored id was given in lower case, so a match here shows that letter case does not make
    // a different content id.
    EXPECT_EQ(dt_is_same_cid_task_exist("0123456789ABCDEF0123456789ABCDEF01234567"), 1);

    // A URL task carrying that content id is the same task.
    GQM_CREATE_TASK u = create(DT_TYPE_URL, "http://h.io/x.bin");
    // No task has this URL, so the refusal can come only from the content id that goes with it.
    u.cid = CID;
    uint32_t existing = 0;
    EXPECT_EQ(build(u, &info, &existing), GQM_ERR_TASK_EXISTS);
    EXPECT_EQ(existing, cid_task->info->task_id);

    // A GCID task stores its content id; once compact it is read from the store.
    GQM_CREATE_TASK g = create(DT_TYPE_GCID);
    g.gcid = GCID;
    g.cid = "fedcba9876543210fedcba9876543210fedcba98";
    g.file_size = 10;
    ASSERT_EQ(build(g, &info), 0);
    EXPECT_TRUE(info->flags & DT_FLAG_HAS_CID);
    EXPECT_EQ((uint64_t)info->file_size, 10u);
    enter(info);
    ASSERT_EQ(reload(), 0);
    EXPECT_EQ(dt_is_same_cid_task_exist("FEDCBA9876543210fedcba9876543210fedcba98"), 1);
    // The stored gcid task has this very value as its gcid, yet a content id lookup must not find
    // it.
    EXPECT_EQ(dt_is_same_cid_task_exist(GCID), 0);
}

TEST_F(TaskCreateTest, UrlEigenvalues)
{
    uint8_t a[DT_EIGENVALUE_SIZE], b[DT_EIGENVALUE_SIZE];
    const char url[] = "http://h.io/f.bin";
    // Only 14 of the 17 characters are passed, so the stated length decides and not the
    // terminator. The first byte holds that length, and bytes 12 to 19 are zero for a URL this
    // short.
    ASSERT_EQ(dt_get_url_eigenvalue(url, 14, a), 0);
    EXPECT_EQ(a[0], 14);
    EXPECT_EQ(std::vector<uint8_t>(a + 12, a + 20), std::vector<uint8_t>(8, 0));
    // Gateway URLs: the content id after "&g=", or the URL without a short "&n=" tail.
    std::string g = std::string("http://x.io/y?a=1&from=ipad_interface&g=") + CID;
    ASSERT_EQ(dt_get_url_eigenvalue(g.c_str(), (uint32_t)g.size(), a), 0);
    ASSERT_EQ(dt_get_cid_eigenvalue(CID, b), 0);
    EXPECT_EQ(memcmp(a, b, DT_EIGENVALUE_SIZE), 0);
    std::string n = "http://x.io/y?a=1&from=ipad_interface&n=ab";
    ASSERT_EQ(dt_get_url_eigenvalue(n.c_str(), (uint32_t)n.size(), a), 0);
    // The URL is cut at position 37, just before the tail. Equal eigenvalues, and a first byte of
    // 37 rather than 42, show that the tail was dropped before anything was computed.
    size_t cut = n.find("&n=");
    ASSERT_EQ(dt_get_url_eigenvalue(n.c_str(), (uint32_t)cut, b), 0);
    EXPECT_EQ(memcmp(a, b, DT_EIGENVALUE_SIZE), 0);
    EXPECT_EQ(a[0], cut);
}

TEST_F(TaskCreateTest, CompleteFileTask)
{
    write_whole_file(dir_.file("done.bin"), "data");
    GQM_CREATE_TASK c = create(DT_TYPE_FILE);
    c.file_name = "done.bin";
    c.file_name_length = 8;
    DT_TASK_INFO *info = nullptr;
    ASSERT_EQ(build(c, &info), 0);
    uint32_t value = 0;
    // The eigenvalue is a byte array with no promised alignment, so its first four bytes are
    // copied out rather than read through a cast pointer.
    memcpy(&value, info->eigenvalue, 4);
    EXPECT_EQ(value, info->file_name_eigenvalue);
    enter(info);
    // The name is taken as well, both on disk and in the index, but the caller is told that the
    // task exists, not that the name is in use.
    EXPECT_EQ(build(c, &info), GQM_ERR_TASK_EXISTS);
}

TEST_F(TaskCreateTest, TorrentSelectionAndItsChecks)
{
    // Without given indexes the selection takes files 0, 3 and 4. The 5120-byte file is left out
    // for its size and the padding file for its name, though at 9000 bytes it is larger. The sizes
    // left add up to 10000 + 20000 + 30000 = 60000.
    Seed seed({{"a.avi", 10000},
               {"small.txt", 5120},
               {"_____padding_file_0", 9000},
               {"b.avi", 20000},
               {"c.avi", 30000}});
    GQM_CREATE_TASK c = create(DT_TYPE_BT);
    c.torrent_path = "/t/x.torrent";
    c.torrent_path_length = 12;
    DT_TASK_INFO *info = nullptr;
    uint32_t existing = 0;
    // Handing over the parsed seed directly skips the parser, so no torrent needs to exist at the
    // path; the path is just stored in the record.
    ASSERT_EQ(dt_init_bt_task_info_from_seed(&c, &seed.info, &info, &existing), 0);
    DT_BT_TASK_INFO *bt = reinterpret_cast<DT_BT_TASK_INFO *>(info);
    // In a torrent record url_length counts the selected files, while bt_file_count keeps the
    // torrent's total of 5.
    ASSERT_EQ(info->url_length, 3);
    EXPECT_EQ(std::vector<uint16_t>(bt->file_indexes, bt->file_indexes + 3),
              (std::vector<uint16_t>{0, 3, 4}));
    EXPECT_EQ(bt->sub_files[1].file_index, 3);
    EXPECT_EQ((uint64_t)bt->sub_files[1].file_size, 20000u);
    EXPECT_EQ((uint64_t)info->file_size, 60000u);
    EXPECT_EQ(info->bt_file_count, 5u);
    EXPECT_EQ(info->flags, DT_FLAG_FULL | DT_FLAG_NAME_FIXED | DT_FLAG_NAME_CONFIRMED | DT_TYPE_BT);
    EXPECT_STREQ(bt->seed_path, "/t/x.torrent");
    DT_TASK *task = enter(info);
    EXPECT_EQ(dt_init_bt_task_info_from_seed(&c, &seed.info, &info, &existing),
              GQM_ERR_TASK_EXISTS);
    EXPECT_EQ(existing, task->info->task_id);

    // Given indexes: out of range and padding dropped, duplicates removed, sorted.
    memset(seed.info.info_hash, 0xCD, sizeof(seed.info.info_hash));
    // In the first row 9 is past the last index, and the repeated 4 is kept once. The 5120-byte
    // file 1 is accepted when asked for by index, so the size rule belongs to the default
    // selection. The row with six indexes is refused because it lists more entries than the
    // torrent's five files, even though removing the repeat would leave five.
    struct {
        std::vector<uint32_t> given;
        int expected;
        std::vector<uint16_t> selected;
    } cases[] = {
        {{4, 1, 9, 4}, 0, {1, 4}},
        {{9}, DT_ERR_BAD_FILE_INDEX, {}},
        {{3, 2}, 0, {3}},
        {{2}, DT_ERR_BAD_FILE_INDEX, {}},
        {{0, 1, 2, 3, 4, 0}, DT_ERR_BAD_FILE_INDEX, {}},
        {{}, TP_ERR_BAD_FILE_INDEX, {}},
    };
    for (const auto &k : cases) {
        // An empty vector may return a null pointer, and null means "no selection given", which
        // takes the default files. The address of a dummy keeps the row a given selection with
        // zero entries.
        uint32_t none = 0;
        c.file_indexes = k.given.empty() ? &none : k.given.data();
        c.file_index_count = (uint32_t)k.given.size();
        EXPECT_EQ(dt_init_bt_task_info_from_seed(&c, &seed.info, &info, &existing), k.expected);
        if (k.expected != 0)
            continue;
        bt = reinterpret_cast<DT_BT_TASK_INFO *>(info);
        EXPECT_EQ(std::vector<uint16_t>(bt->file_indexes, bt->file_indexes + info->url_length),
                  k.selected);
        dt_uninit_task_info(info);
    }
    // The one record left is the task entered above. A refused selection that kept its record
    // would raise this count.
    EXPECT_EQ(dt_get_cache_size(), 1u);
    // The parser's module is not started here: its failure is the create's.
    c.file_indexes = nullptr;
    EXPECT_EQ(build(c, &info), BC_ERR_NOT_READY);
}

// A torrent record that would be longer than a record may be is refused,
// at creation and at the store, and the store stays readable.
TEST_F(TaskCreateTest, TorrentRecordsLongerThanTheLimitAreNeverWritten)
{
    std::vector<std::pair<std::string, uint64_t>> files;
    // At 10000 bytes each file passes the default selection, so the create without indexes below
    // asks for all 400.
    for (int i = 0; i < 400; i++)
        files.push_back({"f" + std::to_string(i), 10000});
    Seed seed(files);
    GQM_CREATE_TASK c = create(DT_TYPE_BT);
    c.torrent_path = "/t/x.torrent";
    c.torrent_path_length = 12;
    DT_TASK_INFO *info = nullptr;
    uint32_t existing = 0;
    EXPECT_EQ(dt_init_bt_task_info_from_seed(&c, &seed.info, &info, &existing),
              DT_ERR_RECORD_TOO_LONG);
    // The largest selection that fits: 72 + folder + title + torrent path + 26 per file.
    uint32_t fits = (DT_RECORD_MAX_CONTENT - 72 - (uint32_t)dir_.path().size() - 1 - 12) / 26;
    std::vector<uint32_t> indexes;
    // The loop runs up to and including fits, which makes one index too many. The same array then
    // serves both sides of the limit: fits + 1 entries are refused and fits entries are accepted.
    for (uint32_t i = 0; i <= fits; i++)
        indexes.push_back(i);
    c.file_indexes = indexes.data();
    c.file_index_count = fits + 1;
    EXPECT_EQ(dt_init_bt_task_info_from_seed(&c, &seed.info, &info, &existing),
              DT_ERR_RECORD_TOO_LONG);
    c.file_index_count = fits;
    ASSERT_EQ(dt_init_bt_task_info_from_seed(&c, &seed.info, &info, &existing), 0);
    DT_TASK *task = enter(info);
    // A record written behind the longest one: if the load misjudged the long record's size, this
    // task would be lost and the count after the reload would not be 2.
    create_url_task("http://h.io/after.bin");

    // A record grown past the limit in memory is refused by the store too.
    uint8_t ud[64] = {0, 0, 0xFF, 0xFF, 0, 0, 1, 0};
    info->user_data_length = sizeof(ud);
    // The copy shares the record with the real task but has its own store offset, so the refused
    // write cannot disturb where the real one is stored. The record had fewer than 26 bytes to
    // spare, so 64 more take it past the limit.
    DT_TASK scratch = *task;
    scratch.store_offset = 0;
    reinterpret_cast<DT_BT_TASK_INFO *>(info)->user_data = ud;
    EXPECT_EQ(dt_add_task_to_file(&scratch), DT_ERR_RECORD_TOO_LONG);
    // The user data is an array on this function's stack, so the record must let go of it before
    // the list is reloaded and the record is released.
    reinterpret_cast<DT_BT_TASK_INFO *>(info)->user_data = nullptr;
    info->user_data_length = 0;

    ASSERT_EQ(reload(), 0);
    EXPECT_EQ(dt_get_task_num_in_map(), 2u);
    DT_STORE_DROP drop;
    dt_get_task_file_dropped_tail(&drop);
    EXPECT_EQ(drop.bytes, 0u);
    DT_TASK *loaded = dt_get_task_from_map(1);
    ASSERT_NE(loaded, nullptr);
    // The last selected file sits at the far end of the longest record; reading it back shows that
    // the record was stored whole.
    const DT_BT_SUB_FILE *last = dt_get_task_bt_sub_file_from_file(loaded, fits - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->file_index, fits - 1);
}

TEST_F(TaskCreateTest, RenameFollowsIntoIndexAndStore)
{
    DT_TASK *a = create_url_task("http://h.io/a.bin");
    DT_TASK *b = create_url_task("http://h.io/b.bin");
    EXPECT_EQ(dt_set_task_name(b, "a.bin", 5), DT_ERR_FILE_NAME_TAKEN);
    EXPECT_EQ(dt_set_task_name(a, "c.bin", 5), 0);
    EXPECT_EQ(name_of(a), "c.bin");
    EXPECT_TRUE(a->info->flags & DT_FLAG_NAME_FIXED);
    // The old name is free again, the new one is taken.
    EXPECT_EQ(dt_set_task_name(b, "a.bin", 5), 0);
    EXPECT_EQ(dt_set_task_name(b, "c.bin", 5), DT_ERR_FILE_NAME_TAKEN);

    // After a load the records are compact: names and folders come from the store.
    ASSERT_EQ(reload(), 0);
    // The reload builds the list anew, so the task is looked up by id and the pointers from before
    // are not used again.
    DT_TASK *la = dt_get_task_from_map(1);
    ASSERT_NE(la, nullptr);
    EXPECT_FALSE(dt_info_is_full(la->info));
    EXPECT_EQ(name_of(la), "c.bin");
    EXPECT_STREQ(dt_get_task_file_path(la), dir_.path().c_str());
    ASSERT_EQ(dt_set_task_name(la, "d.bin", 5), 0);
    EXPECT_EQ(name_of(la), "d.bin");
    uint8_t cid[DT_CID_SIZE];
    memset(cid, 7, sizeof(cid));
    // The content id is written after the rename of the same compact record. The second reload
    // then shows that neither change overwrote the other in the store.
    ASSERT_EQ(dt_set_p2sp_task_tcid(la, cid), 0);
    ASSERT_EQ(reload(), 0);
    la = dt_get_task_from_map(1);
    EXPECT_EQ(name_of(la), "d.bin");
    const uint8_t *stored = dt_get_task_tcid_from_file(la);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(memcmp(stored, cid, DT_CID_SIZE), 0);
    EXPECT_TRUE(dt_is_file_exist(la->info->file_name_eigenvalue));
}

// File-name eigenvalues spread over all 32 bits: values more than 2^31 apart
// are all found again, whatever order they came in.
TEST_F(TaskCreateTest, FileNameIndexFindsValuesFarApart)
{
    // An order made by signed subtraction would fail here: 0x90000000 - 1 is 0x8FFFFFFF, negative
    // as a 32-bit int, so the larger value would sort first and searches would take the wrong
    // branch.
    const uint32_t values[] = {1, 0x7FFFFFFFu, 0x90000000u, 0xFFFFFFFEu, 0x40000000u};
    for (uint32_t i = 0; i < 5; i++)
        ASSERT_EQ(dt_add_file_name_eigenvalue(values[i], i + 1), 0);
    for (uint32_t value : values)
        EXPECT_TRUE(dt_is_file_exist(value)) << std::hex << value;
    EXPECT_FALSE(dt_is_file_exist(0x90000001u));
}

TEST_F(TaskCreateTest, BtRunningFilePoolStartsWithFreeSlots)
{
    DT_BT_RUNNING_FILE *file = nullptr;
    ASSERT_EQ(dt_bt_running_file_malloc(&file), 0);
    // The index 0xFFFF marks a slot as unused, so a slot left at zero would look like one that
    // holds file 0.
    for (const DT_BT_SUB_FILE &slot : file->slots) {
        EXPECT_EQ(slot.file_index, 0xFFFF);
        EXPECT_EQ((uint64_t)slot.file_size, 1024u);
    }
    EXPECT_EQ(dt_bt_running_file_free(file), 0);
}

// The module start reads its settings and opens the store in the system
// folder; the counter continues from the store.
TEST_F(TaskCreateTest, ModuleStartOpensTheStoreAndReadsTheCounter)
{
    ASSERT_EQ(dt_save_total_task_num_to_file(41), 0);
    // The fixture already has the store, the list and the pools open. They are taken down first
    // because the module start sets up its own.
    dt_close_task_file(1);
    dt_uninit_task_list_state();
    dt_uninit_slabs();
    em_set_system_path(dir_.path().c_str());
    // The settings must be ready before the module starts, since it reads the limit of running
    // tasks then; a value set afterwards would miss that read.
    ASSERT_EQ(em_settings_initialize(), 0);
    ASSERT_EQ(em_settings_set_int_item("system.max_running_tasks", 5), 0);
    ASSERT_EQ(init_download_manager_module(), 0);
    EXPECT_EQ(dt_get_task_counter(), 41u);
    EXPECT_EQ(dt_get_max_running_task_num(), 5u);
    uint32_t id = 0;
    ASSERT_EQ(dt_create_task_id(0, &id), 0);
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(uninit_download_manager_module(), 0);
    em_settings_uninitialize();
    em_set_system_path("");
    // The fixture's tear-down finds the pools and the list as it left them.
    ASSERT_EQ(dt_init_slabs(), 0);
    dt_init_task_list_state(DT_DEFAULT_MAX_CACHE);
}

// Listed VOD ids come from the one counter above 0x80000000 and stop short of
// the play-only ids above GQM_VOD_ID_BASE; ordinary ids go on.
TEST_F(TaskCreateTest, ListedVodIdsStayBelowThePlayOnlyRange)
{
    uint32_t id = 0;
    dt_set_task_counter(0);
    ASSERT_EQ(dt_create_vod_task_id(&id), 0);
    EXPECT_EQ(id, 0x80000001u);
    // The next count is 0x20000000, and with the high bit added it gives 0xA0000000, the last
    // listed id allowed. One more would enter the play-only range, so the call fails, clears the
    // id and leaves the counter alone. The ordinary id that follows therefore continues at
    // 0x20000001 without a gap.
    dt_set_task_counter(0x1FFFFFFFu);
    ASSERT_EQ(dt_create_vod_task_id(&id), 0);
    EXPECT_EQ(id, (uint32_t)GQM_VOD_ID_BASE);
    EXPECT_EQ(dt_create_vod_task_id(&id), GQM_ERR_ID_RANGE);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(dt_get_task_counter(), 0x20000000u);
    ASSERT_EQ(dt_create_task_id(0, &id), 0);
    EXPECT_EQ(id, 0x20000001u);
}
