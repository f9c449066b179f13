// `nimbra get` as a user meets it, run as a child process against loopback
// servers: every file size and body framing downloads whole; a download
// killed at chosen points continues without asking again for what its
// config file claimed; a source that fails for good ends the download
// promptly with the reason in words; one data folder serves one process.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ftp_server.h"
#include "nginx_server.h"
#include "scripted_http_server.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "test_process.h"
#include "tests/nimbra_child.h"

namespace
{

// Puts bytes at path under nginx's folder, making the folders on the way.
bool serve(const TestNginx &nginx, const std::string &path, const std::string &bytes)
{
    std::string file = nginx.root() + path;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
    return write_whole_file(file, bytes);
}

TEST(NimbraDownloads, EverySizeAndFramingArrivesWhole)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.start());
    TempDir data, downloads;
    // Files under one unit waited for a hub that never answered, an empty one
    // failed: every size around the 16 KiB unit, with a length, chunked,
    // ended by the server's close, and over FTP (whose SIZE answers 0 for an
    // empty file).
    std::map<std::string, std::string> expected;
    std::vector<std::string> args = {"get", "-d", downloads.path() + "/new/folder"};
    for (size_t size : {0, 1, 1000, 16383, 16384, 16385, 3 * 1048576 + 5}) {
        std::string name = "n" + std::to_string(size) + ".bin";
        expected[name] = random_bytes(size, static_cast<unsigned>(size));
        ASSERT_TRUE(write_whole_file(nginx.root() + "/" + name, expected[name]));
        args.push_back(nginx.url("/" + name));
    }
    for (size_t size : {0, 1000, 16385, 1048576 + 3}) {
        for (const char *framing : {"chunked=4000", "nolength=1"}) {
            std::string name =
                std::string(framing[0] == 'c' ? "c" : "e") + std::to_string(size) + ".bin";
            expected[name] = ScriptedHttpServer::pattern(size);
            args.push_back(
                scripted.url("/data/" + name + "?size=" + std::to_string(size) + "&" + framing));
        }
    }
    for (size_t size : {0, 1000, 16385}) {
        std::string name = "f" + std::to_string(size) + ".bin";
        expected[name] = random_bytes(size, static_cast<unsigned>(size) + 1);
        ftp.write("/" + name, expected[name]);
        args.push_back(ftp.url("/" + name));
    }
    std::string out;
    ASSERT_EQ(run_nimbra(data.path(), args, &out), 0) << out;
    for (const auto &[name, bytes] : expected) {
        std::string path = downloads.path() + "/new/folder/" + name;
        EXPECT_NE(out.find(path + "\n"), std::string::npos) << name << "\n" << out;
        EXPECT_TRUE(read_whole_file(path) == bytes) << name;
    }
}

// The byte ranges [start, end) that a .zorp.cfg file claims as written.
std::vector<std::pair<uint64_t, uint64_t>> claimed_ranges(const std::string &path)
{
    std::string b = read_whole_file(path);
    size_t at = 0;
    auto u32 = [&](uint32_t *v) {
        if (at + 4 > b.size())
            return false;
        std::memcpy(v, b.data() + at, 4); // little-endian host
        at += 4;
        return true;
    };
    uint32_t version = 0, unit = 0, length = 0, flag = 0, count = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (!u32(&version) || !u32(&unit))
        return ranges;
    at += 8 + 1; // file size, suffix flag
    for (int text = 0; text < 3; ++text) {
        if (!u32(&length))
            return ranges;
        at += length; // name, origin URL, referrer
    }
    at += 8; // block size, hash length
    if (!u32(&flag))
        return ranges;
    at += flag ? 20 : 0;
    if (!u32(&count))
        return ranges;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = 0, units = 0;
        if (!u32(&index) || !u32(&units))
            return {};
        ranges.push_back({uint64_t{index} * unit, uint64_t{index + units} * unit});
    }
    return ranges;
}

