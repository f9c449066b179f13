/*
 * Checks gzip encoding and decoding in memory and in files, and the zlib path that runs through a
 * host function. Data from encode is verified by the gzip tool as well as by the library's own
 * decoder, and files made by the tool are decoded in turn. Other tests damage a member at chosen
 * bytes, cut its header short, or exceed the decode limit, and expect an error with existing files
 * left intact. The limit and the host slots are shared by the whole process, so the fixture resets
 * them after each test.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <zlib.h>

#include "ov_gzip.h"
#include "ov_host_ops.h"
#include "ov_mem.h"
#include "temp_dir.h"

static std::string random_bytes(size_t n, unsigned seed)
{
    // A fixed seed gives the same bytes each time; random bytes hardly compress, which the tests
    // for refused output rely on.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

static std::string text_bytes(size_t n)
{
    std::string s;
    // The running size makes each line differ a little, so the text compresses well without being
    // one plain repeat.
    while (s.size() < n)
        s += "the quick brown fox jumps over the lazy dog " + std::to_string(s.size()) + "\n";
    return s.substr(0, n);
}

static std::string encode(const std::string &data)
{
    // Deflate can make small input slightly larger, so there are 64 bytes to spare beyond header
    // and trailer.
    std::string out(data.size() + OV_GZ_OVERHEAD + 64, '\0');
    uint32_t len = 0;
    EXPECT_EQ(ov_gz_encode_buffer(data.data(), static_cast<uint32_t>(data.size()), out.data(),
                                  static_cast<uint32_t>(out.size()), &len),
              0);
    out.resize(len);
    return out;
}

// Decodes with a small first buffer so that growth is exercised.
static int decode(const std::string &gz, std::string *out, uint32_t first_capacity = 16)
{
    // The decoder takes the address of buf so that it can replace the block as it grows, so the
    // block has to come from the library's own allocator.
    void *mem = nullptr;
    EXPECT_EQ(ov_malloc(first_capacity, &mem), 0);
    char *buf = static_cast<char *>(mem);
    uint32_t capacity = first_capacity, len = 0;
    int ret =
        ov_gz_decode_buffer(gz.data(), static_cast<uint32_t>(gz.size()), &buf, &capacity, &len);
    if (ret == 0)
        out->assign(buf, len);
    // buf may be a different block by now. It belongs to the caller after a failure too, so it is
    // freed on both paths.
    ov_free(buf);
    return ret;
}

class OvGzip : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        ov_set_decode_limit(0);
        ov_host_reset();
    }
    TempDir dir;
};

TEST_F(OvGzip, EncodedMemberIsValidGzip)
{
    for (size_t n : {0, 1, 1000, 300000}) {
        std::string data = text_bytes(n);
        std::string gz = encode(data);
        ASSERT_GE(gz.size(), OV_GZ_OVERHEAD);
        // Magic bytes, deflate as the method, no flags, no time, and 3 for Unix. With no optional
        // fields the deflate data starts at byte 10. The explicit length is needed because of the
        // zero bytes.
        EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
        std::string path = dir.file("out.gz");
        write_whole_file(path, gz);
        EXPECT_EQ(run_command("gzip -t '" + path + "' 2>&1"), 0) << n;
        std::string plain;
        EXPECT_EQ(run_command("gzip -dc '" + path + "'", &plain), 0);
        EXPECT_EQ(plain, data);
        std::string back;
        EXPECT_EQ(decode(gz, &back), 0);
        EXPECT_EQ(back, data);
    }
}

TEST_F(OvGzip, EncodeRefusesSmallCapacity)
{
    std::string data = text_bytes(100);
    // One byte short of the 100 bytes of input plus 18 for header and trailer.
    char out[117];
    uint32_t len = 0;
    EXPECT_EQ(ov_gz_encode_buffer(data.data(), 100, out, sizeof out, &len), -1);
    // Random data does not deflate within length + 18 bytes.
    std::string noise = random_bytes(100000, 1);
    std::string room(noise.size() + OV_GZ_OVERHEAD, '\0');
    EXPECT_EQ(ov_gz_encode_buffer(noise.data(), static_cast<uint32_t>(noise.size()), room.data(),
                                  static_cast<uint32_t>(room.size()), &len),
              -1);
}

TEST_F(OvGzip, ZipDataOnlyWhenSmaller)
{
    // The output has plenty of room here; the call fails because the gzip form is not smaller than
    // the 100 bytes of input.
    std::string noise = random_bytes(100, 2);
    char out[1024];
    uint32_t capacity = sizeof out;
    EXPECT_EQ(ov_zip_data(noise.data(), 100, out, &capacity), -1);
    EXPECT_EQ(capacity, 0u);

    std::string text = text_bytes(5000);
    // The capacity is both input and output: room on entry, length on return, and 0 after a
    // failure. It has to be set again before each call.
    capacity = sizeof out;
    ASSERT_EQ(ov_zip_data(text.data(), 5000, out, &capacity), 0);
    std::string back;
    EXPECT_EQ(decode(std::string(out, capacity), &back), 0);
    EXPECT_EQ(back, text);

    capacity = 10; // the gzip form does not fit
    EXPECT_EQ(ov_zip_data(text.data(), 5000, out, &capacity), -1);
    EXPECT_EQ(capacity, 0u);
    capacity = sizeof out;
    EXPECT_EQ(ov_zip_data(nullptr, 5, out, &capacity), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_zip_data(text.data(), 0, out, &capacity), OV_ERR_INVALID_ARGUMENT);
    capacity = 0;
    EXPECT_EQ(ov_zip_data(text.data(), 5, out, &capacity), OV_ERR_INVALID_ARGUMENT);
}

TEST_F(OvGzip, DecodesFilesMadeByGzipWithName)
{
    std::string data = text_bytes(70000);
    std::string path = dir.file("named.txt");
    write_whole_file(path, data);
    ASSERT_EQ(run_command("gzip -N -k '" + path + "'"), 0);
    std::string gz = read_whole_file(path + ".gz");
    // Bit 3 of the flag byte marks a stored name. Without it the test would pass without reaching
    // the code that skips the name.
    ASSERT_TRUE(static_cast<uint8_t>(gz[3]) & 0x08); // the name field is there
    std::string back;
    EXPECT_EQ(decode(gz, &back), 0);
    EXPECT_EQ(back, data);

    std::string out = dir.file("plain");
    EXPECT_EQ(ov_gz_uncompress_file((path + ".gz").c_str(), out.c_str()), 0);
    EXPECT_EQ(read_whole_file(out), data);
}

// A header with every optional field: a 200-byte extra field, a name, a
// comment and a header CRC, in front of the deflate data of "payload".
static std::string member_with_all_fields(const std::string &payload)
{
    std::string gz = encode(payload);
    // The flags 0x1e are 2 + 4 + 8 + 16: header CRC, extra field, name and comment.
    std::string header("\x1f\x8b\x08\x1e\0\0\0\0\0\x03", 10);
    // The length of the extra field is stored low byte first, so c8 00 is 200.
    header += std::string("\xc8\x00", 2) + std::string(200, 'E');
    header += std::string("name.bin") + '\0' + std::string("a comment") + '\0';
    // The header CRC is the low 16 bits of the CRC-32 over all header bytes before it, also stored
    // low byte first.
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(header.data()), header.size()));
    header += static_cast<char>(crc & 0xFF);
    header += static_cast<char>((crc >> 8) & 0xFF);
    // Only the plain header is swapped. The trailer covers the uncompressed data alone, so it
    // stays valid.
    return header + gz.substr(OV_GZ_HEADER_SIZE);
}

TEST_F(OvGzip, HeaderFieldsAreSkipped)
{
    std::string payload = text_bytes(3000);
    std::string gz = member_with_all_fields(payload);
    // "name.bin" and "a comment" each count one more byte for their terminating zero, giving 9 and
    // 10; the total is 233.
    EXPECT_EQ(ov_gz_header_length(gz.data(), static_cast<uint32_t>(gz.size())),
              10 + 2 + 200 + 9 + 10 + 2);
    std::string back;
    EXPECT_EQ(decode(gz, &back), 0);
    EXPECT_EQ(back, payload);
    std::string path = dir.file("extra.gz");
    write_whole_file(path, gz);
    std::string by_gzip;
    EXPECT_EQ(run_command("gzip -dc '" + path + "'", &by_gzip), 0);
    EXPECT_EQ(by_gzip, payload);
    EXPECT_EQ(ov_gz_uncompress_file(path.c_str(), dir.file("extra").c_str()), 0);
    EXPECT_EQ(read_whole_file(dir.file("extra")), payload);
}

TEST_F(OvGzip, TruncatedHeadersAreRefused)
{
    std::string gz = member_with_all_fields("x");
    // The cuts fall in the fixed part (0, 9), the length of the extra field (11), its data (150),
    // right before the name (212), before the zero that ends the name (220), and between the two
    // CRC bytes (232).
    for (uint32_t cut : {0u, 9u, 11u, 150u, 212u, 220u, 232u})
        EXPECT_EQ(ov_gz_header_length(gz.data(), cut), -1) << cut;
    // A complete header is accepted even when no data follows it.
    EXPECT_EQ(ov_gz_header_length(gz.data(), 233), 233);
    std::string back;
    EXPECT_EQ(decode(gz.substr(0, 100), &back), -1);
}

TEST_F(OvGzip, CorruptOrShortDataIsAnError)
{
    std::string payload = text_bytes(20000);
    std::string gz = encode(payload);
    std::string back;
    std::string bad_crc = gz;
    // The trailer is 8 bytes: the CRC-32 first, then the uncompressed length. This flips a bit in
    // the CRC, and size - 4 below hits the length.
    bad_crc[gz.size() - 8] ^= 1;
    EXPECT_EQ(decode(bad_crc, &back), -1);
    std::string bad_len = gz;
    bad_len[gz.size() - 4] ^= 1;
    EXPECT_EQ(decode(bad_len, &back), -1);
    EXPECT_EQ(decode(gz.substr(0, gz.size() - 3), &back), -1); // trailer cut short
    // Here the deflate stream itself breaks off, so zlib's own code comes back instead of the -1
    // for a bad trailer.
    EXPECT_EQ(decode(gz.substr(0, gz.size() / 2), &back), Z_BUF_ERROR);
    // The low three bits of 0xff announce a last block of the reserved type 3, which zlib rejects
    // at once.
    std::string garbage = gz.substr(0, 10) + std::string("\xff\xff\xff\xff", 4);
    EXPECT_EQ(decode(garbage, &back), Z_DATA_ERROR);

    for (const std::string &broken :
         {bad_crc, gz.substr(0, gz.size() - 3), gz.substr(0, gz.size() / 2), garbage}) {
        std::string path = dir.file("broken.gz");
        write_whole_file(path, broken);
        // The file form returns -1 for all of these, so its caller cannot tell the causes apart.
        EXPECT_EQ(ov_gz_uncompress_file(path.c_str(), dir.file("o").c_str()), -1);
    }
    EXPECT_EQ(ov_gz_uncompress_file(dir.file("none.gz").c_str(), dir.file("o").c_str()), -1);
}

TEST_F(OvGzip, BombIsRefused)
{
    // 80 MiB of zeros deflate to about 80 KiB.
    std::string gz;
    ASSERT_EQ(run_command("head -c 83886080 /dev/zero | gzip -1 -c", &gz), 0);
    std::string back;
    EXPECT_EQ(decode(gz, &back), -1);
    std::string path = dir.file("bomb.gz");
    write_whole_file(path, gz);
    EXPECT_EQ(ov_gz_uncompress_file(path.c_str(), dir.file("bomb").c_str()), -1);
    EXPECT_EQ(ov_unzip_file(path.c_str()), -1);
    EXPECT_EQ(read_whole_file(path), gz); // left as it was

    // The limit is a setting: exactly the limit passes, one byte more does not.
    std::string data = text_bytes(10000);
    ov_set_decode_limit(10000);
    EXPECT_EQ(decode(encode(data), &back, 10000), 0);
    // Growing from a single byte must also reach exactly 10000, so the limit holds for the decoded
    // size and not for a step of the growing buffer.
    EXPECT_EQ(decode(encode(data), &back, 1), 0);
    EXPECT_EQ(decode(encode(data + "!"), &back), -1);
}

TEST_F(OvGzip, UncompressFileTruncatesOutput)
{
    std::string data = text_bytes(5000);
    std::string gz_path = dir.file("in.gz");
    write_whole_file(gz_path, encode(data));
    std::string out = dir.file("out");
    // The old content is longer than the result; without truncation 15000 bytes of it would remain
    // after the new data.
    write_whole_file(out, std::string(20000, 'S'));
    EXPECT_EQ(ov_gz_uncompress_file(gz_path.c_str(), out.c_str()), 0);
    EXPECT_EQ(read_whole_file(out), data);
}

TEST_F(OvGzip, UnzipFileInPlace)
{
    std::string data = text_bytes(100000);
    std::string path = dir.file("page.html");
    write_whole_file(path, encode(data));
    // A file with the old fixed temporary name must survive.
    write_whole_file(path + ".tmp", "keep");
    EXPECT_EQ(ov_unzip_file(path.c_str()), 0);
    EXPECT_EQ(read_whole_file(path), data);
    EXPECT_EQ(read_whole_file(path + ".tmp"), "keep");
    std::string listing;
    run_command("ls '" + dir.path() + "'", &listing);
    EXPECT_EQ(listing, "page.html\npage.html.tmp\n");

    // A failure leaves the file and no temporary behind.
    EXPECT_EQ(ov_unzip_file(path.c_str()), -1);
    // The file was already plain text, so the second call found no gzip header and had to leave it
    // alone.
    EXPECT_EQ(read_whole_file(path), data);
    listing.clear();
    run_command("ls '" + dir.path() + "'", &listing);
    EXPECT_EQ(listing, "page.html\npage.html.tmp\n");

    // Long paths are not cut short.
    std::string deep = dir.path();
    // Each folder name has 200 characters, under the usual limit of 255 for one name, while the
    // whole path ends between 1500 and about 1700.
    while (deep.size() < 1500)
        deep += "/" + std::string(200, 'd');
    ASSERT_EQ(run_command("mkdir -p '" + deep + "'"), 0);
    std::string long_path = deep + "/f.gz";
    write_whole_file(long_path, encode(data));
    EXPECT_EQ(ov_unzip_file(long_path.c_str()), 0);
    EXPECT_EQ(read_whole_file(long_path), data);
}

// The parameters must match what the library calls through the slot, since the cast to ov_host_fn
// hides any difference. dst_len holds the room on entry and the decoded size on return, as zlib's
// uncompress expects.
static int zlib_host(unsigned char *dst, unsigned long *dst_len, const unsigned char *src,
                     unsigned long src_len)
{
    return uncompress(dst, dst_len, src, src_len);
}

TEST_F(OvGzip, ZlibUncompressGoesThroughHostSlot)
{
    std::string data = text_bytes(50000);
    // compressBound gives the worst case, so compress cannot run out of room; the string is cut to
    // the real length afterwards.
    uLongf packed_len = compressBound(data.size());
    std::string packed(packed_len, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(packed.data()), &packed_len,
                       reinterpret_cast<const Bytef *>(data.data()), data.size()),
              Z_OK);
    packed.resize(packed_len);
    char *out = nullptr;
    uint32_t len = 0;
    // With the slot empty there is no built-in fallback, only this error.
    EXPECT_EQ(ov_zlib_uncompress(packed.data(), static_cast<uint32_t>(packed.size()), &out, &len),
              OV_ERR_NO_DECOMPRESSOR);
    ASSERT_EQ(
        set_customed_interface(OV_HOST_ZLIB_UNCOMPRESS, reinterpret_cast<ov_host_fn>(zlib_host)),
        0);
    ASSERT_EQ(ov_zlib_uncompress(packed.data(), static_cast<uint32_t>(packed.size()), &out, &len),
              0);
    EXPECT_EQ(std::string(out, len), data);
    // After a success the output block belongs to the caller.
    ov_free(out);
    // The host's own result comes back unchanged.
    EXPECT_EQ(ov_zlib_uncompress("garbage", 7, &out, &len), Z_DATA_ERROR);
    // Output beyond the buffer (16 x input, bounded by the decode limit) fails.
    ov_set_decode_limit(OV_ZLIB_MIN_OUTPUT);
    // Zeros compress far better than 16 to 1, so the output does not fit a buffer based on the
    // input size. The limit caps that buffer one byte below what is needed, and uncompress reports
    // Z_BUF_ERROR.
    std::string zeros(OV_ZLIB_MIN_OUTPUT + 1, '\0');
    packed_len = compressBound(zeros.size());
    packed.assign(packed_len, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &packed_len,
             reinterpret_cast<const Bytef *>(zeros.data()), zeros.size());
    EXPECT_EQ(ov_zlib_uncompress(packed.data(), static_cast<uint32_t>(packed_len), &out, &len),
              Z_BUF_ERROR);
}
