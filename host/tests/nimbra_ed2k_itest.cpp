// `nimbra get` of ed2k links as a new user tries it, run as a child process
// against amuled on loopback (testing/amuled_peer.py), with links made by
// rhash and amuled named in the link's "sources,": the part-size boundary
// files arrive byte-exact under the link's name, and a download killed
// half-way continues from what it had stored. A link without sources finds
// amuled through an eD2k server (testing/fake_ed2k_server.py) or through a
// scripted Kad node (testing/kad_node.py).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "amuled_peer.h"
#include "temp_dir.h"
#include "tests/nimbra_child.h"

namespace
{

const uint64_t k_part = 9728000;

// The link's file hash (the field after the size), in lower case.
std::string file_hash_of(const std::string &link)
{
    std::vector<std::string> fields(1);
    for (char c : link) {
        if (c == '|')
            fields.emplace_back();
        else
            fields.back() += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return fields.size() > 4 ? fields[4] : "";
}

// Files written into a folder and shared by `peer_count` amuleds, each
// link naming every one of them as a source. An amuled sends a client about
// 200 KiB a second whatever its limits say, so a large file comes sooner
// from two.
struct SharedFiles {
    TempDir files;
    std::vector<std::string> names, data, links;
    std::vector<std::unique_ptr<TempDir>> peer_dirs;
    std::vector<std::unique_ptr<AmuledPeer>> peers;

    bool share(const std::vector<uint64_t> &sizes, size_t peer_count = 1)
    {
        std::vector<std::string> paths;
        for (uint64_t size : sizes) {
            std::string name = "boundary-" + std::to_string(size) + ".bin";
            names.push_back(name);
            data.push_back(random_bytes(size, static_cast<unsigned>(size)));
            paths.push_back(files.path() + "/" + name);
            if (!write_whole_file(paths.back(), data.back()))
                return false;
        }
        std::vector<uint16_t> ports;
        for (size_t i = 0; i < peer_count; ++i) {
            peer_dirs.push_back(std::make_unique<TempDir>());
            peers.push_back(std::make_unique<AmuledPeer>(peer_dirs.back()->path(), paths));
            if (!peers.back()->ready())
                return false;
            ports.push_back(peers.back()->tcp_port());
        }
        for (const std::string &path : paths)
            links.push_back(ed2k_link_with_sources(ed2k_link_of(path), ports));
        return true;
    }
};

// Sizes around the part boundaries: a file smaller than one 180 KiB block
// (and so than a part), one byte either side of a part, and two whole parts.
// Each file comes from amuleds of its own (the two parts from two), so that
// all arrive side by side; aMule also bans an address that asks it for files
// a fifth time within ten minutes (its rule against aggressive clients).
// They go in two commands that run at once, neither holding more tasks than
// the engine runs at a time. The amuleds start side by side too.
TEST(NimbraEd2k, BoundarySizesArriveByteExact)
{
    const struct {
        uint64_t size;
        size_t peers;
        int command;
    } cases[] = {
        {1000, 1, 0}, {k_part - 1, 1, 0}, {k_part, 1, 0}, {k_part + 1, 1, 1}, {2 * k_part, 2, 1}};
    const size_t count = std::size(cases);
    SharedFiles shared[count];
    std::vector<std::future<bool>> started;
    for (size_t i = 0; i < count; ++i)
        started.push_back(std::async(std::launch::async, [&shared, &cases, i] {
            return shared[i].share({cases[i].size}, cases[i].peers);
        }));
    for (size_t i = 0; i < count; ++i)
        ASSERT_TRUE(started[i].get()) << cases[i].size;
    TempDir data[2], downloads;
    Nimbra runs[2];
    for (int c = 0; c < 2; ++c) {
        std::vector<std::string> args = {"get", "-d", downloads.path()};
        for (size_t i = 0; i < count; ++i)
            if (cases[i].command == c)
                args.push_back(shared[i].links[0]);
        ASSERT_TRUE(runs[c].start(data[c].path(), args));
    }
    std::string lists[2];
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(runs[c].finish(120000), 0) << runs[c].output();
        ASSERT_EQ(run_nimbra(data[c].path(), {"list"}, &lists[c]), 0) << lists[c];
    }
    for (size_t i = 0; i < count; ++i) {
        const int c = cases[i].command;
        const std::string path = downloads.path() + "/" + shared[i].names[0];
        EXPECT_NE(runs[c].output().find(path + "\n"), std::string::npos) << runs[c].output();
        EXPECT_TRUE(read_whole_file(path) == shared[i].data[0]) << shared[i].names[0];
        // The finished tasks are listed under their names.
        EXPECT_NE(lists[c].find(shared[i].names[0]), std::string::npos) << lists[c];
    }
}

// A link without sources: the eD2k server named in the settings answers the
// engine's source queries with amuled's address, and the file arrives. The
// server's new id for us makes the engine ask it again over the logged-in
// connection.
TEST(NimbraEd2k, ServerNamesTheSourceOfALinkWithoutSources)
{
    SharedFiles shared;
    ASSERT_TRUE(shared.share({2000001}));
    TestProcess server;
    const std::string amuled = "127.0.0.1:" + std::to_string(shared.peers[0]->tcp_port());
    ASSERT_TRUE(server.start({"/usr/bin/python3",
                              std::string(NIMBRA_SOURCE_DIR) + "/testing/fake_ed2k_server.py",
                              "idchange:16777343", "source:" + amuled},
                             true));
    unsigned port = 0, nat = 0;
    ASSERT_EQ(sscanf(server.read_line(TestProcess::start_ms).c_str(), "%u %u", &port, &nat), 2);
    TempDir data, downloads;
    std::string out;
    const std::string link = ed2k_link_of(shared.files.path() + "/" + shared.names[0]);
    ASSERT_EQ(link.find("sources,"), std::string::npos);
    ASSERT_EQ(run_nimbra(data.path(),
                         {"--setting", "emule.server_ip=127.0.0.1", "--setting",
                          "emule.server_port=" + std::to_string(port), "get", "-d",
                          downloads.path(), link},
                         &out),
              0)
        << out;
    EXPECT_TRUE(read_whole_file(downloads.path() + "/" + shared.names[0]) == shared.data[0]);
    std::string events;
    for (std::string line = server.read_line(100); !line.empty(); line = server.read_line(100))
        events += line + "\n";
    const size_t login = events.find("\"login\"");
    ASSERT_NE(login, std::string::npos) << events;
    const size_t query = events.find("\"getsources\"", login);
    ASSERT_NE(query, std::string::npos) << events;
    EXPECT_NE(events.find(file_hash_of(link), query), std::string::npos) << events;
}

// A UDP port on 127.0.0.1 that nothing holds right now.
uint16_t free_udp_port(void)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// A link without sources and no server: a Kad node (testing/kad_node.py)
// that greets the engine's Kad port becomes its routing contact and answers
// its source search with amuled's address, and the file arrives.
TEST(NimbraEd2k, KadNodeNamesTheSourceOfALinkWithoutSources)
{
    SharedFiles shared;
    ASSERT_TRUE(shared.share({1500001}));
    const uint16_t kad_port = free_udp_port();
    ASSERT_NE(kad_port, 0);
    TestProcess node;
    ASSERT_TRUE(node.start(
        {"/usr/bin/python3", std::string(NIMBRA_SOURCE_DIR) + "/testing/kad_node.py",
         std::to_string(kad_port), "127.0.0.1:" + std::to_string(shared.peers[0]->tcp_port())},
        true));
    ASSERT_NE(node.read_line(TestProcess::start_ms).find("ready"), std::string::npos);
    TempDir data, downloads;
    std::string out;
    const std::string link = ed2k_link_of(shared.files.path() + "/" + shared.names[0]);
    ASSERT_EQ(
        run_nimbra(data.path(),
                   {"--setting", "dk_setting._kad_udp_port=" + std::to_string(kad_port),
                    "--setting", "emule.enable_server=0", "get", "-d", downloads.path(), link},
                   &out),
        0)
        << out;
    EXPECT_TRUE(read_whole_file(downloads.path() + "/" + shared.names[0]) == shared.data[0]);
    std::string events;
    for (std::string line = node.read_line(100); !line.empty(); line = node.read_line(100))
        events += line + "\n";
    EXPECT_NE(events.find("\"search\""), std::string::npos) << events;
}

// Several links that one peer serves, in one command: the tasks take turns
// at the peer (it serves one connection of a client at a time) and all of
// them finish.
TEST(NimbraEd2k, SeveralTasksOfOnePeerAllFinish)
{
    SharedFiles shared;
    ASSERT_TRUE(shared.share({700000, 1300000, 400000}));
    TempDir data, downloads;
    std::vector<std::string> args = {"get", "-d", downloads.path()};
    args.insert(args.end(), shared.links.begin(), shared.links.end());
    Nimbra run;
    ASSERT_TRUE(run.start(data.path(), args));
    EXPECT_EQ(run.finish(120000), 0) << run.output();
    for (size_t i = 0; i < shared.names.size(); ++i)
        EXPECT_TRUE(read_whole_file(downloads.path() + "/" + shared.names[i]) == shared.data[i])
            << shared.names[i];
}

TEST(NimbraEd2k, KilledDownloadContinuesFromWhatItStored)
{
    SharedFiles shared;
    ASSERT_TRUE(shared.share({k_part + 4000000}, 2));
    TempDir data, downloads;
    const std::string link = shared.links[0];
    Nimbra first;
    ASSERT_TRUE(first.start(data.path(), {"get", "-d", downloads.path(), link}));
    std::string line;
    double reached = -1;
    while (reached < 40 && first.line(&line, 300000))
        reached = percent_of(line);
    first.kill(SIGKILL);
    std::string path = downloads.path() + "/" + shared.names[0];
    ASSERT_GE(reached, 40) << first.output();
    ASSERT_FALSE(std::filesystem::exists(path)) << "finished before the kill";

    // Asked again, the task goes on from its stored data rather than from 0.
    Nimbra again;
    ASSERT_TRUE(again.start(data.path(), {"get", "-d", downloads.path(), link}));
    double first_shown = -1;
    while (first_shown < 0 && again.line(&line, 300000))
        first_shown = percent_of(line);
    EXPECT_GT(first_shown, 0) << again.output();
    EXPECT_EQ(again.finish(), 0) << again.output();
    EXPECT_NE(again.output().find("has this URL already: continuing it"), std::string::npos)
        << again.output();
    EXPECT_TRUE(read_whole_file(path) == shared.data[0]);
}

// A stranger's file of the link's name and size is never replaced: the
// download lands beside it under a name of its own, byte-exact.
TEST(NimbraEd2k, ExistingFileOfTheNameIsLeftAlone)
{
    SharedFiles shared;
    ASSERT_TRUE(shared.share({1000001}));
    const std::string &name = shared.names[0];
    TempDir data, downloads;
    const std::string stranger = random_bytes(shared.data[0].size(), 77);
    ASSERT_TRUE(write_whole_file(downloads.path() + "/" + name, stranger));
    std::string out;
    ASSERT_EQ(run_nimbra(data.path(), {"get", "-d", downloads.path(), shared.links[0]}, &out), 0)
        << out;
    EXPECT_TRUE(read_whole_file(downloads.path() + "/" + name) == stranger);
    size_t end = out.rfind(".bin\n");
    size_t start = out.rfind('\n', end == std::string::npos ? 0 : end);
    ASSERT_NE(end, std::string::npos) << out;
    std::string path = out.substr(start + 1, end + 4 - start - 1);
    EXPECT_NE(path, downloads.path() + "/" + name);
    EXPECT_TRUE(read_whole_file(path) == shared.data[0]) << path;
}

TEST(NimbraEd2k, MalformedLinkIsExplained)
{
    TempDir data, downloads;
    std::string out;
    EXPECT_EQ(
        run_nimbra(data.path(), {"get", "-d", downloads.path(), "ed2k://|file|x|12|zz|/"}, &out),
        1);
    EXPECT_NE(out.find("not an ed2k file link"), std::string::npos) << out;
}

} // namespace
