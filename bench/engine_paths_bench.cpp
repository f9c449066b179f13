// The engine's in-process hot paths on a download, one Google Benchmark each:
// the block check's SHA-1 over one block (the code libcrypto picks for this
// CPU; OPENSSL_ia32cap=":~0x20000000" in the environment takes away its SHA
// instructions), reading a ranged reply's head, and the range-list work done
// as units arrive out of order and are handed back. Byte rates print beside
// the paths that move data; bench/hashes compares the digests to sha1sum.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "http_response.h"
#include "ov_range.h"
#include "ov_sha1.h"

namespace
{

// One block of the content-id check, at the sizes the block rule gives
// small (256 KiB), middling (1 MiB) and large (4 MiB) files.
void BM_BlockSha1(benchmark::State &state)
{
    std::vector<uint8_t> block(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 131 + 7);
    uint8_t digest[20];
    for (auto _ : state) {
        SHA1_CTX ctx;
        sha1_initialize(&ctx);
        sha1_update(&ctx, block.data(), static_cast<uint32_t>(block.size()));
        sha1_finish(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_BlockSha1)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20);

// The head of a typical ranged reply, as nginx sends it.
void BM_ParseRangedReplyHead(benchmark::State &state)
{
    std::string head = "HTTP/1.1 206 Partial Content\r\n"
                       "Server: nginx/1.22.1\r\n"
                       "Date: Mon, 14 Dec 2026 23:00:00 GMT\r\n"
                       "Content-Type: application/octet-stream\r\n"
                       "Content-Length: 268435456\r\n"
                       "Last-Modified: Mon, 14 Dec 2026 22:00:00 GMT\r\n"
                       "Connection: keep-alive\r\n"
                       "ETag: \"6758a1b0-40000000\"\r\n"
                       "Content-Range: bytes 268435456-536870911/1073741824\r\n"
                       "\r\n";
    std::vector<char> raw(head.begin(), head.end());
    for (auto _ : state) {
        HTTP_RESPONSE_HEADER h{};
        h.raw = raw.data();
        h.size = static_cast<uint32_t>(raw.size());
        h.received = h.size;
        if (http_parse_header(&h) != 0 || h.status != 206) {
            state.SkipWithError("the head did not parse");
            break;
        }
        benchmark::DoNotOptimize(h.content_range_total);
    }
}
BENCHMARK(BM_ParseRangedReplyHead);

// Units of a range arrive from several connections at once, so the received
// list grows from several points and its nodes merge; then the whole range
// is handed back. state.range(0) connections share 4096 units.
void BM_RangeListOutOfOrder(benchmark::State &state)
{
    if (init_range_module() != 0) {
        state.SkipWithError("the range module did not start");
        return;
    }
    const uint32_t units = 4096;
    const auto streams = static_cast<uint32_t>(state.range(0));
    const uint32_t share = units / streams;
    RANGE whole{0, units};
    RANGE_LIST list;
    range_list_init(&list);
    for (auto _ : state) {
        for (uint32_t step = 0; step < share; ++step)
            for (uint32_t s = 0; s < streams; ++s) {
                RANGE unit{s * share + step, 1};
                range_list_add_range(&list, &unit, nullptr, nullptr);
            }
        range_list_delete_range(&list, &whole, nullptr, nullptr);
    }
    range_list_clear(&list);
    uninit_range_module();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * units);
}
BENCHMARK(BM_RangeListOutOfOrder)->Arg(1)->Arg(4)->Arg(16);

} // namespace

BENCHMARK_MAIN();
