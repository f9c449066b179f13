// The block hash workers: digests equal to hashing in place, with one
// worker and with several, and pool memory that a worker still reads is
// neither handed out again nor refused.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core_engine_helper.h"
#include "data_buffer.h"
#include "digest_table.h"
#include "file_info_hasher.h"
#include "hex.h"
#include "ov_settings.h"
#include "rerun_self.h"

namespace
{

std::string digest_of(SHA1_CTX *sha)
{
    uint8_t digest[20];
    sha1_finish(sha, digest);
    return std::string(reinterpret_cast<char *>(digest), sizeof(digest));
}

std::string sha1_of(const uint8_t *data, size_t length)
{
    SHA1_CTX sha;
    sha1_initialize(&sha);
    sha1_update(&sha, data, static_cast<uint32_t>(length));
    return digest_of(&sha);
}

std::vector<uint8_t> pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 9));
    return bytes;
}

class BlockHashWorker : public CoreTest
{
  protected:
    void TearDown() override
    {
        fih_stop();
        fih_set_workers(0);
        CoreTest::TearDown();
    }
    // Keeps the worker busy for a while, so that what is queued next waits.
    uint64_t queue_long_job(void)
    {
        busy_ = pattern(64u << 20, 1);
        sha1_initialize(&busy_sha_);
        return fih_queue_update(&busy_sha_, busy_.data(), static_cast<uint32_t>(busy_.size()));
    }
    void restart_pool(int32_t ceiling)
    {
        dm_data_buffer_unint();
        settings_set_int_item("data_buffer.max_alloc_buffer_size", ceiling);
        ASSERT_EQ(dm_data_buffer_init(), 0);
    }
    // Several blocks hashed at once, in pieces of odd lengths queued in turn.
    void expect_interleaved_pieces_hashed_in_place(void);
    std::vector<uint8_t> busy_;
    SHA1_CTX busy_sha_;
};

// Several blocks hashed at once, in pieces of odd lengths queued in turn:
// each digest is the one of hashing its bytes in place.
TEST_F(BlockHashWorker, InterleavedPiecesGiveTheDigestsOfHashingInPlace)
{
    for (uint32_t workers : {1u, static_cast<uint32_t>(FIH_MAX_WORKERS)}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fih_stop();
        fih_set_workers(workers);
        expect_interleaved_pieces_hashed_in_place();
    }
}

// The threads of this process named as the hash workers are.
static int hash_threads(void)
{
    int count = 0;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    while (dirent *e = readdir(dir)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "nimbra-hash")
            ++count;
    }
    closedir(dir);
    return count;
}

// A block queued while another is being hashed goes to a second worker
// rather than behind the first; with one worker allowed, it waits.
TEST_F(BlockHashWorker, ASecondBlockIsTakenByASecondWorker)
{
    for (uint32_t workers : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fih_stop();
        fih_set_workers(workers);
        std::vector<uint8_t> data = pattern(65536, 3);
        SHA1_CTX sha;
        // The first block must still be queued or hashed when the second
        // comes; a machine that stalled this thread that long tries again.
        bool overlapped = false;
        uint64_t second = 0;
        for (int attempt = 0; attempt < 5 && !overlapped; ++attempt) {
            uint64_t first = queue_long_job();
            sha1_initialize(&sha);
            second = fih_queue_update(&sha, data.data(), static_cast<uint32_t>(data.size()));
            overlapped = fih_last_done() < first;
            fih_wait(second);
        }
        ASSERT_TRUE(overlapped);
        EXPECT_EQ(hash_threads(), static_cast<int>(workers));
        EXPECT_EQ(digest_of(&sha), sha1_of(data.data(), data.size()));
    }
}

// The edge-length table through the workers, each message in pieces queued
// in turn with the others' (as blocks arriving side by side are), with one
// worker and with several.
TEST_F(BlockHashWorker, EdgeLengthsMatchTheKnownAnswers)
{
    std::vector<std::vector<uint8_t>> messages;
    for (size_t c = 0; c < kDigestCaseCount; ++c)
        messages.push_back(digest_case_message(kDigestCases[c].length));
    const uint32_t pieces[] = {16384, 1, 63, 16385, 65, 262144};
    for (uint32_t workers : {1u, static_cast<uint32_t>(FIH_MAX_WORKERS)}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fih_stop();
        fih_set_workers(workers);
        std::vector<SHA1_CTX> sha(kDigestCaseCount);
        std::vector<size_t> pos(kDigestCaseCount, 0);
        for (SHA1_CTX &s : sha)
            sha1_initialize(&s);
        uint64_t last = 0;
        for (size_t round = 0, left = kDigestCaseCount; left > 0; ++round) {
            left = 0;
            for (size_t c = 0; c < kDigestCaseCount; ++c) {
                size_t rest = messages[c].size() - pos[c];
                if (rest == 0)
                    continue;
                uint32_t n = pieces[(round + c) % (sizeof(pieces) / sizeof(pieces[0]))];
                if (n > rest)
                    n = static_cast<uint32_t>(rest);
                last = fih_queue_update(&sha[c], messages[c].data() + pos[c], n);
                pos[c] += n;
                left += pos[c] < messages[c].size();
            }
        }
        fih_wait(last);
        for (size_t c = 0; c < kDigestCaseCount; ++c) {
            uint8_t d[20];
            sha1_finish(&sha[c], d);
            EXPECT_EQ(to_hex(d, 20), kDigestCases[c].sha1) << kDigestCases[c].length;
        }
    }
}

