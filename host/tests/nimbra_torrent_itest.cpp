// `nimbra get FILE.torrent` as a user runs it, a child process on a fresh
// data folder, against real BitTorrent parties on loopback: a libtorrent
// seeder found through opentracker or through the DHT (a libtorrent DHT
// node as bootstrap, or named only in the torrent's "nodes"); a selection
// of files; a download interrupted and run again, which must not fetch
// again what it had; and a torrent whose names try to leave the folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bt_parties.h"
#include "hex.h"
#include "open_tracker.h"
#include "temp_dir.h"
#include "test_process.h"
#include "tests/nimbra_child.h"

namespace
{

// The torrent's files as `nimbra torrent` lists them: index, size, path.
std::vector<TorrentFile> listed_files(const std::string &data, const std::string &torrent)
{
    std::string out;
    std::vector<TorrentFile> files;
    if (run_command("timeout 60 " NIMBRA_BINARY " --data " + data + " torrent " + torrent, &out) !=
        0)
        return files;
    size_t at = out.find('\n'); // the title line
    while (at != std::string::npos && at + 1 < out.size()) {
        size_t end = out.find('\n', at + 1);
        std::string line = out.substr(at + 1, end - at - 1);
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos)
            break;
        files.push_back({static_cast<uint32_t>(std::stoul(line.substr(0, t1))), line.substr(t2 + 1),
                         std::stoull(line.substr(t1 + 1, t2 - t1 - 1))});
        at = end;
    }
    return files;
}

// Every regular file below root, path relative to it.
void walk(const std::string &root, const std::string &below, std::set<std::string> *out)
{
    DIR *dir = opendir((root + below).c_str());
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string relative = below + "/" + name;
        struct stat st;
        if (lstat((root + relative).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            walk(root, relative, out);
        else
            out->insert(relative.substr(1));
    }
    closedir(dir);
}

uint64_t le(const std::string &bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// What the task store keeps of the files of its one live torrent record:
// per selected file its state (2 done), size and downloaded bytes. The store
// is read as bytes: records from the end of its fixed header region, each a
// valid word, a checksum, a length and the 72-byte info, then for a torrent
// task the folder, name, torrent path, user data, indexes and sub-files.
struct StoredFile {
    uint32_t state;
    uint64_t size, downloaded;
};
std::vector<StoredFile> stored_torrent_files(const std::string &store)
{
    const std::string b = read_whole_file(store);
    std::vector<StoredFile> files;
    for (size_t at = 262220; at + 80 <= b.size();) {
        uint64_t length = le(b, at + 4, 4);
        size_t info = at + 8;
        if (le(b, at, 2) == 1 && (le(b, info + 4, 2) & 0xF) == 1) {
            uint64_t n = le(b, info + 8, 2);
            size_t sub = info + 72 + le(b, info + 6, 1) + le(b, info + 7, 1) + le(b, info + 10, 2) +
                         le(b, info + 12, 4) + 2 * n;
            for (uint64_t i = 0; i < n && sub + 24 * (i + 1) <= b.size(); ++i)
                files.push_back({static_cast<uint32_t>(le(b, sub + 24 * i + 2, 2)),
                                 le(b, sub + 24 * i + 4, 8), le(b, sub + 24 * i + 12, 8)});
        }
        if (length == 0)
            break;
        at += 8 + length;
    }
    return files;
}

class NimbraTorrent : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        downloads_ = work_.path() + "/downloads";
        seed_dir_ = work_.path() + "/seed";
        mkdir(downloads_.c_str(), 0755);
        mkdir(seed_dir_.c_str(), 0755);
    }

    // nimbra with its options, bounded in time; the exit status and output.
    // The bound tells a stuck run from a slow one. A get of these small
    // torrents from a seeder on loopback took 2 s at load 7 and at most 10 s
    // on two cores at load 27 beside a busy loop (dev build). What can make
    // it longer is the engine asking its tracker again only 120 s after an
    // announce that failed, or after its peers were given up: a tracker kept
    // silent for 20 s at a get's start made that get take 130 s. 240 s
    // holds one such round and fails at the second, whose output (nimbra's
    // progress lines) says what it waited for.
    int nimbra(const std::vector<std::string> &args, std::string *out = nullptr)
    {
        if (out)
            out->clear();
        std::string command =
            "timeout 240 " NIMBRA_BINARY " --bind 127.0.0.1 --data " + data_.path();
        for (const std::string &a : args)
            command += " '" + a + "'";
        return run_command(command + " 2>&1", out);
    }

    std::string downloaded(const std::string &path) const
    {
        return read_whole_file(downloads_ + "/" + path);
    }

    // A torrent of entries under title, announced by tracker and seeded at
    // 400 kB/s: slow enough that an interruption lands in its middle.
    void seed_slowly(const std::string &title, const std::vector<std::string> &entries,
                     TestOpenTracker *tracker, Torrent *t, Seeder *seeder)
    {
        ASSERT_TRUE(make_torrent(work_, "t", title, {}, entries, t));
        ASSERT_TRUE(tracker->start({t->info_hash}));
        ASSERT_TRUE(make_torrent(work_, "t", title, {"--announce", tracker->announce_url()},
                                 entries, t));
        ASSERT_TRUE(seeder->start(*t, seed_dir_, {"--upload-limit", "400000"}));
        ASSERT_TRUE(seeder->wait_announced());
    }

    // Polls the seeder's count until it has sent bytes (bounded).
    static bool wait_uploaded(Seeder &seeder, uint64_t bytes)
    {
        for (int i = 0; i < 2400; ++i) {
            if (seeder.uploaded() >= bytes)
                return true;
            usleep(50 * 1000);
        }
        return false;
    }

    // Every file of the torrent arrived under title, byte for byte.
    void expect_files(const std::string &title, const std::vector<std::string> &entries,
                      const Torrent &t) const
    {
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_TRUE(downloaded(title + "/" + entries[i].substr(0, entries[i].find(':'))) ==
                        t.bytes_of(i))
                << entries[i];
    }

    TempDir work_, data_;
    std::string downloads_, seed_dir_;
};

