// The tracker announce's request text and its reply reader, without a
// network: the request for a fixed address and port, URLs with a query of
// their own or too long, and a table of bencoded replies with the peers
// each one hands over.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "bencode.h"
#include "bt_shared.h"
#include "bt_tracker.h"
#include "core_engine_helper.h"
#include "ov_net.h"
#include "ov_settings.h"

namespace
{

// The bytes mix letters, digits, reserved characters, control bytes and values above 0x7F, so each
// kind goes through the escaping. The leading zero matters too: a builder that took the hash as a
// C string would stop at once.
const uint8_t k_hash[20] = {0x00, 0x01, 0x12, 'A', 'z', '0',  0x7F, 0x80, 0xFF, '%',
                            '&',  '=',  ' ',  '9', 'Z', 0xAB, 0xCD, 0xEF, '~',  '.'};
// Letters and digits stay as they are and every other byte becomes a percent sign with two
// upper-case hex digits. That includes '~' and '.', which many URL encoders leave alone.
const char k_hash_escaped[] = "%00%01%12Az0%7F%80%FF%25%26%3D%209Z%AB%CD%EF%7E%2E";

// Filled by keep_peer, which is passed as a plain function and so has no object to write to. It
// must be emptied before each parse whose peers are compared.
std::vector<std::string> g_peers;

int32_t keep_peer(uintptr_t requester, uint32_t ip, uint16_t port)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &ip, text, sizeof text);
    g_peers.push_back(std::to_string(requester) + " " + text + ":" + std::to_string(port));
    return 0;
}

// Escapes the local peer id by the same rule as k_hash_escaped, independently of the request
// builder. The comparison relies on bt_get_local_peerid giving the id that the request carries.
std::string escaped_peer_id(void)
{
    char id[BT_PEERID_LEN];
    EXPECT_EQ(bt_get_local_peerid(id, sizeof id), 0);
    std::string text;
    for (char c : id) {
        // isalnum is undefined for negative values, which a plain char above 0x7F can be.
        unsigned char b = static_cast<unsigned char>(c);
        if (std::isalnum(b) && b < 0x80) {
            text += c;
        } else {
            // Room for the percent sign, two hex digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", b);
            text += hex;
        }
    }
    return text;
}

class TrackerRequest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // inet_addr yields network byte order. The address is fixed so that the ip field of the
        // request can be compared literally.
        ov_set_local_ip(inet_addr("192.168.7.20"));
    }
    void TearDown() override
    {
        ov_set_local_ip(0);
        CoreTest::TearDown();
    }
    // Returns the request, or an empty string on failure, with the builder's code in ret. The text
    // is cut by the reported length and not at a terminator, so a wrong length shows up in the
    // comparisons.
    std::string build(const std::string &url, int *ret)
    {
        char text[BT_TRACKER_CMD_SIZE];
        uint32_t length = 0;
        *ret = bt_tracker_build_query_cmd(url.c_str(), k_hash, text, sizeof text, &length);
        return *ret == 0 ? std::string(text, length) : "";
    }
};

// The request with the key, the only random part, taken out.
std::string without_key(const std::string &request)
{
    size_t at = request.find("&key=");
    // Without a key, at is npos and at + 1 wraps to 0, so this search is still well defined; the
    // check that follows then returns the request unchanged.
    size_t end = request.find('&', at + 1);
    if (at == std::string::npos || end == std::string::npos)
        return request;
    // 5 is the length of "&key=", so "&key=42&compact=1" yields "42".
    std::string key = request.substr(at + 5, end - at - 5);
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(key.find_first_not_of("0123456789"), std::string::npos) << key;
    return request.substr(0, at) + "&key=K" + request.substr(end);
}

TEST_F(TrackerRequest, CarriesHashPeerIdAddressAndPortAndAsksForNoCompression)
{
    // Has to be set before the request is built, since the expected text carries this port.
    settings_set_int_item("ptl_setting.tcp_port", 16881);
    int ret = -1;
    std::string request = build("http://127.0.0.1:6969/announce", &ret);
    ASSERT_EQ(ret, 0);
    std::string peer = escaped_peer_id();
    // The whole request is compared, so field order and line ends count as well. The Host line is
    // expected without the 6969 of the URL. compact=1 asks for the packed peer form and has
    // nothing to do with gzip.
    EXPECT_EQ(without_key(request),
              std::string("GET /announce?info_hash=") + k_hash_escaped + "&peer_id=" + peer +
                  "&ip=192.168.7.20&port=16881&uploaded=0&downloaded=0&left=289742100"
                  "&numwant=200&key=K&compact=1&event=started HTTP/1.0\r\n"
                  "Host: 127.0.0.1\r\nUser-Agent: Bittorrent\r\nAccept: */*\r\n"
                  "Connection: closed\r\n\r\n");
    EXPECT_EQ(request.find("gzip"), std::string::npos);
}

