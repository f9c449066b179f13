// Kad packets as this node builds them, each in a 1,024-byte buffer and
// handed out as an exact copy; ids, contact entries and the device's details.
#include "kad_internal.h"
#include "ov_byte_order.h"
#include "ov_cursor.h"
#include "ov_errors.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_string.h"

namespace
{

// Writes Kad packets field by field through a cursor made of a write position and the bytes left,
// going on only while the status is 0. A builder calls kad_packet_begin, appends its fields and
// hands the status to kad_packet_finish, which gives back either a heap copy or that error. The id
// and contact routines come in read and write pairs, so the receive path and the builders share
// one layout. The node's own id comes from the Kad routing table, and packets that carry it cannot
// be built without one.
enum : uint8_t { TAG_FILE_SIZE = 0x02, TAG_SOURCE_PORT = 0xFD, TAG_SOURCE_TYPE = 0xFF };

const uint8_t *local_id(void)
{
    ROUTING_TABLE *t = rt_ptr(DK_KAD);
    return t ? rt_get_local_id(t) : nullptr;
}

// What a node request's type byte says: the number of contacts wanted.
int request_type_byte(uint32_t request_type, uint8_t *out)
{
    // Types 0 and 1 give 11, types 2, 3 and 8 give 2, and 4 to 7 give 4, so a table lookup (0)
    // asks for 11 contacts and a source lookup (4) for 4.
    if (request_type <= 1)
        *out = 0x0B;
    else if (request_type <= 3 || request_type == 8)
        *out = 0x02;
    else if (request_type <= 7)
        *out = 0x04;
    else
        return KAD_ERR_BAD_REQUEST_TYPE;
    return 0;
}

// Takes over tag: the list has it on success, and it is destroyed here when the list refuses it.
// The made status is tested first because tag may then still point to the one added before.
int add_tag(EMULE_TAG_LIST *list, int made, EMULE_TAG *tag)
{
    if (made != 0)
        return made;
    int ret = emule_tag_list_add(list, tag);
    if (ret != 0)
        emule_destroy_tag(tag);
    return ret;
}

} // namespace

// Each word is loaded big-endian and written little-endian, so the bytes 01 02 03 04 go out as 04
// 03 02 01.
int kad_put_id(char **buf, int32_t *left, const uint8_t id[KAD_ID_SIZE])
{
    int ret = 0;
    for (uint32_t word = 0; ret == 0 && word < KAD_ID_SIZE; word += 4)
        ret = ov_set_int32_to_lt(buf, left, (int32_t)ov_load_be32(id + word));
    return ret;
}

int kad_get_id(char **buf, int32_t *left, uint8_t id[KAD_ID_SIZE])
{
    int ret = 0;
    for (uint32_t word = 0; ret == 0 && word < KAD_ID_SIZE; word += 4) {
        int32_t value = 0;
        ret = ov_get_int32_from_lt(buf, left, &value);
        // On a short buffer the id is not read in full, so callers may use it only when the status
        // is 0.
        ov_store_be32(id + word, (uint32_t)value);
    }
    return ret;
}

int kad_parser_contact_node(char **buf, int32_t *left, KAD_CONTACT *out)
{
    int32_t ip = 0;
    int16_t udp = 0, tcp = 0;
    int8_t version = 0;
    int ret = kad_get_id(buf, left, out->id);
    if (ret == 0)
        ret = ov_get_int32_from_lt(buf, left, &ip);
    if (ret == 0)
        ret = ov_get_int16_from_lt(buf, left, &udp);
    if (ret == 0)
        ret = ov_get_int16_from_lt(buf, left, &tcp);
    if (ret == 0)
        ret = ov_get_int8(buf, left, &version);
    // The wire holds the address's host-order value; it is kept in network order.
    out->ip = ov_htonl((uint32_t)ip);
    // The cast back to unsigned restores ports above 32767: 40000 is read as -25536 and becomes
    // 40000 again.
    out->udp_port = (uint16_t)udp;
    out->tcp_port = (uint16_t)tcp;
    out->version = (uint8_t)version;
    return ret;
}

// Writes the 25 bytes that kad_parser_contact_node reads, in the same order; a change to one needs
// the same change in the other.
int kad_put_contact(char **buf, int32_t *left, const K_NODE *node)
{
    int ret = kad_put_id(buf, left, node->id);
    if (ret == 0)
        ret = ov_set_int32_to_lt(buf, left, (int32_t)ov_ntohl(node->ip));
    if (ret == 0)
        ret = ov_set_int16_to_lt(buf, left, (int16_t)node->port);
    if (ret == 0)
        ret = ov_set_int16_to_lt(buf, left, (int16_t)node->tcp_port);
    if (ret == 0)
        ret = ov_set_int8(buf, left, (int8_t)node->version);
    return ret;
}