// Through the tracker, single-file and multi-file torrents; a selection
// brings the chosen files and nothing of the others.
TEST_F(NimbraTorrent, TrackerSingleAndMultiFileWithSelection)
{
    Torrent multi, single;
    TestOpenTracker tracker;
    // The tracker's whitelist needs the info hashes and the torrents need
    // its URL: each torrent is made twice, the second time with the URL in
    // its root, which leaves the info dictionary and its hash as they were.
    ASSERT_TRUE(make_torrent(work_, "multi", "pack", {},
                             {"a.bin:300000", "sub|b.bin:1000017", "c.bin:5000", "d.bin:70000"},
                             &multi));
    ASSERT_TRUE(make_torrent(work_, "single", "one.bin", {}, {":777777"}, &single));
    std::vector<std::string> hashes = {multi.info_hash, single.info_hash};
    ASSERT_TRUE(tracker.start(hashes));
    ASSERT_TRUE(make_torrent(work_, "multi", "pack", {"--announce", tracker.announce_url()},
                             {"a.bin:300000", "sub|b.bin:1000017", "c.bin:5000", "d.bin:70000"},
                             &multi));
    ASSERT_TRUE(make_torrent(work_, "single", "one.bin", {"--announce", tracker.announce_url()},
                             {":777777"}, &single));
    ASSERT_EQ(multi.info_hash, hashes[0]);

    Seeder seed_multi, seed_single;
    ASSERT_TRUE(seed_multi.start(multi, seed_dir_));
    ASSERT_TRUE(seed_multi.wait_announced());
    ASSERT_TRUE(seed_single.start(single, seed_dir_));
    ASSERT_TRUE(seed_single.wait_announced());

    std::vector<TorrentFile> files = listed_files(data_.path(), multi.path);
    ASSERT_EQ(files.size(), 4u);
    std::map<std::string, TorrentFile> by_path;
    for (const TorrentFile &f : files)
        by_path[f.path] = f;
    ASSERT_EQ(by_path.count("pack/a.bin"), 1u);
    ASSERT_EQ(by_path.count("pack/c.bin"), 1u);
    ASSERT_EQ(by_path["pack/sub/b.bin"].size, 1000017u);
    std::string selection = std::to_string(by_path["pack/a.bin"].index) + "," +
                            std::to_string(by_path["pack/c.bin"].index);

    std::string out;
    ASSERT_EQ(nimbra({"get", "-d", downloads_, "--select", selection, multi.path}, &out), 0) << out;
    EXPECT_TRUE(downloaded("pack/a.bin") == multi.bytes_of(0));
    EXPECT_TRUE(downloaded("pack/c.bin") == multi.bytes_of(2));
    struct stat st;
    EXPECT_NE(stat((downloads_ + "/pack/sub/b.bin").c_str(), &st), 0);
    EXPECT_NE(stat((downloads_ + "/pack/d.bin").c_str(), &st), 0);

    ASSERT_EQ(nimbra({"get", "-d", downloads_, single.path}, &out), 0) << out;
    EXPECT_TRUE(downloaded("one.bin") == single.content) << out;

    // Both tasks are listed as done.
    ASSERT_EQ(nimbra({"list"}, &out), 0);
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

// Interrupted halfway, then run again on the same torrent: the task that
// exists for its info hash continues, and what was verified before is not
// fetched again (the seeder's upload stays near the torrent's size).
TEST_F(NimbraTorrent, InterruptedThenContinuedWithoutRefetching)
{
    TestOpenTracker tracker;
    Torrent t;
    Seeder seeder;
    // More files than the three a continued task watches at a time: the
    // others' ends must reach the task list too.
    std::vector<std::string> entries = {"big.bin:3000000", "small.bin:100000", "t1.bin:20000",
                                        "t2.bin:30000",    "t3.bin:40000",     "t4.bin:50000"};
    ASSERT_NO_FATAL_FAILURE(seed_slowly("halves", entries, &tracker, &t, &seeder));

    TestProcess first;
    ASSERT_TRUE(first.start({NIMBRA_BINARY, "--bind", "127.0.0.1", "--data", data_.path(), "get",
                             "-d", downloads_, t.path}));
    const uint64_t total = t.content.size();
    ASSERT_TRUE(wait_uploaded(seeder, total / 2));
    first.stop(); // SIGTERM: nimbra stops its tasks as on Ctrl-C

    std::string out;
    ASSERT_EQ(nimbra({"get", "-d", downloads_, t.path}, &out), 0) << out;
    EXPECT_NE(out.find("continuing it"), std::string::npos) << out;
    expect_files("halves", entries, t);
    // Only what was in flight (unverified pieces) may come twice.
    EXPECT_LE(seeder.uploaded(), total + total / 5) << "uploaded " << seeder.uploaded();
    std::vector<StoredFile> stored = stored_torrent_files(data_.path() + "/gqm_task_store.dat");
    ASSERT_EQ(stored.size(), entries.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].state, 2u) << entries[i];
        EXPECT_EQ(stored[i].downloaded, stored[i].size) << entries[i];
        EXPECT_EQ(stored[i].size, t.bytes_of(i).size()) << entries[i];
    }
}

