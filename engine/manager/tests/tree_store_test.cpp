// The tree store on real files: golden bytes of new and changed trees, the
// first-version conversion, shared opens, short buffers, damaged files with
// and without a backup, a stray duplicate record repaired by the next save,
// compaction after idle minutes, the backup and the files' mode.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "em_main.h"
#include "hand_clock.h"
#include "ov_checksum.h"
#include "ov_os.h"
#include "ov_path.h"
#include "ov_time.h"
#include "temp_dir.h"
#include "tree_store.h"

namespace
{

uint32_t now_ms(void)
{
    uint32_t ms = 0;
    ov_time_ms(&ms);
    return ms;
}

// Low byte first, whatever the machine's own order: version 2 becomes the bytes 02 00.
void put16(std::string &out, uint16_t v)
{
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// The low half goes first, which makes all eight bytes little-endian.
void put64(std::string &out, uint64_t v)
{
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// An empty data or name field is stored with hash 0, so the hash function is not called for it.
uint64_t hash(const std::string &bytes)
{
    return bytes.empty() ? 0 : ov_generate_hash_from_size_crc_hashvalue(bytes.data(), bytes.size());
}

// A second-version record written from the format's table.
struct Rec {
    // State 1 marks a live record and 0 a deleted one, whose bytes stay in the file.
    uint16_t state = 1;
    // Only id has no default. The tests name just the fields that differ, and designated
    // initialisers must follow the order of declaration here.
    uint32_t id, parent = 0, prev = 0, next = 0, first = 0, last = 0, count = 0;
    std::string data{}, name{};
    uint32_t root = 0, create = 0, modify = 0;
};

std::string record(const Rec &r)
{
    std::string out;
    put16(out, r.state);
    put16(out, 0xFFFF);
    // The fixed part is 92 bytes, and this length counts what follows the length field itself,
    // hence 84. With data "one" and name "a" it is 88, in a record of 96 bytes.
    put32(out, 84 + r.data.size() + r.name.size());
    for (uint32_t v :
         {r.id, r.parent, r.prev, r.next, r.first, r.last, r.count,
          static_cast<uint32_t>(r.data.size()), static_cast<uint32_t>(r.name.size()), r.root})
        put32(out, v);
    put64(out, hash(r.data));
    put64(out, hash(r.name));
    for (uint32_t v : {r.create, r.modify, 0u, 0u, 0u, 0u, 0u})
        put32(out, v);
    return out + r.data + r.name;
}

// The first version's header is 12 bytes. The second adds 64 zero bytes, so its first record
// begins at offset 76. The counter is the highest node id given out so far.
std::string header(uint16_t version, uint32_t counter)
{
    std::string out;
    put16(out, 0);
    put16(out, version);
    put32(out, 0);
    put32(out, counter);
    return version == 1 ? out : out + std::string(64, '\0');
}

// A first-version record: 44 bytes, then data and name.
std::string v1_record(uint32_t state, uint32_t id, uint32_t parent, uint32_t prev, uint32_t next,
                      uint32_t first, uint32_t last, uint32_t count, const std::string &data,
                      const std::string &name)
{
    // Unlike the second version, this form has no record length, hashes, root flag or times, and
    // its state takes a full 32-bit word.
    std::string out;
    for (uint32_t v : {state, 0u, id, parent, prev, next, first, last, count,
                       static_cast<uint32_t>(data.size()), static_cast<uint32_t>(name.size())})
        put32(out, v);
    return out + data + name;
}

constexpr uint32_t ROOT = 0x80000001; // the first tree opened after init

// Runs each test on an empty folder and a clock that stands still unless the test moves it, so
// whole files can be compared byte for byte.
class TreeStore : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        use_hand_clock(50000000);
        // Trees are opened by bare name, and this path is what places them in the scratch folder.
        em_set_system_path(dir_.path().c_str());
        ASSERT_EQ(init_tree_manager_module(), 0);
        // Read after the hand clock is in place, so it equals every create and modify time written
        // before a test advances the clock.
        t_ = now_ms();
    }
    void TearDown() override
    {
        uninit_tree_manager_module();
        ov_set_clock_source(nullptr);
    }
    std::string file(const char *name = "t.data") const { return read_whole_file(dir_.file(name)); }
    // A failure is recorded but does not end the test; the id returned is then whatever the call
    // left, starting from 0.
    uint32_t open(const char *name = "t.data")
    {
        uint32_t id = 0;
        EXPECT_EQ(trm_open_tree_impl(name, 0, &id), 0);
        return id;
    }
    uint32_t create(uint32_t tree, uint32_t parent, const std::string &name,
                    const std::string &data)
    {
        uint32_t id = 0;
        EXPECT_EQ(trm_create_node_impl(tree, parent, name.data(), name.size(), data.data(),
                                       data.size(), &id),
                  0);
        return id;
    }
    // len goes in as the capacity and comes back as the size, so this helper suits data of up to
    // 256 bytes.
    std::string data_of(uint32_t tree, uint32_t node)
    {
        char buf[256];
        uint32_t len = sizeof(buf);
        EXPECT_EQ(trm_get_data_impl(tree, node, buf, &len), 0);
        return std::string(buf, len);
    }
    // Names of the root's children, in order.
    std::vector<std::string> children(uint32_t tree)
    {
        // The tree's id doubles as the id of its root node, which is why it is passed twice below.
        // An id of 0 ends the chain of brothers.
        std::vector<std::string> names;
        uint32_t id = 0;
        EXPECT_EQ(trm_get_first_child_impl(tree, tree, &id), 0);
        while (id != 0) {
            char name[TRM_NAME_SIZE];
            uint32_t len = 0;
            int ret = trm_get_name_impl(tree, id, name, &len);
            // A node without a name is allowed and appears with nothing before the equals sign,
            // such as "=three".
            EXPECT_TRUE(ret == 0 || ret == TRM_ERR_NO_NAME);
            if (ret != 0)
                len = 0;
            names.push_back(std::string(name, len) + "=" + data_of(tree, id));
            // Passing id both ways works because the node to start from is taken by value before
            // the call writes the next one.
            EXPECT_EQ(trm_get_next_brother_impl(tree, id, &id), 0);
        }
        return names;
    }

    TempDir dir_;
    uint32_t t_ = 0;
};

TEST_F(TreeStore, NewTreeGoldenBytesThenADeleteRewritesInPlace)
{
    uint32_t tree = open();
    ASSERT_EQ(tree, ROOT);
    // A new tree is on disk at once: the header with counter 1 and the root record alone. The
    // first node created therefore gets id 2.
    EXPECT_EQ(file(), header(2, 1) + record({.id = ROOT, .root = 1, .create = t_}));
    EXPECT_EQ(create(tree, tree, "a", "one"), 2u);
    EXPECT_EQ(create(tree, tree, "bb", ""), 3u);
    EXPECT_EQ(create(tree, tree, "", "three"), 4u);

    // Creating a node also changes the parent's links and count, so the root carries a modify
    // time.
    Rec root{.id = ROOT, .first = 2, .last = 4, .count = 3, .root = 1, .create = t_, .modify = t_};
    Rec a{
        .id = 2, .parent = ROOT, .next = 3, .data = "one", .name = "a", .create = t_, .modify = t_};
    Rec b{.id = 3, .parent = ROOT, .prev = 2, .next = 4, .name = "bb", .create = t_, .modify = t_};
    // The last node has no modify time yet. Nodes 2 and 3 have one because a later brother changed
    // their next link.
    Rec c{.id = 4, .parent = ROOT, .prev = 3, .data = "three", .create = t_};
    EXPECT_EQ(file(), header(2, 4) + record(root) + record(a) + record(b) + record(c));

    ASSERT_EQ(trm_delete_node_impl(tree, 3), 0);
    // The delete takes node 3 out of the chain: 2 and 4 now point at each other and the root
    // counts two. Node 3's record changes only its state and keeps its old links, so no record
    // moves and the file keeps its size.
    root.last = 4;
    root.count = 2;
    a.next = 4;
    b.state = 0;
    c.prev = 2;
    c.modify = t_;
    EXPECT_EQ(file(), header(2, 4) + record(root) + record(a) + record(b) + record(c));
    EXPECT_EQ(children(tree), (std::vector<std::string>{"a=one", "=three"}));
    char name[TRM_NAME_SIZE];
    uint32_t len = 0;
    EXPECT_EQ(trm_get_name_impl(tree, 4, name, &len), TRM_ERR_NO_NAME);
    // Asking for the root's name succeeds and gives the full path of the file.
    EXPECT_EQ(trm_get_name_impl(tree, tree, name, &len), 0);
    EXPECT_EQ(std::string(name), dir_.file("t.data"));
    struct stat st;
    ASSERT_EQ(stat(dir_.file("t.data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TreeStore, ReopenSharingShortBuffersAndErrors)
{
    // Two opens of the same file share one tree, so it takes two closes to end it, and a third
    // finds nothing.
    uint32_t tree = open();
    uint32_t top = create(tree, tree, "top", "");
    create(tree, top, "leaf", std::string(100, 'x'));
    create(tree, tree, "second", "2");
    EXPECT_EQ(open("T.DATA"), tree);          // same path, other case: shared
    EXPECT_EQ(trm_close_tree_by_id(tree), 0); // only the count drops
    EXPECT_EQ(children(tree), (std::vector<std::string>{"top=", "second=2"}));
    EXPECT_EQ(trm_close_tree_by_id(tree), 0);
    EXPECT_EQ(trm_close_tree_by_id(tree), TRM_ERR_TREE_NOT_FOUND);

    // The tree's id is taken anew, whereas node ids are stored in the file, so top still names the
    // same node after the reopen.
    tree = open();
    EXPECT_EQ(children(tree), (std::vector<std::string>{"top=", "second=2"}));
    uint32_t child = 0;
    ASSERT_EQ(trm_get_first_child_impl(tree, top, &child), 0);
    char buf[100];
    uint32_t len = 99; // one byte short
    EXPECT_EQ(trm_get_data_impl(tree, child, buf, &len), GQM_ERR_BUFFER_SMALL);
    // On a buffer that is too small the call reports the size needed, so a caller can try again
    // with 100 bytes.
    EXPECT_EQ(len, 100u);
    uint32_t id = 0;
    EXPECT_EQ(trm_create_node_impl(tree, 999, "x", 1, nullptr, 0, &id), TRM_ERR_PARENT_NOT_FOUND);
    EXPECT_EQ(trm_create_node_impl(tree + 7, tree, "x", 1, nullptr, 0, &id),
              TRM_ERR_TREE_NOT_FOUND);
    std::string long_name(512, 'n');
    EXPECT_EQ(trm_create_node_impl(tree, tree, long_name.data(), 512, nullptr, 0, &id), 1624);
    EXPECT_EQ(trm_delete_node_impl(tree, 999), TRM_ERR_NODE_NOT_FOUND);
    EXPECT_EQ(trm_delete_node_impl(tree, tree), 1624); // the root stays
    // Deleting a subtree takes its children too.
    ASSERT_EQ(trm_delete_node_impl(tree, top), 0);
    EXPECT_EQ(trm_get_data_impl(tree, child, buf, &len), TRM_ERR_NODE_NOT_FOUND);
    EXPECT_EQ(trm_tree_exist_impl("t.data"), 1);
    EXPECT_EQ(trm_destroy_tree_impl("t.data"), 0);
    EXPECT_EQ(trm_tree_exist_impl("t.data"), 0);
    // Destroying the tree while it was open also ended that open, so there is nothing left to
    // close.
    EXPECT_EQ(trm_close_tree_by_id(tree), TRM_ERR_TREE_NOT_FOUND);
}

TEST_F(TreeStore, FirstVersionFileIsConverted)
{
    // The root has id 1 here and its children name 1 as parent. The record with state 0 and id 9
    // sits between live ones, so the conversion has to step over it by its own lengths.
    std::string v1 = header(1, 3) + v1_record(1, 1, 0, 0, 0, 2, 3, 2, "", "") +
                     v1_record(1, 2, 1, 0, 3, 0, 0, 0, "d2", "n2") +
                     v1_record(0, 9, 1, 0, 0, 0, 0, 0, "gone", "") +
                     v1_record(1, 3, 1, 2, 0, 0, 0, 0, "", "n3");
    dir_.write("t.data", v1);
    uint32_t tree = open();
    EXPECT_EQ(children(tree), (std::vector<std::string>{"n2=d2", "n3="}));
    // Converted: version 2, the counter kept, records from offset 76, the
    // root's record with id 1 and its children under 0x80000001.
    Rec root{.id = 1, .first = 2, .last = 3, .count = 2, .root = 1, .create = t_, .modify = t_};
    Rec n2{
        .id = 2, .parent = ROOT, .next = 3, .data = "d2", .name = "n2", .create = t_, .modify = t_};
    Rec n3{.id = 3, .parent = ROOT, .prev = 2, .name = "n3", .create = t_, .modify = t_};
    EXPECT_EQ(file(), header(2, 3) + record(root) + record(n2) + record(n3));
    // The next id comes from the kept counter, 3, and not from the dropped record's id 9.
    EXPECT_EQ(create(tree, tree, "n4", ""), 4u);
}

TEST_F(TreeStore, DamagedFilesFallBackToTheBackupOrStartEmpty)
{
    // A sound file of two nodes, its backup, and damaged forms of it.
    uint32_t tree = open();
    create(tree, tree, "a", "1");
    create(tree, tree, "b", "2");
    ASSERT_EQ(trm_close_tree_by_id(tree), 0);
    const std::string good = file();
    // That is 262: the header, the root's 92 bytes, and node 2 with one byte each of data and
    // name.
    const size_t second = 76 + 92 + 92 + 2; // offset of node 3's record
    // Takes the bytes by value, so each call damages a fresh copy and good stays intact for the
    // backup.
    auto set32 = [](std::string s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    // Offsets within a record are 4 for the body length, 12 for the parent, 16 for the previous
    // brother, 32 for the child count and 36 for the data length. So 76 + 32 is the root's count,
    // raised from 2 to 3.
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"truncated in the last record", good.substr(0, good.size() - 3)},
        {"state word 7", set32(good, second, 7)},
        {"body length past the end", set32(good, second + 4, 5000)},
        {"missing parent", set32(good, second + 12, 77)},
        {"a node its own brother", set32(good, second + 16, 3)},
        {"child count off by one", set32(good, 76 + 32, 3)},
        {"data length beyond its record", set32(good, 76 + 36, 65536)},
        {"header cut short", good.substr(0, 6)},
        {"unknown version 0", set32(good, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool with_backup : {true, false}) {
            dir_.write("t.data", c.bytes);
            std::string bak = dir_.file("t.data.bak");
            // A backup may be left from the round before, and would make the round without one
            // pass for the wrong reason.
            ov_delete_file(bak.c_str());
            if (with_backup)
                dir_.write("t.data.bak", good);
            tree = open();
            EXPECT_EQ(children(tree), with_backup ? (std::vector<std::string>{"a=1", "b=2"})
                                                  : std::vector<std::string>{});
            // Without a backup the damaged file is kept aside; the tree goes
            // on working either way.
            EXPECT_TRUE(with_backup || ov_file_exist(dir_.file("t.data.old").c_str()));
            EXPECT_NE(create(tree, tree, "c", "3"), 0u);
            ASSERT_EQ(trm_close_tree_by_id(tree), 0);
            // Removed so that the check in the next round can only be met by a file set aside in
            // that round.
            ov_delete_file(dir_.file("t.data.old").c_str());
        }
    }
}

TEST_F(TreeStore, StrayDuplicateRecordIsRepairedBySave)
{
    uint32_t tree = open();
    create(tree, tree, "a", "1");
    ASSERT_EQ(trm_close_tree_by_id(tree), 0);
    // A second live record of node 2 after the first: loading keeps the
    // first and drops this one.
    std::string stray = record({.id = 2, .parent = ROOT, .data = "X", .name = "a"});
    // The tree is closed while the file is changed from outside. The stray holds "X" where the
    // real record holds "1", so the children show which of the two was loaded.
    dir_.write("t.data", file() + stray);
    tree = open();
    EXPECT_EQ(children(tree), (std::vector<std::string>{"a=1"}));
    EXPECT_EQ(create(tree, tree, "b", "2"), 3u); // the save finds and repairs the stray
    EXPECT_EQ(em_get_critical_error(), 0);
    // The stray has zero times and other data than the real node 2, so this search cannot match
    // the real record.
    EXPECT_EQ(file().find(stray), std::string::npos);
    ASSERT_EQ(trm_close_tree_by_id(tree), 0);
    // Loading once more shows that the repaired file is sound on disk and not just in memory.
    tree = open();
    EXPECT_EQ(children(tree), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(create(tree, tree, "c", "3"), 4u);
}

TEST_F(TreeStore, DeletedRecordsAreCompactedWhenIdle)
{
    uint32_t tree = open();
    for (int i = 0; i < 60; ++i)
        create(tree, tree, "n" + std::to_string(i), "d");
    uint32_t id = 0;
    ASSERT_EQ(trm_get_first_child_impl(tree, tree, &id), 0);
    for (int i = 0; i < 50; ++i) {
        // The next brother is fetched before the delete, as a deleted node can no longer be asked
        // for it.
        uint32_t next = 0;
        ASSERT_EQ(trm_get_next_brother_impl(tree, id, &next), 0);
        ASSERT_EQ(trm_delete_node_impl(tree, id), 0);
        id = next;
    }
    std::vector<std::string> before = children(tree);
    // Deleted records still take up room: 168 bytes for header and root, 950 for n0 to n9 and 4800
    // for n10 to n59, 5918 in all.
    size_t big = file().size();
    // Not yet idle long enough.
    g_hand_clock_us += 299000000;
    trm_scheduler();
    EXPECT_EQ(file().size(), big);
    // Brings the idle time from 299 to 301 seconds, so the limit is checked from both sides.
    g_hand_clock_us += 2000000;
    trm_scheduler();
    std::string compact = file();
    // The ten nodes left are n50 to n59, each with one byte of data and three of name: 168 + 960
    // makes 1128 bytes.
    EXPECT_EQ(compact.size(), 76u + 92 + 10 * (92 + 1 + 3));
    EXPECT_EQ(children(tree), before);
    // The 60 nodes took the ids 2 to 61, and compaction does not free the deleted ones for reuse.
    EXPECT_EQ(create(tree, tree, "after", "x"), 62u);
    ASSERT_EQ(trm_close_tree_by_id(tree), 0);
    tree = open();
    before.push_back("after=x");
    EXPECT_EQ(children(tree), before);
}

TEST_F(TreeStore, EleventhSaveMakesTheBackup)
{
    uint32_t tree = open();
    // All the nodes share one name, which is allowed among brothers. Ten creates must not yet
    // leave a backup.
    for (int i = 0; i < 10; ++i)
        create(tree, tree, "n", "d");
    EXPECT_FALSE(ov_file_exist(dir_.file("t.data.bak").c_str()));
    create(tree, tree, "n", "d");
    // The backup equals the file as it stands after the eleventh create, so it includes the newest
    // node.
    EXPECT_EQ(read_whole_file(dir_.file("t.data.bak")), file());
}

} // namespace
