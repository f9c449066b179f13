// `nimbra get` against servers that misbehave on purpose, run as a child
// process: every case ends within its bound with the failing source's code
// named, and nothing outside the data and download folders changes. Also a
// download while the peer ports are taken, and many nimbra processes at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ftp_server.h"
#include "nimbra_child.h"
#include "scripted_http_server.h"
#include "silent_listener.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "test_process.h"

namespace
{

namespace fs = std::filesystem;

// One origin retry: a source that failed twice is dropped, so that a case
// needs two of its time-outs rather than the default eleven.
const std::string ONE_RETRY = "connect_manager.max_orgin_res_retry_times=1";

struct Outcome {
    bool ended = false; // within the bound
    int status = -1;
    std::string out;
};

// Reads nimbra to its end; killed when the deadline passes first.
Outcome finish_within(Nimbra *nimbra, std::chrono::steady_clock::time_point deadline)
{
    Outcome o;
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            nimbra->kill(SIGKILL);
            o.out = nimbra->output();
            return o;
        }
        if (!nimbra->line(&line, static_cast<int>(left.count())))
            break;
    }
    o.ended = std::chrono::steady_clock::now() < deadline;
    o.status = nimbra->finish();
    o.out = nimbra->output();
    return o;
}

// A folder with the data folder, the download folder and a marker file
// beside them: after a run, nothing but the first two may have changed.
class Sandbox
{
  public:
    Sandbox() { marker_ = dir_.write("marker", "left alone"); }
    std::string data(void) const { return dir_.path() + "/data"; }
    std::string downloads(void) const { return dir_.path() + "/dl"; }

    // The entries beside the two folders are the marker alone, unchanged.
    bool untouched_outside(void) const
    {
        for (const fs::directory_entry &e : fs::directory_iterator(dir_.path())) {
            std::string name = e.path().filename();
            if (name != "data" && name != "dl" && name != "marker")
                return false;
        }
        return read_whole_file(marker_) == "left alone";
    }

    // nimbra get with the settings given, ended by the test after bound_s.
    Outcome get(const std::string &url, const std::vector<std::string> &settings, int bound_s)
    {
        std::vector<std::string> args;
        for (const std::string &s : settings)
            args.insert(args.end(), {"--setting", s});
        args.insert(args.end(), {"get", "-d", downloads(), url});
        Outcome o;
        Nimbra nimbra;
        if (!nimbra.start(data(), args))
            return o;
        return finish_within(&nimbra,
                             std::chrono::steady_clock::now() + std::chrono::seconds(bound_s));
    }

  private:
    TempDir dir_;
    std::string marker_;
};

// The failure line names the code: as it stands, or as the low bits of a
// detailed code (0x8000XXXX), in whatever words surround it.
bool names_code(const std::string &out, uint32_t code)
{
    size_t at = out.rfind("failed");
    if (at == std::string::npos)
        return false;
    std::string line = out.substr(at, out.find('\n', at) - at);
    static const std::regex number("0x[0-9A-Fa-f]+|[0-9]+");
    for (std::sregex_iterator it(line.begin(), line.end(), number), end; it != end; ++it) {
        uint64_t value = std::strtoull(it->str().c_str(), nullptr, 0);
        if (value == code || ((value & 0x80000000u) != 0 && (value & 0xFFFFu) == code))
            return true;
    }
    return false;
}

void expect_failure(const Outcome &o, uint32_t code)
{
    EXPECT_TRUE(o.ended) << "no end within the bound:\n" << o.out;
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_TRUE(names_code(o.out, code)) << "code " << code << " not named:\n" << o.out;
}

// A server that accepts and then says nothing, or stops after its head or
// after a few bytes that trickle in: each connection state runs out of time
// with its own code, and the task ends once its retries are spent.
void expect_http_stall_ends(const std::string &path, uint32_t code)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    Sandbox box;
    expect_failure(box.get(server.url(path), {ONE_RETRY}, 150), code);
    EXPECT_TRUE(box.untouched_outside());
}

