// The packets the pipe sends, its reactions to the packets the peer sends,
// and the requests for data that keep up to ten units outstanding.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "connect_manager.h"
#include "emule_local.h"
#include "emule_pipe_internal.h"
#include "emule_server.h"
#include "emule_setting.h"
#include "emule_udp.h"
#include "gq_task.h"
#include "ov_mem.h"
#include "ov_writer.h"
#include "pipe_common.h"
#include "pipe_interface.h"
#include "res_query.h"

namespace
{

enum : uint8_t {
    // One number holds two ports: the high half is the Kad port, the low half the UDP port used
    // for asking again. For example 0x1F900FA0 means Kad port 8080 and UDP port 4000.
    TAG_UDP_PORTS = 0xF9,
    TAG_MISC_OPTIONS_1 = 0xFA,
    TAG_MISC_OPTIONS_2 = 0xFE,
    OWN_CLIENT_VERSION = 0x48,
    OWN_PROTOCOL_VERSION = 1,
};

// Requests whose end reaches this value are sent in the 64-bit form.
enum : uint64_t { LARGE_OFFSET = 0xFFFFFFFFull };

// The six tags of our eMule information answer (name, value).
const uint8_t k_info_tags[][2] = {{0x20, 0}, {0x21, 0}, {0x23, 4}, {0x24, 1}, {0x25, 2}, {0x27, 0}};

// A pipe deals with one file only, so the handlers below use this to turn away packets that name
// another.
bool same_file(EMULE_PIPE *pipe, const uint8_t *hash)
{
    return memcmp(hash, emule_pipe_file_hash(pipe), EMULE_HASH_SIZE) == 0;
}

// Gives 0 for a tag that is absent or not a 32-bit number, so option bits taken from it read as
// unsupported. Callers that must tell this from a real 0 look at present.
uint32_t peer_u32_tag(EMULE_PIPE *pipe, uint8_t name, bool *present)
{
    const char key = static_cast<char>(name);
    EMULE_TAG *tag = emule_tag_list_get(&pipe->peer.tags, &key, 1);
    *present = tag && emule_tag_is_u32(tag);
    return *present ? uint32_t(tag->value.number) : 0;
}

uint32_t peer_udp_version(EMULE_PIPE *pipe)
{
    bool present = false;
    // The version sits in bits 24 to 27: 0x04000000 gives 4, and a peer without the tag gives 0.
    return (peer_u32_tag(pipe, TAG_MISC_OPTIONS_1, &present) >> 24) & 0xF;
}

const BITMAP *own_bitmap(EMULE_PIPE *pipe)
{
    return &emule_pipe_dm(pipe)->part_bitmap;
}

uint32_t own_bitmap_bytes(EMULE_PIPE *pipe)
{
    // Rounded up to whole bytes: 8 parts need 1 byte, 9 parts need 2.
    return (bitmap_bit_count(own_bitmap(pipe)) + 7) / 8;
}

void write_own_bitmap(EMULE_PIPE *pipe, OV_WRITER *w)
{
    // The count is in bits, not bytes, so the reader can tell the padding of the last byte from
    // parts.
    ov_writer_u16(w, uint16_t(bitmap_bit_count(own_bitmap(pipe))));
    ov_writer_bytes(w, bitmap_get_bits(own_bitmap(pipe)), own_bitmap_bytes(pipe));
}

// Allocates the packet, lets fill write the payload and sends it.
template <typename Fill>
int send_packet(EMULE_PIPE *pipe, uint8_t protocol, uint8_t opcode, uint32_t payload_length,
                Fill fill)
{
    char *packet = nullptr;
    char *payload = nullptr;
    int ret = emule_peer_packet_alloc(protocol, opcode, payload_length, &packet, &payload);
    if (ret != 0)
        return ret;
    OV_WRITER w;
    ov_writer_init(&w, payload, payload_length);
    fill(&w);
    // The payload must be filled exactly. Space left over means that the caller's length and its
    // fill function disagree, and the packet is dropped rather than sent with stray bytes at its
    // end.
    if (w.ret != 0 || w.left != 0) {
        ov_free(packet);
        return w.ret != 0 ? w.ret : OV_ERR_INTERNAL;
    }
    // The packet is handed over here and is not freed by this function afterwards, whatever the
    // result.
    return emule_pipe_send(pipe, packet, EMULE_PEER_HEADER_SIZE + payload_length);
}

int send_hash_only(EMULE_PIPE *pipe, uint8_t protocol, uint8_t opcode)
{
    return send_packet(pipe, protocol, opcode, EMULE_HASH_SIZE, [pipe](OV_WRITER *w) {
        ov_writer_bytes(w, emule_pipe_file_hash(pipe), EMULE_HASH_SIZE);
    });
}

// The hello body after its first byte: user hash, client id, port, tags and
// the current server.
uint32_t hello_body_size(void)
{
    // Has to agree with write_hello_body byte for byte, or send_packet refuses the hello. An empty
    // tag list still takes 4 bytes for its zero count, which makes the smallest body 16 + 4 + 2 +
    // 4 + 4 + 2 = 32 bytes.
    uint32_t tags = emule_tag_list_size(&emule_get_local_peer()->tags);
    return EMULE_HASH_SIZE + 4 + 2 + (tags != 0 ? tags : 4) + 4 + 2;
}

void write_hello_body(OV_WRITER *w)
{
    EMULE_LOCAL_PEER *local = emule_get_local_peer();
    ov_writer_bytes(w, local->user_hash, EMULE_HASH_SIZE);
    ov_writer_u32(w, local->client_id);
    ov_writer_u16(w, local->client_id < EMULE_LOW_ID_LIMIT ? 0xFFFF : 0);
    // The tag list writes straight into the buffer and moves the writer's position itself, so its
    // failure is copied into ret by hand for send_packet to see.
    if (emule_tag_list_size(&local->tags) == 0)
        ov_writer_u32(w, 0);
    else if (w->ret == 0 && emule_tag_list_to_buffer(&local->tags, &w->at, &w->left) != 0)
        w->ret = -1;
    // Address and port stay 0 when servers are disabled; the fields are sent all the same, as the
    // layout is fixed.
    uint32_t server_ip = 0;
    uint16_t server_port = 0;
    if (emule_enable_server())
        emule_get_local_server(&server_ip, &server_port);
    ov_writer_u32(w, server_ip);
    ov_writer_u16(w, server_port);
}

int send_request_file_name(EMULE_PIPE *pipe)
{
    // The peer's level decides the layout: from 1 on our part bitmap follows the hash, from 2 on a
    // 16-bit count as well, sent as 0. With 10 parts and level 2 the length is 16 + (2 + 2) + 2 =
    // 22. The fill function must follow the same conditions.
    uint32_t option = emule_peer_get_extended_requests_option(&pipe->peer.tags);
    uint32_t length = EMULE_HASH_SIZE;
    if (option >= 1)
        length += 2 + own_bitmap_bytes(pipe);
    if (option >= 2)
        length += 2;
    return send_packet(pipe, EMULE_PROTO_EDONKEY, OP_REQUESTFILENAME, length,
                       [pipe, option](OV_WRITER *w) {
                           ov_writer_bytes(w, emule_pipe_file_hash(pipe), EMULE_HASH_SIZE);
                           if (option >= 1)
                               write_own_bitmap(pipe, w);
                           if (option >= 2)
                               ov_writer_u16(w, 0);
                       });
}

int send_file_status(EMULE_PIPE *pipe)
{
    return send_packet(pipe, EMULE_PROTO_EDONKEY, OP_FILESTATUS,
                       EMULE_HASH_SIZE + 2 + own_bitmap_bytes(pipe), [pipe](OV_WRITER *w) {
                           ov_writer_bytes(w, emule_pipe_file_hash(pipe), EMULE_HASH_SIZE);
                           write_own_bitmap(pipe, w);
                       });
}

int send_file_name(EMULE_PIPE *pipe)
{
    const char *name = nullptr;
    file_info_get_file_name(&emule_pipe_dm(pipe)->file_info, &name);
    // A file without a name yet is answered with an empty name.
    uint32_t name_length = name ? uint32_t(strlen(name)) : 0;
    return send_packet(pipe, EMULE_PROTO_EDONKEY, OP_REQFILENAMEANSWER,
                       EMULE_HASH_SIZE + 2 + name_length, [&](OV_WRITER *w) {
                           ov_writer_bytes(w, emule_pipe_file_hash(pipe), EMULE_HASH_SIZE);
                           ov_writer_u16(w, uint16_t(name_length));
                           ov_writer_bytes(w, name, name_length);
                       });
}

int send_hash_set(EMULE_PIPE *pipe)
{
    EMULE_DATA_MANAGER *dm = emule_pipe_dm(pipe);
    // Without a valid set of our own the request goes unanswered, which is not an error for the
    // pipe.
    if (!emule_is_part_hash_valid(dm))
        return 0;
    uint32_t length = dm->part_hash_length;
    return send_packet(pipe, EMULE_PROTO_EDONKEY, OP_HASHSETANSWER, EMULE_HASH_SIZE + 2 + length,
                       [&](OV_WRITER *w) {
                           ov_writer_bytes(w, dm->file_hash, EMULE_HASH_SIZE);
                           ov_writer_u16(w, uint16_t(length / EMULE_HASH_SIZE));
                           ov_writer_bytes(w, dm->part_hash, length);
                       });
}

int send_emule_info_answer(EMULE_PIPE *pipe)
{
    constexpr uint32_t count = sizeof k_info_tags / sizeof k_info_tags[0];
    // Each tag takes 8 bytes: type 1, name length 2, name 1, value 4. Six tags make 2 + 4 + 48 =
    // 54 bytes.
    return send_packet(
        pipe, EMULE_PROTO_EMULE, OP_EMULEINFOANSWER, 2 + 4 + count * 8, [](OV_WRITER *w) {
            ov_writer_u8(w, OWN_CLIENT_VERSION);
            ov_writer_u8(w, OWN_PROTOCOL_VERSION);
            ov_writer_u32(w, count);
            for (const auto &tag : k_info_tags) {
                ov_writer_u8(w, EMULE_TAG_U32);
                ov_writer_u16(w, 1);
                ov_writer_u8(w, tag[0]);
                // The value for 0x21 in the table is only a placeholder; our current UDP port is
                // sent in its place.
                ov_writer_u32(w, tag[0] == 0x21 ? emule_get_local_peer()->udp_port : tag[1]);
            }
        });
}

// Asks for [start, end) in up to three pairs of at most one request span
// each: what a pipe keeps in flight fits in one request.
static_assert(uint64_t(EMULE_MAX_OUTSTANDING_UNITS) * EMULE_UNIT <=
              uint64_t(EMULE_REQUEST_PAIRS) * EMULE_MAX_REQUEST_SPAN);
int send_request_parts(EMULE_PIPE *pipe, uint64_t start, uint64_t end)
{
    // Pairs that are not needed stay 0 to 0, an empty range, because the packet has a fixed number
    // of them.
    uint64_t starts[EMULE_REQUEST_PAIRS] = {};
    uint64_t ends[EMULE_REQUEST_PAIRS] = {};
    for (uint32_t i = 0; i < EMULE_REQUEST_PAIRS && start < end; ++i) {
        starts[i] = start;
        ends[i] = std::min<uint64_t>(start + EMULE_MAX_REQUEST_SPAN, end);
        start = ends[i];
    }
    // Decided by the end of the whole request, so all pairs in a packet share one width. The
    // opcode and the protocol byte change along with it.
    bool wide = end >= LARGE_OFFSET;
    uint32_t width = wide ? 8 : 4;
    return send_packet(pipe, wide ? EMULE_PROTO_EMULE : EMULE_PROTO_EDONKEY,
                       wide ? OP_REQUESTPARTS_I64 : OP_REQUESTPARTS,
                       EMULE_HASH_SIZE + 2 * EMULE_REQUEST_PAIRS * width, [&](OV_WRITER *w) {
                           ov_writer_bytes(w, emule_pipe_file_hash(pipe), EMULE_HASH_SIZE);
                           // The layout is all starts followed by all ends, not pair after pair.
                           for (const uint64_t *list : {starts, ends})
                               for (uint32_t i = 0; i < EMULE_REQUEST_PAIRS; ++i) {
                                   if (wide)
                                       ov_writer_u64(w, list[i]);
                                   else
                                       ov_writer_u32(w, uint32_t(list[i]));
                               }
                       });
}

// The peer's part bitmap: spans of consecutive parts it has, each turned
// into the whole units it contains.
void bitmap_to_can_download(EMULE_PIPE *pipe, const EMULE_PART_BITMAP *bitmap)
{
    DATA_PIPE *head = &pipe->head;
    uint64_t size = emule_pipe_file_size(pipe);
    // A new bitmap replaces what was known about the peer; nothing is merged.
    dp_clear_can_download_ranges_list(head);
    uint32_t parts = emule_get_part_count(size);
    // No bits at all means that the peer has the complete file. A bitmap longer than the file is
    // cut, and parts beyond a shorter one count as absent.
    uint32_t bits = bitmap->bit_count == 0 ? parts : std::min<uint32_t>(bitmap->bit_count, parts);
    uint64_t span_start = 0;
    bool open = false;
    // Runs one step past the last bit, where set is false, so that a span reaching the end is
    // closed too.
    for (uint32_t i = 0; i <= bits; ++i) {
        // The lowest bit of each byte stands for the earliest part.
        bool set = i < bits && (bitmap->bit_count == 0 || (bitmap->bits[i / 8] >> (i % 8)) & 1);
        if (set && !open) {
            span_start = uint64_t(i) * EMULE_PART_SIZE;
            open = true;
        } else if (!set && open) {
            uint64_t end = std::min<uint64_t>(uint64_t(i) * EMULE_PART_SIZE, size);
            RANGE units = {0, 0};
            // Joining neighbours matters because units cross part borders. With parts of 9728000
            // bytes, part 0 alone holds units 0 to 592 and part 1 alone units 594 to 1186; only a
            // span over both also contains unit 593.
            if (pos_length_to_range2(&units, span_start, end - span_start, size) == 0 &&
                units.num > 0)
                dp_add_can_download_ranges(head, &units);
            open = false;
        }
    }
}

bool peer_has_any(EMULE_PIPE *pipe)
{
    return dp_get_can_download_ranges_list_size(&pipe->head) > 0;
}

// The peer has units we have not received yet.
bool peer_has_news(EMULE_PIPE *pipe)
{
    // Works on a copy, because the subtraction would otherwise destroy the pipe's list of what the
    // peer has. The copy must be cleared before returning.
    RANGE_LIST news;
    range_list_init(&news);
    range_list_cp_range_list(&pipe->head.can_download_ranges, &news);
    range_list_delete_range_list(&news, emule_get_recved_range_list(emule_pipe_dm(pipe)));
    bool any = range_list_size(&news) > 0;
    range_list_clear(&news);
    return any;
}

// A peer with a high id that runs Kad (a Kad port in the high half of its
// UDP ports tag) is a Kad node worth knowing; the Kad module pings it
// before it enters the routing table.
void learn_kad_node(EMULE_PIPE *pipe)
{
    bool present = false;
    auto kad_port = uint16_t(peer_u32_tag(pipe, TAG_UDP_PORTS, &present) >> 16);
    // A low id is not an address, so such a peer could not be pinged.
    if (!emule_enable_kad() || pipe->peer.client_id < EMULE_LOW_ID_LIMIT || kad_port == 0)
        return;
    auto version = uint8_t(peer_u32_tag(pipe, TAG_MISC_OPTIONS_2, &present) & 0xF);
    res_query_add_kad_node(pipe->peer.client_id, kad_port, version);
}

int on_hello_answer(EMULE_PIPE *pipe, const char *payload, uint32_t length)
{
    EMULE_PEER *peer = &pipe->peer;
    // A pipe that reconnects gets a second hello answer; the tags of the first are released before
    // new ones are read.
    emule_tag_list_uninit(&peer->tags, true);
    emule_tag_list_init(&peer->tags);
    EMULE_PEER_HELLO hello;
    int ret = emule_peer_read_hello_answer(payload, length, &hello, &peer->tags);
    if (ret != 0)
        return ret;
    memcpy(peer->user_hash, hello.user_hash, EMULE_HASH_SIZE);
    peer->client_id = hello.client_id;
    peer->tcp_port = hello.tcp_port;
    peer->server_ip = hello.server_ip;
    peer->server_port = hello.server_port;
    bool present = false;
    // Together with client_id this is the key by which emule_download_queue_find matches a later
    // datagram to the pipe. It is 0 if the peer sent no ports tag.
    peer->udp_port = uint16_t(peer_u32_tag(pipe, TAG_UDP_PORTS, &present) & 0xFFFF);
    peer->known = true;
    learn_kad_node(pipe);
    // The tags have to be stored by now, since they determine the layout of this request. The
    // answer to the file id request that follows is the file status, which carries the exchange on
    // in on_file_status.
    ret = send_request_file_name(pipe);
    if (ret == 0)
        ret = send_hash_only(pipe, EMULE_PROTO_EDONKEY, OP_SETREQFILEID);
    if (ret == 0 && emule_enable_source_exchange())
        ret = send_hash_only(pipe, EMULE_PROTO_EMULE, OP_REQUESTSOURCES);
    return ret;
}

int on_file_status(EMULE_PIPE *pipe, const char *payload, uint32_t length)
{
    uint8_t hash[EMULE_HASH_SIZE];
    EMULE_PART_BITMAP bitmap;
    if (emule_peer_read_file_status(payload, length, hash, &bitmap) != 0 || !same_file(pipe, hash))
        return EMULE_PEER_ERR_PACKET;
    bitmap_to_can_download(pipe, &bitmap);
    EMULE_DATA_MANAGER *dm = emule_pipe_dm(pipe);
    int ret = 0;
    // A peer without a single whole unit is not asked for the hash set.
    if (!emule_is_part_hash_valid(dm) && peer_has_any(pipe))
        ret = send_hash_only(pipe, EMULE_PROTO_EDONKEY, OP_HASHSETREQUEST);
    if (ret == 0 && !emule_is_aich_hash_valid(dm))
        ret = send_hash_only(pipe, EMULE_PROTO_EMULE, OP_AICHFILEHASHREQ);
    if (ret != 0)
        return ret;
    dp_adjust_uncomplete_2_can_download_ranges(&pipe->head);
    // Only a pipe that is neither queued nor being served asks for an upload, so a status that
    // arrives later does not disturb either. A peer with nothing new for us is not asked at all.
    if (pipe->head.state == PIPE_STATE_CONNECTED && peer_has_news(pipe)) {
        ret = send_hash_only(pipe, EMULE_PROTO_EDONKEY, OP_STARTUPLOADREQ);
        // Once set it stays set here, even if a later request fails; emule_pipe_close uses it to
        // decide on a cancel.
        pipe->upload_asked = pipe->upload_asked || ret == 0;
    }
    return ret;
}

int on_hash_set(EMULE_PIPE *pipe, const char *payload, uint32_t length)
{
    uint8_t hash[EMULE_HASH_SIZE];
    const uint8_t *hashes = nullptr;
    uint32_t hashes_length = 0;
    if (emule_peer_read_hash_set(payload, length, hash, &hashes, &hashes_length) != 0 ||
        !same_file(pipe, hash))
        return EMULE_PEER_ERR_PACKET;
    EMULE_DATA_MANAGER *dm = emule_pipe_dm(pipe);
    // The data manager checks the set against the file hash and refuses one
    // that does not make it.
    return emule_is_part_hash_valid(dm) ? 0 : emule_set_part_hash(dm, hashes, hashes_length);
}

int on_aich_answer(EMULE_PIPE *pipe, const char *payload, uint32_t length)
{
    uint8_t hash[EMULE_HASH_SIZE];
    const uint8_t *root = nullptr;
    EMULE_DATA_MANAGER *dm = emule_pipe_dm(pipe);
    // A malformed answer, or one for another file, is dropped without failing the pipe: the parts
    // are verified by their MD4 hashes and do not depend on this one.
    if (emule_peer_read_aich_answer(payload, length, hash, &root) == 0 && same_file(pipe, hash) &&
        !emule_is_aich_hash_valid(dm))
        emule_set_aich_hash(dm, root, EMULE_AICH_HASH_SIZE);
    return 0;
}

int on_queue_rank(EMULE_PIPE *pipe, const char *payload, uint32_t length, bool short_form)
{
    // A rank that arrives late must not push a pipe that is being served back into the queue.
    if (pipe->head.state == PIPE_STATE_DOWNLOADING)
        return 0;
    uint32_t rank = 0;
    if (emule_peer_read_queue_rank(payload, length, short_form, &rank) != 0)
        return EMULE_PEER_ERR_PACKET;
    emule_pipe_enter_queue(pipe, rank);
    return 0;
}

int on_accept_upload(EMULE_PIPE *pipe)
{
    // A repeated accept changes nothing, so no second round of requests is started.
    if (pipe->head.state == PIPE_STATE_DOWNLOADING)
        return 0;
    emule_pipe_leave_queue(pipe);
    // Must come before the request, as emule_pipe_request_data does nothing in any other state.
    emule_pipe_set_state(pipe, PIPE_STATE_DOWNLOADING);
    return emule_pipe_request_data(pipe);
}

// The peer stopped serving us and dropped our requests: what was asked and
// not yet received goes back to the pipe's own ranges (a unit half filled
// starts over), to be asked again when the peer accepts us again; kept as
// outstanding, it would never be asked for again and the pipe would stall.
int on_out_of_parts(EMULE_PIPE *pipe)
{
    RANGE download = {0, 0};
    // Copied first, as the range is cleared below and then handed back from this copy.
    dp_get_download_range(&pipe->head, &download);
    emule_pipe_return_unit(pipe);
    emule_pipe_set_state(pipe, PIPE_STATE_CHOKED);
    if (download.num == 0)
        return 0;
    dp_clear_download_range(&pipe->head);
    return dp_add_uncomplete_ranges(&pipe->head, &download);
}

int on_sources(EMULE_PIPE *pipe, const char *payload, uint32_t length)
{
    uint8_t hash[EMULE_HASH_SIZE];
    // Static to keep the array off the stack; this works because the pipes run on one thread, and
    // the contents count only until the next call.
    static EMULE_PEER_SOURCE sources[EMULE_MAX_SOURCES_PER_ANSWER];
    uint32_t count = 0;
    // The level announced in the peer's hello tags tells the reader how the entries are laid out.
    uint32_t option = emule_peer_get_source_exchange_option(&pipe->peer.tags);
    if (emule_peer_read_sources(payload, length, option, hash, sources, &count) != 0 ||
        !same_file(pipe, hash))
        return EMULE_PEER_ERR_PACKET;
    // Sources are only of use to a task with a connect manager; otherwise the answer is read and
    // dropped.
    GQ_TASK *task = emule_pipe_dm(pipe)->task;
    if (!task || !task->connect_manager)
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        cm_add_emule_resource(task->connect_manager, sources[i].client_id, sources[i].port,
                              sources[i].server_ip, sources[i].server_port);
    return 0;
}

int on_request_file_name(EMULE_PIPE *pipe, const char *payload, uint32_t length)
{
    uint8_t hash[EMULE_HASH_SIZE];
    EMULE_PART_BITMAP bitmap;
    bool has_bitmap = false;
    if (emule_peer_read_file_request(payload, length, hash, &bitmap, &has_bitmap) != 0 ||
        !same_file(pipe, hash))
        return EMULE_PEER_ERR_PACKET;
    if (emule_peer_get_extended_requests_option(&pipe->peer.tags) == 0)
        return 0;
    // The request can carry the peer's own part bitmap, which updates what we may download from it
    // just as a file status does.
    if (has_bitmap)
        bitmap_to_can_download(pipe, &bitmap);
    return send_file_name(pipe);
}

// Three requests share this handler because their payload starts with the file hash, which is
// checked once for all of them.
int on_hash_request(EMULE_PIPE *pipe, const char *payload, uint32_t length, uint8_t opcode)
{
    uint8_t hash[EMULE_HASH_SIZE];
    if (emule_peer_read_file_hash(payload, length, hash) != 0 || !same_file(pipe, hash))
        return EMULE_PEER_ERR_PACKET;
    switch (opcode) {
    case OP_SETREQFILEID:
        return send_file_status(pipe);
    case OP_HASHSETREQUEST:
        return send_hash_set(pipe);
    default: { // OP_STARTUPLOADREQ
        // The upload is opened before the accept goes out, because part requests that arrive
        // without one are ignored.
        int ret = emule_upload_open(pipe);
        return ret != 0 ? ret
                        : send_packet(pipe, EMULE_PROTO_EDONKEY, OP_ACCEPTUPLOADREQ, 0,
                                      [](OV_WRITER *) {});
    }
    }
}

int on_request_parts(EMULE_PIPE *pipe, const char *payload, uint32_t length, bool wide)
{
    EMULE_PART_REQUEST request;
    if (emule_peer_read_part_request(payload, length, wide, &request) != 0 ||
        !same_file(pipe, request.file_hash))
        return EMULE_PEER_ERR_PACKET;
    // Part requests from a peer we are not serving are dropped without an error, so the download
    // on the same connection goes on.
    return pipe->upload ? emule_upload_add_request(pipe, &request) : 0;
}

// A result other than 0 is an error for the caller; packets that are merely of no interest return
// 0.
int handle_edonkey(EMULE_PIPE *pipe, uint8_t opcode, const char *payload, uint32_t length)
{
    switch (opcode) {
    case OP_HELLOANSWER:
        return on_hello_answer(pipe, payload, length);
    case OP_REQFILENAMEANSWER: {
        uint8_t hash[EMULE_HASH_SIZE];
        // Only the hash is checked; the name the peer uses is not taken over.
        return emule_peer_read_file_hash(payload, length, hash) == 0 && same_file(pipe, hash)
                   ? 0
                   : EMULE_PEER_ERR_PACKET;
    }
    case OP_FILESTATUS:
        return on_file_status(pipe, payload, length);
    case OP_HASHSETANSWER:
        return on_hash_set(pipe, payload, length);
    case OP_QUEUERANK:
        return on_queue_rank(pipe, payload, length, false);
    case OP_OUTOFPARTREQS:
        return on_out_of_parts(pipe);
    case OP_ACCEPTUPLOADREQ:
        return on_accept_upload(pipe);
    // The peer does not have the file, so the pipe is of no use and ends through the error path.
    case OP_FILEREQANSNOFIL:
        return EMULE_PEER_ERR_PACKET;
    case OP_REQUESTFILENAME:
        return on_request_file_name(pipe, payload, length);
    case OP_SETREQFILEID:
    case OP_HASHSETREQUEST:
    case OP_STARTUPLOADREQ:
        return on_hash_request(pipe, payload, length, opcode);
    case OP_REQUESTPARTS:
        return on_request_parts(pipe, payload, length, false);
    // Ends only what we send to the peer; our own download over this connection is not affected.
    case OP_CANCELTRANSFER:
        emule_upload_close(pipe);
        return 0;
    default: // OP_HELLO: the pipe has its peer already
        return 0;
    }
}

int handle_emule(EMULE_PIPE *pipe, uint8_t opcode, const char *payload, uint32_t length)
{
    switch (opcode) {
    // The file name answer is accepted under either protocol byte.
    case OP_REQFILENAMEANSWER:
        return handle_edonkey(pipe, opcode, payload, length);
    case OP_AICHFILEHASHANS:
        return on_aich_answer(pipe, payload, length);
    case OP_QUEUERANKING:
        return on_queue_rank(pipe, payload, length, true);
    case OP_ANSWERSOURCES:
        return on_sources(pipe, payload, length);
    case OP_EMULEINFO:
        return send_emule_info_answer(pipe);
    case OP_REQUESTPARTS_I64:
        return on_request_parts(pipe, payload, length, true);
    // Opcodes that are not handled are skipped, so a peer may use extensions unknown here.
    default: // OP_SECIDENTSTATE and the rest
        return 0;
    }
}

} // namespace