// Killed (SIGKILL, nothing saved at the end) once the seeder has sent most
// of a slow torrent: `list` shows the progress that the stored files prove,
// and the run that continues fetches only what they do not.
TEST_F(NimbraTorrent, KilledThenListedAndContinued)
{
    TestOpenTracker tracker;
    Torrent t;
    Seeder seeder;
    // Slower than the engine's memory cache fills, so only what it wrote
    // to disk and claimed survives the kill.
    std::vector<std::string> entries = {"big.bin:3000000", "small.bin:100000", "t1.bin:20000"};
    ASSERT_NO_FATAL_FAILURE(seed_slowly("killed", entries, &tracker, &t, &seeder));

    Nimbra first;
    ASSERT_TRUE(first.start(data_.path(), {"get", "-d", downloads_, t.path}));
    const uint64_t total = t.content.size();
    ASSERT_TRUE(wait_uploaded(seeder, total * 3 / 4));
    first.kill(SIGKILL);
    const uint64_t sent_before = seeder.uploaded();

    std::string out;
    ASSERT_EQ(nimbra({"list"}, &out), 0) << out;
    size_t tab = out.find("\twaiting\t");
    ASSERT_NE(tab, std::string::npos) << out;
    const unsigned percent = static_cast<unsigned>(std::stoul(out.substr(tab + 9)));
    EXPECT_GT(percent, 0u) << out;
    EXPECT_LT(percent, 100u) << out;

    ASSERT_EQ(nimbra({"get", "-d", downloads_, t.path}, &out), 0) << out;
    expect_files("killed", entries, t);
    // What the list showed as stored is not fetched again; what was in
    // flight or unclaimed at the kill may be, once.
    const uint64_t unproven = total - total * percent / 100;
    EXPECT_LE(seeder.uploaded() - sent_before, unproven + total / 5)
        << "after the kill the seeder sent " << seeder.uploaded() - sent_before;
}