TEST(NimbraBounds, ServerWithoutAReplyHeadEndsTheTask)
{
    expect_http_stall_ends("/silent/quiet.bin", 9254);
}

TEST(NimbraBounds, ServerStalledAfterItsHeadEndsTheTask)
{
    expect_http_stall_ends("/stall/stalled.bin", 9255);
}

TEST(NimbraBounds, ServerStalledAfterATrickleEndsTheTask)
{
    // Three bytes, one a second, then nothing: bytes that never fill a unit
    // do not earn the source its retries back.
    expect_http_stall_ends("/stall/trickle.bin?trickle=3", 9255);
}

// A redirect to an FTP server that is not there: the FTP source the redirect
// named is tried and the task ends with its refusal.
TEST(NimbraBounds, RedirectToAnAbsentFtpServerEndsTheTask)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    Sandbox box;
    expect_failure(box.get(server.url("/ftp/gone.bin"), {ONE_RETRY}, 150), ECONNREFUSED);
    EXPECT_TRUE(box.untouched_outside());
}

// A TLS server that never finishes its handshake, and one that finishes it
// and then never answers the request.
void expect_tls_stall_ends(const char *mode, uint32_t code)
{
    TestCa ca;
    TestCert cert;
    ASSERT_TRUE(ca.create());
    ASSERT_TRUE(ca.issue("server", "IP:127.0.0.1", &cert));
    ASSERT_EQ(setenv("SSL_CERT_FILE", ca.cert().c_str(), 1), 0); // inherited by nimbra
    TestProcess server;
    ASSERT_TRUE(server.start({"/usr/bin/python3",
                              std::string(NIMBRA_SOURCE_DIR) + "/testing/stalled_tls_server.py",
                              cert.cert, cert.key, mode},
                             true));
    std::string port = server.read_line(TestProcess::start_ms);
    ASSERT_FALSE(port.empty());
    Sandbox box;
    expect_failure(box.get("https://127.0.0.1:" + port + "/tls.bin", {ONE_RETRY}, 150), code);
    EXPECT_TRUE(box.untouched_outside());
    unsetenv("SSL_CERT_FILE");
}

TEST(NimbraBounds, TlsHandshakeNeverEndingEndsTheTask)
{
    expect_tls_stall_ends("handshake", 9253);
}

TEST(NimbraBounds, TlsServerSilentAfterItsHandshakeEndsTheTask)
{
    expect_tls_stall_ends("request", 9254);
}

// FTP servers that refuse or stall: a missing file or one whose size cannot
// be learnt ends the task at once; a command never answered ends it within
// the bound. Nothing of a file whose size was never known is kept.
void expect_ftp_failure(const std::vector<std::string> &options, const std::string &path,
                        uint32_t code, int bound_s)
{
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.start(options));
    ftp.write("/file.bin", random_bytes(70000, 7));
    Sandbox box;
    expect_failure(box.get(ftp.url(path), {ONE_RETRY}, bound_s), code);
    EXPECT_TRUE(box.untouched_outside());
    EXPECT_FALSE(fs::exists(box.downloads() + "/file.bin"));
}

TEST(NimbraBounds, FtpMissingFileOrFolderEndsTheTaskAtOnce)
{
    expect_ftp_failure({}, "/missing.bin", 10260, 60);          // 550 to RETR
    expect_ftp_failure({}, "/no/such/dir/file.bin", 10255, 60); // 550 to CWD
}

TEST(NimbraBounds, FtpWithoutAnySizeEndsTheTaskAtOnce)
{
    // Neither SIZE nor MLST, and a 150 reply without "(N bytes)".
    expect_ftp_failure({"--refuse", "SIZE", "--refuse", "MLST"}, "/file.bin", 10271, 60);
}

TEST(NimbraBounds, FtpReplyNeverComingEndsTheTask)
{
    expect_ftp_failure({"--stall", "PASV"}, "/file.bin", 10277, 150);
}