int emule_pipe_send_hello(EMULE_PIPE *pipe)
{
    return send_packet(pipe, EMULE_PROTO_EDONKEY, OP_HELLO, 1 + hello_body_size(),
                       [](OV_WRITER *w) {
                           // The hello starts with the length of the user hash, which the body
                           // does not contain; this is the 1 added to the size.
                           ov_writer_u8(w, EMULE_HASH_SIZE);
                           write_hello_body(w);
                       });
}

int emule_pipe_send_cancel(EMULE_PIPE *pipe)
{
    return send_packet(pipe, EMULE_PROTO_EDONKEY, OP_CANCELTRANSFER, 0, [](OV_WRITER *) {});
}

int emule_pipe_handle_packet(EMULE_PIPE *pipe, const EMULE_PEER_HEADER *header, const char *payload)
{
    // Packets still waiting in the receive buffer when an earlier one failed the pipe are ignored.
    if (pipe->head.state == PIPE_STATE_FAILED)
        return 0;
    if (header->protocol == EMULE_PROTO_EDONKEY)
        return handle_edonkey(pipe, header->opcode, payload, header->payload_length);
    return handle_emule(pipe, header->opcode, payload, header->payload_length);
}

// Sound form of the peer's part header: a non-empty [start, end) as long as
// the data that follows, inside the file and inside what we asked this peer
// for. An empty header with no data is allowed (nothing to read).
int emule_pipe_check_part(EMULE_PIPE *pipe, const EMULE_PART_HEADER *part, uint64_t data_length)
{
    if (part->start == part->end && data_length == 0)
        return 0;
    uint64_t size = emule_pipe_file_size(pipe);
    // The order of the tests matters: the subtraction is reached only when start lies below end,
    // so it cannot wrap.
    if (part->start >= part->end || part->end - part->start != data_length || part->end > size)
        return EMULE_PEER_ERR_PACKET;
    RANGE units = {0, 0};
    // The bytes are widened to the units they touch, and each of those must still be in asked. A
    // unit that was finished or never requested is refused here, before its data is stored.
    if (pos_length_to_range(&units, part->start, data_length, size) != 0 || units.num == 0 ||
        !range_list_is_include(&pipe->asked, &units))
        return EMULE_PEER_ERR_PACKET;
    return 0;
}

