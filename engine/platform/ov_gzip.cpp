/*
 * Puts gzip framing around raw deflate data and takes it off again, for memory buffers and for
 * files. Encoding runs deflate once between a fixed header and a trailer of CRC-32 and length.
 * Both decoders share GzDecoder: gz_begin, then gz_input and repeated gz_step calls, then
 * inflateEnd and the trailer check. The decode limit is one atomic for the process, copied into
 * each decoder at its start, so a later change does not touch a running decode. ov_zlib_uncompress
 * stands apart and hands its work to a host function.
 */
#include "ov_gzip.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "ov_byte_order.h"
#include "ov_file.h"
#include "ov_host_ops.h"
#include "ov_mem.h"
#include "ov_path.h"

// Bits of header byte 3; each one set makes an optional field follow the ten fixed bytes, in the
// order extra, name, comment, header checksum.
enum : uint8_t {
    GZ_FLAG_HCRC = 0x02,
    GZ_FLAG_EXTRA = 0x04,
    GZ_FLAG_NAME = 0x08,
    GZ_FLAG_COMMENT = 0x10,
};
enum : uint32_t { FILE_PIECE = 4096, FIRST_GROWTH = 4096 };

static std::atomic<uint32_t> g_decode_limit{OV_DEFAULT_DECODE_LIMIT};

void ov_set_decode_limit(uint32_t bytes)
{
    g_decode_limit.store(bytes ? bytes : static_cast<uint32_t>(OV_DEFAULT_DECODE_LIMIT));
}

uint32_t ov_get_decode_limit(void)
{
    return g_decode_limit.load();
}

int ov_zlib_uncompress(const char *src, uint32_t length, char **out, uint32_t *out_len)
{
    auto host = ov_host<ov_host_zlib_uncompress_fn>(OV_HOST_ZLIB_UNCOMPRESS);
    if (!host)
        return OV_ERR_NO_DECOMPRESSOR;
    if (!out || !out_len)
        return OV_ERR_INVALID_ARGUMENT;
    // 16 times the input, but never more than one decode may produce: a
    // large body must not turn into an unbounded allocation.
    uint64_t size = std::max<uint64_t>(16ull * length, OV_ZLIB_MIN_OUTPUT);
    // With the default limit, 1,000 bytes of input get the minimum of 184,320 and 10 MiB get 64
    // MiB instead of 160. A limit set below the minimum does not shrink the buffer under it.
    size = std::min<uint64_t>(size, std::max<uint32_t>(ov_get_decode_limit(), OV_ZLIB_MIN_OUTPUT));
    void *buf = nullptr;
    int ret = ov_malloc(static_cast<uint32_t>(size), &buf);
    if (ret != 0)
        return ret;
    // Goes in as the buffer's size and comes back as the number of bytes produced.
    unsigned long produced = static_cast<unsigned long>(size);
    ret = host(static_cast<unsigned char *>(buf), &produced,
               reinterpret_cast<const unsigned char *>(src), length);
    if (ret != 0) {
        ov_free(buf);
        return ret;
    }
    *out = static_cast<char *>(buf);
    *out_len = static_cast<uint32_t>(produced);
    return 0;
}

int ov_gz_encode_buffer(const char *data, uint32_t length, char *output, uint32_t capacity,
                        uint32_t *out_len)
{
    // The sum is taken in 64 bits so that a length near the 32-bit maximum cannot wrap and pass
    // the capacity test.
    if (!output || !out_len || (length != 0 && !data) ||
        capacity < static_cast<uint64_t>(length) + OV_GZ_OVERHEAD)
        return -1;
    // The flags in byte 3 are zero, so no optional field follows and the deflate data starts right
    // after these ten bytes.
    static const uint8_t header[OV_GZ_HEADER_SIZE] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    memcpy(output, header, sizeof header);
    z_stream zs = {};
    // Negative window bits make zlib write raw deflate data without a header or trailer of its
    // own; the gzip ones are written here.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return -1;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    zs.avail_in = length;
    zs.next_out = reinterpret_cast<Bytef *>(output + OV_GZ_HEADER_SIZE);
    // Header and trailer are both taken off the room, so the deflate data cannot run into the
    // space the trailer needs.
    zs.avail_out = capacity - OV_GZ_OVERHEAD;
    int ret = deflate(&zs, Z_FINISH);
    uint32_t body = static_cast<uint32_t>(zs.total_out);
    deflateEnd(&zs);
    // With a single Z_FINISH call, only Z_STREAM_END means that everything was written; Z_OK would
    // mean that the room ran out.
    if (ret != Z_STREAM_END)
        return -1;
    uint8_t *trailer = reinterpret_cast<uint8_t *>(output + OV_GZ_HEADER_SIZE + body);
    ov_store_le32(trailer,
                  static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(data), length)));
    ov_store_le32(trailer + 4, length);
    *out_len = OV_GZ_OVERHEAD + body;
    return 0;
}