// A finished torrent leaves no temporary file beside its files (the
// piece-edge file and its config hold the bytes of pieces shared by two
// files): when it ends by itself, and when killed at its last file's rename
// into place and then continued.
TEST_F(NimbraTorrent, FinishedTorrentLeavesNoTemporaryFiles)
{
    TestOpenTracker tracker;
    Torrent t;
    // Every file edge falls inside a piece.
    const std::vector<std::string> entries = {"a.bin:100000", "b.bin:70001", "c.bin:40003"};
    ASSERT_TRUE(make_torrent(work_, "t", "edges", {}, entries, &t));
    ASSERT_TRUE(tracker.start({t.info_hash}));
    ASSERT_TRUE(
        make_torrent(work_, "t", "edges", {"--announce", tracker.announce_url()}, entries, &t));
    Seeder seeder;
    ASSERT_TRUE(seeder.start(t, seed_dir_));
    ASSERT_TRUE(seeder.wait_announced());
    const std::set<std::string> files = {"edges/a.bin", "edges/b.bin", "edges/c.bin"};
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed at the last rename, then continued" : "ends by itself");
        TempDir data, downloads;
        mkdir(downloads.file("edges").c_str(), 0755); // watched before nimbra starts
        const std::vector<std::string> get = {"get", "-d", downloads.path(), t.path};
        std::string out;
        if (killed) {
            Nimbra first;
            ASSERT_TRUE(first.start(data.path(), get));
            ASSERT_TRUE(kill_at_events(&first, downloads.file("edges"), {"a.bin", "b.bin", "c.bin"},
                                       IN_MOVED_TO))
                << first.output();
            ASSERT_EQ(run_nimbra(data.path(), {"get"}, &out), 0) << out;
        } else {
            ASSERT_EQ(run_nimbra(data.path(), get, &out), 0) << out;
        }
        ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
        EXPECT_EQ(out.rfind("1\tdone\t", 0), 0u) << out;
        std::set<std::string> left;
        walk(downloads.path(), "", &left);
        EXPECT_EQ(left, files);
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_TRUE(read_whole_file(downloads.file("edges/" + entries[i].substr(0, 5))) ==
                        t.bytes_of(i))
                << entries[i];
    }
}