// Keeps one unbroken run of units outstanding and extends it at its end. It is called when the
// peer accepts us and when the ranges change, and may be called at any time, as it does nothing
// when there is no room.
int emule_pipe_request_data(EMULE_PIPE *pipe)
{
    DATA_PIPE *head = &pipe->head;
    if (head->state != PIPE_STATE_DOWNLOADING)
        return 0;
    RANGE download = {0, 0};
    dp_get_download_range(head, &download);
    if (download.num >= EMULE_MAX_OUTSTANDING_UNITS)
        return 0;
    RANGE next = {0, 0};
    dp_get_uncomplete_ranges_head_range(head, &next);
    // All assigned work has been asked for, so the task is told that this pipe can take a new
    // range.
    if (next.num == 0)
        return pi_notify_dispatch_data_finish(head);
    RANGE add = {next.index, 0};
    // With nothing outstanding any amount is requested, even a single unit, so a short rest is
    // never held back. If units 100 to 149 are waiting, 100 to 109 are asked for.
    if (download.num == 0) {
        add.num = std::min<uint32_t>(EMULE_MAX_OUTSTANDING_UNITS, next.num);
        download = RANGE{next.index, 0};
    } else if (next.index == download.index + download.num) {
        // With units 100 to 103 outstanding and more waiting from 104, up to 6 are added to reach
        // 10.
        add.num = std::min<uint32_t>(EMULE_MAX_OUTSTANDING_UNITS - download.num, next.num);
        // A small top-up waits until more room is free, which saves a request packet for every
        // unit received.
        if (add.num < EMULE_MIN_TOP_UP_UNITS)
            return 0;
    } else {
        // The outstanding units are stored as one range, so work that does not adjoin it has to
        // wait until they are done.
        return 0;
    }
    uint64_t size = emule_pipe_file_size(pipe);
    uint64_t start = uint64_t(add.index) * EMULE_UNIT;
    // The last unit is usually short: in a file of 40000 bytes units 0 to 2 end at 40000, not at
    // 49152.
    uint64_t end = std::min<uint64_t>(uint64_t(add.index + add.num) * EMULE_UNIT, size);
    if (start >= end)
        return 0;
    // The ranges below change only after the send has worked, so a failed request leaves its units
    // among those still to be asked for.
    int ret = send_request_parts(pipe, start, end);
    if (ret != 0)
        return ret;
    // From here on emule_pipe_check_part accepts data for these units.
    range_list_add_range(&pipe->asked, &add, nullptr, nullptr);
    download.num += add.num;
    dp_set_download_range(head, &download);
    return dp_delete_uncomplete_ranges(head, &add);
}

