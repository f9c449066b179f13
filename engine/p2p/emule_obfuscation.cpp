// Obfuscation handshake of the server link, from the client's side.
#include "emule_obfuscation.h"
#include "ov_md5.h"
#include "ov_nn.h"
#include "ov_number.h"
#include "ov_random.h"
#include "ov_time.h"

namespace
{

// The 768-bit prime that every peer and server of the protocol uses.
const uint8_t k_prime[EMULE_OBFU_PRIME_SIZE] = {
    0xF2, 0xBF, 0x52, 0xC5, 0x5F, 0x58, 0x7A, 0xDD, 0x53, 0x71, 0xA9, 0x36, 0xE8, 0x86, 0xEB, 0x3C,
    0x62, 0x17, 0xA3, 0x3E, 0xC3, 0x4C, 0xB4, 0x0D, 0xC7, 0x3A, 0x41, 0xA6, 0x43, 0xAF, 0xFC, 0xE7,
    0x21, 0xFC, 0x28, 0x63, 0x66, 0x53, 0x5B, 0xDB, 0xCE, 0x25, 0x9F, 0x22, 0x86, 0xDA, 0x4A, 0x91,
    0xB2, 0x07, 0xCB, 0xAA, 0x52, 0x55, 0xD4, 0xF6, 0x1C, 0xCE, 0xAE, 0xD4, 0x5A, 0xD5, 0xE0, 0x74,
    0x7D, 0xF7, 0x78, 0x18, 0x28, 0x10, 0x5F, 0x34, 0x0F, 0x76, 0x23, 0x87, 0xF8, 0x8B, 0x28, 0x91,
    0x42, 0xFB, 0x42, 0x68, 0x8F, 0x05, 0x15, 0x0F, 0x54, 0x8B, 0x5F, 0x43, 0x6A, 0xF7, 0x0D, 0xF3,
};

enum : uint32_t {
    // The big-number routines work in 32-bit digits: 96 / 4 = 24 for the prime and 16 / 4 = 4 for
    // the private value.
    PRIME_DIGITS = EMULE_OBFU_PRIME_SIZE / 4,
    PRIVATE_DIGITS = EMULE_OBFU_PRIVATE_SIZE / 4,
    MAX_DRAWS = 128,
};

// The two key bytes differ so that each direction gets its own RC4 key from the same shared
// secret.
enum : uint8_t { KEY_REQUESTER = 34, KEY_SERVER = 203, METHOD_OBFUSCATE = 0 };

// base^a mod p as 96 big-endian bytes.
void mod_exp(const EMULE_OBFUSCATION_STATE *obfu, const uint8_t *base,
             uint8_t out[EMULE_OBFU_PRIME_SIZE])
{
    NN_DIGIT b[PRIME_DIGITS], e[PRIVATE_DIGITS], p[PRIME_DIGITS], r[PRIME_DIGITS];
    NN_Decode(b, PRIME_DIGITS, base, EMULE_OBFU_PRIME_SIZE);
    NN_Decode(e, PRIVATE_DIGITS, obfu->private_a, EMULE_OBFU_PRIVATE_SIZE);
    NN_Decode(p, PRIME_DIGITS, k_prime, EMULE_OBFU_PRIME_SIZE);
    NN_ModExp(r, b, e, PRIVATE_DIGITS, p, PRIME_DIGITS);
    // Encoding pads to the full 96 bytes with leading zeros, so a small result still has the fixed
    // width that the packet and the key derivation need.
    NN_Encode(out, EMULE_OBFU_PRIME_SIZE, r, PRIME_DIGITS);
}

// A byte that cannot be taken for a plain packet's protocol byte, so that a
// server tells an obfuscated stream from a plain one at its first byte.
uint8_t marker_byte(void)
{
    uint32_t now = 0;
    ov_time(&now);
    ov_srand(now);
    uint8_t value = 0;
    for (uint32_t i = 0; i < MAX_DRAWS; ++i) {
        value = (uint8_t)ov_rand();
        // 0xE3 and 0xC5 open plain eDonkey and eMule packets, and 0xD4 opens compressed ones. The
        // loop redraws on these and on zero, at most MAX_DRAWS times.
        if (value != 0 && value != 0xC5 && value != 0xD4 && value != 0xE3)
            break;
    }
    return value;
}

int derive_key(const uint8_t secret[EMULE_OBFU_PRIME_SIZE], uint8_t magic, RC4_STATE *key)
{
    uint8_t input[EMULE_OBFU_PRIME_SIZE + 1];
    for (uint32_t i = 0; i < EMULE_OBFU_PRIME_SIZE; ++i)
        input[i] = secret[i];
    // The hashed input is 97 bytes, the secret and then the direction byte; the 16-byte MD5 digest
    // is the whole RC4 key.
    input[EMULE_OBFU_PRIME_SIZE] = magic;
    uint8_t digest[16];
    ov_md5_buffer(input, sizeof input, digest);
    return rc4_init_key(key, digest, sizeof digest);
}

void put_u32_lt(uint8_t *out, uint32_t value)
{
    // Lowest byte first on any host: 0x835E6FC4 goes out as C4 6F 5E 83.
    for (int i = 0; i < 4; ++i)
        out[i] = (uint8_t)(value >> (8 * i));
}

} // namespace

