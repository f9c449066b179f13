// Little-endian byte strings for hub packets in tests, and the golden
// requests made by the independent Python encoder.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct Bytes {
    std::string s;
    Bytes &u8(uint8_t v)
    {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes &u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes &u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes &u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(v >> 32); }
    Bytes &raw(const std::string &d)
    {
        s += d;
        return *this;
    }
    Bytes &lp(const std::string &d) { return u32(static_cast<uint32_t>(d.size())).raw(d); }
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(s.data()); }
    uint32_t size() const { return static_cast<uint32_t>(s.size()); }
};

struct GOLDEN_PACKET {
    std::string clear_hex;
    std::string cipher_hex;
};
// tests/data/hub_requests.txt by name.
std::map<std::string, GOLDEN_PACKET> load_golden_packets(void);
// Sets the local peer that the golden requests were made for.
void use_golden_local_peer(void);