// After this a second copy of the unit no longer passes emule_pipe_check_part.
void emule_pipe_unit_done(EMULE_PIPE *pipe, uint32_t index)
{
    RANGE unit = {index, 1};
    range_list_delete_range(&pipe->asked, &unit, nullptr, nullptr);
}

int emule_pipe_change_ranges(DATA_PIPE *head, const RANGE *range, uint32_t)
{
    EMULE_PIPE *pipe = emule_pipe_of(head);
    if (!pipe || !range)
        return OV_ERR_INVALID_ARGUMENT;
    // Outside the download state the new range is ignored, and 0 is returned all the same.
    if (head->state != PIPE_STATE_DOWNLOADING || pipe->closing)
        return 0;
    dp_clear_uncomplete_ranges_list(head);
    if (range->num > 0)
        dp_add_uncomplete_ranges(head, range);
    RANGE download = {0, 0};
    dp_get_download_range(head, &download);
    // Units already requested will still arrive, so they are taken out of the new work. With 100
    // to 109 outstanding and a new range of 105 to 124, only 110 to 124 remain to be asked for.
    if (download.num > 0)
        dp_delete_uncomplete_ranges(head, &download);
    emule_pipe_enter(pipe);
    int ret = emule_pipe_request_data(pipe);
    // The error is recorded in the pipe's state and not returned to the caller, who gets 0.
    if (ret != 0)
        emule_pipe_handle_error(pipe, ret);
    emule_pipe_leave(pipe);
    return 0;
}

