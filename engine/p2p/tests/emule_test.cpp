// eMule tags and tag lists (golden bytes, round trips, refusals at every
// cut), ed2k links as a table of cases, and the module's settings readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ed2k_link.h"
#include "emule_env_helper.h"
#include "emule_setting.h"
#include "emule_tag.h"
#include "hex.h"
#include "ov_errors.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_settings.h"

namespace
{

// Writes, reads and refuses eMule wire data and compares the results with bytes and values spelled
// out here. Wire data is held in std::string, which keeps zero bytes; bytes, u8_tag and
// tag_list_wire build it, while write_tag and read_tag hide the cursor and remaining length that
// the codec moves. A tag belongs to the test until a list accepts it, and from then on it goes
// with the list. The settings test reads the defaults before it changes them.
std::string bytes(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

// The result is whatever lies between the buffer's start and the moved cursor, so after a refusal
// it holds the part written before it. The check of the read-only types relies on that.
std::string write_tag(const EMULE_TAG *tag, int *status = nullptr)
{
    char buffer[256];
    char *at = buffer;
    int32_t left = sizeof buffer;
    int ret = emule_tag_to_buffer(tag, &at, &left);
    if (status)
        *status = ret;
    return std::string(buffer, at);
}

// Reads one tag from data; the status of the read.
int read_tag(const std::string &data, EMULE_TAG **tag, int32_t *left_after = nullptr)
{
    // The reader works on a copy that is gone when this function returns, so the values the tests
    // look at afterwards must live in the tag's own storage, not in the input.
    std::string copy = data;
    char *at = copy.data();
    int32_t left = (int32_t)copy.size();
    int ret = emule_tag_from_buffer(&at, &left, tag);
    if (left_after)
        *left_after = left;
    return ret;
}

TEST_F(EmuleEnv, TagsHaveTheirWireBytesAndReadBack)
{
    EMULE_TAG *tag = nullptr;
    ASSERT_EQ(emule_create_u32_tag("\x02", 1, 0x01020304, &tag), 0);
    // Type 03, a two-byte name length and the number both low byte first, with the name 02 between
    // them: 1 + 2 + 1 + 4 = 8 bytes.
    EXPECT_EQ(to_hex((const uint8_t *)write_tag(tag).data(), 8), "0301000204030201");
    EXPECT_EQ(emule_tag_size(tag), 8u);
    EXPECT_TRUE(emule_tag_is_u32(tag));
    emule_destroy_tag(tag);

    ASSERT_EQ(emule_create_str_tag("U", 1, "abc", &tag), 0);
    // A string has its own two-byte length after the name and no terminator on the wire: 1 + 2 + 1
    // + 2 + 3 = 9 bytes.
    EXPECT_EQ(write_tag(tag), bytes({0x02, 0x01, 0x00, 'U', 0x03, 0x00, 'a', 'b', 'c'}));
    EXPECT_EQ(emule_tag_size(tag), 9u);
    EXPECT_TRUE(emule_tag_is_str(tag));
    emule_destroy_tag(tag);

    // Each writable type comes back with its value; the size is what was written.
    EMULE_TAG *made[4] = {};
    ASSERT_EQ(emule_create_u64_tag("\xF0", 1, 0x1122334455667788ull, &made[0]), 0);
    ASSERT_EQ(emule_create_u16_tag("ab", 2, 0xBEEF, &made[1]), 0);
    ASSERT_EQ(emule_create_u8_tag("abcde", 5, 0x7F, &made[2]), 0);
    ASSERT_EQ(emule_create_str_tag("\x01", 1, "", &made[3]), 0);
    for (EMULE_TAG *t : made) {
        std::string wire = write_tag(t);
        EXPECT_EQ(wire.size(), emule_tag_size(t));
        EMULE_TAG *back = nullptr;
        int32_t left = -1;
        ASSERT_EQ(read_tag(wire, &back, &left), 0);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(emule_tag_comparator((uintptr_t)t, (uintptr_t)back), 0);
        EXPECT_EQ(back->type, t->type);
        if (t->type == EMULE_TAG_STRING)
            EXPECT_STREQ(back->value.buffer, t->value.buffer);
        else
            EXPECT_EQ(back->value.number, t->value.number);
        emule_destroy_tag(back);
        emule_destroy_tag(t);
    }
    // Names of 6 bytes or none cannot be made.
    EXPECT_EQ(emule_create_u8_tag("abcdef", 6, 1, &tag), EMULE_ERR_BAD_TAG);
    EXPECT_EQ(emule_create_u8_tag("", 0, 1, &tag), EMULE_ERR_BAD_TAG);
}

TEST_F(EmuleEnv, TagReadsAcceptOnlyKnownTypesAndWholeValues)
{
    struct Case {
        std::string wire;
        int status;
        // Some accepted rows are short strings whose length is in the type itself, with no length
        // field: 0x15 - 0x10 = 5 for hello and 0x26 - 0x10 = 22. 0x27 would mean 23 and is
        // refused.
        uint8_t type;
        std::string value; // buffer types
    } cases[] = {
        {bytes({0x15, 1, 0, 'n'}) + "hello", 0, 0x15, "hello"},
        {bytes({0x11, 1, 0, 'n'}) + "x", 0, 0x11, "x"},
        {bytes({0x26, 1, 0, 'n'}) + std::string(22, 'z'), 0, 0x26, std::string(22, 'z')},
        {bytes({0x01, 1, 0, 'h'}) + std::string(16, '\x07'), 0, 0x01, std::string(16, '\x07')},
        {bytes({0x04, 1, 0, 'f', 0, 0, 0x80, 0x3F}), 0, 0x04, ""},
        {bytes({0x05, 1, 0, 'b', 1}), 0, 0x05, ""},
        {bytes({0x07, 1, 0, 'n', 0}), EMULE_ERR_BAD_TAG, 0, ""}, // blob: not read
        {bytes({0x27, 1, 0, 'n'}) + std::string(23, 'z'), EMULE_ERR_BAD_TAG, 0, ""},
        {bytes({0x03, 6, 0}) + "abcdef" + bytes({1, 0, 0, 0}), EMULE_ERR_BAD_TAG, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(to_hex((const uint8_t *)c.wire.data(), c.wire.size()));
        EMULE_TAG *tag = nullptr;
        ASSERT_EQ(read_tag(c.wire, &tag), c.status);
        if (c.status != 0) {
            EXPECT_EQ(tag, nullptr);
            continue;
        }
        EXPECT_EQ(tag->type, c.type);
        if (!c.value.empty()) {
            // One byte more than the value is compared: for hello that is six, the last being the
            // zero which the reader puts after the data although the wire has none.
            EXPECT_EQ(std::string(tag->value.buffer, c.value.size() + 1), c.value + '\0');
        }
        // Every shorter input fails at the field that does not fit.
        for (size_t cut = 0; cut < c.wire.size(); ++cut) {
            EMULE_TAG *part = nullptr;
            EXPECT_EQ(read_tag(c.wire.substr(0, cut), &part), OV_ERR_BUFFER_SHORT) << cut;
            EXPECT_EQ(part, nullptr);
        }
        // Hashes and the other read-only types are not written back.
        int status = 0;
        std::string header = write_tag(tag, &status);
        if (c.type != EMULE_TAG_STRING && c.type != EMULE_TAG_U8) {
            EXPECT_EQ(status, EMULE_ERR_BAD_TAG);
            // The writer puts out type, name length and one-byte name before it refuses the value,
            // so a failed write has already moved the cursor by four bytes.
            EXPECT_EQ(header, c.wire.substr(0, 4));
        }
        emule_destroy_tag(tag);
    }
    // A string's length field longer than the input.
    EMULE_TAG *tag = nullptr;
    EXPECT_EQ(read_tag(bytes({0x02, 1, 0, 'n', 0xFF, 0xFF, 'a'}), &tag), OV_ERR_BUFFER_SHORT);
}

// The count is four bytes, low byte first, and only the lowest is filled, so this serves lists of
// up to 255 tags.
std::string tag_list_wire(const std::vector<std::string> &tags)
{
    std::string wire = bytes({(uint8_t)tags.size(), 0, 0, 0});
    for (const std::string &t : tags)
        wire += t;
    return wire;
}

std::string u8_tag(const std::string &name, uint8_t value)
{
    return bytes({0x09, (uint8_t)name.size(), 0}) + name + (char)value;
}

TEST_F(EmuleEnv, TagListsKeepNameOrderAndTheFirstOfARepeatedName)
{
    EMULE_TAG_LIST list;
    emule_tag_list_init(&list);
    // An empty list reports 0, not the four bytes its count would take.
    EXPECT_EQ(emule_tag_list_size(&list), 0u);
    // Names compare as unsigned bytes; a prefix comes first.
    std::string wire = tag_list_wire({u8_tag("\xF0", 1), u8_tag("ab", 2), u8_tag("a", 3),
                                      u8_tag("\x01", 4), u8_tag("a", 9), u8_tag("b", 5)});
    char *at = wire.data();
    int32_t left = (int32_t)wire.size();
    // The repeated a is turned down, but the read goes on and returns the status of the last tag,
    // here b. A 0 therefore does not mean that every tag was added.
    EXPECT_EQ(emule_tag_list_from_buffer(&list, &at, &left), 0); // a later tag was taken
    EXPECT_EQ(left, 0);
    ASSERT_NE(emule_tag_list_get(&list, "a", 1), nullptr);
    EXPECT_EQ(emule_tag_list_get(&list, "a", 1)->value.number, 3u);
    EXPECT_EQ(emule_tag_list_get(&list, "c", 1), nullptr);
    // The count takes 4, the four one-byte names 5 each and ab 6: 30 bytes, without the refused
    // second a.
    EXPECT_EQ(emule_tag_list_size(&list), 4u + 5 * 5 + 1);

    char out[128];
    char *w = out;
    int32_t room = sizeof out;
    ASSERT_EQ(emule_tag_list_to_buffer(&list, &w, &room), 0);
    // With signed bytes 0xF0 would be negative and come before 0x01; here it is last.
    EXPECT_EQ(std::string(out, w),
              tag_list_wire({u8_tag("\x01", 4), u8_tag("a", 3), u8_tag("ab", 2), u8_tag("b", 5),
                             u8_tag("\xF0", 1)}));
    // A byte count in the other form.
    emule_tag_list_set_count_type(&list, 0);
    w = out;
    room = sizeof out;
    ASSERT_EQ(emule_tag_list_to_buffer(&list, &w, &room), 0);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(w - out, 1 + 5 * 5 + 1);

    EMULE_TAG *again = nullptr;
    ASSERT_EQ(emule_create_u8_tag("b", 1, 0, &again), 0);
    EXPECT_EQ(emule_tag_list_add(&list, again), OV_ERR_DUPLICATE);
    // A refused tag stays with the caller, so it is destroyed here and not by the list.
    emule_destroy_tag(again);
    emule_tag_list_uninit(&list, true);

    // A repeated name as the last tag makes the read fail; a bad tag stops it.
    emule_tag_list_init(&list);
    wire = tag_list_wire({u8_tag("a", 1), u8_tag("a", 2)});
    at = wire.data();
    left = (int32_t)wire.size();
    EXPECT_EQ(emule_tag_list_from_buffer(&list, &at, &left), OV_ERR_DUPLICATE);
    EXPECT_EQ(set_size(&list.tags), 1u);
    wire = tag_list_wire({u8_tag("c", 1), bytes({0x07, 1, 0, 'x'}), u8_tag("d", 1)});
    at = wire.data();
    left = (int32_t)wire.size();
    // The list still holds a from the read before. c is added, the type 0x07 tag ends the read,
    // and d is never reached, which gives the size of 2 below.
    EXPECT_EQ(emule_tag_list_from_buffer(&list, &at, &left), EMULE_ERR_BAD_TAG);
    EXPECT_EQ(set_size(&list.tags), 2u);
    // A list that holds a tag which cannot be written stops there.
    EMULE_TAG *hash = nullptr;
    std::string hash_wire = bytes({0x01, 1, 0, 'h'}) + std::string(16, 'x');
    ASSERT_EQ(read_tag(hash_wire, &hash), 0);
    ASSERT_EQ(emule_tag_list_add(&list, hash), 0);
    w = out;
    room = sizeof out;
    // a and c sort before h, so they are written before the hash is refused.
    EXPECT_EQ(emule_tag_list_to_buffer(&list, &w, &room), EMULE_ERR_BAD_TAG);
    emule_tag_list_uninit(&list, true);
}

// Mixes upper and lower case digits, so each accepted link also shows that the parser takes
// either.
const char HASH[] = "0123456789ABCDEF0123456789abcdef";

struct LinkCase {
    std::string link;
    int status;
    std::string name;
    uint64_t size;
};

// An upper case %7C separates fields when the whole link is escaped, yet stays part of the name in
// a link with real bars. The lower case %7c is not taken as a separator. The hash must be exactly
// 32 digits followed by a bar, though the final slash may be missing.
TEST_F(EmuleEnv, Ed2kFileLinksParseOrAreRefused)
{
    const std::string h = HASH;
    // The largest size taken is 274,877,906,944, which is 2^38 or 256 GiB; one byte more is
    // refused, as are 0 and a negative size. A name may have 504 bytes, and 505 give an error of
    // their own. After the hash, a malformed h= or p= option refuses the whole link.
    const LinkCase cases[] = {
        {"ed2k://|file|name.avi|1000|" + h + "|/", 0, "name.avi", 1000},
        {"ed2k://|file|name.avi|1000|" + h + "|", 0, "name.avi", 1000},
        {"ed2k://|file|name.avi|1000|" + h, ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ed2k://%7Cfile%7Cname.avi%7C1000%7C" + h + "%7C/", 0, "name.avi", 1000},
        {"ed2k://|file|a%7Cb.avi|1000|" + h + "|/", 0, "a|b.avi", 1000},
        {"ed2k://%7cfile%7cname%7c1000%7c" + h + "%7c/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ED2K://|FILE|my%20file.txt|274877906944|" + h + "|/", 0, "my file.txt", 274877906944ull},
        {"ed2k://|file|big|274877906945|" + h + "|/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ed2k://|file|zero|0|" + h + "|/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ed2k://|file|minus|-5|" + h + "|/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ed2k://|file|s=name|7|" + h + "|/", 0, "s=name", 7},
        {"ed2k://|file|h=name|7|" + h + "|/", 0, "h=name", 7},
        {"ed2k://|file||7|" + h + "|/", 0, "", 7},
        {"ed2k://|file|n|7|" + h.substr(1) + "|/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ed2k://|file|n|7|" + h.substr(1) + "G|/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ed2k://|file|n|7|" + h + "0|/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ed2k://|file|n|7|" + h + "|h=ABCD|/", ED2K_ERR_NOT_FILE_LINK, "n", 7},
        {"ed2k://|file|n|7|" + h + "|p=" + h + ":12|/", ED2K_ERR_NOT_FILE_LINK, "n", 7},
        {"ed2k://|file|" + std::string(505, 'x') + "|7|" + h + "|/", OV_ERR_BAD_FILE_NAME, "", 0},
        {"ed2k://|file|" + std::string(504, 'x') + "|7|" + h + "|/", 0, std::string(504, 'x'), 7},
        {"ed2k://|server|10.0.0.1|4661|/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ed2k://|serverlist|http://example.invalid/server.met|/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ed2k://|file|n|7|/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"http://host/file|x|y|z|w|/", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"ed2k://", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"", ED2K_ERR_NOT_FILE_LINK, "", 0},
        {"|||||", ED2K_ERR_NOT_FILE_LINK, "", 0},
    };
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.link.substr(0, 120));
        // Left unset here and released even on refused rows, so the parser has to put it into a
        // releasable state on every path, the empty link included.
        ED2K_LINK link;
        EXPECT_EQ(emule_extract_ed2k_link(c.link.c_str(), &link), c.status);
        if (c.status == 0) {
            EXPECT_EQ(link.file_name, c.name);
            EXPECT_EQ(link.file_size, c.size);
            EXPECT_EQ(to_hex(link.file_hash, 16), "0123456789abcdef0123456789abcdef");
            EXPECT_EQ(to_hex(link.aich_hash, 20), std::string(40, '0'));
            EXPECT_EQ(link.source_count, 0u);
            EXPECT_EQ(link.hash_set, nullptr);
        }
        emule_release_ed2k_link(&link);
    }
}

TEST_F(EmuleEnv, Ed2kLinkOptionsGiveHashesSourcesAndHttpSource)
{
    const std::string h = HASH;
    // Of the five sources two are kept: an entry without a colon, without a valid address or with
    // port 0 is skipped, and the link still parses. The unknown junk field is passed over as well.
    std::string text = "ed2k://|file|n.iso|99|" + h + "|h=" + std::string(31, 'A') + "B" +
                       "|sources,10.0.0.1:4662,nocolon,10.0.0.2:80,bad:1,10.0.0.3:0" + "|p=" + h +
                       ":" + h + ":" + h + "|s=http://example.invalid/n.iso|junk|/";
    const std::string before = text;
    ED2K_LINK link;
    ASSERT_EQ(emule_extract_ed2k_link(text.c_str(), &link), 0);
    EXPECT_EQ(text, before); // the caller's text is not changed
    // 31 "A" and a "B" are 155 zero bits then 00001: the last byte 0x01... of 160 bits.
    std::vector<uint8_t> aich(20, 0);
    aich[19] = 0x01;
    EXPECT_EQ(to_hex(link.aich_hash, 20), to_hex(aich.data(), 20));
    ASSERT_EQ(link.source_count, 2u);
    EXPECT_EQ(link.sources[0].ip, 0x0100000Au);
    EXPECT_EQ(link.sources[0].port, 4662);
    EXPECT_EQ(link.sources[1].ip, 0x0200000Au);
    EXPECT_EQ(link.sources[1].port, 80);
    ASSERT_EQ(link.hash_set_length, 48u);
    EXPECT_EQ(to_hex(link.hash_set + 32, 16), "0123456789abcdef0123456789abcdef");
    EXPECT_STREQ(link.http_source, "http://example.invalid/n.iso");
    emule_release_ed2k_link(&link);

    // A source URL longer than its field is left out rather than cut.
    text = "ed2k://|file|n|9|" + h + "|s=http://x/" + std::string(1100, 'a') + "|/";
    ASSERT_EQ(emule_extract_ed2k_link(text.c_str(), &link), 0);
    EXPECT_STREQ(link.http_source, "");
    emule_release_ed2k_link(&link);
}

TEST_F(EmuleEnv, SettingsReadersKeepTheirDefaults)
{
    EXPECT_TRUE(emule_enable_p2sp());
    EXPECT_TRUE(emule_enable_server());
    EXPECT_FALSE(emule_enable_obfuscation());
    EXPECT_TRUE(emule_enable_source_exchange());
    EXPECT_TRUE(emule_enable_kad());
    EXPECT_FALSE(emule_enable_galvor_tag());
    settings_set_bool_item("emule.enable_kad", 0);
    settings_set_bool_item("emule.enable_obfuscation", 1);
    EXPECT_FALSE(emule_enable_kad());
    EXPECT_TRUE(emule_enable_obfuscation());

    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(emule_designate_server(&ip, &port), 0); // nothing configured
    settings_set_str_item("emule.server_ip", "127.0.0.1");
    // The address is stored although the result is 0, so callers must go by the result and not by
    // a filled-in ip.
    EXPECT_EQ(emule_designate_server(&ip, &port), 0); // no port: only the address
    EXPECT_EQ(ip, 0x0100007Fu);
    settings_set_int_item("emule.server_port", 4661);
    EXPECT_EQ(emule_designate_server(&ip, &port), 1);
    EXPECT_EQ(port, 4661);
    settings_set_str_item("emule.server_ip", "not an address");
    EXPECT_EQ(emule_designate_server(&ip, &port), 0);

    uint8_t hash[16], back[16];
    EXPECT_EQ(emule_get_user_id(hash), -1);
    for (int i = 0; i < 16; ++i)
        hash[i] = (uint8_t)(i * 17);
    ASSERT_EQ(emule_set_user_id(hash), 0);
    ASSERT_EQ(emule_get_user_id(back), 0);
    EXPECT_EQ(to_hex(back, 16), to_hex(hash, 16));
    settings_set_str_item("emule.userid", "c2hvcnQ=");
    EXPECT_EQ(emule_get_user_id(back), -1);

    // The type depends on bytes 5 and 14 as a pair: 14 with 111 gives 0 and 13 with 110 gives 52,
    // but 14 with 110 matches neither and falls to 54.
    struct {
        uint8_t b5, b14;
        uint32_t type;
    } kinds[] = {{14, 111, 0}, {13, 110, 52}, {'M', 'L', 10}, {14, 110, 54}, {0, 0, 54}};
    for (const auto &k : kinds) {
        uint8_t user[16] = {};
        user[5] = k.b5;
        user[14] = k.b14;
        EXPECT_EQ(emule_get_user_id_type(user), k.type);
    }

    EMULE_TAG_LIST tags;
    emule_tag_list_init(&tags);
    EXPECT_EQ(emule_peer_get_extended_requests_option(&tags), 0u);
    EMULE_TAG *misc = nullptr;
    // Two four-bit fields of this number are read below: 0x24024201 >> 8 & 0xF is 2, and >> 12 &
    // 0xF is 4.
    ASSERT_EQ(emule_create_u32_tag("\xFA", 1, 0x24024201, &misc), 0);
    ASSERT_EQ(emule_tag_list_add(&tags, misc), 0);
    EXPECT_EQ(emule_peer_get_extended_requests_option(&tags), 2u);
    EXPECT_EQ(emule_peer_get_source_exchange_option(&tags), 4u);
    emule_tag_list_uninit(&tags, true);
    // The same name holding another type counts as missing.
    emule_tag_list_init(&tags);
    // 0x4201 has the same low 16 bits as the number before, so the 0 below is due to the tag's
    // type and not to its value.
    ASSERT_EQ(emule_create_u16_tag("\xFA", 1, 0x4201, &misc), 0);
    ASSERT_EQ(emule_tag_list_add(&tags, misc), 0);
    EXPECT_EQ(emule_peer_get_source_exchange_option(&tags), 0u);
    emule_tag_list_uninit(&tags, true);
}

} // namespace
