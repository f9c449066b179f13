// The eDonkey/eMule client-to-client packets as bytes: the 6-byte packet
// header, the readers of every packet a peer sends us (each checks every
// length the peer states against the bytes it sent) and the writers of the
// packets we send. A packet is a protocol byte (0xE3 eDonkey, 0xC5 eMule
// extensions), a u32 length counting the opcode and the payload, the opcode
// and the payload; every integer is little-endian and client ids and IPv4
// addresses travel as received. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "emule_tag.h"

enum : uint8_t {
    EMULE_PROTO_EDONKEY = 0xE3,
    EMULE_PROTO_EMULE = 0xC5,
};

// Opcodes, by protocol as noted.
enum : uint8_t {
    OP_HELLO = 0x01,             // E3
    OP_SENDINGPART = 0x46,       // E3
    OP_REQUESTPARTS = 0x47,      // E3
    OP_FILEREQANSNOFIL = 0x48,   // E3
    OP_HELLOANSWER = 0x4C,       // E3
    OP_SETREQFILEID = 0x4F,      // E3
    OP_FILESTATUS = 0x50,        // E3
    OP_HASHSETREQUEST = 0x51,    // E3
    OP_HASHSETANSWER = 0x52,     // E3
    OP_STARTUPLOADREQ = 0x54,    // E3
    OP_ACCEPTUPLOADREQ = 0x55,   // E3
    OP_CANCELTRANSFER = 0x56,    // E3
    OP_OUTOFPARTREQS = 0x57,     // E3
    OP_REQUESTFILENAME = 0x58,   // E3
    OP_REQFILENAMEANSWER = 0x59, // E3 and C5
    OP_QUEUERANK = 0x5C,         // E3
    OP_EMULEINFO = 0x01,         // C5
    OP_EMULEINFOANSWER = 0x02,   // C5
    OP_QUEUERANKING = 0x60,      // C5
    OP_REQUESTSOURCES = 0x81,    // C5
    OP_ANSWERSOURCES = 0x82,     // C5
    OP_SECIDENTSTATE = 0x87,     // C5
    OP_REASKFILEPING = 0x90,     // C5, UDP
    OP_REASKACK = 0x91,          // C5, UDP
    OP_AICHFILEHASHANS = 0x9D,   // C5
    OP_AICHFILEHASHREQ = 0x9E,   // C5
    OP_SENDINGPART_I64 = 0xA2,   // C5 (and E3 from some peers)
    OP_REQUESTPARTS_I64 = 0xA3,  // C5
};

enum : uint32_t {
    EMULE_PEER_HEADER_SIZE = 6,         // protocol, length, opcode
    EMULE_PEER_MAX_PACKET = 819200,     // header length + 5 above this is refused
    EMULE_PART_HEADER_SIZE = 24,        // file hash, u32 start, u32 end
    EMULE_PART_HEADER_SIZE_I64 = 32,    // file hash, u64 start, u64 end
    EMULE_REQUEST_RANGES = 3,           // (start, end) pairs per request-parts packet
    EMULE_MAX_SOURCES_PER_ANSWER = 500, // what one source answer may hold
};

enum : int {
    EMULE_PEER_ERR_PACKET = -1, // a malformed packet: the pipe fails
};

struct EMULE_PEER_HEADER {
    uint8_t protocol;
    uint8_t opcode;
    uint32_t payload_length; // the bytes after the opcode
};

// OP_HELLOANSWER (and OP_HELLO after its hash-length byte).
struct EMULE_PEER_HELLO {
    uint8_t user_hash[EMULE_HASH_SIZE];
    uint32_t client_id;
    uint16_t tcp_port;
    uint32_t server_ip;
    uint16_t server_port;
};

struct EMULE_PART_HEADER {
    uint8_t file_hash[EMULE_HASH_SIZE];
    uint64_t start;
    uint64_t end; // exclusive
};