int emule_pipe_send_reask(EMULE_PIPE *pipe)
{
    bool has_options = false;
    peer_u32_tag(pipe, TAG_MISC_OPTIONS_1, &has_options);
    // Such a peer cannot be reached by datagram, or its UDP version is unknown. Returning 0 keeps
    // the timer going until the window has passed and the pipe reconnects.
    if (pipe->peer.client_id <= 0xFFFFFF || !has_options)
        return 0;
    uint32_t version = peer_udp_version(pipe);
    // The layout grows with the peer's version: from 3 on a 16-bit count follows, from 4 on the
    // part bitmap comes before it. With 10 parts and version 4 this makes 18 + 4 + 2 = 24 bytes.
    // The writes below repeat the same conditions.
    uint32_t length = 2 + EMULE_HASH_SIZE;
    if (version >= 4)
        length += 2 + own_bitmap_bytes(pipe);
    if (version >= 3)
        length += 2;
    void *mem = nullptr;
    int ret = ov_malloc(length, &mem);
    if (ret != 0)
        return ret;
    OV_WRITER w;
    ov_writer_init(&w, static_cast<char *>(mem), length);
    ov_writer_u8(&w, EMULE_PROTO_EMULE);
    ov_writer_u8(&w, OP_REASKFILEPING);
    ov_writer_bytes(&w, emule_pipe_file_hash(pipe), EMULE_HASH_SIZE);
    if (version >= 4)
        write_own_bitmap(pipe, &w);
    if (version >= 3)
        ov_writer_u16(&w, 0);
    // The buffer is handed over here and not freed in this function. The result of the send is not
    // used: a lost datagram is made up for by the next timer expiry.
    emule_udp_sendto(static_cast<char *>(mem), length, pipe->peer.client_id, pipe->peer.udp_port,
                     true);
    return 0;
}

// A datagram of the eMule protocol (opcode and payload): only the queue
// rank answer of a peer whose queue we wait in, from its own address and
// UDP port, counts.
void emule_peer_datagram(uint32_t ip, uint16_t port, const char *data, uint32_t length)
{
    // The length is tested first, because an empty datagram has no opcode byte to read.
    if (length < 1 || uint8_t(data[0]) != OP_REASKACK)
        return;
    // The sender's address can be compared with the client id because a high id is the peer's IPv4
    // address.
    DATA_PIPE *head = emule_download_queue_find(ip, port);
    uint32_t rank = 0;
    // Only the rank is updated; last_rank_s keeps the time of the last rank received over the
    // connection. A malformed answer leaves the old rank in place.
    if (head && emule_peer_read_reask_ack(data + 1, length - 1, &rank) == 0)
        emule_pipe_of(head)->queue_rank = rank;
}
