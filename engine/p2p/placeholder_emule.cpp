// Stands in for the eMule peer protocol, server link and reliable-UDP
// transport until they are built: the UDP datagrams meant for them are
// dropped, as a client that does not speak those protocols would.
#include "emule_udp.h"

void emule_peer_udp_recv(uint32_t, uint16_t, const char *, uint32_t) {}

void emule_server_udp_recv(uint32_t, uint16_t, const char *, uint32_t) {}

void emule_recv_udt_cmd(uint32_t, uint16_t, char *, uint32_t, bool *kept)
{
    *kept = false;
}
