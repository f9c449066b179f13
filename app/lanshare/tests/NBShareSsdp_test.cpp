// The SSDP search request and the answers it accepts.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "NBShareSsdp.h"

namespace
{

// Gives the address in network byte order, the form in which the tests pass both the sender and
// the two LAN fields.
in_addr_t ip(const char *text)
{
    return inet_addr(text);
}

TEST(ShareSsdp, TheSearchRequestIs127BytesEndingInNul)
{
    std::string request = NBShareSsdpRequest();
    // The text has 126 characters and the closing NUL counts too, hence 127. A wrong size ends the
    // test here, before back() could run on an empty string.
    ASSERT_EQ(request.size(), 127u);
    EXPECT_EQ(request.back(), '\0');
    EXPECT_EQ(request.substr(0, 126), "M-SEARCH * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\n"
                                      "Man: \"ssdp:discover\"\r\nMX: 5\r\n"
                                      "ST: urn:schemas-upnp-org:service:mobileshare\r\n\r\n");
}

TEST(ShareSsdp, OnlyTheSendersOwnAddressOnTheLanIsALocation)
{
    NBShareLan lan{ip("10.61.0.1"), ip("255.255.255.240")};
    const std::string ok = "HTTP/1.1 200 OK\r\nST:urn:schemas-upnp-org:service:mobileshare\r\n";
    struct Case {
        std::string datagram;
        const char *sender;
        std::optional<std::string> location;
    };
    // The first three answers pass: the port is optional and LOCATION may come before the status
    // line. Each later case must yield no location; port 99999, for one, is above 65535.
    const Case cases[] = {
        {ok + "LOCATION:10.61.0.2:5162\r\n\r\n", "10.61.0.2", "10.61.0.2:5162"},
        {ok + "LOCATION:10.61.0.2\r\n", "10.61.0.2", "10.61.0.2"},
        {"LOCATION:10.61.0.3:80\r\n" + ok, "10.61.0.3", "10.61.0.3:80"},
        {ok + "LOCATION:10.61.0.2:5162", "10.61.0.2", std::nullopt}, // no CR
        {"HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:service:mobileshare\r\n"
         "LOCATION:10.61.0.2:5162\r\n",
         "10.61.0.2", std::nullopt},                                     // blank after ST:
        {ok + "LOCATION:192.0.2.1:5162\r\n", "10.61.0.2", std::nullopt}, // foreign
        {ok + "LOCATION:10.61.0.9:5162\r\n", "10.61.0.2", std::nullopt}, // a neighbour
        {ok + "LOCATION:192.0.2.1:5162\r\n", "192.0.2.1", std::nullopt}, // off the LAN
        {ok + "LOCATION:10.61.0.2:5162/evil\r\n", "10.61.0.2", std::nullopt},
        {ok + "LOCATION:10.61.0.2:99999\r\n", "10.61.0.2", std::nullopt},
        {ok + "LOCATION:host.example:5162\r\n", "10.61.0.2", std::nullopt},
        {ok + "LOCATION: 10.61.0.2:5162\r\n", "10.61.0.2", std::nullopt},
        {"HTTP/1.1 404 Not Found\r\nST:urn:schemas-upnp-org:service:mobileshare\r\n"
         "LOCATION:10.61.0.2:5162\r\n",
         "10.61.0.2", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NBShareSsdpLocation(c.datagram.data(), c.datagram.size(), ip(c.sender), lan),
                  c.location)
            << c.datagram;
    // The text ends at its first NUL.
    std::string cut = ok + std::string(1, '\0') + "LOCATION:10.61.0.2:5162\r\n";
    // The size passed still covers the LOCATION line after the NUL, so the parser itself has to
    // stop there.
    EXPECT_FALSE(NBShareSsdpLocation(cut.data(), cut.size(), ip("10.61.0.2"), lan));
}

TEST(ShareSsdp, TheDefaultRoutesInterface)
{
    // The table writes addresses in hexadecimal with the lowest byte first: 00003D0A is 10.61.0.0.
    // The default route is the row with destination and mask both zero.
    std::string routes =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "lanhost0\t00003D0A\t00000000\t0001\t0\t0\t0\tF0FFFFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0E003D0A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    EXPECT_EQ(NBShareDefaultRouteInterface(routes), "wlan0");
    // Without the last row only the header and the LAN route remain, and the answer is an empty
    // name.
    EXPECT_EQ(NBShareDefaultRouteInterface(routes.substr(0, routes.rfind("wlan0"))), "");
}

} // namespace