struct EMULE_PART_REQUEST {
    uint8_t file_hash[EMULE_HASH_SIZE];
    uint64_t start[EMULE_REQUEST_RANGES];
    uint64_t end[EMULE_REQUEST_RANGES];
};

// A part bitmap as sent: bit count (0: the peer has the whole file) and the
// ceil(count / 8) bytes, least significant bit first.
struct EMULE_PART_BITMAP {
    uint16_t bit_count;
    const uint8_t *bits;
};

struct EMULE_PEER_SOURCE {
    uint32_t client_id; // network order when it is an address
    uint16_t port;
    uint32_t server_ip;
    uint16_t server_port;
};

// The header's protocol byte, length and opcode; EMULE_PEER_ERR_PACKET for an
// unknown protocol, a zero length or a packet above EMULE_PEER_MAX_PACKET.
int emule_peer_read_header(const uint8_t bytes[EMULE_PEER_HEADER_SIZE], EMULE_PEER_HEADER *out);

// Readers of a payload (the bytes after the opcode). Each answers 0 or
// EMULE_PEER_ERR_PACKET; what follows the fields read is ignored unless noted.
// The tags go into tags (initialised by the caller); a repeated name keeps
// the first tag.
int emule_peer_read_hello_answer(const char *payload, uint32_t length, EMULE_PEER_HELLO *out,
                                 EMULE_TAG_LIST *tags);
// The payload's first 16 bytes.
int emule_peer_read_file_hash(const char *payload, uint32_t length, uint8_t hash[EMULE_HASH_SIZE]);
// The file hash, then a bitmap that must be whole.
int emule_peer_read_file_status(const char *payload, uint32_t length, uint8_t hash[EMULE_HASH_SIZE],
                                EMULE_PART_BITMAP *out);
// The file hash and, when the payload goes on, the bitmap (else a bit count 0
// with has_bitmap false).
int emule_peer_read_file_request(const char *payload, uint32_t length,
                                 uint8_t hash[EMULE_HASH_SIZE], EMULE_PART_BITMAP *out,
                                 bool *has_bitmap);
// The file hash, the u16 count and exactly count x 16 hash bytes.
int emule_peer_read_hash_set(const char *payload, uint32_t length, uint8_t hash[EMULE_HASH_SIZE],
                             const uint8_t **hashes, uint32_t *hashes_length);
// The part header of a sending-part packet (wide: the 64-bit form).
int emule_peer_read_part_header(const char *bytes, uint32_t length, bool wide,
                                EMULE_PART_HEADER *out);
int emule_peer_read_part_request(const char *payload, uint32_t length, bool wide,
                                 EMULE_PART_REQUEST *out);
// OP_QUEUERANK (u32) or OP_QUEUERANKING (u16).
int emule_peer_read_queue_rank(const char *payload, uint32_t length, bool short_form,
                               uint32_t *rank);
// OP_ANSWERSOURCES: the file hash, the u16 count, then entries whose format
// follows from the bytes left and the peer's source-exchange option: 12
// bytes (option not 0), 28 (option 2 or 3) or 29 (option 4 or more). An
// answer that fits no accepted format gives *count 0 and succeeds (it is
// ignored). sources holds EMULE_MAX_SOURCES_PER_ANSWER entries.
int emule_peer_read_sources(const char *payload, uint32_t length, uint32_t exchange_option,
                            uint8_t hash[EMULE_HASH_SIZE], EMULE_PEER_SOURCE *sources,
                            uint32_t *count);
// The AICH root hash that follows the file hash.
int emule_peer_read_aich_answer(const char *payload, uint32_t length, uint8_t hash[EMULE_HASH_SIZE],
                                const uint8_t **root);
// The last two bytes of an OP_REASKACK payload.
int emule_peer_read_reask_ack(const char *payload, uint32_t length, uint32_t *rank);

// Writers: a packet of header + payload_length bytes in an ov_malloc buffer,
// header filled, payload to be written by the caller at *payload.
int emule_peer_packet_alloc(uint8_t protocol, uint8_t opcode, uint32_t payload_length,
                            char **packet, char **payload);
