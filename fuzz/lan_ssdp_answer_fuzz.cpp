// An SSDP datagram read as a sharing computer's answer: the first four
// bytes are the sender's address, the rest the datagram. A location, when
// taken, is only ever the sender's own address with an optional port.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "NBShareSsdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 1028)
        return 0;
    in_addr sender = {};
    std::memcpy(&sender.s_addr, data, 4);
    NBShareLan lan;
    lan.address = inet_addr("10.61.0.1");
    lan.netmask = inet_addr("255.0.0.0");
    auto location =
        NBShareSsdpLocation(reinterpret_cast<const char *>(data + 4), size - 4, sender.s_addr, lan);
    if (!location)
        return 0;
    char own[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sender, own, sizeof(own));
    std::string address = location->substr(0, location->find(':'));
    if (address != own || (sender.s_addr & lan.netmask) != (lan.address & lan.netmask))
        __builtin_trap();
    return 0;
}
