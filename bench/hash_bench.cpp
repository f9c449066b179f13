// Hashes a file with one of the engine's digests and prints the digest in
// hexadecimal, like sha1sum and md5sum do, so that bench/hashes can time it
// beside them on the same data. Usage: hash_bench sha1|md5|md4 FILE
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "ov_md4.h"
#include "ov_md5.h"
#include "ov_sha1.h"

namespace
{

// Small enough that a piece is still in cache when it is hashed.
enum : size_t { READ_SIZE = 64 * 1024 };

// Reads the whole file in large pieces and hands each to the update step.
template <typename Update> bool read_all(const char *path, Update update)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    std::vector<uint8_t> buf(READ_SIZE);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        update(buf.data(), (uint32_t)n);
    close(fd);
    return n == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s sha1|md5|md4 FILE\n", argv[0]);
        return 2;
    }
    uint8_t digest[20];
    size_t digest_len = 0;
    bool ok = false;
    if (!strcmp(argv[1], "sha1")) {
        SHA1_CTX ctx;
        sha1_initialize(&ctx);
        ok = read_all(argv[2], [&](const uint8_t *p, uint32_t n) { sha1_update(&ctx, p, n); });
        sha1_finish(&ctx, digest);
        digest_len = 20;
    } else if (!strcmp(argv[1], "md5")) {
        MD5_CTX ctx;
        md5_initialize(&ctx);
        ok = read_all(argv[2], [&](const uint8_t *p, uint32_t n) { md5_update(&ctx, p, n); });
        md5_finish(&ctx, digest);
        digest_len = 16;
    } else if (!strcmp(argv[1], "md4")) {
        MD4_CTX ctx;
        md4_initialize(&ctx);
        ok = read_all(argv[2], [&](const uint8_t *p, uint32_t n) { md4_update(&ctx, p, n); });
        md4_finish(&ctx, digest);
        digest_len = 16;
    } else {
        fprintf(stderr, "unknown digest %s\n", argv[1]);
        return 2;
    }
    if (!ok) {
        perror(argv[2]);
        return 1;
    }
    for (size_t i = 0; i < digest_len; ++i)
        printf("%02x", digest[i]);
    printf("  %s\n", argv[2]);
    return 0;
}