// Small files, 0 B to 16 KiB + 1 and around 5120 B, among larger ones, in
// torrents of 16 KiB and 256 KiB pieces: without --select the files of
// 5120 B or less are left out and the user is told which and how to take
// them, and the list says files were left out; with every file chosen,
// every file arrives byte-equal, the empty one included. A torrent whose
// every file would be left out is refused in words, and taken when chosen.
TEST_F(NimbraTorrent, SmallFilesLeftOutByDefaultOrTakenWhenChosen)
{
    const std::vector<std::string> entries = {
        "empty.bin:0",     "one.bin:1",      "limit.bin:5120", "above.bin:5121", "mid.bin:1000",
        "under.bin:16383", "unit.bin:16384", "over.bin:16385", "big.bin:300001", "tail.bin:4999"};
    const uint32_t pieces[] = {16384, 262144};
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        uint32_t piece;
        Torrent torrent;
    };
    std::vector<Case> cases;
    for (uint32_t piece : pieces)
        cases.push_back({"p" + std::to_string(piece), entries, piece, {}});
    cases.push_back({"lone", {":1000"}, 16384, {}});
    TestOpenTracker tracker;
    std::vector<std::string> hashes;
    for (Case &c : cases) {
        ASSERT_TRUE(make_torrent(work_, c.name, c.name, {}, c.entries, &c.torrent, c.piece));
        hashes.push_back(c.torrent.info_hash);
    }
    ASSERT_TRUE(tracker.start(hashes));
    std::vector<Seeder> seeders(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        Case &c = cases[i];
        ASSERT_TRUE(make_torrent(work_, c.name, c.name, {"--announce", tracker.announce_url()},
                                 c.entries, &c.torrent, c.piece));
        ASSERT_TRUE(seeders[i].start(c.torrent, seed_dir_));
        ASSERT_TRUE(seeders[i].wait_announced());
    }

    for (size_t k = 0; k < std::size(pieces); ++k) {
        const Torrent &t = cases[k].torrent;
        const std::string title = cases[k].name;
        SCOPED_TRACE(title);
        // The default choice: the small files are named and left out.
        std::string out;
        std::string by_default = downloads_ + "/default";
        ASSERT_EQ(nimbra({"get", "-d", by_default, t.path}, &out), 0) << out;
        EXPECT_NE(out.find("left out: 5 file(s) of 5120 B or less"), std::string::npos) << out;
        EXPECT_NE(out.find(title + "/limit.bin"), std::string::npos) << out;
        EXPECT_NE(out.find("--select 0,1,2,3,4,5,6,7,8,9"), std::string::npos) << out;
        std::vector<std::string> all;
        for (size_t i = 0; i < t.files.size(); ++i) {
            const TorrentFile &f = t.files[i];
            all.push_back(std::to_string(i));
            std::string path = by_default + "/" + title + "/" + f.path;
            if (f.size > 5120)
                EXPECT_TRUE(read_whole_file(path) == t.bytes_of(i)) << f.path;
            else
                EXPECT_NE(access(path.c_str(), F_OK), 0) << f.path << " was not chosen";
        }
        ASSERT_EQ(nimbra({"list"}, &out), 0);
        size_t note = out.find("(5 of 10 files left out)");
        ASSERT_NE(note, std::string::npos) << out;
        std::string id = out.substr(out.rfind('\n', note) + 1);
        id = id.substr(0, id.find('\t'));

        // Every file chosen: every one arrives whole, the empty one too.
        std::string every = downloads_ + "/every";
        std::string selection;
        for (const std::string &i : all)
            selection += (selection.empty() ? "" : ",") + i;
        // The torrent's task goes first: a second get of it would continue it.
        ASSERT_EQ(nimbra({"remove", id}, &out), 0) << out;
        ASSERT_EQ(nimbra({"get", "-d", every, "--select", selection, t.path}, &out), 0) << out;
        EXPECT_EQ(out.find("left out"), std::string::npos) << out;
        for (size_t i = 0; i < t.files.size(); ++i) {
            std::string path = every + "/" + title + "/" + t.files[i].path;
            EXPECT_EQ(access(path.c_str(), F_OK), 0) << path;
            EXPECT_TRUE(read_whole_file(path) == t.bytes_of(i)) << t.files[i].path;
        }
    }

    // One file of 1000 B: nothing would be taken, so it is refused in words.
    const Torrent &lone = cases.back().torrent;
    std::string out;
    EXPECT_NE(nimbra({"get", "-d", downloads_, lone.path}, &out), 0) << out;
    EXPECT_NE(out.find("every file of it is 5120 B or less"), std::string::npos) << out;
    EXPECT_NE(out.find("--select 0"), std::string::npos) << out;
    ASSERT_EQ(nimbra({"get", "-d", downloads_, "--select", "0", lone.path}, &out), 0) << out;
    EXPECT_TRUE(downloaded("lone") == lone.content) << out;
}