int emule_obfu_make_key_packet(EMULE_OBFUSCATION_STATE *obfu,
                               uint8_t out[EMULE_OBFU_KEY_PACKET_MAX], uint32_t *length)
{
    R_RANDOM_STRUCT random;
    if (R_RandomCreate(&random) != 0 ||
        R_GenerateBytes(obfu->private_a, EMULE_OBFU_PRIVATE_SIZE, &random) != 0)
        return EMULE_OBFU_ERR_RANDOM;
    uint8_t two[EMULE_OBFU_PRIME_SIZE] = {};
    // The generator 2 as a 96-byte big-endian number, so its only non-zero byte is the last.
    two[EMULE_OBFU_PRIME_SIZE - 1] = 2;
    out[0] = marker_byte();
    mod_exp(obfu, two, out + 1);
    // The low four bits give 0 to 15 padding bytes: a draw of 0x5B gives 11, and the packet is 2 +
    // 96 + 11 = 109 bytes long.
    uint8_t padding = marker_byte() & 0x0F;
    out[1 + EMULE_OBFU_PRIME_SIZE] = padding;
    for (uint32_t i = 0; i < padding; ++i)
        out[2 + EMULE_OBFU_PRIME_SIZE + i] = marker_byte();
    *length = 2 + EMULE_OBFU_PRIME_SIZE + padding;
    // Set last, so a failed random draw leaves the state as it was.
    obfu->state = EMULE_OBFU_KEY_SENT;
    return 0;
}

int emule_obfu_on_answer(EMULE_OBFUSCATION_STATE *obfu, uint32_t *padding)
{
    if (obfu->state != EMULE_OBFU_KEY_SENT)
        return EMULE_OBFU_ERR_STATE;
    uint8_t secret[EMULE_OBFU_PRIME_SIZE];
    // The buffer starts with the server's public value; raising it to the private value gives the
    // same secret that the server computes.
    mod_exp(obfu, obfu->buffer, secret);
    int ret = derive_key(secret, KEY_REQUESTER, &obfu->send_key);
    if (ret == 0)
        ret = derive_key(secret, KEY_SERVER, &obfu->recv_key);
    if (ret != 0)
        return ret;
    uint8_t *tail = obfu->buffer + EMULE_OBFU_PRIME_SIZE;
    // Decrypting these 7 bytes also moves recv_key on by 7, so the padding and all later packets
    // must be decrypted after them, in the order received.
    rc4_crypt(tail, tail, 7, &obfu->recv_key);
    // The magic value and the methods are not checked: a server that got the
    // keys wrong is noticed when its first packet does not parse.
    *padding = tail[6];
    obfu->state = EMULE_OBFU_PADDING_PENDING;
    return 0;
}

int emule_obfu_make_reply(EMULE_OBFUSCATION_STATE *obfu, uint32_t padding,
                          uint8_t out[EMULE_OBFU_REPLY_MAX], uint32_t *length)
{
    // The server states its padding in one byte, up to 255, but the buffer holds 128. A statement
    // of 200 is refused here, before the cipher runs past the end.
    if (obfu->state != EMULE_OBFU_PADDING_PENDING || padding > EMULE_OBFU_BUFFER_SIZE)
        return EMULE_OBFU_ERR_STATE;
    // The padding's content is not used, but it must still be decrypted: skipping it would leave
    // recv_key behind the server's stream and garble every later packet.
    rc4_crypt(obfu->buffer, obfu->buffer, padding, &obfu->recv_key);
    uint8_t count = (uint8_t)(ov_rand() % 16);
    put_u32_lt(out, EMULE_OBFU_MAGIC_SYNC);
    out[4] = METHOD_OBFUSCATE;
    out[5] = count;
    for (uint32_t i = 0; i < count; ++i)
        out[6 + i] = (uint8_t)ov_rand();
    *length = 6u + count;
    // The whole reply is encrypted, its padding count included, with the first bytes of send_key's
    // stream; a count of 9 makes it 15 bytes.
    rc4_crypt(out, out, *length, &obfu->send_key);
    obfu->state = EMULE_OBFU_ESTABLISHED;
    return 0;
}

void emule_obfu_encrypt(EMULE_OBFUSCATION_STATE *obfu, char *data, uint32_t length)
{
    // RC4 keeps its position between calls, so each outgoing byte must pass through here exactly
    // once and in sending order; encrypting a packet again for a retry would break the stream.
    rc4_crypt((uint8_t *)data, (uint8_t *)data, length, &obfu->send_key);
}

void emule_obfu_decrypt(EMULE_OBFUSCATION_STATE *obfu, char *data, uint32_t length)
{
    rc4_crypt((uint8_t *)data, (uint8_t *)data, length, &obfu->recv_key);
}
