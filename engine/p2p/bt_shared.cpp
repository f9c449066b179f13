// BitTorrent peer id and tracker-query escaping.
#include "bt_shared.h"

#include <mutex>

#include "ov_format.h"
#include "ov_number.h"
#include "ov_sha1.h"
#include "ov_string.h"
#include "ov_time.h"

static const char BT_PEERID_PREFIX[] = "-UT3000-";
// Eight characters; the terminating zero is not part of the id.
enum : uint32_t { BT_PEERID_PREFIX_LEN = sizeof(BT_PEERID_PREFIX) - 1 };

// A SHA-1 digest is exactly as long as a peer id, so it is written straight into id and needs no
// second buffer.
static void bt_make_local_peerid(uint8_t id[BT_PEERID_LEN])
{
    uint32_t now = 0;
    ov_time(&now);
    ov_srand(now);
    char seed[BT_PEERID_LEN] = {};
    ov_snprintf(seed, sizeof(seed), "%s%u%d", BT_PEERID_PREFIX, now, ov_rand());
    SHA1_CTX ctx;
    sha1_initialize(&ctx);
    sha1_update(&ctx, reinterpret_cast<const uint8_t *>(seed), sizeof(seed));
    sha1_finish(&ctx, id);
    // Has to follow sha1_finish, which fills all 20 bytes: the prefix replaces the first 8 and
    // leaves 12 of the digest.
    ov_memcpy(id, BT_PEERID_PREFIX, BT_PEERID_PREFIX_LEN);
}

int bt_get_local_peerid(char *out, uint32_t capacity)
{
    static std::once_flag made;
    static uint8_t id[BT_PEERID_LEN];
    if (!out || capacity < BT_PEERID_LEN)
        return -1;
    // Threads that arrive together on the first call wait here until the id is complete, so all of
    // them copy the same one.
    std::call_once(made, bt_make_local_peerid, id);
    ov_memcpy(out, id, BT_PEERID_LEN);
    return 0;
}

// Punctuation such as '-', '.' and '_' is not accepted here, so "-UT" is escaped to "%2DUT".
static bool bt_is_unreserved(uint8_t byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z');
}

int bt_escape_string(const uint8_t *bytes, int32_t length, char *out, uint32_t *capacity)
{
    if (length <= 0) {
        *capacity = 0;
        return 0;
    }
    // Counted in full before anything is written, so a failure leaves out untouched. The sum is
    // 64-bit because three times the largest length exceeds 32 bits. The bytes "A-" need 1 + 3 =
    // 4, which turns a capacity of 64 into 60.
    uint64_t needed = 0;
    for (int32_t i = 0; i < length; ++i)
        needed += bt_is_unreserved(bytes[i]) ? 1 : 3;
    if (needed > *capacity)
        return -1;
    char *at = out;
    for (int32_t i = 0; i < length; ++i) {
        if (bt_is_unreserved(bytes[i])) {
            *at++ = static_cast<char>(bytes[i]);
            continue;
        }
        char hex[3];
        char2hex(bytes[i], hex, sizeof(hex));
        *at++ = '%';
        *at++ = hex[0];
        *at++ = hex[1];
    }
    *capacity -= static_cast<uint32_t>(needed);
    return 0;
}

// Compares raw bytes without looking for a terminator, so peer_id must hold at least length bytes.
static bool bt_id_starts_with(const uint8_t *peer_id, const char *prefix, uint32_t length)
{
    return ov_memcmp(peer_id, prefix, length) == 0;
}

int bt_is_bitcomet_peer(const uint8_t *peer_id)
{
    return bt_id_starts_with(peer_id, "-BC", 3) || bt_id_starts_with(peer_id, "exbc", 4) ? 1 : 0;
}

int bt_is_UT_peer(const uint8_t *peer_id)
{
    return bt_id_starts_with(peer_id, "-UT", 3) ? 1 : 0;
}
