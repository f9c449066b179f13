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

// Reads the whole file in cache-sized pieces and digests it.
template <typename Ctx>
bool hash_file(const char *path, void (*init)(Ctx *),
               void (*update)(Ctx *, const uint8_t *, uint32_t), void (*finish)(Ctx *, uint8_t *),
               uint8_t *digest)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    Ctx ctx;
    init(&ctx);
    std::vector<uint8_t> buf(READ_SIZE);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        update(&ctx, buf.data(), (uint32_t)n);
    close(fd);
    finish(&ctx, digest);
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
    size_t digest_len = 16;
    bool ok;
    if (!strcmp(argv[1], "sha1")) {
        ok = hash_file<SHA1_CTX>(argv[2], sha1_initialize, sha1_update, sha1_finish, digest);
        digest_len = 20;
    } else if (!strcmp(argv[1], "md5")) {
        ok = hash_file<MD5_CTX>(argv[2], md5_initialize, md5_update, md5_finish, digest);
    } else if (!strcmp(argv[1], "md4")) {
        ok = hash_file<MD4_CTX>(argv[2], md4_initialize, md4_update, md4_finish, digest);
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