uint64_t total(const std::vector<std::pair<uint64_t, uint64_t>> &ranges)
{
    uint64_t sum = 0;
    for (const auto &r : ranges)
        sum += r.second - r.first;
    return sum;
}

// The Range header of each request of path that came on a connection numbered
// above `after` (nginx numbers connections in order).
std::vector<std::string> ranges_asked(const std::string &log, uint64_t after,
                                      const std::string &path)
{
    std::vector<std::string> asked;
    size_t line_start = 0;
    while (line_start < log.size()) {
        size_t end = log.find('\n', line_start);
        std::string line = log.substr(line_start, end - line_start);
        line_start = end == std::string::npos ? log.size() : end + 1;
        if (std::strtoull(line.c_str(), nullptr, 10) <= after ||
            line.find("GET " + path + " ") == std::string::npos)
            continue;
        size_t last = line.rfind('"');
        size_t first = line.rfind('"', last - 1);
        asked.push_back(line.substr(first + 1, last - first - 1));
    }
    return asked;
}

// A request of its own on a fresh connection: its number, from nginx's log,
// is above every connection the killed run opened (whose requests nginx may
// log only later, as it notices them cut).
uint64_t connection_mark(const TestNginx &nginx)
{
    auto marks = [&](const std::string &log) {
        size_t n = 0;
        for (size_t at = log.find("GET /mark.txt "); at != std::string::npos;
             at = log.find("GET /mark.txt ", at + 1))
            ++n;
        return n;
    };
    size_t before = marks(nginx.access_log());
    bool ok = false;
    test_curl_fetch(nginx.url("/mark.txt"), "", &ok);
    std::string log = nginx.access_log();
    if (!ok || marks(log) <= before)
        return UINT64_MAX;
    size_t at = log.rfind("GET /mark.txt ");
    size_t start = log.rfind('\n', at);
    return std::strtoull(log.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10);
}

// Where the test kills the first run: when the bytes downloaded reach a
// share of the file, or at the first progress line after the config file
// claimed more than before (right after a flush).
struct KillPoint {
    const char *name;
    double percent; // < 0: right after a flush
};

