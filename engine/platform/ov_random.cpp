/*
 * Seeds a 128-bit state from the kernel and serves MD5 digests of it as a byte stream. Requests
 * are refused until the seed count reaches zero; digest bytes left over from one request serve the
 * next. No lock is taken, so calls sharing a structure must not overlap.
 */
#include "ov_random.h"

#include <cerrno>
#include <sys/random.h>

#include "ov_md5.h"
#include "ov_nn.h"

// Fills buf from the kernel's random source; false when it cannot.
static bool kernel_random(uint8_t *buf, uint32_t len)
{
    while (len) {
        // getrandom may return fewer bytes than asked, so the loop advances by what arrived.
        ssize_t got = getrandom(buf, len, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buf += got;
        len -= (uint32_t)got;
    }
    return true;
}

int R_RandomCreate(R_RANDOM_STRUCT *random)
{
    R_memset(random, 0, sizeof(*random));
    random->bytesNeeded = RANDOM_SEED_BYTES;
    uint8_t seed[RANDOM_SEED_BYTES];
    bool ok = kernel_random(seed, sizeof(seed));
    if (ok)
        R_RandomUpdate(random, seed, sizeof(seed));
    R_memset(seed, 0, sizeof(seed));
    return ok ? 0 : OV_ERR_NEED_RANDOM;
}

void R_RandomUpdate(R_RANDOM_STRUCT *random, const uint8_t *block, uint32_t len)
{
    uint8_t digest[16];
    ov_md5_buffer(block, len, digest);
    uint32_t carry = 0;
    // Byte 15 is the lowest: 0xFF + 0x02 stores 0x01 and carries 1 into byte 14. A carry out of
    // byte 0 is dropped.
    for (int i = 15; i >= 0; --i) {
        carry += (uint32_t)random->state[i] + digest[i];
        random->state[i] = (uint8_t)carry;
        carry >>= 8;
    }
    random->bytesNeeded = len < random->bytesNeeded ? random->bytesNeeded - len : 0;
    R_memset(digest, 0, sizeof(digest));
}

int R_GenerateBytes(uint8_t *out, uint32_t len, R_RANDOM_STRUCT *random)
{
    if (random->bytesNeeded)
        return OV_ERR_NEED_RANDOM;
    uint32_t available = random->outputAvailable;
    // Unused bytes sit at the end of output. With 4 left and 20 wanted, output[12..15] goes first,
    // then a new digest supplies 16.
    while (len > available) {
        R_memcpy(out, random->output + 16 - available, available);
        out += available;
        len -= available;
        ov_md5_buffer(random->state, 16, random->output);
        available = 16;
        for (int i = 15; i >= 0; --i) // 128-bit big-endian counter
            if (++random->state[i])
                break;
    }
    R_memcpy(out, random->output + 16 - available, len);
    random->outputAvailable = available - len;
    return 0;
}
