// Stands in for the eMule task module and the eMule peer protocol until they
// are built: peer datagrams are dropped, as a client that does not speak the
// peer protocol would; the local identity holds the stored user hash and the
// client id a server gave; sources name no task and are dropped.
#include "emule_local.h"
#include "emule_setting.h"
#include "emule_udp.h"

namespace
{

EMULE_LOCAL_PEER g_local;

} // namespace

void emule_peer_udp_recv(uint32_t, uint16_t, const char *, uint32_t) {}

EMULE_LOCAL_PEER *emule_get_local_peer(void)
{
    emule_get_user_id(g_local.user_hash);
    g_local.udp_port = emule_udp_port();
    return &g_local;
}

void emule_notify_client_id_change(uint32_t client_id)
{
    g_local.client_id = client_id;
}

void emule_notify_find_source(const uint8_t *, uint32_t, uint16_t, uint32_t, uint16_t) {}
