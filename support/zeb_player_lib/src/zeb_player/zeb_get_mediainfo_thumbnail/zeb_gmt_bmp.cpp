// Preview pictures as 24-bit BMP files: 54 header bytes, then the rows bottom
// up, each pixel B G R, each row padded with zeros to a multiple of 4 bytes.
#include "ov_byte_order.h"
#include "zeb_gmt_internal.h"

#include <cstdlib>

namespace
{

// Turns an RGBA picture into an uncompressed 24-bit BMP file. The save function checks its
// pointers and passes the picture to rgb2bmp, which checks the size, allocates one row buffer and
// opens the file; write_bmp then sends the headers and converts row by row through that buffer.
// The stop flag is polled before the file is opened and again before each row, and any failure
// after opening removes the file.
enum : uint32_t {
    BMP_HEADERS_SIZE = 54,
    BMP_INFO_HEADER_SIZE = 40,
};

// image_size counts padded rows: for 187 x 100 it is 56400, and the file size at offset 2 becomes
// 56454.
void bmp_headers(uint8_t *h, int width, int height, uint32_t image_size)
{
    // Fields not set below, such as compression and palette size, have to read as zero.
    zeb_memset(h, 0, BMP_HEADERS_SIZE);
    h[0] = 'B';
    h[1] = 'M';
    ov_store_le32(h + 2, BMP_HEADERS_SIZE + image_size);
    ov_store_le32(h + 10, BMP_HEADERS_SIZE);
    ov_store_le32(h + 14, BMP_INFO_HEADER_SIZE);
    ov_store_le32(h + 18, (uint32_t)width);
    ov_store_le32(h + 22, (uint32_t)height); // positive: bottom-up rows
    ov_store_le16(h + 26, 1);
    ov_store_le16(h + 28, 24);
    ov_store_le32(h + 34, image_size);
}

// A null flag means the save cannot be cancelled.
bool stopping(const std::atomic<int> *stop)
{
    return stop && stop->load(std::memory_order_acquire);
}

// Writes headers and rows; 0, 2 on a write error or 35 when stopped.
int write_bmp(FILE *file, const std::atomic<int> *stop, const uint8_t *rgba, int width, int height,
              uint8_t *row, uint32_t row_size)
{
    uint8_t headers[BMP_HEADERS_SIZE];
    // The product fits 32 bits because rgb2bmp limits both sides to 8192: 24576 * 8192 is
    // 201326592.
    bmp_headers(headers, width, height, row_size * (uint32_t)height);
    if (zeb_fwrite(headers, 1, sizeof(headers), file) != sizeof(headers))
        return ZEB_GMT_ERR_FILE;
    for (int y = height - 1; y >= 0; y--) {
        if (stopping(stop))
            return ZEB_GMT_ERR_CANCELLED;
        const uint8_t *src = rgba + (size_t)y * (size_t)width * 4;
        // Swaps red and blue and drops alpha. The padding bytes behind the last pixel are not
        // touched.
        for (int x = 0; x < width; x++) {
            row[3 * x] = src[4 * x + 2];
            row[3 * x + 1] = src[4 * x + 1];
            row[3 * x + 2] = src[4 * x];
        }
        if (zeb_fwrite(row, 1, row_size, file) != row_size)
            return ZEB_GMT_ERR_FILE;
    }
    return ZEB_GMT_OK;
}

} // namespace

int rgb2bmp(const std::atomic<int> *stop, const char *path, const uint8_t *rgba, int width,
            int height, int bits_per_pixel)
{
    if (!rgba)
        return ZEB_GMT_OK;
    if (bits_per_pixel != 24 || width <= 0 || height <= 0 || width > ZEB_GMT_MAX_PICTURE_SIDE ||
        height > ZEB_GMT_MAX_PICTURE_SIDE)
        return ZEB_GMT_ERR_BAD_ARG;
    if (stopping(stop))
        return ZEB_GMT_ERR_CANCELLED;
    // Rounds up to a multiple of 4: width 5 gives 15 + 3 = 18, masked to 16; width 4 stays at 12.
    uint32_t row_size = ((uint32_t)width * 3 + 3) & ~3u;
    uint8_t *row = (uint8_t *)zeb_calloc(1, row_size); // padding stays zero
    if (!row)
        return ZEB_GMT_ERR_NO_MEMORY;
    FILE *file = zeb_fopen(path, "wb+");
    int rc = ZEB_GMT_ERR_FILE;
    if (file) {
        rc = write_bmp(file, stop, rgba, width, height, row, row_size);
        // Buffered data may only reach the disk on closing, so a failed close fails the save, but
        // it does not replace an earlier error.
        if (zeb_fclose(file) != 0 && rc == ZEB_GMT_OK)
            rc = ZEB_GMT_ERR_FILE;
        // No half-written picture is left behind.
        if (rc != ZEB_GMT_OK)
            zeb_remove(path);
    }
    zeb_free(row);
    return rc;
}

int zeb_get_mediainfo_thumbnail_save_picture(const std::atomic<int> *stop,
                                             const zeb_gmt_picture *picture, const char *path)
{
    if (!picture)
        return ZEB_GMT_ERR_BAD_ARG;
    if (!path)
        return ZEB_GMT_ERR_FILE;
    return rgb2bmp(stop, path, picture->pixels, picture->width, picture->height, 24);
}