// A server that refuses SIZE still gives the size through MLST, and the
// download ends equal to the source.
TEST(NimbraBounds, FtpWithoutSizeTakesTheSizeFromMlst)
{
    const std::string content = random_bytes(300000, 11);
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.start({"--refuse", "SIZE"}));
    ftp.write("/file.bin", content);
    Sandbox box;
    Outcome o = box.get(ftp.url("/file.bin"), {}, 150);
    EXPECT_TRUE(o.ended) << o.out;
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(read_whole_file(box.downloads() + "/file.bin") == content);
    EXPECT_TRUE(box.untouched_outside());
}

// File names as the server's URL writes them: UTF-8 (Latin with accents, CJK,
// emoji) is saved as it is; GBK, which is not UTF-8, is still recognised.
// (No blanks: the first request of a URL goes out decoded, and a blank in
// the request line cuts the path short at this server.)
TEST(NimbraBounds, FileNamesAreSavedAsTheServerWroteThem)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    struct Case {
        const char *path;
        const char *name;
    } cases[] = {
        {"sp_%C3%BC.bin", "sp_\u00FC.bin"},
        {"caf%C3%A9-na%C3%AFve.bin", "caf\u00E9-na\u00EFve.bin"},
        {"%E4%B8%AD%E6%96%87.bin", "\u4E2D\u6587.bin"},
        {"%F0%9F%8E%AC-film.bin", "\U0001F3AC-film.bin"},
        {"%B5%E7%D3%B0.bin", "\u7535\u5F71.bin"}, // GBK
    };
    Sandbox box;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = box.get(server.url(std::string("/data/") + c.path + "?size=1000"), {}, 60);
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_TRUE(read_whole_file(box.downloads() + "/" + c.name) ==
                    ScriptedHttpServer::pattern(1000))
            << o.out;
    }
}

// The failure line says why in words: no bare number stands for the reason.
bool failure_in_words(const std::string &out)
{
    size_t at = out.rfind("failed: ");
    if (at == std::string::npos)
        return false;
    std::string why = out.substr(at + 8, out.find('\n', at) - at - 8);
    return why.find("unexpected engine error") == std::string::npos && !why.empty() &&
           std::isalpha(static_cast<unsigned char>(why[0]));
}

// Sources that stall, answer badly or slowly, all run at once with the
// default retries: each ends within its bound, a failure in words, and a
// source that keeps sending, however slowly, is not taken for a dead one.
// A source that falls silent is left within 60 s of its last new byte,
// however the silence comes: before a head, after one, or after a trickle.
TEST(NimbraBounds, StallsAndOddAnswersEndInWordsOrFinish)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    TestSilentListener silent; // accepts, never speaks: an FTP server that never greets
    ASSERT_NE(silent.port(), 0);
    struct Case {
        std::string path;
        uint64_t size; // the file that must arrive; 0 when the task must fail
        int within_s;  // from the start; the cases are read in this order
    } cases[] = {
        {"/silent/quiet.bin", 0, 60},
        // The head and ten bytes, then silence on every connection.
        {"/stall/ten.bin?after=10", 0, 60},
        // Three bytes one a second (the last new byte by the third second),
        // then silence.
        {"/stall/trickle.bin?trickle=3", 0, 60},
        // Every answer the same first half, the second never.
        {"/data/half.bin?size=80000&cut=40000&noranges=1", 0, 60},
        // Every request, with or without Range, answered with the same 100
        // bytes of the file.
        {"/lie/samepart/same.bin?size=3145851", 0, 60},
        {"/junk/junk.bin", 0, 60}, // not HTTP at all
        {"/status/999", 0, 60},
        {"/elsewhere/rtsp/gone.bin", 0, 60},
        {"/ftp/gone.bin?port=" + std::to_string(silent.port()), 0, 60},
        {"/data/continue.bin?size=70000&interim=100", 70000, 60},
        {"/data/hints.bin?size=70000&interim=103", 70000, 60},
        // One byte a second for longer than a silent source is given.
        {"/stall/slow.bin?size=70&trickle=70", 70, 110},
    };
    std::vector<std::unique_ptr<Sandbox>> boxes;
    std::vector<std::unique_ptr<Nimbra>> runs;
    for (const Case &c : cases) {
        boxes.push_back(std::make_unique<Sandbox>());
        runs.push_back(std::make_unique<Nimbra>());
        ASSERT_TRUE(runs.back()->start(
            boxes.back()->data(), {"get", "-d", boxes.back()->downloads(), server.url(c.path)}));
    }
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.path);
        Outcome o = finish_within(runs[i].get(), start + std::chrono::seconds(c.within_s));
        EXPECT_TRUE(o.ended) << "no end within " << c.within_s << " s:\n" << o.out;
        if (c.size == 0) {
            EXPECT_EQ(o.status, 1) << o.out;
            EXPECT_TRUE(failure_in_words(o.out)) << o.out;
            continue;
        }
        EXPECT_EQ(o.status, 0) << o.out;
        std::string name = c.path.substr(c.path.rfind('/') + 1);
        name = name.substr(0, name.find('?'));
        EXPECT_TRUE(read_whole_file(boxes[i]->downloads() + "/" + name) ==
                    ScriptedHttpServer::pattern(c.size))
            << o.out;
    }
}