TEST_F(TrackerRequest, TransportPortDefaultsWhileTheTransportIsNotListening)
{
    int ret = -1;
    std::string request = build("http://127.0.0.1/announce", &ret);
    ASSERT_EQ(ret, 0);
    // The closing '&' is part of the search so that a longer number such as 10801 would not match.
    EXPECT_NE(request.find("&port=1080&"), std::string::npos) << request;
}

TEST_F(TrackerRequest, KeepsTheQueryOfTheAnnounceUrl)
{
    int ret = -1;
    std::string request = build("http://127.0.0.1/announce.php?passkey=ab12", &ret);
    ASSERT_EQ(ret, 0);
    // rfind with position 0 can match only at the very start, which makes it a prefix test. As the
    // URL already has a '?', the builder's own fields must follow with '&'.
    EXPECT_EQ(request.rfind("GET /announce.php?passkey=ab12&info_hash=%00%01", 0), 0u) << request;
}

TEST_F(TrackerRequest, RefusesUrlsThatDoNotParseAndRequestsThatDoNotFit)
{
    // Starts at 0 so that the first -1 can only come from the call.
    int ret = 0;
    build("not a url", &ret);
    EXPECT_EQ(ret, -1);
    build("http://", &ret);
    EXPECT_EQ(ret, -1);
    // The path alone leaves no room for the rest of the request.
    build("http://127.0.0.1/" + std::string(900, 'a'), &ret);
    EXPECT_EQ(ret, -1);
    // The counterpart of the 900-character path: a long path is accepted as long as the whole
    // request fits the buffer.
    build("http://127.0.0.1/" + std::string(600, 'a'), &ret);
    EXPECT_EQ(ret, 0);
}

class TrackerReply : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // The bencode slabs must be ready before a reply is parsed, and TearDown releases them
        // before the base fixture goes down.
        ASSERT_EQ(init_bc_slabs(), 0);
        g_peers.clear();
    }
    void TearDown() override
    {
        uninit_bc_slabs();
        CoreTest::TearDown();
    }
};

// Packs one peer into the six bytes of the compact form: the address in network order, then the
// port with its high byte first. Port 6881 is 0x1AE1 and gives 0x1A, 0xE1.
std::string compact(const char *ip, uint16_t port)
{
    uint32_t address = inet_addr(ip);
    std::string entry(reinterpret_cast<const char *>(&address), 4);
    entry += static_cast<char>(port >> 8);
    entry += static_cast<char>(port & 0xFF);
    return entry;
}

// Writes a bencoded string, its byte count before the text: the two packed peers come out as "12:"
// and twelve raw bytes.
std::string str(const std::string &s)
{
    return std::to_string(s.size()) + ":" + s;
}

