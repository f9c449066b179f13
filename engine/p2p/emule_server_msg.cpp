// Messages of eDonkey servers: what this client accepts on the link and in
// UDP answers. Each field is read through a bounded cursor, so a message that
// ends early fails instead of being read past its end.
#include "emule_local.h"
#include "emule_server_internal.h"
#include "emule_udp.h"
#include "ov_cursor.h"
#include "ov_gzip.h"
#include "ov_mem.h"

namespace
{

enum : uint8_t {
    OP_SERVERSTATUS = 0x34,
    OP_IDCHANGE = 0x40,
    OP_FOUNDSOURCES = 0x42,
    OP_FOUNDSOURCES_OBFU = 0x44,
    OP_GLOBFOUNDSOURCES = 0x9B,
    SOURCE_HAS_HASH = 0x80,
};

// Never null, so on_found_sources calls it without a check; a null given to the setter restores
// this default.
emule_source_sink g_sink = emule_notify_find_source;

// Cursor over a message body: each read moves p and lowers left, so the handlers share one
// position.
struct BODY {
    char *p;
    int32_t left;
};

int read_u32(BODY *b, uint32_t *value)
{
    int32_t v = 0;
    int ret = ov_get_int32_from_lt(&b->p, &b->left, &v);
    *value = (uint32_t)v;
    return ret;
}

// The two numbers are not kept; reading them only checks that the message is complete, and a short
// one closes the link.
int on_server_status(BODY *b)
{
    uint32_t users = 0, files = 0;
    int ret = read_u32(b, &users);
    return ret == 0 ? read_u32(b, &files) : ret;
}

// Only the client id is required. A payload of 4 bytes gives just the id, 8 add the flags, and 16
// add the port and the address as well.
int on_id_change(BODY *b)
{
    uint32_t client_id = 0;
    int ret = read_u32(b, &client_id);
    if (ret != 0)
        return ret;
    EMULE_SERVER *server = emule_server_current();
    if (b->left > 3 && server)
        read_u32(b, &server->tcp_flags);
    // Left is measured after the flags were read. The port is read only to reach the address
    // behind it.
    if (b->left > 7 && server) {
        uint32_t port = 0;
        read_u32(b, &port);
        read_u32(b, &server->reported_ip);
    }
    // Comes last, so the server record is already up to date when the id change is announced.
    emule_server_on_id_change(client_id);
    return 0;
}

// Sources of one file: hash, byte count, then the records; the obfuscated
// form adds an options byte and, with bit 0x80, the source's user hash.
int on_found_sources(BODY *b, bool obfuscated, uint32_t server_ip, uint16_t server_port)
{
    uint8_t hash[EMULE_HASH_SIZE];
    int8_t count = 0;
    int ret = ov_get_bytes(&b->p, &b->left, (char *)hash, EMULE_HASH_SIZE);
    if (ret == 0)
        ret = ov_get_int8(&b->p, &b->left, &count);
    // The count travels as a signed byte and is cast back: 200 arrives as -56 and still means 200
    // records.
    for (uint32_t i = 0; ret == 0 && i < (uint8_t)count; ++i) {
        uint32_t client_id = 0;
        int16_t port = 0;
        ret = read_u32(b, &client_id);
        if (ret == 0)
            ret = ov_get_int16_from_lt(&b->p, &b->left, &port);
        if (ret == 0 && obfuscated) {
            int8_t options = 0;
            char user_hash[EMULE_HASH_SIZE];
            ret = ov_get_int8(&b->p, &b->left, &options);
            // The user hash is not passed on, but it must be read so that the next record starts
            // at the right byte.
            if (ret == 0 && ((uint8_t)options & SOURCE_HAS_HASH))
                ret = ov_get_bytes(&b->p, &b->left, user_hash, EMULE_HASH_SIZE);
        }
        // Sources are delivered as they are read, so a message that breaks off still yields those
        // before the break. The hash is a local array, valid only during the call.
        if (ret == 0)
            g_sink(hash, client_id, (uint16_t)port, server_ip, server_port);
    }
    return ret;
}

int dispatch(uint8_t opcode, BODY *b)
{
    EMULE_SERVER *server = emule_server_current();
    // Without a current server the sources are reported with address and port 0.
    uint32_t ip = server ? server->ip : 0;
    uint16_t port = server ? server->port : 0;
    switch (opcode) {
    case OP_SERVERSTATUS:
        return on_server_status(b);
    case OP_IDCHANGE:
        return on_id_change(b);
    case OP_FOUNDSOURCES:
        return on_found_sources(b, false, ip, port);
    case OP_FOUNDSOURCES_OBFU:
        return on_found_sources(b, true, ip, port);
    // Unknown opcodes count as handled, so they do not close the link.
    default:
        return 0;
    }
}

} // namespace

