// The eMule client-to-server protocol obfuscation: a Diffie-Hellman key
// agreement over the protocol's 768-bit prime (generator 2, 128-bit private
// value), RC4 keys derived with MD5 from the shared secret, and the short
// handshake that proves both sides hold the same keys. The server link speaks
// it when "emule.enable_obfuscation" is on. Core engine thread only.
#pragma once

#include <cstdint>

#include "ov_rc4.h"

enum : int {
    EMULE_OBFU_ERR_STATE = 20520,  // a handshake step out of order
    EMULE_OBFU_ERR_RANDOM = 20521, // no random bytes for the private value
};

enum : uint32_t {
    EMULE_OBFU_PRIME_SIZE = 96,
    EMULE_OBFU_PRIVATE_SIZE = 16,
    EMULE_OBFU_KEY_PACKET_MAX = 1 + EMULE_OBFU_PRIME_SIZE + 1 + 15, // 113
    EMULE_OBFU_ANSWER_SIZE = EMULE_OBFU_PRIME_SIZE + 7,             // 103
    EMULE_OBFU_REPLY_MAX = 6 + 15,                                  // 21
    EMULE_OBFU_BUFFER_SIZE = 128,
    EMULE_OBFU_MAGIC_SYNC = 0x835E6FC4u,
};

enum : uint8_t {
    EMULE_OBFU_OFF = 0,
    EMULE_OBFU_KEY_SENT = 1,
    EMULE_OBFU_PADDING_PENDING = 2,
    EMULE_OBFU_ESTABLISHED = 3,
};

struct EMULE_OBFUSCATION_STATE {
    uint8_t state;
    uint8_t private_a[EMULE_OBFU_PRIVATE_SIZE];
    RC4_STATE send_key;
    RC4_STATE recv_key;
    uint8_t buffer[EMULE_OBFU_BUFFER_SIZE];         // the handshake's receive buffer
    uint8_t send_buffer[EMULE_OBFU_KEY_PACKET_MAX]; // the key packet, then the reply
};

// Draws the private value and writes the key packet (98 to 113 bytes) into
// out; state 1. The caller then reads EMULE_OBFU_ANSWER_SIZE bytes.
int emule_obfu_make_key_packet(EMULE_OBFUSCATION_STATE *obfu,
                               uint8_t out[EMULE_OBFU_KEY_PACKET_MAX], uint32_t *length);
// Takes the server's answer (its value and the 7 encrypted bytes in the
// handshake buffer): both keys are made and *padding is the number of
// padding bytes that follow; state 2.
int emule_obfu_on_answer(EMULE_OBFUSCATION_STATE *obfu, uint32_t *padding);
// Decrypts and drops the padding (length bytes of the handshake buffer) and
// writes the encrypted reply (6 to 21 bytes) into out; state 3.
int emule_obfu_make_reply(EMULE_OBFUSCATION_STATE *obfu, uint32_t padding,
                          uint8_t out[EMULE_OBFU_REPLY_MAX], uint32_t *length);
// In state 3: in place.
void emule_obfu_encrypt(EMULE_OBFUSCATION_STATE *obfu, char *data, uint32_t length);
void emule_obfu_decrypt(EMULE_OBFUSCATION_STATE *obfu, char *data, uint32_t length);