// A torrent as libtorrent makes it by default, v1 and v2 in one, is read by
// its v1 part; a torrent cut short, or a file that is no torrent, is
// refused in words that say it cannot be read.
TEST_F(NimbraTorrent, HybridTorrentReadAndDamagedOneRefused)
{
    std::string pack = work_.path() + "/pack";
    mkdir(pack.c_str(), 0755);
    // Neither size is a whole number of pieces: padding follows a.bin.
    std::string a = random_bytes(100000, 3), b = random_bytes(7000, 4);
    ASSERT_TRUE(write_whole_file(pack + "/a.bin", a));
    ASSERT_TRUE(write_whole_file(pack + "/b.bin", b));
    const std::string hybrid = work_.file("hybrid.torrent");
    const std::string make =
        k_python + " " + script("lt_make_torrent.py") + " " + pack + " " + hybrid;
    ASSERT_EQ(run_command(make), 0);
    std::string facts;
    ASSERT_EQ(run_command(k_python + " " + script("torrent_facts.py") + " " + hybrid, &facts), 0);
    uint32_t raw_files = 0;
    for (size_t at = facts.find("\nfile "); at != std::string::npos;
         at = facts.find("\nfile ", at + 1))
        ++raw_files;
    ASSERT_NE(facts.find(to_hex(reinterpret_cast<const uint8_t *>(".pad/"), 5)), std::string::npos)
        << facts;
    std::vector<uint8_t> hash = from_hex(facts.substr(5, 40));

    // Padding is not listed: the list holds the two files alone.
    std::vector<TorrentFile> files = listed_files(data_.path(), hybrid);
    std::map<std::string, uint64_t> sizes;
    for (const TorrentFile &f : files)
        sizes[f.path] = f.size;
    EXPECT_EQ(sizes, (std::map<std::string, uint64_t>{{"pack/a.bin", a.size()},
                                                      {"pack/b.bin", b.size()}}));

    // From a libtorrent seeder, with the default selection and with a
    // selection that names every index of the torrent, padding included: the
    // two files land whole and the padding nowhere.
    TestOpenTracker tracker;
    ASSERT_TRUE(tracker.start({std::string(hash.begin(), hash.end())}));
    ASSERT_EQ(run_command(make + " --announce " + tracker.announce_url()), 0);
    TestProcess seeder;
    ASSERT_TRUE(seeder.start({k_python, script("bt_seeder.py"), hybrid, work_.path()}, true));
    ASSERT_TRUE(wait_line(seeder, "SEEDING"));
    ASSERT_TRUE(wait_line(seeder, "ANNOUNCED"));
    std::string every = "0";
    for (uint32_t i = 1; i < raw_files; ++i)
        every += "," + std::to_string(i);
    for (const std::string &selection : {std::string(), every}) {
        SCOPED_TRACE(selection.empty() ? "default selection" : "--select " + selection);
        TempDir data, downloads;
        std::vector<std::string> get = {"get", "-d", downloads.path()};
        if (!selection.empty())
            get.insert(get.end(), {"--select", selection});
        get.push_back(hybrid);
        std::string out;
        ASSERT_EQ(run_nimbra(data.path(), get, &out), 0) << out;
        std::set<std::string> left;
        walk(downloads.path(), "", &left);
        EXPECT_EQ(left, (std::set<std::string>{"pack/a.bin", "pack/b.bin"})) << out;
        EXPECT_TRUE(read_whole_file(downloads.file("pack/a.bin")) == a);
        EXPECT_TRUE(read_whole_file(downloads.file("pack/b.bin")) == b);
    }

    std::string whole = read_whole_file(hybrid);
    std::string cut = work_.file("cut.torrent"), other = work_.file("other.torrent");
    ASSERT_TRUE(write_whole_file(cut, whole.substr(0, whole.size() / 2)));
    ASSERT_TRUE(write_whole_file(other, "this is no torrent\n"));
    for (const std::string &bad : {cut, other}) {
        std::string out;
        EXPECT_NE(nimbra({"get", "-d", downloads_, bad}, &out), 0) << out;
        EXPECT_NE(out.find("cannot be read as a torrent"), std::string::npos) << out;
        EXPECT_NE(nimbra({"torrent", bad}, &out), 0) << out;
        EXPECT_NE(out.find("cannot be read as a torrent"), std::string::npos) << out;
    }
}

// A torrent over 4 GiB: its byte ranges stay 64-bit from the data manager to
// the wire. The first file (zero bytes, a hole on both sides) is left out;
// the chosen ones straddle the 4 GiB line and lie wholly past it, and the
// piece they share with the first file is fetched whole and checked.
TEST_F(NimbraTorrent, FilesPastFourGibibytes)
{
    TestOpenTracker tracker;
    Torrent t;
    const uint64_t four_gib = 4ull << 30;
    std::vector<std::string> entries = {"pad.bin:" + std::to_string(four_gib - (1 << 20) - 5000) +
                                            "z",
                                        "cross.bin:2097229", "far.bin:1048579"};
    ASSERT_TRUE(make_torrent(work_, "big", "big", {}, entries, &t, 1 << 20));
    ASSERT_TRUE(tracker.start({t.info_hash}));
    ASSERT_TRUE(make_torrent(work_, "big", "big", {"--announce", tracker.announce_url()}, entries,
                             &t, 1 << 20));
    Seeder seeder;
    ASSERT_TRUE(seeder.start(t, seed_dir_, {"--seed-mode"}));
    ASSERT_TRUE(seeder.wait_announced());

    std::string out;
    ASSERT_EQ(nimbra({"get", "-d", downloads_, "--select", "1,2", t.path}, &out), 0) << out;
    EXPECT_TRUE(downloaded("big/cross.bin") == t.bytes_of(1)) << out;
    EXPECT_TRUE(downloaded("big/far.bin") == t.bytes_of(2)) << out;
    struct stat st;
    EXPECT_NE(stat((downloads_ + "/big/pad.bin").c_str(), &st), 0);
}