int kad_fill_my_detail(uint32_t form, char **buf, int32_t *left)
{
    const uint8_t *id = local_id();
    if (!id)
        return DK_ERR_NO_ROUTING_TABLE;
    int ret = kad_put_id(buf, left, id);
    if (form == 0) {
        // The bound port: the socket moves on from the setting when it is taken.
        if (ret == 0)
            ret = ov_set_int32_to_lt(buf, left, (int32_t)ov_ntohl(ov_get_local_ip()));
        if (ret == 0)
            ret = ov_set_int16_to_lt(buf, left, (int16_t)sh_get_udp_port(DK_KAD));
        if (ret == 0)
            ret = ov_set_int16_to_lt(buf, left, KAD_TCP_PORT);
        return ret == 0 ? ov_set_int8(buf, left, 0) : ret;
    }
    // The Kad 2 form carries neither address nor UDP port; the receive path takes both from the
    // datagram.
    if (ret == 0)
        ret = ov_set_int16_to_lt(buf, left, KAD_TCP_PORT);
    if (ret == 0)
        ret = ov_set_int8(buf, left, KAD_VERSION);
    if (ret == 0)
        ret = ov_set_int8(buf, left, 2);
    const char names[2] = {(char)0xF4, (char)0xF5};
    for (uint32_t i = 0; ret == 0 && i < 2; ++i) {
        EMULE_TAG tag = EMULE_TAG{};
        tag.name[0] = names[i];
        tag.name_len = 1;
        tag.type = EMULE_TAG_U32;
        ret = emule_tag_to_buffer(&tag, buf, left);
    }
    return ret;
}

// Request and answer derive the same key from the target alone, so an answer finds its lookup
// without a transaction number in the packet.
uint32_t kad_node_key(const uint8_t target[KAD_ID_SIZE])
{
    return dk_calc_key(target, KAD_ID_SIZE, KAD_NODE_KEY_NUMBER, KAD_NODE_KEY_NUMBER);
}

uint32_t kad_search_key(const uint8_t file_hash[KAD_ID_SIZE])
{
    return dk_calc_key(file_hash, KAD_ID_SIZE, KAD_SEARCH_KEY_NUMBER, KAD_SEARCH_KEY_NUMBER);
}

void kad_packet_begin(KAD_PACKET *p, uint8_t opcode)
{
    p->data[0] = (char)KAD_PROTO_PLAIN;
    p->data[1] = (char)opcode;
    p->at = p->data + 2;
    p->left = KAD_PACKET_SIZE - 2;
}

// Builders pass their status straight in, so a failed field yields a null packet and that error.
// The copy is needed because the builders keep their KAD_PACKET on the stack.
int kad_packet_finish(KAD_PACKET *p, int status, char **packet, uint32_t *length)
{
    *packet = nullptr;
    if (status != 0)
        return status;
    uint32_t size = (uint32_t)(p->at - p->data);
    void *mem = nullptr;
    int ret = ov_malloc(size, &mem);
    if (ret != 0)
        return ret;
    ov_memcpy(mem, p->data, size);
    *packet = static_cast<char *>(mem);
    *length = size;
    return 0;
}

int kad_build_ping_cmd(uint8_t version, char **packet, uint32_t *length)
{
    // Hellos once the table is ready; bootstrap requests while it fills.
    bool ready = rt_is_ready(DK_KAD);
    KAD_PACKET p;
    int ret = 0;
    if (version <= 1) {
        kad_packet_begin(&p, ready ? KAD_HELLO_REQ_V1 : KAD_BOOTSTRAP_REQ_V1);
        ret = kad_fill_my_detail(0, &p.at, &p.left);
    } else {
        kad_packet_begin(&p, ready ? KAD_HELLO_REQ : KAD_BOOTSTRAP_REQ);
        // While the table is not ready, the Kad 2 bootstrap request is just the two header bytes;
        // the Kad 1 request carries the details either way.
        if (ready)
            ret = kad_fill_my_detail(1, &p.at, &p.left);
    }
    return kad_packet_finish(&p, ret, packet, length);
}

