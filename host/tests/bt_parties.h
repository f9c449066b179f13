// The real BitTorrent parties that the host's tests run `nimbra` against:
// torrents written by testing/make_torrent.py with their content, a
// libtorrent seeder and a libtorrent DHT node, each a child process on
// loopback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hex.h"
#include "temp_dir.h"
#include "test_process.h"

inline const std::string k_python = "/usr/bin/python3";

inline std::string script(const std::string &name)
{
    return std::string(NIMBRA_SOURCE_DIR) + "/testing/" + name;
}

// Reads the process's lines until one starts with prefix; false when the
// output ends or stalls first.
inline bool wait_line(TestProcess &process, const std::string &prefix, std::string *line = nullptr)
{
    for (;;) {
        std::string text = process.read_line(60000);
        if (text.empty())
            return false;
        if (text.rfind(prefix, 0) == 0) {
            if (line)
                *line = text;
            return true;
        }
    }
}

// A file's bytes, taken by index from what the torrent lists.
struct TorrentFile {
    uint32_t index;
    std::string path; // below the download folder
    uint64_t size;
};

// A torrent written by testing/make_torrent.py with its content blob.
struct Torrent {
    std::string path;
    std::string blob;
    std::string info_hash; // 20 raw bytes
    std::vector<TorrentFile> files;
    // The blob's bytes; left empty when a file is zero-filled ("SIZEz"),
    // as such torrents are made to be larger than is worth holding.
    std::string content;

    std::string bytes_of(size_t i) const
    {
        uint64_t offset = 0;
        for (size_t k = 0; k < i; ++k)
            offset += files[k].size;
        return read_file_part(blob, offset, files[i].size);
    }
};

inline bool make_torrent(const TempDir &dir, const std::string &name, const std::string &title,
                         const std::vector<std::string> &options,
                         const std::vector<std::string> &entries, Torrent *out,
                         uint32_t piece_length = 32768)
{
    out->path = dir.file(name + ".torrent");
    out->blob = dir.file(name + ".blob");
    std::string command = k_python + " " + script("make_torrent.py") + " " + out->path + " " +
                          out->blob + " '" + title + "' " + std::to_string(piece_length);
    for (const std::string &o : options)
        command += " '" + o + "'";
    for (const std::string &s : entries)
        command += " '" + s + "'";
    if (run_command(command) != 0)
        return false;
    std::string facts;
    if (run_command(k_python + " " + script("torrent_facts.py") + " " + out->path, &facts) != 0)
        return false;
    std::vector<uint8_t> hash = from_hex(facts.substr(5, 40));
    out->info_hash.assign(hash.begin(), hash.end());
    out->files.clear();
    bool zero_filled = false;
    for (const std::string &entry : entries) {
        size_t colon = entry.rfind(':');
        zero_filled = zero_filled || entry.back() == 'z';
        out->files.push_back({static_cast<uint32_t>(out->files.size()), entry.substr(0, colon),
                              std::stoull(entry.substr(colon + 1))});
    }
    out->content = zero_filled ? std::string() : read_whole_file(out->blob);
    return out->info_hash.size() == 20;
}

// The libtorrent seeder: its data written from the torrent's blob.
class Seeder
{
  public:
    bool start(const Torrent &torrent, const std::string &save_dir,
               const std::vector<std::string> &extra = {})
    {
        stats_ = save_dir + "/../upload.stats";
        std::vector<std::string> argv = {k_python,     script("bt_seeder.py"),
                                         torrent.path, save_dir,
                                         "--stats",    stats_,
                                         "--content",  torrent.blob};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string listen;
        if (!process_.start(argv, true) || !wait_line(process_, "LISTEN ", &listen))
            return false;
        port_ = static_cast<uint16_t>(std::stoi(listen.substr(7)));
        return wait_line(process_, "SEEDING");
    }
    uint16_t port(void) const { return port_; }
    bool wait_announced(void) { return wait_line(process_, "ANNOUNCED"); }
    // Payload bytes uploaded so far (the seeder rewrites the file as it changes).
    uint64_t uploaded(void) const
    {
        std::string text = read_whole_file(stats_);
        return text.empty() ? 0 : std::stoull(text);
    }
    void stop(void) { process_.stop(); }

  private:
    TestProcess process_;
    std::string stats_;
    uint16_t port_ = 0;
};

class DhtNode
{
  public:
    bool start(void)
    {
        std::string line;
        if (!process_.start({k_python, script("bt_dht_node.py")}, true) ||
            !wait_line(process_, "DHT ", &line))
            return false;
        port_ = static_cast<uint16_t>(std::stoi(line.substr(4)));
        return true;
    }
    // The seeder's announce of this info hash has reached the node.
    bool wait_announce(const std::string &info_hash)
    {
        std::string hex = to_hex(reinterpret_cast<const uint8_t *>(info_hash.data()), 20);
        return wait_line(process_, "ANNOUNCE " + hex);
    }
    uint16_t port(void) const { return port_; }

  private:
    TestProcess process_;
    uint16_t port_ = 0;
};