TEST_F(TrackerReply, HandsOverThePeersOfEachReplyForm)
{
    const std::string two = compact("10.0.0.1", 6881) + compact("192.168.1.2", 65535);
    const std::string good_list = "ld2:ip8:10.1.0.14:porti7001ee"
                                  "d4:porti7002e2:ip8:10.1.0.27:peer id20:-XX0000-000000000002ee";
    // Each bad entry must be skipped without ending the list, so the good one stands last. Port
    // 70000 cut to 16 bits would pass as 4464, and an address read as a C string would end at the
    // zero and pass as 10.9.0.6. That zero is added as a std::string because a literal would be
    // cut there.
    const std::string odd_list = std::string("ld2:ip8:10.9.0.1e")      // no port
                                 + "d4:porti1ee"                       // no ip
                                 + "d2:ip15:tracker.invalid4:porti2ee" // a host name
                                 + "d2:ip3:::14:porti3ee"              // IPv6
                                 + "d2:ip8:10.9.0.44:port1:4e"         // port not an integer
                                 + "d2:ip8:10.9.0.54:porti70000ee"     // port beyond 65535
                                 + "d2:ip10:10.9.0.6" + std::string(1, '\0') +
                                 "x4:porti6ee"                 // a zero inside the text
                                 + "8:10.9.0.7i7e"             // not dictionaries
                                 + "d2:ip8:10.9.0.84:porti8ee" // the one good entry
                                 + "e";
    // The peers are in keep_peer's format; their leading 9 is the requester passed to the parser
    // in the loop.
    struct CASE {
        const char *name;
        std::string body;
        int32_t status;
        std::vector<std::string> peers;
    } cases[] = {
        {"compact 12 bytes",
         "d8:intervali1800e5:peers" + str(two) + "e",
         BT_TRACKER_PARSED,
         {"9 10.0.0.1:6881", "9 192.168.1.2:65535"}},
        // Not a whole number of entries: no tracker's answer.
        {"compact 13 bytes",
         "d8:intervali1800e5:peers" + str(two + "x") + "e",
         BT_TRACKER_FAILED,
         {}},
        {"compact 5 bytes",
         "d8:intervali1800e5:peers" + str(two.substr(0, 5)) + "e",
         BT_TRACKER_FAILED,
         {}},
        {"empty compact", "d8:intervali1800e5:peers0:e", BT_TRACKER_PARSED, {}},
        {"list",
         "d8:intervali1800e5:peers" + good_list + "e",
         BT_TRACKER_PARSED,
         {"9 10.1.0.1:7001", "9 10.1.0.2:7002"}},
        {"list with skipped entries",
         "d8:intervali1800e5:peers" + odd_list + "e",
         BT_TRACKER_PARSED,
         {"9 10.9.0.8:8"}},
        {"peers of another kind", "d8:intervali1800e5:peersi7ee", BT_TRACKER_PARSED, {}},
        {"failure reason beside peers",
         "d14:failure reason3:bad5:peers" + str(two) + "e",
         BT_TRACKER_FAILED,
         {}},
        {"no peers", "d8:intervali1800e8:completei3ee", BT_TRACKER_FAILED, {}},
        {"not a dictionary", "l5:peers" + str(two) + "e", BT_TRACKER_FAILED, {}},
        {"cut short", "d8:intervali1800e5:peers12:" + two.substr(0, 8), BT_TRACKER_FAILED, {}},
        {"no bencode", "this is no bencoded dictionary", BT_TRACKER_FAILED, {}},
        {"string longer than the body", "d5:peers99999999:abcdefe", BT_TRACKER_FAILED, {}},
        // Shorter than the reader's 16-byte window: a valid reply it cannot read.
        {"valid but 11 bytes", "d5:peers0:e", BT_TRACKER_FAILED, {}},
        {"empty", "", BT_TRACKER_FAILED, {}},
    };
    for (CASE &c : cases) {
        SCOPED_TRACE(c.name);
        g_peers.clear();
        std::string body = c.body;
        EXPECT_EQ(
            bt_tracker_parse_reply(9, body.data(), static_cast<uint32_t>(body.size()), keep_peer,
                                   nullptr),
            c.status);
        // Checked for failed replies too: a reply that is refused must not have handed over peers
        // on the way, even when it holds valid ones.
        EXPECT_EQ(g_peers, c.peers);
    }
}

TEST_F(TrackerReply, ParsesWithoutAPeerHandler)
{
    // One whole compact entry, so the parser does reach a peer it has no handler for.
    std::string body = "d8:intervali1800e5:peers6:" + compact("10.0.0.1", 1) + "e";
    EXPECT_EQ(
        bt_tracker_parse_reply(1, body.data(), static_cast<uint32_t>(body.size()), nullptr, nullptr),
        BT_TRACKER_PARSED);
}

// A refusal's reason comes out as the tracker wrote it, made safe for a
// terminal and bounded; a refusal without usable words still refuses.
TEST_F(TrackerReply, RefusalReasonIsKeptPrintableAndBounded)
{
    const std::string longest(300, 'x');
    // An empty reason marks the reply that must be accepted; all others must fail. In the escapes
    // row the ESC and the line break each become one '?', while the printable "[2J" stays.
    const struct {
        const char *name;
        std::string body;
        std::string reason;
    } cases[] = {
        {"plain", "d14:failure reason27:this torrent is not allowede",
         "this torrent is not allowed"},
        {"escapes and a line break", "d14:failure reason11:\x1b[2Jbad\nwhye", "?[2Jbad?why"},
        {"not text", "d14:failure reasoni3e5:peers0:e", "no reason given"},
        {"empty", "d14:failure reason0:5:peers0:e", "no reason given"},
        {"longer than a line", "d14:failure reason300:" + longest + "e",
         std::string(BT_TRACKER_REASON_SIZE - 4, 'x') + "..."},
        {"a good reply", "d8:intervali1800e5:peers6:" + compact("10.0.0.1", 1) + "e", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = c.body;
        char reason[BT_TRACKER_REASON_SIZE];
        // The filler shows a buffer left untouched or unterminated. An accepted reply must
        // therefore write an empty reason too.
        std::memset(reason, '#', sizeof(reason));
        int32_t status = bt_tracker_parse_reply(1, body.data(), static_cast<uint32_t>(body.size()),
                                                nullptr, reason);
        EXPECT_EQ(status, c.reason.empty() ? BT_TRACKER_PARSED : BT_TRACKER_FAILED);
        EXPECT_EQ(std::string(reason), c.reason);
    }
}

} // namespace