int ov_zip_data(const char *data, uint32_t length, char *output, uint32_t *capacity)
{
    if (!data || length == 0 || !output || !capacity || *capacity == 0)
        return OV_ERR_INVALID_ARGUMENT;
    // Data that does not compress may outgrow this scratch buffer; the encoder then fails, which
    // counts as "not smaller" below.
    uint64_t scratch_size = static_cast<uint64_t>(length) + OV_GZ_OVERHEAD;
    void *scratch = nullptr;
    if (scratch_size > UINT32_MAX ||
        ov_malloc(static_cast<uint32_t>(scratch_size), &scratch) != 0) {
        *capacity = 0;
        return -1;
    }
    uint32_t gz_len = 0;
    int ret = ov_gz_encode_buffer(data, length, static_cast<char *>(scratch),
                                  static_cast<uint32_t>(scratch_size), &gz_len);
    // Only a smaller form is worth sending; otherwise the caller sends plain.
    if (ret == 0 && gz_len < length && gz_len <= *capacity) {
        memcpy(output, scratch, gz_len);
        *capacity = gz_len;
    } else {
        *capacity = 0;
        ret = -1;
    }
    ov_free(scratch);
    return ret;
}

int ov_gz_header_length(const char *data, uint32_t length)
{
    if (!data || length < OV_GZ_HEADER_SIZE)
        return -1;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
    uint8_t flags = p[3];
    // Kept in 64 bits and allowed to run past length; the comparison at the end turns that into
    // -1.
    uint64_t pos = OV_GZ_HEADER_SIZE;
    if (flags & GZ_FLAG_EXTRA) {
        if (pos + 2 > length)
            return -1;
        // The field's length is little-endian: bytes 5 and 1 give 261, so pos goes from 10 to 273.
        pos += 2 + (p[pos] | (p[pos + 1] << 8));
    }
    for (uint8_t text_flag : {GZ_FLAG_NAME, GZ_FLAG_COMMENT}) {
        if (!(flags & text_flag))
            continue;
        while (pos < length && p[pos] != 0)
            ++pos;
        // When no zero was found, pos stood at length and now lies one past it, so the final test
        // fails.
        ++pos; // the terminating zero
    }
    if (flags & GZ_FLAG_HCRC)
        pos += 2;
    return pos > length ? -1 : static_cast<int>(pos);
}

// One member being inflated: the running CRC-32 and length of the output,
// bounded by the decode limit, and the trailer bytes once the deflate stream
// has ended.
struct GzDecoder {
    z_stream zs;
    uint32_t crc;
    // Wider than limit, so that adding a step's output cannot wrap before the two are compared.
    uint64_t produced;
    uint32_t limit;
    uint8_t trailer[OV_GZ_TRAILER_SIZE];
    // Counts the bytes gathered so far, because a file piece may end in the middle of the trailer.
    uint32_t trailer_len;
    bool ended;
};

static int gz_begin(GzDecoder *gz)
{
    *gz = GzDecoder{};
    gz->crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    gz->limit = ov_get_decode_limit();
    return inflateInit2(&gz->zs, -MAX_WBITS) == Z_OK ? 0 : -1;
}

static void gz_input(GzDecoder *gz, const char *data, uint32_t length)
{
    gz->zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    gz->zs.avail_in = length;
}

// After the deflate stream: moves the bytes that follow it into the trailer.
static void gz_take_trailer(GzDecoder *gz)
{
    // If 5 bytes are left after the stream, 5 are taken now and 3 from the next piece. Bytes
    // beyond the trailer stay in the input.
    uint32_t take = std::min<uint32_t>(gz->zs.avail_in, OV_GZ_TRAILER_SIZE - gz->trailer_len);
    memcpy(gz->trailer + gz->trailer_len, gz->zs.next_in, take);
    gz->trailer_len += take;
    gz->zs.next_in += take;
    gz->zs.avail_in -= take;
}

