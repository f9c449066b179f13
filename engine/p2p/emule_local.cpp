// The local eMule identity and the handlers through which the task module
// hears from the network.
#include "emule_local.h"

#include "emule_setting.h"
#include "emule_udp.h"
#include "ov_format.h"
#include "ov_number.h"
#include "ov_peer.h"
#include "ov_settings.h"

namespace
{

// Holds one process-wide identity and three handler pointers, joining the network layer to the
// task module above it. Initialisation fills the ids, ports and user hash first and builds the tag
// list last, because one tag carries the UDP port. News from below goes straight to the registered
// handler on the caller's stack, and a client id change is also written into the shared identity.
// The getter hands out that shared object itself, so changes made through it are seen by later
// readers.
EMULE_LOCAL_PEER g_local;
bool g_tags_ready;
emule_client_id_handler g_id_changed;
emule_source_handler g_source_found;
emule_peer_datagram_handler g_peer_datagram;

enum : uint32_t {
    EMULE_OWN_VERSION = 60,
    // The minor version sits ten bits up: 48 * 1024 = 49152 = 0xC000.
    EMULE_OWN_EMULE_VERSION = 0xC000, // 0.48
    // AICH 1, UDP 4, secure identification 2, source exchange 4, extended
    // requests 2, preview 1; unicode, compression, comments, multi-packet 0.
    EMULE_OWN_MISC_OPTIONS_1 = 0x24024201,
    EMULE_OWN_MISC_OPTIONS_2 = 16, // large files
    EMULE_USER_MARK_5 = 14,
    EMULE_USER_MARK_14 = 111,
};

const char k_default_nickname[] = "[CHN]padmule";
const char k_mod_version[] = "VeryCD 090304";

void make_user_hash(uint8_t hash[EMULE_HASH_SIZE])
{
    // A stored hash is used as it is, so the identity stays the same from run to run.
    if (emule_get_user_id(hash) == 0)
        return;
    for (uint32_t i = 0; i < EMULE_HASH_SIZE; ++i)
        hash[i] = static_cast<uint8_t>(ov_rand());
    // The marks go in after the random fill, which would overwrite them, and before the store, so
    // that the saved hash carries them too.
    hash[5] = EMULE_USER_MARK_5;
    hash[14] = EMULE_USER_MARK_14;
    emule_set_user_id(hash);
}

int add_tag(int made, EMULE_TAG *tag)
{
    if (made != 0)
        return made;
    int ret = emule_tag_list_add(&g_local.tags, tag);
    // Only a successful add hands the tag to the list; after a failed one it still belongs here
    // and must be destroyed.
    if (ret != 0)
        emule_destroy_tag(tag);
    return ret;
}

int add_u32(uint8_t name, uint32_t value)
{
    EMULE_TAG *tag = nullptr;
    // The tag name is one raw byte without a terminator, hence the explicit length of 1.
    const char key = static_cast<char>(name);
    int made = emule_create_u32_tag(&key, 1, value, &tag);
    return add_tag(made, tag);
}

int add_str(const char *name, uint32_t name_len, const char *value)
{
    EMULE_TAG *tag = nullptr;
    int made = emule_create_str_tag(name, name_len, value, &tag);
    return add_tag(made, tag);
}

int make_tags(void)
{
    // The store keeps the text it is read with for an absent key: the default.
    char nickname[SETTINGS_TEXT_SIZE] = {};
    ov_snprintf(nickname, sizeof nickname, "%s", k_default_nickname);
    settings_get_str_item("emule.nickname", nickname);
    int ret = add_str("\x01", 1, nickname);
    if (ret == 0)
        ret = add_u32(0x11, EMULE_OWN_VERSION);
    if (ret == 0)
        ret = add_str("U", 1, k_mod_version);
    if (ret == 0 && emule_enable_galvor_tag()) {
        char peer_id[OV_PEERID_LEN + 1] = {};
        get_peerid(peer_id, sizeof peer_id);
        ret = add_str("\xD2", 1, peer_id);
    }
    if (ret == 0)
        ret = add_u32(0xFB, EMULE_OWN_EMULE_VERSION);
    if (ret == 0)
        ret = add_u32(0xF9, g_local.udp_port);
    if (ret == 0)
        ret = add_u32(0xFA, EMULE_OWN_MISC_OPTIONS_1);
    if (ret == 0)
        ret = add_u32(0xFE, EMULE_OWN_MISC_OPTIONS_2);
    return ret;
}

} // namespace

int emule_local_peer_init(void)
{
    // Releases the tags of an earlier init, so that calling init again does not leak them.
    emule_local_peer_uninit();
    g_local.client_id = 0;
    g_local.tcp_port = 0;
    // Must be set before make_tags, which copies the port into a tag.
    g_local.udp_port = emule_udp_port();
    make_user_hash(g_local.user_hash);
    emule_tag_list_init(&g_local.tags);
    g_tags_ready = true;
    int ret = make_tags();
    if (ret != 0)
        emule_local_peer_uninit();
    return ret;
}

void emule_local_peer_uninit(void)
{
    // The flag makes this harmless before the first init and when called twice.
    if (g_tags_ready)
        emule_tag_list_uninit(&g_local.tags, true);
    g_tags_ready = false;
}

EMULE_LOCAL_PEER *emule_get_local_peer(void)
{
    return &g_local;
}

void emule_register_source_handlers(emule_client_id_handler id_changed,
                                    emule_source_handler source_found)
{
    g_id_changed = id_changed;
    g_source_found = source_found;
}

void emule_register_peer_datagram_handler(emule_peer_datagram_handler handler)
{
    g_peer_datagram = handler;
}

void emule_notify_client_id_change(uint32_t client_id)
{
    // Stored before the call, so a handler that reads the local peer already sees the new id.
    g_local.client_id = client_id;
    if (g_id_changed)
        g_id_changed(client_id);
}

void emule_notify_find_source(const uint8_t file_hash[EMULE_HASH_SIZE], uint32_t client_id,
                              uint16_t port, uint32_t server_ip, uint16_t server_port)
{
    if (g_source_found)
        g_source_found(file_hash, client_id, port, server_ip, server_port);
}

void emule_peer_udp_recv(uint32_t ip, uint16_t port, const char *data, uint32_t length)
{
    if (g_peer_datagram)
        g_peer_datagram(ip, port, data, length);
}