int kad_build_find_node_cmd(FIND_NODE_HANDLER *h, const NODE_INFO *contact, char **packet,
                            uint32_t *length, uint32_t *key)
{
    // The contact's id goes into the packet as the receiver, and on_node_request refuses a
    // receiver id that is not its own, so a contact without an id cannot be asked.
    if (!contact->has_id)
        return DK_ERR_BAD_CONTACT;
    uint8_t type = 0;
    int ret = request_type_byte(h->request_type, &type);
    if (ret != 0)
        return ret;
    KAD_PACKET p;
    kad_packet_begin(&p, contact->version <= 1 ? KAD_REQ_V1 : KAD_REQ);
    ret = ov_set_int8(&p.at, &p.left, (int8_t)type);
    if (ret == 0)
        ret = kad_put_id(&p.at, &p.left, h->target.bytes);
    if (ret == 0)
        ret = kad_put_id(&p.at, &p.left, contact->id);
    *key = kad_node_key(h->target.bytes);
    return kad_packet_finish(&p, ret, packet, length);
}

int kad_build_find_source_cmd(const uint8_t file_hash[KAD_ID_SIZE], uint8_t version,
                              uint64_t file_size, char **packet, uint32_t *length)
{
    KAD_PACKET p;
    kad_packet_begin(&p, version <= 1 ? KAD_SEARCH_REQ_V1 : KAD_SEARCH_SOURCE_REQ);
    int ret = kad_put_id(&p.at, &p.left, file_hash);
    if (ret == 0 && version <= 1)
        ret = ov_set_int8(&p.at, &p.left, 1);
    // Hash, a zero 16-bit field and the size make a 28-byte packet; the Kad 1 form ends one byte
    // after the hash, at 19.
    if (ret == 0 && version > 1) {
        ret = ov_set_int16_to_lt(&p.at, &p.left, 0);
        if (ret == 0)
            ret = ov_set_int64_to_lt(&p.at, &p.left, (int64_t)file_size);
    }
    return kad_packet_finish(&p, ret, packet, length);
}

int find_source_fill_announce_tag_list(uint64_t file_size, EMULE_TAG_LIST *list)
{
    // Returning 0 lets the announcement go out with an empty tag list instead of failing.
    if (ov_is_in_nat(ov_get_local_ip()))
        return 0;
    // The limit is below 2^32 (4294967296), so the cast to 32 bits loses nothing; a file one byte
    // above the limit gets a 64-bit size tag and type 4.
    bool small = file_size <= KAD_SIZE_32_MAX;
    const char size_name = (char)TAG_FILE_SIZE, type_name = (char)TAG_SOURCE_TYPE,
               port_name = (char)TAG_SOURCE_PORT;
    EMULE_TAG *tag = nullptr;
    int made = small ? emule_create_u32_tag(&size_name, 1, (uint32_t)file_size, &tag)
                     : emule_create_u64_tag(&size_name, 1, file_size, &tag);
    int ret = add_tag(list, made, tag);
    if (ret == 0) {
        made = emule_create_u8_tag(&type_name, 1, small ? 1 : 4, &tag);
        ret = add_tag(list, made, tag);
    }
    if (ret == 0) {
        made = emule_create_u16_tag(&port_name, 1, 0, &tag);
        ret = add_tag(list, made, tag);
    }
    return ret;
}

int kad_build_announce_source_cmd(const uint8_t file_hash[KAD_ID_SIZE], uint8_t version,
                                  uint64_t file_size, char **packet, uint32_t *length)
{
    const uint8_t *id = local_id();
    if (!id)
        return DK_ERR_NO_ROUTING_TABLE;
    EMULE_TAG_LIST tags;
    emule_tag_list_init(&tags);
    emule_tag_list_set_count_type(&tags, 0);
    int ret = find_source_fill_announce_tag_list(file_size, &tags);
    KAD_PACKET p;
    kad_packet_begin(&p, version <= 1 ? KAD_PUBLISH_REQ_V1 : KAD_PUBLISH_SOURCE_REQ);
    if (ret == 0)
        ret = kad_put_id(&p.at, &p.left, file_hash);
    if (ret == 0 && version <= 1)
        ret = ov_set_int16_to_lt(&p.at, &p.left, 1);
    if (ret == 0)
        ret = kad_put_id(&p.at, &p.left, id);
    if (ret == 0)
        ret = emule_tag_list_to_buffer(&tags, &p.at, &p.left);
    // Reached on failure too, so tags made before an error do not stay behind; the packet buffer
    // already has its own bytes of them.
    emule_tag_list_uninit(&tags, true);
    return kad_packet_finish(&p, ret, packet, length);
}
