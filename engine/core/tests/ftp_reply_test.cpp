// The FTP reply reader and command builder on server texts of every shape.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ftp_pipe.h"
#include "ftp_reply.h"

namespace
{

// One server text and what the reader must make of it after last_command. The code and text fields
// are compared only when result is 0, so the failing cases just hold 0 and an empty string there.
struct FindCase {
    const char *buffer;
    uint32_t last_command;
    int result;
    uint32_t code;
    const char *text;
};

TEST(FtpReply, FindsTheReplyToHandle)
{
    // Which reply counts depends on the command sent last: the text with 226 and then 227 yields
    // 227 after PASV but 226 after ABOR. A reply counts only with its closing line, so a "211-"
    // block without "211 " is incomplete, as is a line without its line break.
    const FindCase cases[] = {
        // A greeting of several lines comes before the reply to USER.
        {"220-Welcome\r\n220-to this server\r\n220 Ready\r\n331 Password please\r\n", FTP_CMD_USER,
         0, 331, "Password please"},
        {"220 Ready\r\n", FTP_CMD_USER, FTP_PIPE_ERR_REPLY_INCOMPLETE, 0, ""},
        {"211-Features:\r\n MDTM\r\n REST STREAM\r\n211 End\r\n", FTP_CMD_FEAT, 0, 211, "End"},
        {"211-Features:\r\n MDTM\r\n", FTP_CMD_FEAT, FTP_PIPE_ERR_REPLY_INCOMPLETE, 0, ""},
        {"226 Done\r\n227 Entering Passive Mode (127,0,0,1,4,1)\r\n", FTP_CMD_PASV, 0, 227,
         "Entering Passive Mode (127,0,0,1,4,1)"},
        {"226 Done\r\n", FTP_CMD_PASV, 0, 226, "Done"},
        {"226 Done\r\n227 (1,2,3,4,5,6)\r\n", FTP_CMD_ABOR, 0, 226, "Done"},
        {"451 Later\r\n250 OK\r\n", FTP_CMD_CWD, 0, 250, "OK"},
        {"200\r\n", FTP_CMD_TYPE, 0, 200, ""},
        {"20x OK\r\n2000 OK\r\n", FTP_CMD_TYPE, FTP_PIPE_ERR_REPLY_INCOMPLETE, 0, ""},
        {"331 no line end", FTP_CMD_USER, FTP_PIPE_ERR_REPLY_INCOMPLETE, 0, ""},
        {"", FTP_CMD_USER, FTP_PIPE_ERR_REPLY_INCOMPLETE, 0, ""},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(c.buffer);
        char buffer[256];
        uint32_t length = static_cast<uint32_t>(std::strlen(c.buffer));
        // The terminating NUL is left out on purpose: the reader has to stop at length, as it
        // would on bytes from a socket.
        std::memcpy(buffer, c.buffer, length);
        FTP_REPLY reply = {};
        ASSERT_EQ(ftp_reply_find(buffer, &length, c.last_command, &reply), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(reply.code, c.code);
        // The reply holds offsets into the buffer, not pointers, so they are applied to the buffer
        // as the call left it.
        EXPECT_EQ(std::string(buffer + reply.text_start, reply.text_length), c.text);
        // The end offset lies just past the line break: for "200\r\n" it is 5, and bytes 3 and 4
        // are the CR and LF.
        EXPECT_EQ(std::string(buffer + reply.end - 2, 2), "\r\n");
    }
}

TEST(FtpReply, ReadsPassiveAddresses)
{
    char host[FTP_PASV_HOST_SIZE];
    uint16_t port = 0;
    // The last two numbers are the high and low byte of the port: 195 * 256 + 80 = 50000.
    const std::string good = "Entering Passive Mode (10,0,0,5,195,80).";
    ASSERT_EQ(ftp_reply_parse_pasv(good.data(), static_cast<uint32_t>(good.size()), host, &port),
              0);
    EXPECT_STREQ(host, "10.0.0.5");
    EXPECT_EQ(port, 50000);
    // Each text breaks the form in its own way: no parentheses, five or seven numbers, a letter, a
    // number above 255, port 0, no closing parenthesis, empty numbers, a minus sign.
    for (const char *bad :
         {"no parentheses 1,2,3,4,5,6", "(1,2,3,4,5)", "(1,2,3,4,5,6,7)", "(1,2,3,4,x,6)",
          "(1,2,3,4,256,6)", "(1,2,3,4,0,0)", "(1,2,3,4,5,6", "(,,,,,)", "(1,2,3,4,-5,6)"}) {
        EXPECT_EQ(ftp_reply_parse_pasv(bad, static_cast<uint32_t>(std::strlen(bad)), host, &port),
                  FTP_PIPE_ERR_BAD_PASV)
            << bad;
    }
}

TEST(FtpReply, ReadsSizes)
{
    uint64_t size = 0;
    // Blanks around the number are accepted, while the blank inside "1 2" below is not.
    EXPECT_EQ(ftp_reply_parse_size(" 300001 ", 8, &size), 0);
    EXPECT_EQ(size, 300001u);
    // The twenty nines exceed the largest 64-bit value, 18446744073709551615, and must be refused
    // rather than wrapped.
    for (const char *bad : {"", "12a", "-1", "99999999999999999999", "1 2"})
        EXPECT_EQ(ftp_reply_parse_size(bad, static_cast<uint32_t>(std::strlen(bad)), &size),
                  FTP_PIPE_ERR_BAD_SIZE_REPLY)
            << bad;

    const std::string opening = "Opening BINARY mode data connection for f.bin (123456 bytes).";
    ASSERT_EQ(
        ftp_reply_parse_transfer_size(opening.data(), static_cast<uint32_t>(opening.size()), &size),
        0);
    EXPECT_EQ(size, 123456u);
    // Only digits followed by " bytes)" inside parentheses count as a size; the last text has that
    // form but its number overflows 64 bits.
    for (const char *bad : {"File status okay.", "(bytes 12)", "(12bytes", "(12 bytes", "()",
                            "(123456789012345678901 bytes)"})
        EXPECT_EQ(
            ftp_reply_parse_transfer_size(bad, static_cast<uint32_t>(std::strlen(bad)), &size),
            FTP_PIPE_ERR_BAD_FILE_SIZE)
            << bad;

    // MLST: the size fact of the entry line, among other facts in any order
    // and case; a "size=" in the file name or in a reply line does not count.
    struct Mlst {
        const char *reply;
        uint64_t size; // 0: no size
    } mlst[] = {
        {"250-Listing f.bin\r\n type=file;size=70000;modify=20260101000000; f.bin\r\n250 End.\r\n",
         70000},
        {"250-x\r\n Modify=1;Size=12;Type=file; /pub/f.bin\r\n250 End\r\n", 12},
        {"250-size=5;\r\n type=file; size=9;.bin\r\n250 End\r\n", 0},
        {"250-x\r\n type=file;size=;modify=1; f\r\n250 End\r\n", 0},
        {"250-x\r\n type=file;size=123456789012345678901; f\r\n250 End\r\n", 0},
        {"250 End\r\n", 0},
    };
    for (const Mlst &m : mlst) {
        // Cleared before each case, so that a size left from the case before cannot pass for this
        // one's.
        size = 0;
        int ret = ftp_reply_parse_mlst_size(m.reply, static_cast<uint32_t>(std::strlen(m.reply)),
                                            &size);
        // The expected code follows from the expected size: 0 stands for a refusal, and the size
        // must then still read 0.
        EXPECT_EQ(ret, m.size ? 0 : FTP_PIPE_ERR_BAD_FILE_SIZE) << m.reply;
        EXPECT_EQ(size, m.size) << m.reply;
    }
}

TEST(FtpReply, ReadsTheDirectoryOfA550)
{
    char dir[64];
    const char *text = "/real/dir: No such file or directory";
    ASSERT_EQ(ftp_reply_parse_550_directory(text, static_cast<uint32_t>(std::strlen(text)), dir,
                                            sizeof(dir)),
              0);
    EXPECT_STREQ(dir, "/real/dir/");
    // A directory that already ends in a slash does not get a second one.
    EXPECT_EQ(ftp_reply_parse_550_directory("/a/: x", 6, dir, sizeof(dir)), 0);
    EXPECT_STREQ(dir, "/a/");
    EXPECT_EQ(ftp_reply_parse_550_directory("No such file", 12, dir, sizeof(dir)), -1);
    EXPECT_EQ(ftp_reply_parse_550_directory(": x", 3, dir, sizeof(dir)), -1);
    // The 100 characters do not fit the 64 bytes of dir; the call must fail rather than hand back
    // a shortened path.
    const std::string long_dir(100, 'd');
    EXPECT_EQ(ftp_reply_parse_550_directory((long_dir + ":").c_str(), 101, dir, sizeof(dir)), -1);
}

TEST(FtpReply, CommandsRefuseLineBreaksInValues)
{
    char out[64];
    uint32_t length = 0;
    ASSERT_EQ(ftp_build_command("USER", "anonymous", out, sizeof(out), &length), 0);
    EXPECT_EQ(std::string(out, length), "USER anonymous\r\n");
    // A null value gives the bare command, without a blank before the line break.
    ASSERT_EQ(ftp_build_command("PASV", nullptr, out, sizeof(out), &length), 0);
    EXPECT_EQ(std::string(out, length), "PASV\r\n");
    // A lone CR or a lone LF is enough for a refusal, wherever it stands in the value.
    for (const char *value : {"a\r\nDELE x", "a\nDELE x", "a\rb", "\n"})
        EXPECT_EQ(ftp_build_command("CWD", value, out, sizeof(out), &length),
                  FTP_PIPE_ERR_UNSAFE_VALUE);
    // "RETR ", 80 characters and the line break make 87 bytes for a buffer of 64. It is refused
    // with the same code as a line break in the value.
    const std::string too_long(80, 'x');
    EXPECT_EQ(ftp_build_command("RETR", too_long.c_str(), out, sizeof(out), &length),
              FTP_PIPE_ERR_UNSAFE_VALUE);
}

} // namespace
