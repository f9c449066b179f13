// This peer's id (16 characters) and capability byte, announced in hub
// queries and carried by peer records.
#pragma once

#include <cstdint>

enum : int {
    OV_ERR_PEERID_INVALID = 1925,
};

enum : uint32_t { OV_PEERID_LEN = 16 };

// Capability bits. Bits 1, 3 and 5 are announced but their meaning is not
// settled; bit 7 is always 0.
enum : uint8_t {
    OV_CAP_NATED = 0x01,
    OV_CAP_FLAG1 = 0x02,
    OV_CAP_SAME_NAT = 0x04,
    OV_CAP_FLAG3 = 0x08,
    OV_CAP_CDN = 0x10,
    OV_CAP_FLAG5 = 0x20,
    OV_CAP_NEW_UDT = 0x40,
    OV_CAP_OWN = 0x6A,      // flags 1, 3, 5 and the new UDT transport
    OV_CAP_CDN_PEER = 0x1A, // flags 1, 3 and CDN
};

// Copies min(length, 17) bytes of the id. 0 when the id is valid and length
// is at least 16, else 1925 (the buffer is still filled when it holds 16).
// The id is computed on each call until it is valid, then kept.
int get_peerid(char *buffer, uint32_t length);
// Copies up to 16 characters over the start of the id; when fewer than 16
// are then held, zero bytes become "0"; the last character becomes "V" and
// the id is valid.
int set_peerid(const char *text, uint32_t length);

// The id made from a hardware address lookup and the IMEI text:
// the 12 upper-case hex digits of a non-zero address followed by "003V"
// (valid); else the IMEI text cut or padded with "3" to 15 characters,
// then "V" (valid); else "333333333333003V" (not valid). Returns 0 for the
// address-based id, 1 for the IMEI-based one, 1925 for the fallback.
int ov_make_peerid(const uint8_t *address, uint32_t address_length, const char *imei,
                   char id[OV_PEERID_LEN + 1]);

// 0x6A, or 0x6B when the local IPv4 address is private; taken once.
uint8_t get_peer_capability(void);
int set_peer_capability(uint8_t *capability, int nated, int flag1, int same_nat, int flag3, int cdn,
                        int flag5, int new_udt);
bool is_nated(uint8_t capability);
bool is_same_nat(uint8_t capability);
bool is_cdn(uint8_t capability);
bool is_support_new_udt(uint8_t capability);

// Forgets the id and the capability byte. Only for tests.
void ov_peer_reset(void);