TEST(NimbraDownloads, KilledDownloadNeverAsksAgainForClaimedBytes)
{
    TestNginx nginx;
    // Slow enough that the progress lines (about one a second) land between flushes.
    ASSERT_TRUE(nginx.start("location /slow/ { limit_rate 384k; }"));
    const uint64_t size = 8 * 1048576 + 7;
    const std::string source = random_bytes(size, 7);
    ASSERT_TRUE(serve(nginx, "/slow/cut.bin", source));
    ASSERT_TRUE(serve(nginx, "/mark.txt", "mark"));
    const std::string url = nginx.url("/slow/cut.bin");
    uint32_t points_with_claims = 0;
    for (KillPoint point : {KillPoint{"early", 3}, KillPoint{"between flushes", 40},
                            KillPoint{"right after a flush", -1}, KillPoint{"near the end", 75}}) {
        SCOPED_TRACE(point.name);
        TempDir data, downloads;
        const std::string cfg = downloads.file("cut.bin.zorp.cfg");
        Nimbra first;
        ASSERT_TRUE(first.start(data.path(), {"get", "-d", downloads.path(), url}));
        uint64_t claimed_before = 0;
        bool killed = false;
        std::string line;
        while (!killed && first.line(&line)) {
            uint64_t claimed = total(claimed_ranges(cfg));
            double percent = percent_of(line);
            if ((point.percent >= 0 && percent >= point.percent) ||
                (point.percent < 0 && claimed > claimed_before)) {
                first.kill(SIGKILL);
                killed = true;
            }
            claimed_before = claimed;
        }
        if (!killed)
            first.kill(SIGKILL); // it ended first: the kill lands after the final rename
        std::vector<std::pair<uint64_t, uint64_t>> claimed = claimed_ranges(cfg);
        // The last lines may come after the end: a kill that came too late
        // finds the file finished, and the continuation must ask for nothing.
        bool finished = std::filesystem::exists(downloads.file("cut.bin"));
        if (!finished && (point.percent < 0 || point.percent > 50)) {
            EXPECT_GT(total(claimed), 0u) << "nothing stored was claimed";
        }
        points_with_claims += total(claimed) != 0 ? 1 : 0;
        std::string out;
        if (!finished) {
            // The list shows at least what the stored data proves, although
            // the task list's own copy of the progress lags behind it.
            ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
            size_t tab = out.find('\t', out.find('\t') + 1);
            ASSERT_NE(tab, std::string::npos) << out;
            EXPECT_GE(std::strtoull(out.c_str() + tab + 1, nullptr, 10),
                      total(claimed) * 100 / size)
                << out;
        }
        uint64_t mark = connection_mark(nginx);
        ASSERT_NE(mark, UINT64_MAX);

        ASSERT_EQ(run_nimbra(data.path(), {"get"}, &out), 0) << out;
        EXPECT_TRUE(read_whole_file(downloads.file("cut.bin")) == source);
        // nginx logs a request once its reply ended: the continuation's are all in.
        std::vector<std::string> asked = ranges_asked(nginx.access_log(), mark, "/slow/cut.bin");
        EXPECT_EQ(asked.empty(), finished);
        for (const std::string &range : asked) {
            uint64_t start = 0, end = size; // no Range header: the whole file
            if (!range.empty() && range != "-") {
                ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
                start = std::strtoull(range.c_str() + 6, nullptr, 10);
                size_t dash = range.find('-');
                if (dash + 1 < range.size())
                    end = std::strtoull(range.c_str() + dash + 1, nullptr, 10) + 1;
                else
                    end = start + 1; // open-ended: the reading stops at what is missing
            }
            for (const auto &r : claimed)
                EXPECT_FALSE(start < r.second && r.first < end)
                    << "asked again for " << range << " within the claimed " << r.first << "-"
                    << r.second;
        }
    }
    // However fast the machine, some kill found progress claimed.
    EXPECT_GT(points_with_claims, 0u);
}

// Puts other bytes at path, dated a day later, as a server's file is
// replaced: its ETag and Last-Modified change with it.
bool replace_served(const TestNginx &nginx, const std::string &path, const std::string &bytes)
{
    std::string file = nginx.root() + path;
    std::error_code error;
    auto when = std::filesystem::last_write_time(file, error) + std::chrono::hours(24);
    if (error || !write_whole_file(file + ".new", bytes))
        return false;
    std::filesystem::rename(file + ".new", file, error);
    std::filesystem::last_write_time(file, when, error);
    return !error;
}

// The server's file is replaced between a kill and the continuation: the
// continuation notices the other version and fetches it whole, never a file
// of both.
TEST(NimbraDownloads, SourceChangedBetweenKillAndContinuationIsFetchedWhole)
{
    // Slow enough that a loaded machine still claims some of the first
    // version before it could end.
    TestNginx nginx;
    ASSERT_TRUE(nginx.start("location /slow/ { limit_rate 512k; }"));
    const uint64_t size = 6 * 1048576 + 11;
    struct Change {
        const char *name;
        uint64_t new_size;
    } changes[] = {
        {"longer", size + 1048576 + 3}, {"shorter", 2 * 1048576 + 5}, {"same length", size}};
    unsigned seed = 20;
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        TempDir data, downloads;
        const std::string path = "/slow/v" + std::to_string(seed) + ".bin";
        const std::string name = "v" + std::to_string(seed) + ".bin";
        const std::string cfg = downloads.file(name + ".zorp.cfg");
        ASSERT_TRUE(serve(nginx, path, random_bytes(size, seed++)));
        Nimbra first;
        ASSERT_TRUE(first.start(data.path(), {"get", "-d", downloads.path(), nginx.url(path)}));
        std::string line;
        while (first.line(&line) && total(claimed_ranges(cfg)) == 0)
            ;
        first.kill(SIGKILL);
        ASSERT_GT(total(claimed_ranges(cfg)), 0u) << first.output();
        const std::string second = random_bytes(change.new_size, seed++);
        ASSERT_TRUE(replace_served(nginx, path, second));

        std::string out;
        ASSERT_EQ(run_nimbra(data.path(), {"get", nginx.url(path)}, &out), 0) << out;
        EXPECT_TRUE(read_whole_file(downloads.file(name)) == second) << out;
        EXPECT_FALSE(std::filesystem::exists(cfg));
        ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
        EXPECT_NE(out.find("done"), std::string::npos) << out;
    }
}

