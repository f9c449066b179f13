// Reads the input as one bencoded value in memory, with the reading flags
// taken from its first byte, and checks that a value that reads writes back
// to an encoding which reads again to the same encoding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bencode.h"
#include "ov_os.h"

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            abort();                                                                               \
    } while (0)

// Refuses larger file dictionaries, to drive the handler's abort path too.
static int take_file(void *, void *, BC_DICT_VALUE *dict)
{
    return map_size(&dict->map) > 2 ? 1 : 0;
}

static int read_value(std::vector<char> &message, uint8_t flags, BC_VALUE **value)
{
    BC_PARSER *parser = nullptr;
    uint32_t size = static_cast<uint32_t>(message.size());
    int ret = bc_parser_create(message.data(), size, size, &parser);
    if (ret != 0)
        return ret;
    CHECK(bc_parser_init_sha1_para(parser) == 0);
    bc_parser_piece_hash_set(parser, !(flags & 1));
    bc_parser_set_pre_parser(parser, flags & 2);
    if (flags & 4)
        bc_parser_set_file_dict_handler(parser, take_file, nullptr, nullptr);
    ret = bc_parser_str(parser, value);
    uint32_t used = 0;
    bc_parser_get_used_str_len(parser, &used);
    CHECK(used <= size);
    uint8_t hash[20];
    CHECK(bc_parser_get_info_hash(parser, hash) == 0);
    bc_parser_destory(parser);
    CHECK((ret == 0) == (*value != nullptr));
    return ret;
}

// "ie" writes as "i0e": twice the input's size holds any encoding of it.
static std::string write_value(BC_VALUE *value, size_t input_size, int *ret)
{
    std::vector<char> out(2 * input_size + 64);
    uint32_t written = 0;
    *ret = value->to_str(value, out.data(), static_cast<uint32_t>(out.size()), &written);
    CHECK(written <= out.size());
    return std::string(out.data(), *ret == 0 ? written : 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = gq_os_init(nullptr) == 0 && init_bc_slabs() == 0;
    CHECK(started);
    if (size < 1 || size > 65536)
        return 0;
    uint8_t flags = data[0];
    std::vector<char> message(data + 1, data + size);
    BC_VALUE *value = nullptr;
    if (read_value(message, flags, &value) != 0)
        return 0;
    int ret = 0;
    std::string once = write_value(value, message.size(), &ret);
    value->uninit(value);
    // Only skipped piece hashes cannot be written back.
    CHECK(ret == 0 || (flags & 1));
    if (ret != 0 || once.size() < BC_MIN_WINDOW)
        return 0;
    std::vector<char> again(once.begin(), once.end());
    CHECK(read_value(again, 0, &value) == 0);
    std::string twice = write_value(value, once.size(), &ret);
    value->uninit(value);
    CHECK(ret == 0 && twice == once);
    return 0;
}
