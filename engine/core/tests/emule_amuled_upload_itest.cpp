// The engine as a source for amuled: a second amuled downloading the same
// file learns the engine from the engine's own connection and asks it to
// serve. amuled takes no peer or server on loopback, so the test runs in a
// network namespace of its own where amuled and the scripted eD2k server
// (testing/fake_ed2k_server.py) listen on private addresses (amuled's LAN
// filter off); no packet leaves the namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "emule_pipe_fixture_helper.h"
#include "engine_call.h"
#include "net_namespace.h"
#include "temp_dir.h"
#include "test_process.h"
#include "wait_until.h"

namespace
{

const char k_amuled_address[] = "10.81.0.3";
const char k_server_address[] = "10.81.0.4";

// What a run in the namespace answers: passed, failed, or amuled stopped
// reading us (below).
enum RunOutcome { RUN_PASSED = 0, RUN_FAILED = 1, RUN_AMULED_STALLED = 2 };

// Bytes that TCP sockets on port (of this network namespace), established
// or closed by the other end, hold received and not yet read by their
// owner.
uint64_t unread_bytes_at(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    uint64_t unread = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        size_t colon = local.find(':'), split = queues.find(':');
        if ((state != "01" && state != "08") || colon == std::string::npos ||
            split == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        unread += std::stoull(queues.substr(split + 1), nullptr, 16);
    }
    return unread;
}

// amuled under load at times stops reading one of its connections: it
// waits in epoll while the socket holds what we sent (from our answer to
// its file request up to 145 KB of parts, never read), so our side times
// that connection out after 20 s of silence, and amuled asks a source again
// only after about half an hour. True once bytes at amuled's port have
// stayed unread, unchanged, for `quiet` of real time.
class StallWatch
{
  public:
    StallWatch(uint16_t port, std::chrono::seconds quiet) : port_(port), quiet_(quiet) {}
    bool stalled(void)
    {
        uint64_t unread = unread_bytes_at(port_);
        auto now = std::chrono::steady_clock::now();
        if (unread == 0 || unread != unread_) {
            unread_ = unread;
            since_ = now;
            return false;
        }
        return now - since_ >= quiet_;
    }

  private:
    uint16_t port_;
    std::chrono::seconds quiet_;
    uint64_t unread_ = 0;
    std::chrono::steady_clock::time_point since_;
};

class EmuleUploadToAmuled : public EmulePipeTest
{
  protected:
    // The engine starts inside the namespace's child process: a fork keeps
    // only the forking thread, so an engine started here would be missing
    // there.
    void SetUp() override {}
    void TearDown() override {}
    RunOutcome in_namespace(const std::function<void()> &body)
    {
        EmulePipeTest::SetUp();
        if (!HasFatalFailure())
            body();
        EmulePipeTest::TearDown();
        return HasFailure() ? RUN_FAILED : amuled_stalled_ ? RUN_AMULED_STALLED : RUN_PASSED;
    }

    void serve_only_verified_parts(const std::string &run_dir);

    bool amuled_stalled_ = false;

    TempDir peer_dir_;
};

} // namespace