// Tasks whose sources can still arrive do not fail with the sources they
// know: the line says what they wait for and why the known ones gave no
// data. A URL task whose hub took the query and stays silent, while its
// refused origin is retried; an ed2k link whose one peer refuses, once that
// peer has failed for good, with no eD2k server or Kad node to name another.
TEST(NimbraBounds, TasksWhoseSourcesCanArriveSayWhatTheyWaitFor)
{
    TestSilentListener hub;
    ASSERT_NE(hub.port(), 0);
    uint16_t refused = test_free_port();
    ASSERT_NE(refused, 0);
    const std::string closed = "127.0.0.1:" + std::to_string(refused);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> said; // all in one line
    } cases[] = {
        {{"--setting", "res_query_setting.shub_addr=127.0.0.1", "--setting",
          "res_query_setting.shub_port=" + std::to_string(hub.port()), "get",
          "http://" + closed + "/gone.bin"},
         {"retrying: ", "; waiting for the hub's answer about other sources"}},
        {{"get", "ed2k://|file|gone.bin|100000|0123456789abcdef0123456789abcdef|/|sources," +
                     closed + "|/"},
         {"every known source failed, the last with: the server refused the connection",
          "; waiting for new ones, but no eD2k server is logged in and no Kad node is known"}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Sandbox box;
        c.args.insert(c.args.end() - 1, {"-d", box.downloads()});
        Nimbra nimbra;
        ASSERT_TRUE(nimbra.start(box.data(), c.args));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string line;
        bool said = false;
        while (!said) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !nimbra.line(&line, static_cast<int>(left.count())))
                break;
            said = true;
            for (const std::string &words : c.said)
                said = said && line.find(words) != std::string::npos;
        }
        EXPECT_TRUE(said) << nimbra.output();
    }
}

// A redirect to an FTP server that serves the file is followed there.
TEST(NimbraBounds, RedirectToFtpIsFollowed)
{
    const std::string content = random_bytes(90000, 5);
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.start());
    ftp.write("/moved.bin", content);
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    Sandbox box;
    Outcome o = box.get(server.url("/ftp/moved.bin?port=" + std::to_string(ftp.port())), {}, 60);
    EXPECT_TRUE(o.ended) << o.out;
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(read_whole_file(box.downloads() + "/moved.bin") == content) << o.out;
}