// Names that try to climb out of the folder or name an absolute path: every
// file lands inside the download folder, with its bytes.
TEST_F(NimbraTorrent, UnsafeNamesStayInsideTheFolder)
{
    TestOpenTracker tracker;
    Torrent t;
    std::vector<std::string> entries = {"..:20000", "/x:30000", "a|..|..|b:40000"};
    ASSERT_TRUE(make_torrent(work_, "u", "..", {}, entries, &t));
    ASSERT_TRUE(tracker.start({t.info_hash}));
    ASSERT_TRUE(
        make_torrent(work_, "u", "..", {"--announce", tracker.announce_url()}, entries, &t));
    Seeder seeder;
    ASSERT_TRUE(seeder.start(t, seed_dir_));
    ASSERT_TRUE(seeder.wait_announced());

    // The download folder is one level down, so a climb would show beside it.
    std::string deep = downloads_ + "/in";
    mkdir(deep.c_str(), 0755);
    std::string out;
    ASSERT_EQ(nimbra({"get", "-d", deep, t.path}, &out), 0) << out;
    std::set<std::string> beside;
    walk(downloads_, "", &beside);
    std::multiset<std::string> contents;
    for (const std::string &path : beside) {
        EXPECT_EQ(path.rfind("in/", 0), 0u) << path << " is outside the folder";
        contents.insert(read_whole_file(downloads_ + "/" + path));
    }
    for (size_t i = 0; i < t.files.size(); ++i)
        EXPECT_EQ(contents.count(t.bytes_of(i)), 1u) << "file " << i;
    // Nothing appeared next to the folder of the downloads either.
    std::set<std::string> work_files;
    walk(work_.path(), "", &work_files);
    for (const std::string &path : work_files)
        EXPECT_TRUE(path.rfind("downloads/", 0) == 0 || path.rfind("seed/", 0) == 0 ||
                    path.find('/') == std::string::npos)
            << path;
}

// Trackerless: the seeder announced into the DHT through a libtorrent node;
// the engine finds it from the bootstrap setting, and again with the node
// named only in the torrent's "nodes". The engine's DHT port is a high one.
TEST_F(NimbraTorrent, TrackerlessThroughTheDht)
{
    DhtNode node;
    ASSERT_TRUE(node.start());
    std::string boot = "127.0.0.1:" + std::to_string(node.port());
    Torrent plain, with_nodes;
    ASSERT_TRUE(make_torrent(work_, "plain", "dht.bin", {}, {":900001"}, &plain));
    ASSERT_TRUE(
        make_torrent(work_, "nodes", "nodes.bin", {"--node", boot}, {":600001"}, &with_nodes));
    Seeder first, second;
    ASSERT_TRUE(first.start(plain, seed_dir_, {"--dht-bootstrap", boot}));
    ASSERT_TRUE(node.wait_announce(plain.info_hash));
    ASSERT_TRUE(second.start(with_nodes, seed_dir_, {"--dht-bootstrap", boot}));
    ASSERT_TRUE(node.wait_announce(with_nodes.info_hash));

    std::string port = std::to_string(test_free_port());
    std::string out;
    ASSERT_EQ(nimbra({"--setting", "dk_setting._dht_boot_hosts=" + boot + ";", "--setting",
                      "dk_setting._dht_udp_port=" + port, "get", "-d", downloads_, plain.path},
                     &out),
              0)
        << out;
    EXPECT_TRUE(downloaded("dht.bin") == plain.content) << out;

    // No bootstrap: the torrent's own "nodes" are the only way in.
    TempDir fresh;
    std::string command = "timeout 240 " NIMBRA_BINARY " --bind 127.0.0.1 --data " + fresh.path() +
                          " --setting dk_setting._dht_udp_port=" + port + " get -d " + downloads_ +
                          " " + with_nodes.path + " 2>&1";
    ASSERT_EQ(run_command(command, &out), 0) << out;
    EXPECT_TRUE(downloaded("nodes.bin") == with_nodes.content);
    // The routing table is kept in the engine's data folder.
    struct stat st;
    EXPECT_EQ(stat(fresh.file("dht.cfg").c_str(), &st), 0);
}

} // namespace
