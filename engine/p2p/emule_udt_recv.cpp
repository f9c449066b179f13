// Datagrams of the NAT traversal and reliable-UDP protocol (first byte 0xF1,
// u32 length counting opcode and payload, opcode). No reliable-UDP device
// exists yet, so only the NAT traversal server's answer to a registration is
// taken; every other opcode matches no device and is dropped.
#include "emule_server.h"
#include "emule_udp.h"
#include "ov_cursor.h"

namespace
{

enum : uint8_t { OP_REGISTER = 0xE4 };
enum : uint32_t { HEADER_SIZE = 6 };

} // namespace

void emule_recv_udt_cmd(uint32_t, uint16_t, char *datagram, uint32_t length, bool *kept)
{
    *kept = false;
    char *p = datagram + 1;
    int32_t left = (int32_t)length - 1, declared = 0;
    if (length < HEADER_SIZE || ov_get_int32_from_lt(&p, &left, &declared) != 0 || declared < 1 ||
        declared > left)
        return;
    if ((uint8_t)datagram[5] != OP_REGISTER)
        return;
    p = datagram + HEADER_SIZE;
    left = declared - 1;
    int16_t port = 0;
    ov_get_int16_from_lt(&p, &left, &port);
    emule_nat_server_notify_register(0, (uint16_t)port);
}
