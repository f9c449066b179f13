// The engine as a source for amuled: a second amuled downloading the same
// file learns the engine from the engine's own connection and asks it to
// serve. amuled takes no peer or server on loopback, so the test runs in a
// network namespace of its own where amuled and the scripted eD2k server
// (testing/fake_ed2k_server.py) listen on private addresses (amuled's LAN
// filter off); no packet leaves the namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>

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

class EmuleUploadToAmuled : public EmulePipeTest
{
  protected:
    // The engine starts inside the namespace's child process: a fork keeps
    // only the forking thread, so an engine started here would be missing
    // there.
    void SetUp() override {}
    void TearDown() override {}
    void in_namespace(const std::function<void()> &body)
    {
        EmulePipeTest::SetUp();
        if (!HasFatalFailure())
            body();
        EmulePipeTest::TearDown();
    }

    void serve_only_verified_parts(void);

    TempDir peer_dir_;
};

} // namespace

// Part 1 (the file's short last part) is verified here and part 0 only
// half received: amuled, which has nothing, gets part 1 byte for byte from
// the engine and not a byte of part 0. (A short part keeps the transfer
// well inside the time the engine keeps a connection to a source that has
// nothing for it.)
void EmuleUploadToAmuled::serve_only_verified_parts(void)
{
    const uint64_t part = EMULE_PART_SIZE;
    const std::string path = peer_dir_.path() + "/held.bin";
    // The file's last piece (12 KiB: what is left of amuled's last 180 KiB
    // block after 16 KiB pieces) is over 0.1% of it, so that amuled's count
    // of what it holds, to one decimal, reaches its mark only once that
    // piece is in too; amuled is stopped right after.
    const std::string data = write_file(path, part + 512000, 21);
    const std::string set = ed2k_hash_set_of(data);
    const std::string link = ed2k_link_of(path);
    const std::string amuled_dir = peer_dir_.path() + "/amuled";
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
    AmuledPeer amuled(amuled_dir, {}, {link},
                      {k_amuled_address, std::string(k_server_address) + ":" +
                                             std::to_string(server_port)});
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
    snprintf(held, sizeof held, "[%.1f%%]", 100.0 * double(data.size() - part) /
                                                 double(data.size()));
    EXPECT_TRUE(::wait_until(
        [&] { return amulecmd_output(amuled_dir, "show dl").find(held) != std::string::npos; },
        std::chrono::seconds(150)))
        << held << amulecmd_output(amuled_dir, "show dl")
        << read_whole_file(amuled_dir + "/logfile");
    // Stopped, amuled has written out all it holds.
    amuled.stop();
    const std::string temp = read_whole_file(amuled_dir + "/Temp/001.part");
    ASSERT_EQ(temp.size(), data.size());
    EXPECT_TRUE(temp.compare(part, std::string::npos, data, part) == 0);
    EXPECT_EQ(temp.substr(0, part).find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(read_whole_file(amuled_dir + "/logfile").find("corrupt"), std::string::npos);
}

TEST_F(EmuleUploadToAmuled, SecondAmuledGetsOnlyVerifiedParts)
{
    RUN_IN_NET_NAMESPACE((std::vector<std::string>{std::string(k_amuled_address) + "/32",
                                                   std::string(k_server_address) + "/32"}),
                         280000,
                         [&] { in_namespace([&] { serve_only_verified_parts(); }); });
}