// The file's part 1 (its short last part) is verified here and part 0 only
// half received: amuled, which has nothing, gets part 1 byte for byte from
// the engine and not a byte of part 0. (A short part keeps the transfer
// well inside the time the engine keeps a connection to a source that has
// nothing for it.)
void EmuleUploadToAmuled::serve_only_verified_parts(const std::string &run_dir)
{
    const uint64_t part = EMULE_PART_SIZE;
    const std::string path = run_dir + "/held.bin";
    const std::string amuled_dir = run_dir + "/amuled";
    std::filesystem::create_directories(run_dir);
    // The file's last piece (12 KiB: what is left of amuled's last 180 KiB
    // block after 16 KiB pieces) is over 0.1% of it, so that amuled's count
    // of what it holds, to one decimal, reaches its mark only once that
    // piece is in too; amuled is stopped right after.
    const std::string data = write_file(path, part + 512000, 21);
    const std::string set = ed2k_hash_set_of(data);
    const std::string link = ed2k_link_of(path);
    // amuled asks a low-id source (as we are) only when it can have it
    // called back, that is with a high id of its own: the scripted server
    // gives it its address as its id.
    TestProcess server;
    ASSERT_TRUE(server.start({"/usr/bin/python3", NIMBRA_TESTING_DIR "/fake_ed2k_server.py",
                              std::string("address:") + k_server_address,
                              "always:idchange:" + std::to_string(inet_addr(k_amuled_address))},
                             true));
    unsigned server_port = 0;
    ASSERT_EQ(sscanf(server.read_line(TestProcess::start_ms).c_str(), "%u", &server_port), 1);
    AmuledPeer amuled(
        amuled_dir, {}, {link},
        {k_amuled_address, std::string(k_server_address) + ":" + std::to_string(server_port)});
    ASSERT_TRUE(amuled.ready());

    start_task_for(link);
    run_on_engine([&] {
        ASSERT_EQ(emule_set_part_hash(dm_, reinterpret_cast<const uint8_t *>(set.data()),
                                      uint32_t(set.size())),
                  0);
    });
    const auto units = uint32_t((data.size() + 16383) / 16384);
    const auto part1_first = uint32_t(part / 16384); // the unit parts 0 and 1 share
    put_units(data, 0, part1_first / 2);
    put_units(data, part1_first, units - part1_first);
    ASSERT_TRUE(wait_until(
        [&] { return emule_part_is_verified(dm_, 1) && !emule_part_is_verified(dm_, 0); }));

    // Only once it has its high id does amuled take us as a source it asks.
    ASSERT_TRUE(::wait_until(
        [&] { return amulecmd_output(amuled_dir, "status").find("HighID") != std::string::npos; },
        std::chrono::seconds(60)));
    ASSERT_EQ(add_source(amuled.tcp_port(), k_amuled_address), 0);
    // amuled's own count of what it holds: part 1, "[5.0%]". It comes
    // within seconds; the bounds here leave a failing run time to print
    // amuled's log before the test's time-out.
    char held[32];
    snprintf(held, sizeof held, "[%.1f%%]",
             100.0 * double(data.size() - part) / double(data.size()));
    StallWatch watch(amuled.tcp_port(), std::chrono::seconds(15));
    bool reached = false;
    ASSERT_TRUE(::wait_until(
        [&] {
            reached = amulecmd_output(amuled_dir, "show dl").find(held) != std::string::npos;
            amuled_stalled_ = !reached && watch.stalled();
            return reached || amuled_stalled_;
        },
        std::chrono::seconds(100)))
        << held << amulecmd_output(amuled_dir, "show dl")
        << read_whole_file(amuled_dir + "/logfile");
    if (amuled_stalled_) {
        printf("amuled left %llu bytes from us unread: this run says nothing of what we serve\n",
               static_cast<unsigned long long>(unread_bytes_at(amuled.tcp_port())));
        return;
    }
    // Stopped, amuled has written out all it holds.
    amuled.stop();
    const std::string temp = read_whole_file(amuled_dir + "/Temp/001.part");
    ASSERT_EQ(temp.size(), data.size());
    EXPECT_TRUE(temp.compare(part, std::string::npos, data, part) == 0);
    EXPECT_EQ(temp.substr(0, part).find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(read_whole_file(amuled_dir + "/logfile").find("corrupt"), std::string::npos);
}

// A run in which amuled stalled (see StallWatch) is made once more, in a
// fresh namespace with a fresh amuled; the bounds keep two runs inside the
// test's time-out.
TEST_F(EmuleUploadToAmuled, SecondAmuledGetsOnlyVerifiedParts)
{
    const std::vector<std::string> addresses = {std::string(k_amuled_address) + "/32",
                                                std::string(k_server_address) + "/32"};
    for (int run = 0; run < 2; ++run) {
        const std::string run_dir = peer_dir_.path() + "/run" + std::to_string(run);
        NetNamespaceResult result = run_in_net_namespace(addresses, 140000, [&] {
            return int(in_namespace([&] { serve_only_verified_parts(run_dir); }));
        });
        if (result.status == NET_NS_NOT_ALLOWED)
            GTEST_SKIP() << result.message;
        ASSERT_EQ(result.status, NET_NS_RAN) << result.message;
        if (result.exit_code != RUN_AMULED_STALLED) {
            EXPECT_EQ(result.exit_code, RUN_PASSED) << "the run in the network namespace failed";
            return;
        }
    }
    ADD_FAILURE() << "amuled stalled in both runs";
}