// The same on the code the library runs on a processor without SHA
// instructions.
TEST_F(BlockHashWorker, EdgeLengthsWithoutShaInstructions)
{
    std::string out;
    EXPECT_TRUE(rerun_self(DIGEST_NO_SHA_INSTRUCTIONS,
                           "BlockHashWorker.EdgeLengthsMatchTheKnownAnswers", &out))
        << out;
}

void BlockHashWorker::expect_interleaved_pieces_hashed_in_place(void)
{
    const size_t pieces[] = {1, 63, 64, 65, 16384, 100000, 262144, 7};
    const int streams = 3;
    std::vector<std::vector<uint8_t>> data;
    SHA1_CTX sha[streams];
    uint64_t ticket[streams] = {};
    for (int s = 0; s < streams; ++s) {
        size_t total = 0;
        for (size_t p : pieces)
            total += p;
        data.push_back(pattern(total, static_cast<uint8_t>(s + 7)));
        sha1_initialize(&sha[s]);
    }
    size_t offset = 0;
    for (size_t p : pieces) {
        for (int s = 0; s < streams; ++s) {
            ticket[s] =
                fih_queue_update(&sha[s], data[s].data() + offset, static_cast<uint32_t>(p));
            EXPECT_GT(ticket[s], 0u);
        }
        offset += p;
    }
    EXPECT_EQ(fih_last_queued(), ticket[streams - 1]);
    for (int s = 0; s < streams; ++s) {
        fih_wait(ticket[s]);
        EXPECT_GE(fih_last_done(), ticket[s]);
        EXPECT_EQ(digest_of(&sha[s]), sha1_of(data[s].data(), data[s].size())) << s;
    }
}

// A received buffer freed (written out, say) before the worker reached it
// goes round the pool only once the worker is done: whatever the next
// receives write into the buffers they get, the digest is that of the bytes
// as they were received.
TEST_F(BlockHashWorker, AFreedBufferIsNotReusedWhileTheWorkerReadsIt)
{
    const uint32_t size = 262144;
    uint32_t length = size;
    char *buffer = nullptr;
    ASSERT_EQ(dm_get_buffer_from_data_buffer(&length, &buffer), 0);
    std::vector<uint8_t> received = pattern(size, 42);
    memcpy(buffer, received.data(), size);
    queue_long_job();
    SHA1_CTX sha;
    sha1_initialize(&sha);
    uint64_t ticket = fih_queue_update(&sha, reinterpret_cast<uint8_t *>(buffer), size);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(size, &buffer), 0);
    std::vector<char *> taken;
    for (int i = 0; i < 8; ++i) {
        length = size;
        char *next = nullptr;
        ASSERT_EQ(dm_get_buffer_from_data_buffer(&length, &next), 0);
        memset(next, 0xEE, size); // the next receive
        taken.push_back(next);
    }
    fih_wait(ticket);
    EXPECT_EQ(digest_of(&sha), sha1_of(received.data(), size));
    for (char *b : taken)
        ASSERT_EQ(dm_free_buffer_to_data_buffer(size, &b), 0);
}

// With the ceiling reached and every buffer only waiting for the worker, a
// request waits for it and gets a buffer instead of being refused as full.
TEST_F(BlockHashWorker, AFullPoolWaitsForTheWorkerInsteadOfRefusing)
{
    const uint32_t unit = DATA_BUFFER_UNIT;
    restart_pool(static_cast<int32_t>(2 * unit));
    char *a = nullptr;
    char *b = nullptr;
    uint32_t length = unit;
    ASSERT_EQ(dm_get_buffer_from_data_buffer(&length, &a), 0);
    ASSERT_EQ(dm_get_buffer_from_data_buffer(&length, &b), 0);
    char *none = nullptr;
    EXPECT_EQ(dm_get_buffer_from_data_buffer(&length, &none), DATA_BUFFER_ERR_POOL_FULL);
    uint64_t busy = queue_long_job();
    SHA1_CTX sha;
    sha1_initialize(&sha);
    fih_queue_update(&sha, reinterpret_cast<uint8_t *>(a), unit);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(unit, &a), 0);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(unit, &b), 0);
    EXPECT_EQ(dm_data_buffer_pool()->allocated, 2 * unit); // still counted while held
    char *c = nullptr;
    ASSERT_EQ(dm_get_buffer_from_data_buffer(&length, &c), 0);
    EXPECT_GE(fih_last_done(), busy);
    ASSERT_EQ(dm_free_buffer_to_data_buffer(unit, &c), 0);
}

} // namespace
