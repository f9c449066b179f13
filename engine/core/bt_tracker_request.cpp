// The announce request: one GET of the tracker's announce path with this
// peer's identity, the info hash and the fixed transfer figures. It asks for
// no compression: the reply is read as it stands.
#include <cstring>

#include "bt_shared.h"
#include "bt_tracker.h"
#include "ov_format.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_url.h"
#include "p2p_modules.h"

namespace
{

enum : uint32_t {
    ESCAPED_ID_SIZE = 3 * BT_PEERID_LEN + 1, // every byte escaped, and the zero
    IP_TEXT_SIZE = 16,
};

const char k_format[] = "GET %s%sinfo_hash=%s&peer_id=%s&ip=%s&port=%u&uploaded=0&downloaded=0"
                        "&left=289742100&numwant=200&key=%d&compact=1&event=%s HTTP/1.0\r\n"
                        "Host: %s\r\nUser-Agent: Bittorrent\r\nAccept: */*\r\n"
                        "Connection: closed\r\n\r\n";

// 20 bytes in the tracker's escaping, zero ended.
int escape_id(const uint8_t *bytes, char out[ESCAPED_ID_SIZE])
{
    uint32_t room = ESCAPED_ID_SIZE - 1;
    int ret = bt_escape_string(bytes, BT_PEERID_LEN, out, &room);
    if (ret != 0)
        return ret;
    out[ESCAPED_ID_SIZE - 1 - room] = '\0';
    return 0;
}

// The port the transport listens on; while it does not (it is not started,
// or not built), the port it is set to listen on.
uint32_t announced_port(void)
{
    uint16_t port = ptl_get_local_tcp_port();
    if (port != 0)
        return port;
    int32_t setting = BT_TRACKER_DEFAULT_TCP_PORT;
    settings_get_int_item("ptl_setting.tcp_port", &setting);
    return static_cast<uint16_t>(setting);
}

} // namespace

int bt_tracker_build_query_cmd(const char *url, const uint8_t *info_hash, char *buffer,
                               uint32_t capacity, uint32_t *length)
{
    URL_OBJECT object;
    if (!url || !info_hash || !buffer ||
        ov_url_to_object(url, static_cast<uint32_t>(ov_strlen(url)), &object) != 0)
        return -1;
    char hash[ESCAPED_ID_SIZE];
    char peer[ESCAPED_ID_SIZE];
    char peer_id[BT_PEERID_LEN];
    char ip[IP_TEXT_SIZE];
    if (escape_id(info_hash, hash) != 0 || bt_get_local_peerid(peer_id, BT_PEERID_LEN) != 0 ||
        escape_id(reinterpret_cast<const uint8_t *>(peer_id), peer) != 0)
        return -1;
    ov_inet_ntoa(ov_get_local_ip(), ip, IP_TEXT_SIZE);
    // An announce URL that carries a query of its own (a pass key) keeps it.
    const char *join = std::strchr(object.path, '?') ? "&" : "?";
    // Room for the longest path and host, so that a text that does not fit
    // capacity is seen rather than cut.
    char text[2 * BT_TRACKER_CMD_SIZE + URL_HOST_SIZE];
    int n = ov_snprintf(text, sizeof(text), k_format, object.path, join, hash, peer, ip,
                        announced_port(), ov_rand(), "started", object.host);
    if (n < 0 || static_cast<uint32_t>(n) >= capacity)
        return -1;
    std::memcpy(buffer, text, static_cast<uint32_t>(n) + 1);
    *length = static_cast<uint32_t>(n);
    return 0;
}