static bool gz_trailer_matches(const GzDecoder *gz)
{
    // The gzip length field holds the size modulo 2^32, hence the cast.
    return gz->trailer_len == OV_GZ_TRAILER_SIZE && ov_load_le32(gz->trailer) == gz->crc &&
           ov_load_le32(gz->trailer + 4) == static_cast<uint32_t>(gz->produced);
}

// Inflates into out (room bytes) with sync flush; *made gets the bytes made.
// The zlib result, or -1 once the output passes the decode limit.
static int gz_step(GzDecoder *gz, char *out, uint32_t room, uint32_t *made)
{
    gz->zs.next_out = reinterpret_cast<Bytef *>(out);
    gz->zs.avail_out = room;
    int ret = inflate(&gz->zs, Z_SYNC_FLUSH);
    *made = room - gz->zs.avail_out;
    gz->crc = static_cast<uint32_t>(crc32(gz->crc, reinterpret_cast<Bytef *>(out), *made));
    gz->produced += *made;
    // Tested after the step, so the output that crosses the limit is already in out; the callers
    // give it up on the -1.
    if (gz->produced > gz->limit)
        return -1;
    if (ret == Z_STREAM_END) {
        gz->ended = true;
        gz_take_trailer(gz);
    }
    return ret == Z_MEM_ERROR ? -1 : ret;
}

// Replaces a full output buffer by one twice as large (at most one byte past
// the limit, so that passing it is seen).
static int gz_grow(GzDecoder *gz, char **buffer, uint32_t *capacity)
{
    uint64_t wanted = std::max<uint64_t>(2ull * *capacity, FIRST_GROWTH);
    // With a limit of 10,000 an empty buffer grows to 4,096, then 8,192, then 10,001 bytes.
    wanted = std::min<uint64_t>(wanted, static_cast<uint64_t>(gz->limit) + 1);
    if (wanted <= *capacity)
        return -1;
    void *bigger = nullptr;
    if (ov_malloc(static_cast<uint32_t>(wanted), &bigger) != 0)
        return -1;
    // produced is the full old capacity here, or 0 for a first buffer, which may be null and must
    // not be copied from.
    if (gz->produced)
        memcpy(bigger, *buffer, gz->produced);
    ov_free(*buffer);
    *buffer = static_cast<char *>(bigger);
    *capacity = static_cast<uint32_t>(wanted);
    return 0;
}

int ov_gz_decode_buffer(const char *data, uint32_t length, char **buffer, uint32_t *capacity,
                        uint32_t *out_len)
{
    if (!buffer || !capacity || !out_len || (!*buffer && *capacity != 0))
        return -1;
    int header = ov_gz_header_length(data, length);
    GzDecoder gz;
    if (header < 0 || gz_begin(&gz) != 0)
        return -1;
    gz_input(&gz, data + header, length - static_cast<uint32_t>(header));
    int ret = Z_OK;
    while (ret == Z_OK) {
        // Growing before the step gives inflate room each time. The buffer may be replaced even
        // when decoding fails later, so the caller frees *buffer after a failure too.
        if (gz.produced == *capacity && gz_grow(&gz, buffer, capacity) != 0) {
            ret = -1;
            break;
        }
        uint32_t made = 0;
        uint32_t done = static_cast<uint32_t>(gz.produced);
        ret = gz_step(&gz, *buffer + done, *capacity - done, &made);
    }
    inflateEnd(&gz.zs);
    // Input that stops early ends the loop as well, since inflate returns Z_BUF_ERROR when it can
    // make no progress.
    if (ret != Z_STREAM_END)
        return ret;
    if (!gz_trailer_matches(&gz))
        return -1;
    *out_len = static_cast<uint32_t>(gz.produced);
    return 0;
}

// Reads until the piece is full or the file ends.
static int read_piece(int32_t fd, char *piece, uint32_t size, uint32_t *got)
{
    *got = 0;
    // One read may return less than asked for. Filling the piece matters for the first one, in
    // which the whole gzip header has to lie.
    while (*got < size) {
        uint32_t n = 0;
        int ret = ov_read(fd, piece + *got, size - *got, &n);
        if (ret != 0)
            return ret;
        if (n == 0)
            break;
        *got += n;
    }
    return 0;
}

