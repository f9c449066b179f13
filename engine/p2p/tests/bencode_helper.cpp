/*
 * Wraps the bencode parser for the tests, so that each read creates a parser, runs it, collects
 * the results and destroys it again. The value tree outlives its parser and belongs to the caller,
 * who hands it to bc_release. A message is parsed from memory that is already full, while a file
 * is pulled through a window of chosen size. The fixture must have set up the pools before either
 * is used.
 */
#include "bencode_helper.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ov_os.h"
#include "ov_sha1.h"

void BencodeTest::SetUp()
{
    ASSERT_EQ(gq_os_init(nullptr), 0);
    ASSERT_EQ(init_bc_slabs(), 0);
    ASSERT_EQ(em_init_bc_slabs(), 0);
}

void BencodeTest::TearDown()
{
    uninit_bc_slabs();
    em_uninit_bc_slabs();
}

int bc_read_message(const std::string &message, BC_VALUE **value, uint32_t *used)
{
    *value = nullptr;
    // The parser works on a private copy, which has to live until the parser is destroyed.
    std::string copy = message;
    uint32_t size = static_cast<uint32_t>(copy.size());
    BC_PARSER *parser = nullptr;
    int ret = bc_parser_create(copy.data(), size, size, &parser);
    if (ret != 0)
        return ret;
    ret = bc_parser_str(parser, value);
    if (used)
        bc_parser_get_used_str_len(parser, used);
    bc_parser_destory(parser);
    return ret;
}

int bc_read_file(const std::string &path, BcFileRead *read, BC_VALUE **value)
{
    *value = nullptr;
    std::vector<char> window(read->window);
    BC_PARSER *parser = nullptr;
    // The third argument is the number of bytes already in the window: none here, the whole
    // message in bc_read_message.
    int ret = bc_parser_create(window.data(), read->window, 0, &parser);
    if (ret != 0)
        return ret;
    ret = bc_parser_init_file_para(parser, path.c_str());
    if (ret == 0 && read->hash)
        ret = bc_parser_init_sha1_para(parser);
    // Options and handler must be in place before bc_parser_str, which does the whole read.
    if (ret == 0) {
        bc_parser_piece_hash_set(parser, read->keep_piece_hashes);
        bc_parser_set_pre_parser(parser, read->pre_parse);
        if (read->handler)
            bc_parser_set_file_dict_handler(parser, read->handler, read->first, read->second);
        ret = bc_parser_str(parser, value);
    }
    if (ret == 0 && read->hash)
        ret = bc_parser_get_info_hash(parser, read->info_hash);
    // Taken from the parser before it is destroyed, and also after a failed read.
    read->length_keys = parser->length_key_count;
    bc_parser_destory(parser);
    return ret;
}

std::string bc_write(BC_VALUE *value)
{
    // Room for 1 MiB of encoding, cut to the written length afterwards.
    std::string out(1 << 20, '\0');
    uint32_t written = 0;
    int ret = value->to_str(value, out.data(), static_cast<uint32_t>(out.size()), &written);
    if (ret != 0)
        return "<error " + std::to_string(ret) + ">";
    out.resize(written);
    return out;
}

void bc_release(BC_VALUE *value)
{
    if (value)
        value->uninit(value);
}

std::string sha1_of(const std::string &bytes)
{
    SHA1_CTX ctx;
    sha1_initialize(&ctx);
    sha1_update(&ctx, reinterpret_cast<const uint8_t *>(bytes.data()),
                static_cast<uint32_t>(bytes.size()));
    uint8_t digest[20];
    sha1_finish(&ctx, digest);
    return std::string(reinterpret_cast<char *>(digest), sizeof(digest));
}
