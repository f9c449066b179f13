#include "bt_torrent_helper.h"

#include <fstream>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "gq_api.h"
#include "ov_set.h"
#include "ov_sha1.h"

namespace
{

std::string bs(const std::string &s)
{
    return std::to_string(s.size()) + ":" + s;
}

std::string bi(uint64_t n)
{
    return "i" + std::to_string(n) + "e";
}

std::string bd(const std::map<std::string, std::string> &pairs)
{
    std::string out = "d";
    for (const auto &[key, value] : pairs)
        out += bs(key) + value;
    return out + "e";
}

std::string path_list(const std::string &path)
{
    std::string out = "l";
    size_t from = 0;
    for (size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1)
        out += bs(path.substr(from, slash - from));
    return out + bs(path.substr(from)) + "e";
}

std::string piece_hashes(const std::string &content, uint32_t piece_length)
{
    std::string out;
    for (size_t at = 0; at < content.size(); at += piece_length) {
        size_t length = std::min<size_t>(piece_length, content.size() - at);
        SHA1_CTX sha;
        uint8_t digest[20];
        sha1_initialize(&sha);
        sha1_update(&sha, reinterpret_cast<const uint8_t *>(content.data() + at),
                    static_cast<uint32_t>(length));
        sha1_finish(&sha, digest);
        out.append(reinterpret_cast<char *>(digest), 20);
    }
    return out;
}

int32_t index_compare(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

TEST_TORRENT write_test_torrent(const std::string &dir, const std::string &title,
                                const std::vector<TEST_TORRENT_FILE> &files, uint32_t piece_length,
                                uint32_t seed)
{
    TEST_TORRENT t{dir + "/" + title + ".torrent", title, "", files, piece_length};
    std::mt19937 rng(seed);
    for (const TEST_TORRENT_FILE &f : files)
        for (uint64_t i = 0; i < f.size; ++i)
            t.content.push_back(static_cast<char>(rng()));
    std::map<std::string, std::string> info = {
        {"name", bs(title)},
        {"piece length", bi(piece_length)},
        {"pieces", bs(piece_hashes(t.content, piece_length))}};
    if (files.size() == 1 && files[0].path.empty()) {
        info["length"] = bi(files[0].size);
    } else {
        std::string list = "l";
        for (const TEST_TORRENT_FILE &f : files)
            list += bd({{"length", bi(f.size)}, {"path", path_list(f.path)}});
        info["files"] = list + "e";
    }
    std::ofstream(t.torrent_path, std::ios::binary)
        << bd({{"announce", bs("http://127.0.0.1:1/announce")},
               {"encoding", bs("UTF-8")},
               {"info", bd(info)}});
    return t;
}

TORRENT_PARSER *parse_test_torrent(const TEST_TORRENT &torrent,
                                   const std::vector<uint32_t> &selected)
{
    uint32_t encoding = 0;
    uint32_t count = 0;
    char title[TP_TITLE_SIZE];
    uint32_t title_length = sizeof title;
    EXPECT_EQ(tp_pre_parser_seed(torrent.torrent_path.c_str(), TP_MODE_UTF8, &encoding, &count,
                                 title, &title_length),
              0);
    SET *set = nullptr;
    if (!selected.empty()) {
        set = new SET;
        set_init(set, index_compare);
        for (uint32_t index : selected)
            set_insert_node(set, index);
    }
    TORRENT_PARSER *parser = nullptr;
    EXPECT_EQ(tp_create(&parser, TP_MODE_UTF8, set), 0);
    tp_set_exist_seed_title_name(parser, title, title_length);
    tp_force_set_seed_encoding(parser, encoding);
    EXPECT_EQ(tp_task_parse_seed(parser, torrent.torrent_path.c_str()), 0);
    return parser;
}

void free_test_torrent(TORRENT_PARSER *parser)
{
    SET *set = parser->selected;
    tp_destroy(parser);
    if (set != nullptr) {
        set_clear(set);
        delete set;
    }
}

std::string test_file_bytes(const TEST_TORRENT &torrent, uint32_t index)
{
    uint64_t offset = 0;
    for (uint32_t i = 0; i < index; ++i)
        offset += torrent.files[i].size;
    return torrent.content.substr(offset, torrent.files[index].size);
}

int start_engine_in(const std::string &folder)
{
    int ret = gq_init(nullptr);
    return ret != 0 ? ret : gq_set_system_path(folder.c_str());
}