// Inflates the open gzip file into the open output; 0 or -1.
static int gz_decode_file(int32_t in, int32_t out)
{
    char piece[FILE_PIECE], made_piece[FILE_PIECE];
    uint32_t got = 0;
    if (read_piece(in, piece, sizeof piece, &got) != 0)
        return -1;
    int header = ov_gz_header_length(piece, got);
    GzDecoder gz;
    if (header < 0 || gz_begin(&gz) != 0)
        return -1;
    gz_input(&gz, piece + header, got - static_cast<uint32_t>(header));
    int ret = 0;
    while (ret == 0) {
        // Inflate all that this piece gives, writing each full output piece.
        uint32_t made = 0;
        do {
            int step = gz_step(&gz, made_piece, sizeof made_piece, &made);
            // Z_BUF_ERROR is no failure here: if a piece inflates to exactly 4,096 bytes, the loop
            // steps once more, makes nothing and goes on to read.
            if ((step != Z_OK && step != Z_STREAM_END && step != Z_BUF_ERROR) ||
                (made && ov_write_fully(out, made_piece, made) != 0))
                ret = -1;
        } while (ret == 0 && !gz.ended && made == sizeof made_piece);
        if (ret != 0 || (gz.ended && gz.trailer_len == OV_GZ_TRAILER_SIZE))
            break;
        if (read_piece(in, piece, sizeof piece, &got) != 0 || got == 0) {
            ret = -1; // the file ended inside the stream or its trailer
            break;
        }
        gz_input(&gz, piece, got);
        // Only trailer bytes are still wanted. The next gz_step makes no output, as inflate
        // repeats Z_STREAM_END, and the test above then leaves the loop.
        if (gz.ended)
            gz_take_trailer(&gz);
    }
    inflateEnd(&gz.zs);
    return ret == 0 && gz_trailer_matches(&gz) ? 0 : -1;
}

// A failed decode can leave partial output in out_path; ov_unzip_file deletes its temporary file
// in that case.
int ov_gz_uncompress_file(const char *gz_path, const char *out_path)
{
    int32_t in = -1, out = -1;
    if (ov_open_ex(gz_path, OV_OPEN_READ_ONLY, &in) != 0)
        return -1;
    int ret = -1;
    if (ov_open_ex(out_path, OV_OPEN_READ_WRITE | OV_OPEN_CREATE, &out) == 0) {
        // An older, longer output must not keep its tail.
        ret = ov_ftruncate(out, 0) == 0 ? gz_decode_file(in, out) : -1;
        ov_close_ex(out);
    }
    ov_close_ex(in);
    return ret;
}

// Creates a unique temporary file beside path, with path's permission bits,
// and puts its name into tmp (OV_MAX_PATH bytes).
static int make_temp_beside(const char *path, char *tmp)
{
    char normal[OV_MAX_PATH];
    if (ov_normalise_path(path, normal) != 0)
        return -1;
    size_t len = strlen(normal);
    static const char suffix[] = ".tmpXXXXXX";
    // sizeof counts the suffix's closing zero, so the path may have at most OV_MAX_PATH - 11
    // characters.
    if (len + sizeof suffix > OV_MAX_PATH)
        return -1;
    memcpy(tmp, normal, len);
    memcpy(tmp + len, suffix, sizeof suffix);
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // mkostemp creates the file for its owner alone; without this step the decoded file would lose
    // the mode of the one it replaces.
    if (stat(normal, &st) == 0)
        fchmod(fd, st.st_mode & 07777);
    // Only the name is needed from here on, as ov_gz_uncompress_file opens the file again by path.
    close(fd);
    return 0;
}

int ov_unzip_file(const char *path)
{
    char tmp[OV_MAX_PATH];
    if (make_temp_beside(path, tmp) != 0)
        return -1;
    if (ov_gz_uncompress_file(path, tmp) != 0) {
        ov_delete_file(tmp);
        return -1;
    }
    // The original goes only after the whole decode, trailer check included, has succeeded.
    if (ov_delete_file(path) != 0) {
        ov_delete_file(tmp);
        return -1;
    }
    // Past this point the temporary file holds the only copy: keep it when
    // the rename fails.
    return ov_rename_file(tmp, path) == 0 ? 0 : -1;
}