int emule_server_handle_packet(uint8_t protocol, const char *body, uint32_t length)
{
    if (protocol != EMULE_PROTO_EDONKEY && protocol != EMULE_PROTO_EMULE &&
        protocol != EMULE_PROTO_PACKED)
        return EMULE_SERVER_ERR_BAD_PROTOCOL;
    if (length == 0)
        return EMULE_SERVER_ERR_BAD_PACKET;
    if (length > EMULE_SERVER_PACKET_MAX)
        return EMULE_SERVER_ERR_TOO_LARGE;
    // The opcode stands outside the compressed part, so it is taken before inflating and used for
    // both forms.
    uint8_t opcode = (uint8_t)body[0];
    BODY b = {const_cast<char *>(body) + 1, (int32_t)(length - 1)};
    if (protocol != EMULE_PROTO_PACKED)
        return dispatch(opcode, &b);
    char *inflated = nullptr;
    uint32_t size = 0;
    // A packed packet with nothing after its opcode has no data to inflate and is malformed.
    int ret = b.left > 0 ? ov_zlib_uncompress(b.p, (uint32_t)b.left, &inflated, &size)
                         : EMULE_SERVER_ERR_BAD_PACKET;
    if (ret == 0 && size > EMULE_SERVER_PACKET_MAX)
        ret = EMULE_SERVER_ERR_TOO_LARGE;
    if (ret == 0) {
        b = {inflated, (int32_t)size};
        ret = dispatch(opcode, &b);
    }
    // Freed only after dispatch, because the handlers read directly from this buffer.
    ov_free(inflated);
    return ret;
}

// Expects the opcode as the first byte. Address and port are passed on as 0, and a truncated
// answer is simply dropped, as there is no link to close.
void emule_server_udp_recv(uint32_t, uint16_t, const char *data, uint32_t length)
{
    // Only the first answer of a datagram is read.
    if (length < 1 || (uint8_t)data[0] != OP_GLOBFOUNDSOURCES)
        return;
    BODY b = {const_cast<char *>(data) + 1, (int32_t)(length - 1)};
    on_found_sources(&b, false, 0, 0);
}

void emule_server_set_source_sink(emule_source_sink sink)
{
    g_sink = sink ? sink : emule_notify_find_source;
}

// The length field counts the opcode but not the 5-byte header: a payload of 4 gives 10 bytes in
// all, a field of 5, and *left ends at 4. The caller owns the packet until it passes it to
// send_packet.
int emule_server_new_packet(uint8_t opcode, uint32_t payload_len, char **packet, char **cursor,
                            int32_t *left)
{
    uint32_t total = EMULE_SERVER_HEADER_SIZE + 1 + payload_len;
    void *mem = nullptr;
    int ret = ov_malloc(total, &mem);
    if (ret != 0)
        return ret;
    *packet = static_cast<char *>(mem);
    *cursor = *packet;
    *left = (int32_t)total;
    ov_set_int8(cursor, left, (int8_t)EMULE_PROTO_EDONKEY);
    ov_set_int32_to_lt(cursor, left, (int32_t)(payload_len + 1));
    ov_set_int8(cursor, left, (int8_t)opcode);
    return 0;
}
