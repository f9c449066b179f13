// A byte stream as an eMule peer sends it on a pipe's connection: packet
// headers, each payload read by the reader of its opcode (sending-part
// packets by their part header), until a header is refused or the bytes run
// out. Every count the peer states must be checked before it is used.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "emule_peer_msg.h"
#include "emule_setting.h"
#include "emule_tag.h"
#include "ov_os.h"
#include "ov_settings.h"

namespace
{

void start(void)
{
    if (gq_os_init(nullptr) != 0 || settings_initialize() != 0 || emule_init_memory_slab() != 0)
        abort();
}

// Hands one payload to the reader of its opcode. The readers' results are ignored because refusing
// a payload is a valid answer. n can be smaller than the length in the header, so readers must go
// by n.
void read_payload(const EMULE_PEER_HEADER &h, const char *p, uint32_t n)
{
    uint8_t hash[EMULE_HASH_SIZE];
    EMULE_PART_BITMAP bitmap;
    // Static, so the table takes no stack space; entries from earlier payloads remain, but nothing
    // here reads them.
    static EMULE_PEER_SOURCE sources[EMULE_MAX_SOURCES_PER_ANSWER];
    uint32_t value = 0;
    bool flag = false;
    if (h.opcode == OP_HELLOANSWER || h.opcode == OP_HELLO) {
        EMULE_TAG_LIST tags;
        emule_tag_list_init(&tags);
        EMULE_PEER_HELLO hello;
        emule_peer_read_hello_answer(p, n, &hello, &tags);
        // Runs even if the hello was refused, so the list must be usable after a reader stopped
        // halfway; it is released afterwards in either case.
        emule_peer_get_extended_requests_option(&tags);
        emule_tag_list_uninit(&tags, true);
    } else if (h.opcode == OP_FILESTATUS) {
        emule_peer_read_file_status(p, n, hash, &bitmap);
    } else if (h.opcode == OP_REQUESTFILENAME) {
        emule_peer_read_file_request(p, n, hash, &bitmap, &flag);
    } else if (h.opcode == OP_HASHSETANSWER) {
        const uint8_t *hashes = nullptr;
        emule_peer_read_hash_set(p, n, hash, &hashes, &value);
    } else if (h.opcode == OP_SENDINGPART || h.opcode == OP_SENDINGPART_I64) {
        EMULE_PART_HEADER part;
        emule_peer_read_part_header(p, n, h.opcode == OP_SENDINGPART_I64, &part);
    } else if (h.opcode == OP_REQUESTPARTS || h.opcode == OP_REQUESTPARTS_I64) {
        EMULE_PART_REQUEST request;
        emule_peer_read_part_request(p, n, h.opcode == OP_REQUESTPARTS_I64, &request);
    } else if (h.opcode == OP_QUEUERANK || h.opcode == OP_QUEUERANKING) {
        emule_peer_read_queue_rank(p, n, h.opcode == OP_QUEUERANKING, &value);
    } else if (h.opcode == OP_ANSWERSOURCES) {
        // Tries the same payload with options 0 to 5, so a single input reaches the reader under
        // each of them.
        for (uint32_t option = 0; option < 6; ++option)
            emule_peer_read_sources(p, n, option, hash, sources, &value);
    } else if (h.opcode == OP_AICHFILEHASHANS) {
        const uint8_t *root = nullptr;
        emule_peer_read_aich_answer(p, n, hash, &root);
    } else if (h.opcode == OP_REASKACK) {
        emule_peer_read_reask_ack(p, n, &value);
    } else {
        // Any opcode not named above is read as a bare file hash.
        emule_peer_read_file_hash(p, n, hash);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size > 1 << 20)
        return 0;
    size_t at = 0;
    // The subtraction can't wrap: at grows by a header only after this check, and by a payload
    // already clipped to what is left.
    while (size - at >= EMULE_PEER_HEADER_SIZE) {
        EMULE_PEER_HEADER h;
        // A refused header gives no usable payload length, so the next packet can't be located and
        // the stream ends here.
        if (emule_peer_read_header(data + at, &h) != 0)
            break;
        at += EMULE_PEER_HEADER_SIZE;
        // Clips the stated length to the bytes left: 1000 stated with 40 remaining gives n = 40,
        // after which at equals size and the loop ends.
        auto n = uint32_t(std::min<size_t>(h.payload_length, size - at));
        read_payload(h, reinterpret_cast<const char *>(data) + at, n);
        at += n;
    }
    return 0;
}
