// The extension handshake and the metadata messages.
#include "bt_ext_cmd.h"

#include <cstdio>
#include <cstring>

#include "bencode.h"
#include "bt_cmd.h"
#include "ov_byte_order.h"
#include "ov_mem.h"

namespace
{

// Our extension handshake: the one extension we take, under our id.
const char k_handshake[] = "d1:md11:ut_metadatai3eee";
// The digit in the text is written by hand, so without this check a changed constant would still
// advertise 3 and peers would answer under the wrong id.
static_assert(BT_EXT_LOCAL_METADATA_ID == 3, "the handshake text names the local id");

// Frames one extension message. The length prefix counts the two id bytes and the payload but not
// itself: our 24-byte handshake gives L = 26 in a 30-byte allocation. The payload is copied, so
// callers may pass a stack buffer, and on failure *msg and *len stay as they were.
int build_ext(char **msg, uint32_t *len, uint8_t ext_id, const char *payload, uint32_t n)
{
    void *mem = nullptr;
    int ret = ov_malloc(4 + 2 + n, &mem);
    if (ret != 0)
        return ret;
    auto *p = static_cast<uint8_t *>(mem);
    ov_store_be32(p, n + 2);
    p[4] = BT_MSG_EXTENDED;
    p[5] = ext_id;
    std::memcpy(p + 6, payload, n);
    *msg = static_cast<char *>(mem);
    *len = 4 + 2 + n;
    return 0;
}

// The value under key; null when absent.
BC_VALUE *lookup(BC_VALUE *dict, const char *key)
{
    BC_VALUE *value = nullptr;
    return bc_dict_get_value(dict, key, &value) == 0 ? value : nullptr;
}

// An integer of the dictionary that fits 32 bits; absent leaves *out.
// -1 for a value of another kind or out of range.
int dict_u32(BC_VALUE *dict, const char *key, uint32_t *out)
{
    BC_VALUE *value = lookup(dict, key);
    if (value == nullptr)
        return 0;
    if (bc_get_type(value) != BC_INT)
        return -1;
    uint64_t number = static_cast<BC_INT_VALUE *>(value)->value;
    // The range is tested in 64 bits, before narrowing; otherwise 4294967296 would turn into 0 and
    // pass as a valid value.
    if (number > 0xFFFFFFFFull)
        return -1;
    *out = static_cast<uint32_t>(number);
    return 0;
}

// Reads the payload's leading dictionary; *used is its encoded length.
int read_dict(const char *payload, uint32_t len, BC_VALUE **root, uint32_t *used)
{
    *root = nullptr;
    // A leading 'd' is required up front, so callers can treat the parsed root as a dictionary
    // without asking for its type.
    if (payload == nullptr || len == 0 || payload[0] != 'd')
        return -1;
    BC_PARSER *parser = nullptr;
    if (bc_parser_create(const_cast<char *>(payload), len, len, &parser) != 0)
        return -1;
    // The consumed length belongs to the parser, so it has to be fetched before the parser is
    // destroyed; the tree itself outlives the parser and is released by the caller.
    int ret = bc_parser_str(parser, root);
    if (ret == 0 && *root != nullptr)
        ret = bc_parser_get_used_str_len(parser, used);
    bc_parser_destory(parser);
    // The length query can fail after the tree was built. Releasing it here means a caller that
    // gets -1 has nothing to free.
    if (ret != 0 || *root == nullptr) {
        if (*root)
            (*root)->uninit(*root);
        *root = nullptr;
        return -1;
    }
    return 0;
}

} // namespace

int bt_build_ext_handshake_cmd(char **msg, uint32_t *len)
{
    // The size less one leaves the string's terminating zero off the wire.
    return build_ext(msg, len, BT_EXT_HANDSHAKE_ID, k_handshake, sizeof k_handshake - 1);
}

int bt_build_metadata_request_cmd(char **msg, uint32_t *len, uint8_t peer_metadata_id,
                                  uint32_t piece)
{
    char text[64];
    // The keys stand in sorted order, as bencoding requires. Piece 5 gives
    // "d8:msg_typei0e5:piecei5ee"; even a ten-digit piece makes only 34 characters, so the text is
    // never cut and n is its true length.
    int n = std::snprintf(text, sizeof text, "d8:msg_typei0e5:piecei%uee", piece);
    return build_ext(msg, len, peer_metadata_id, text, static_cast<uint32_t>(n));
}

int bt_extract_ext_handshake(const char *payload, uint32_t len, BT_EXT_HANDSHAKE *out)
{
    BC_VALUE *root = nullptr;
    uint32_t used = 0;
    if (read_dict(payload, len, &root, &used) != 0)
        return -1;
    *out = BT_EXT_HANDSHAKE{};
    int ret = dict_u32(root, "metadata_size", &out->metadata_size);
    BC_VALUE *m = lookup(root, "m");
    // Without "m" the peer takes no extension messages at all.
    if (ret == 0 && m != nullptr)
        ret = bc_get_type(m) == BC_DICT ? dict_u32(m, "ut_metadata", &out->metadata_id) : -1;
    // The id is later sent as a single byte. A value of 256 would be narrowed to 0, which is the
    // handshake's id.
    if (ret == 0 && out->metadata_id > 0xFF)
        ret = -1;
    root->uninit(root);
    return ret == 0 ? 0 : -1;
}

int bt_extract_metadata_msg(const char *payload, uint32_t len, BT_METADATA_MSG *out)
{
    BC_VALUE *root = nullptr;
    uint32_t used = 0;
    if (read_dict(payload, len, &root, &used) != 0)
        return -1;
    *out = BT_METADATA_MSG{};
    // Type 0 and piece 0 are valid, so zero cannot mark a missing field. All bits set stands for
    // "absent" instead, and a message that leaves either one unset is refused below.
    out->type = 0xFFFFFFFFu;
    out->piece = 0xFFFFFFFFu;
    int ret = dict_u32(root, "msg_type", &out->type);
    if (ret == 0)
        ret = dict_u32(root, "piece", &out->piece);
    if (ret == 0)
        ret = dict_u32(root, "total_size", &out->total_size);
    root->uninit(root);
    if (ret != 0 || out->type == 0xFFFFFFFFu || out->piece == 0xFFFFFFFFu || used > len)
        return -1;
    // Whatever follows the dictionary is the piece's data: a 16429-byte payload whose dictionary
    // takes 45 bytes has its data at offset 45, 16384 bytes long. The test of used against len
    // above keeps the subtraction from wrapping.
    out->data_offset = used;
    out->data_length = len - used;
    return 0;
}