// Whether the task store in data names task 1 done in its live record.
bool store_says_done(const std::string &data)
{
    const std::string store = read_whole_file(data + "/gqm_task_store.dat");
    const size_t header = 262220, head = 8;
    bool done = false;
    auto u16 = [&store](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(store[at]) |
                                     static_cast<uint8_t>(store[at + 1]) << 8);
    };
    for (size_t at = header; at + head + 8 <= store.size();) {
        uint32_t length = u16(at + 4) | u16(at + 6) << 16;
        if (u16(at) == 1 && u16(at + head) == 1)
            done = ((u16(at + head + 4) >> 4) & 0xF) == 3;
        if (length == 0)
            break;
        at += head + length;
    }
    return done;
}

// A kill at any step of the finish (the rename into place, the store saying
// done, the config file's removal) ends, on the next start by any command,
// in one done task with the whole file and no temporary file; removing the
// task afterwards tells of no damage, since there is none.
TEST(NimbraDownloads, KillDuringTheFinishEndsDoneWithTheWholeFile)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    const std::string bytes = random_bytes(16 * 1048576 + 1, 61);
    ASSERT_TRUE(serve(nginx, "/fast.bin", bytes));
    const struct {
        const char *event;
        bool in_store;    // watched in the data folder, else the downloads folder
        const char *file; // relative to the final name
        uint32_t mask;
    } moments[] = {{"rename", false, "", IN_MOVED_TO},
                   {"store saying done", true, "", IN_MODIFY},
                   {"config removal", false, ".zorp.cfg", IN_DELETE}};
    const std::vector<std::vector<std::string>> commands = {
        {"get"}, {"get", nginx.url("/fast.bin")}, {"resume", "1"}, {"list"}};
    for (const auto &moment : moments) {
        for (const auto &command : commands) {
            SCOPED_TRACE(std::string(moment.event) + ", then " + command[0] +
                         (command.size() > 1 ? " " + command[1] : ""));
            TempDir data, downloads;
            Nimbra first;
            ASSERT_TRUE(
                first.start(data.path(), {"get", "-d", downloads.path(), nginx.url("/fast.bin")}));
            const std::string watched = moment.in_store ? data.path() : downloads.path();
            const std::string name =
                moment.in_store ? "gqm_task_store.dat" : std::string("fast.bin") + moment.file;
            kill_when(&first, watched, moment.mask, [&](const std::string &changed) {
                return changed == name && (!moment.in_store || store_says_done(data.path()));
            });
            std::string out;
            ASSERT_EQ(run_nimbra(data.path(), command, &out), 0) << out;
            if (command[0] == "list")
                ASSERT_EQ(run_nimbra(data.path(), {"get"}, &out), 0) << out;
            ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
            EXPECT_EQ(out.rfind("1\tdone\t", 0), 0u) << out;
            EXPECT_EQ(out.find("\n2\t"), std::string::npos) << out;
            EXPECT_TRUE(read_whole_file(downloads.file("fast.bin")) == bytes);
            for (const char *left : {".zorp", ".zorp.cfg", ".zorp.cfg.tmp"})
                EXPECT_FALSE(
                    std::filesystem::exists(downloads.file(std::string("fast.bin") + left)))
                    << left;
            ASSERT_EQ(run_nimbra(data.path(), {"get", nginx.url("/fast.bin")}, &out), 0) << out;
            EXPECT_NE(out.find("it is finished"), std::string::npos) << out;
            ASSERT_EQ(run_nimbra(data.path(), {"remove", "1"}, &out), 0) << out;
            ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
            EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
            EXPECT_FALSE(std::filesystem::exists(data.file("gqm_task_store.dat.damaged")));
        }
    }
}

