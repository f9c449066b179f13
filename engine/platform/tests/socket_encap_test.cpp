/*
 * Checks the text side of the HTTP encapsulation without a socket: the builder of request headers
 * and the parser of reply headers. The parser's result is either a positive header size, with the
 * body length in an output argument, or a code that says why the header was not accepted.
 */
#include <string>

#include <gtest/gtest.h>

#include "socket_encap.h"

TEST(SocketEncapHeader, RequestTextsPrintThePortInNetworkOrder)
{
    char buf[ENCAP_REQUEST_ROOM];
    uint32_t len = 0;
    // Port 80 travels as the bytes 00 50, read back here as 0x5000.
    ASSERT_EQ(socket_encap_http_client_build_http_send_header("10.0.0.7", 0x5000, 100, buf,
                                                              sizeof(buf), &len),
              0);
    EXPECT_EQ(std::string(buf, len),
              "POST /p2p/index.html HTTP/1.1\r\nHost: 10.0.0.7:20480\r\nContent-Length: 100\r\n"
              "Content-Type: application/octet-stream\r\nConnection: Close\r\n\r\n");
    // A content length of 0 turns the request into a GET and drops the Content-Length line.
    ASSERT_EQ(socket_encap_http_client_build_http_send_header("10.0.0.7", 0x5000, 0, buf,
                                                              sizeof(buf), &len),
              0);
    EXPECT_EQ(std::string(buf, len),
              "GET /p2p/index.html HTTP/1.1\r\nHost: 10.0.0.7:20480\r\n"
              "Content-Type: application/octet-stream\r\nConnection: Close\r\n\r\n");
    EXPECT_NE(socket_encap_http_client_build_http_send_header("10.0.0.7", 1, 1, buf, 40, &len), 0);
}

TEST(SocketEncapHeader, ParseTable)
{
    // Well formed with a valid length, but the filler brings it to 143 bytes, more than the parser
    // accepts.
    const std::string long_header =
        "HTTP/1.1 200 OK\r\nX: " + std::string(100, 'a') + "\r\nContent-Length: 1\r\n\r\n";
    struct CASE {
        std::string text;
        // When positive, the offset of the first body byte: 38 in the first row is 17 for the
        // status line, 19 for the length line and 2 for the blank line.
        int32_t result;
        // Compared only when result is positive.
        uint32_t length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 38, 5},
        {"HTTP/1.1 200 OK\r\nContent-Length:\t 12\r\n\r\n", 40, 12},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nHTTP", 38, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9999999\r\n\r\n", 44, 9999999},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", ENCAP_HEADER_INCOMPLETE, 0},
        {"", ENCAP_HEADER_INCOMPLETE, 0},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", ENCAP_HEADER_NO_LENGTH, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", ENCAP_HEADER_BAD_LENGTH, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", ENCAP_HEADER_BAD_LENGTH, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n", ENCAP_HEADER_BAD_LENGTH, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", ENCAP_HEADER_BAD_LENGTH, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", ENCAP_HEADER_BAD_LENGTH, 0},
        {std::string(127, 'a'), ENCAP_HEADER_TOO_LONG, 0},
        {long_header, ENCAP_HEADER_TOO_LONG, 0},
    };
    for (const CASE &c : cases) {
        uint32_t length = 0;
        EXPECT_EQ(socket_encap_http_client_parse_header(
                      c.text.data(), static_cast<uint32_t>(c.text.size()), &length),
                  c.result)
            << c.text;
        if (c.result > 0) {
            EXPECT_EQ(length, c.length) << c.text;
        }
    }
}
