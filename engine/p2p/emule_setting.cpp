// Readers of the eMule module's settings and of what a peer says about itself.
#include "emule_setting.h"
#include "ov_base_codec.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "ov_string.h"

namespace
{

// Answers questions about the eMule module's configuration and about a peer. The settings readers
// ask the store on each call and keep nothing here, and the user hash is held there as Base64
// text. The peer readers are pure lookups: option levels are cut out of one hello tag, and the
// client type follows from two bytes of the hash.
enum : uint32_t { SERVER_IP_TEXT_MAX = 24, TAG_MISC_OPTIONS_1 = 0xFA, USER_ID_TEXT_LEN = 24 };

bool read_bool(const char *key, bool fallback)
{
    // The default has to be in value before the call, because a missing key leaves it as it is.
    int32_t value = fallback ? 1 : 0;
    settings_get_bool_item(key, &value);
    return value != 0;
}

uint32_t misc_options(EMULE_TAG_LIST *tags)
{
    // A plain char may be signed, but emule_tag_comparator compares name bytes as unsigned, so
    // 0xFA still matches.
    const char name = (char)TAG_MISC_OPTIONS_1;
    EMULE_TAG *tag = tags ? emule_tag_list_get(tags, &name, 1) : nullptr;
    return emule_tag_is_u32(tag) ? (uint32_t)tag->value.number : 0;
}

} // namespace

bool emule_enable_p2sp(void)
{
    return read_bool("emule.enable_p2sp", true);
}

bool emule_enable_server(void)
{
    return read_bool("emule.enable_server", true);
}

bool emule_enable_obfuscation(void)
{
    return read_bool("emule.enable_obfuscation", false);
}

bool emule_enable_source_exchange(void)
{
    return read_bool("emule.enable_source_exchange", true);
}

bool emule_enable_kad(void)
{
    return read_bool("emule.enable_kad", true);
}

bool emule_enable_galvor_tag(void)
{
    return read_bool("emule.enable_galvor_tag", false);
}

int emule_designate_server(uint32_t *ip, uint16_t *port)
{
    char text[SETTINGS_TEXT_SIZE] = {};
    settings_get_str_item("emule.server_ip", text);
    uint32_t address = 0;
    if (text[0] == '\0' || ov_strlen(text) >= SERVER_IP_TEXT_MAX ||
        ov_inet_aton(text, &address) != 0)
        return 0;
    *ip = address;
    int32_t number = 0;
    settings_get_int_item("emule.server_port", &number);
    // The range is checked before the cast: 70000 would otherwise be cut to port 4464.
    if (number <= 0 || number > 0xFFFF)
        return 0;
    *port = (uint16_t)number;
    return 1;
}

int emule_get_user_id(uint8_t hash[EMULE_HASH_SIZE])
{
    char text[SETTINGS_TEXT_SIZE] = {};
    settings_get_str_item("emule.userid", text);
    // Decoding goes to a local array first, so hash is untouched when -1 is returned.
    uint8_t decoded[OV_BASE64_DECODE_SIZE(SETTINGS_TEXT_SIZE)] = {};
    // Sixteen bytes are always 24 characters with their padding.
    if (ov_strlen(text) != USER_ID_TEXT_LEN || ov_base64_decode(text, decoded, nullptr) != 0)
        return -1;
    ov_memcpy(hash, decoded, EMULE_HASH_SIZE);
    return 0;
}

int emule_set_user_id(const uint8_t hash[EMULE_HASH_SIZE])
{
    // Sixteen bytes fill six Base64 groups of four characters, 24 in all, plus the terminator.
    char text[USER_ID_TEXT_LEN + 1] = {};
    int ret = ov_base64_encode(hash, EMULE_HASH_SIZE, text);
    return ret != 0 ? ret : settings_set_str_item("emule.userid", text);
}

uint32_t emule_peer_get_extended_requests_option(EMULE_TAG_LIST *hello_tags)
{
    // Options of 0x3100 give 1 here and 3 in the source exchange reader.
    return (misc_options(hello_tags) >> 8) & 0x0F;
}

uint32_t emule_peer_get_source_exchange_option(EMULE_TAG_LIST *hello_tags)
{
    return (misc_options(hello_tags) >> 12) & 0x0F;
}

uint32_t emule_get_user_id_type(const uint8_t hash[EMULE_HASH_SIZE])
{
    // Both bytes must match: 14 at index 5 with 110 at index 14 fits no pair and ends at 54.
    if (hash[5] == 14 && hash[14] == 111)
        return 0;
    if (hash[5] == 13 && hash[14] == 110)
        return 52;
    if (hash[5] == 'M' && hash[14] == 'L')
        return 10;
    return 54;
}