// An FTP server that refuses REST sends files only from their start: a new
// download and one continued after SIGKILL both read it from byte 0 and end
// with the whole file, never failing for a range that starts mid-file.
TEST(NimbraDownloads, FtpServerWithoutRestIsReadFromItsStart)
{
    TestFtpServer ftp;
    // Slow enough that the kill lands mid-file.
    ASSERT_TRUE(ftp.start({"--no-rest", "--rate", "2000000"}));
    const std::string bytes = random_bytes(12 * 1048576 + 3, 71);
    ftp.write("/norest.bin", bytes);
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed, then continued" : "new download");
        TempDir data, downloads;
        const std::vector<std::string> get = {"get", "-d", downloads.path(),
                                              ftp.url("/norest.bin")};
        std::string out;
        if (killed) {
            Nimbra first;
            ASSERT_TRUE(first.start(data.path(), get));
            const std::string cfg = downloads.file("norest.bin.zorp.cfg");
            std::string line;
            while (first.line(&line) && total(claimed_ranges(cfg)) == 0)
                ;
            first.kill(SIGKILL);
            ASSERT_GT(total(claimed_ranges(cfg)), 0u) << first.output();
            ASSERT_LT(total(claimed_ranges(cfg)), bytes.size()) << first.output();
            ASSERT_EQ(run_nimbra(data.path(), {"get"}, &out), 0) << out;
        } else {
            ASSERT_EQ(run_nimbra(data.path(), get, &out), 0) << out;
        }
        EXPECT_TRUE(read_whole_file(downloads.file("norest.bin")) == bytes) << out;
        EXPECT_EQ(out.find("retrying"), std::string::npos) << out;
    }
}

// Content-Length lines that disagree or cannot be read fail the download in
// words, as does a body shorter than its length; agreeing duplicates are one
// length.
TEST(NimbraDownloads, LengthsThatCannotBeTrustedFailInWords)
{
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    TempDir data, downloads;
    const std::string bad = "failed: the server's reply gives no usable length";
    const struct {
        const char *query;
        const char *words; // null: the whole file arrives
    } cases[] = {
        {"length=40000;50", bad.c_str()},
        {"length=50;40000", bad.c_str()},
        {"length=99999999999999999999999999", bad.c_str()},
        {"length=-40000", bad.c_str()},
        {"length=%2B40000", bad.c_str()},
        {"length=40000abc", bad.c_str()},
        {"length=40000;40000", nullptr},
        {"length=40000,%2040000", nullptr},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        std::string name = "len" + std::to_string(n++) + ".bin";
        std::string out;
        int status = run_nimbra(data.path(),
                                {"get", "-d", downloads.path(),
                                 scripted.url("/data/" + name + "?size=40000&" + c.query)},
                                &out);
        if (c.words == nullptr) {
            ASSERT_EQ(status, 0) << out;
            EXPECT_TRUE(read_whole_file(downloads.file(name)) ==
                        ScriptedHttpServer::pattern(40000));
        } else {
            EXPECT_EQ(status, 1) << out;
            EXPECT_NE(out.find(c.words), std::string::npos) << out;
            EXPECT_FALSE(std::filesystem::exists(downloads.file(name)));
        }
    }
}