// Many nimbra started at once on one data folder: one holds it and
// downloads, the others are refused; every one that exits non-zero says
// why, and no refusal leaves a trace in the urgent file.
TEST(NimbraBounds, ManyProcessesOnOneDataFolderEachSayWhy)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    constexpr int COUNT = 16;
    for (int round = 0; round < 2; ++round) {
        Sandbox box;
        std::vector<std::unique_ptr<Nimbra>> runs;
        for (int i = 0; i < COUNT; ++i) {
            runs.push_back(std::make_unique<Nimbra>());
            std::string url = server.url("/data/one" + std::to_string(i) + ".bin?size=200000");
            ASSERT_TRUE(runs.back()->start(box.data(), {"get", "-d", box.downloads(), url}));
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int finished = 0;
        for (int i = 0; i < COUNT; ++i) {
            SCOPED_TRACE(i);
            Outcome o = finish_within(runs[i].get(), deadline);
            EXPECT_TRUE(o.ended) << o.out;
            if (o.status == 0) {
                ++finished;
                continue;
            }
            EXPECT_NE(o.out.find("nimbra: "), std::string::npos)
                << "exit " << o.status << " without a word:\n"
                << o.out;
        }
        EXPECT_GE(finished, 1); // the one that held the folder
        EXPECT_FALSE(fs::exists(box.data() + "/de_urgent_file.txt"));
    }
}

// A socket of each kind bound to a port on every address, held for the test.
struct HeldPort {
    int fd = -1;
    ~HeldPort()
    {
        if (fd >= 0)
            close(fd);
    }
    bool hold(int type, uint16_t port)
    {
        fd = socket(AF_INET, type, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        return fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
               (type != SOCK_STREAM || listen(fd, 1) == 0);
    }
};

// The peer transport's ports taken by another program: the HTTP download
// needs none of them and goes on; the transport says once what it did.
TEST(NimbraBounds, TakenPeerPortsDoNotStopADownload)
{
    HeldPort tcp, udp;
    ASSERT_TRUE(tcp.hold(SOCK_STREAM, 0));
    ASSERT_TRUE(udp.hold(SOCK_DGRAM, 0));
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(tcp.fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    std::string tcp_port = std::to_string(ntohs(a.sin_port));
    len = sizeof a;
    ASSERT_EQ(getsockname(udp.fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    std::string udp_port = std::to_string(ntohs(a.sin_port));

    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    Sandbox box;
    Outcome o =
        box.get(server.url("/data/ports.bin?size=200000"),
                {"ptl_setting.tcp_port=" + tcp_port, "ptl_setting.udp_port=" + udp_port}, 120);
    EXPECT_TRUE(o.ended) << o.out;
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(read_whole_file(box.downloads() + "/ports.bin") ==
                ScriptedHttpServer::pattern(200000));
    size_t first = o.out.find("TCP port " + tcp_port + " is taken");
    EXPECT_NE(first, std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("TCP port", first + 1), std::string::npos) << o.out;
}

// Seventeen nimbra processes started together, each with its own data
// folder, compete for the same peer ports: every one finishes its download.
TEST(NimbraBounds, SeventeenProcessesAtOnceAllFinish)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    constexpr int COUNT = 17;
    std::vector<std::unique_ptr<Sandbox>> boxes;
    std::vector<std::unique_ptr<Nimbra>> runs;
    for (int i = 0; i < COUNT; ++i) {
        boxes.push_back(std::make_unique<Sandbox>());
        runs.push_back(std::make_unique<Nimbra>());
        std::string url = server.url("/data/many" + std::to_string(i) + ".bin?size=300000");
        ASSERT_TRUE(runs.back()->start(boxes.back()->data(),
                                       {"get", "-d", boxes.back()->downloads(), url}));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    for (int i = 0; i < COUNT; ++i) {
        SCOPED_TRACE(i);
        Outcome o = finish_within(runs[i].get(), deadline);
        EXPECT_TRUE(o.ended) << o.out;
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_TRUE(read_whole_file(boxes[i]->downloads() + "/many" + std::to_string(i) + ".bin") ==
                    ScriptedHttpServer::pattern(300000));
    }
}

} // namespace