TEST(NimbraDownloads, SourceThatFailsForGoodEndsTheDownloadInWords)
{
    TestCa ca;
    TestCert server;
    ASSERT_TRUE(ca.create());
    ASSERT_TRUE(ca.issue("server", "IP:127.0.0.1", &server));
    TestNginx nginx;
    ASSERT_TRUE(nginx.start("location = /gone.bin { return 410; }", &server));
    ASSERT_TRUE(write_whole_file(nginx.root() + "/there.bin", "data"));
    TempDir data, downloads;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {nginx.url("/missing.bin"), "the server has no such file (HTTP 404)"},
        {nginx.url("/gone.bin"), "the server no longer has this file (HTTP 410)"},
        {"http://127.0.0.1:" + std::to_string(test_free_port()) + "/x.bin",
         "the server refused the connection"},
        {"http://nosuch.invalid/x.bin", "the server's name does not resolve"},
        // The test CA is not trusted here (no SSL_CERT_FILE).
        {nginx.tls_url("/there.bin"), "the server's certificate is not trusted"},
    };
    for (const auto &[url, words] : cases) {
        SCOPED_TRACE(url);
        std::string out;
        // No hub is configured: no other source can come, so each fails
        // after its own retries, never after the five-minute idle rule.
        ASSERT_EQ(run_nimbra(data.path(), {"get", "-d", downloads.path(), url}, &out), 1);
        EXPECT_NE(out.find("failed: " + words), std::string::npos) << out;
    }
}

TEST(NimbraDownloads, LinksAreCheckedInWords)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(write_whole_file(nginx.root() + "/here.bin", "local"));
    TempDir data, downloads;
    std::string out;
    // A single-label host is a host.
    std::string local = "http://localhost:" + std::to_string(nginx.port()) + "/here.bin";
    ASSERT_EQ(run_nimbra(data.path(), {"get", "-d", downloads.path(), local}, &out), 0) << out;
    EXPECT_EQ(read_whole_file(downloads.file("here.bin")), "local");
    EXPECT_EQ(run_nimbra(data.path(), {"get", "http:///here.bin"}, &out), 1);
    EXPECT_NE(out.find("cannot add http:///here.bin: it names no host"), std::string::npos) << out;
}

// A 4 MiB file at 64 KiB/s, long enough to act on a running download, and
// a data folder for the nimbra that fetches it.
struct SlowGet {
    TestNginx nginx;
    TempDir data, downloads;

    bool start(Nimbra *get, unsigned seed)
    {
        return nginx.start("location /slow/ { limit_rate 64k; }") &&
               serve(nginx, "/slow/long.bin", random_bytes(4 << 20, seed)) &&
               get->start(data.path(),
                          {"get", "-d", downloads.path(), nginx.url("/slow/long.bin")});
    }
};

TEST(NimbraDownloads, OneProcessPerDataFolder)
{
    SlowGet slow;
    const TempDir &data = slow.data;
    Nimbra first;
    ASSERT_TRUE(slow.start(&first, 3));
    std::string line;
    ASSERT_TRUE(first.line(&line)); // the first is up and holds the folder
    std::string out;
    EXPECT_EQ(run_nimbra(data.path(), {"list"}, &out), 1);
    EXPECT_NE(out.find("another nimbra is using the data folder " + data.path()), std::string::npos)
        << out;
    // The first goes on undisturbed.
    ASSERT_TRUE(first.line(&line)) << first.output();
    first.kill(SIGTERM);
    EXPECT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
    EXPECT_NE(out.find("long.bin"), std::string::npos) << out;
}

// An interrupted download comes back waiting; paused then, it stays paused
// at every later start, though the engine never ran in between (the stored
// running list used to bring it back waiting).
TEST(NimbraDownloads, PauseOfAnInterruptedDownloadLasts)
{
    SlowGet slow;
    const TempDir &data = slow.data;
    {
        Nimbra get;
        ASSERT_TRUE(slow.start(&get, 5));
        // Interrupted once data flow (a rate shows), so the task runs.
        std::string line;
        while (line.find("iB/s") == std::string::npos)
            ASSERT_TRUE(get.line(&line)) << get.output();
        get.kill(SIGINT); // reaped: the store is closed
    }
    std::string out;
    ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
    EXPECT_EQ(out.rfind("1\twaiting\t", 0), 0u) << out;
    ASSERT_EQ(run_nimbra(data.path(), {"pause", "1"}, &out), 0) << out;
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
        EXPECT_EQ(out.rfind("1\tpaused\t", 0), 0u) << out;
    }
}

} // namespace
