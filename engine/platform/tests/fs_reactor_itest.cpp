// The file reactors on real files; results checked with cmp.
#include <random>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include "asyn_engine_helper.h"
#include "asyn_params.h"
#include "fs_reactor.h"
#include "ov_host_ops.h"
#include "reactor_ops.h"
#include "temp_dir.h"

namespace
{

const uint64_t MiB = 1048576;

// A stat failure also gives 0, so an absent file and an empty one look the same here; the tests
// below compare with sizes above zero.
uint64_t file_size(const std::string &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

} // namespace

class FileReactor : public EngineTest
{
  protected:
    // The tag travels in user_data and wait_for is later asked for the same value, so requests
    // within a test use different tags.
    static MSG_INFO info(int32_t fd, uint16_t op, uintptr_t tag)
    {
        MSG_INFO i = {};
        i.device_id = fd;
        i.device_type = DEVICE_FILE;
        i.operation_type = op;
        i.user_data = tag;
        return i;
    }

    // Opens through the reactor; the descriptor, or -1 with *result set.
    int32_t open_file(const std::string &path, uint64_t target, uintptr_t tag,
                      int32_t *result = nullptr, uint32_t *id = nullptr)
    {
        OPEN_PARAM p = {const_cast<char *>(path.c_str()), static_cast<uint32_t>(path.size()),
                        OPEN_MODE_CREATE, target, 0};
        // The wait that follows keeps p and the path string alive until the callback has arrived.
        // The request itself carries 0 as descriptor; the opened one comes back in the callback's
        // device_id.
        EXPECT_EQ(post(info(0, OP_OPEN, tag), &p, MSG_NO_TIMEOUT, id), 0);
        CALLBACK_RECORD r = wait_for(tag);
        if (result)
            *result = r.result;
        return r.result == 0 ? r.info.device_id : -1;
    }

    // Posts one request and blocks for its result, so buf need only live as long as the call. A
    // close goes the same way with a null buffer and zero length.
    int32_t io(int32_t fd, uint16_t op, char *buf, uint32_t len, uint64_t offset, uintptr_t tag)
    {
        FILE_IO_PARAM p = {buf, len, offset, 0, 0, nullptr, nullptr};
        EXPECT_EQ(post(info(fd, op, tag), &p, MSG_NO_TIMEOUT), 0);
        return wait_for(tag).result;
    }

    TempDir dir_;
};

TEST_F(FileReactor, WritesAndReadsAtOffsetsMatchTheSource)
{
    // The odd 12345 bytes make the last piece a short one: twelve full pieces of 256 KiB and one
    // of 12345 bytes, under tags 100 to 112.
    std::string data(3 * MiB + 12345, '\0');
    std::mt19937 rng(7);
    for (char &c : data)
        c = static_cast<char>(rng());
    write_whole_file(dir_.file("source"), data);

    int32_t fd = open_file(dir_.file("copy"), 0, 1);
    ASSERT_GE(fd, 0);
    // Pieces written last to first, several at once on the three threads.
    const uint32_t piece = 256 * 1024;
    uintptr_t tag = 100;
    // Subtracting 1 first keeps a size that is an exact multiple of the piece from starting with
    // an empty piece; here the first offset is 12 * 262144 = 3145728. The offset is unsigned and
    // cannot go below zero, so the loop ends by the break at 0, before the next subtraction.
    for (uint64_t off = (data.size() - 1) / piece * piece;; off -= piece) {
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(piece, data.size() - off));
        // The request points into data rather than holding the bytes, so data must not be resized
        // before the waits below are over.
        FILE_IO_PARAM p = {data.data() + off, len, off, 0, 0, nullptr, nullptr};
        ASSERT_EQ(post(info(fd, OP_WRITE, tag++), &p, MSG_NO_TIMEOUT), 0);
        if (off == 0)
            break;
    }
    // Writes may finish in any order. Each tag has to be collected before cmp reads the copy.
    for (uintptr_t t = 100; t < tag; ++t)
        ASSERT_EQ(wait_for(t).result, 0);
    EXPECT_EQ(run_command("cmp -s " + dir_.file("source") + " " + dir_.file("copy")), 0);

    std::string back(data.size(), '\0');
    EXPECT_EQ(io(fd, OP_READ, back.data(), static_cast<uint32_t>(back.size()), 0, 2), 0);
    write_whole_file(dir_.file("back"), back);
    EXPECT_EQ(run_command("cmp -s " + dir_.file("source") + " " + dir_.file("back")), 0);

    char tail[100];
    // The read starts 10 bytes before the end and asks for 100, while the earlier read of exactly
    // the whole file succeeds.
    EXPECT_EQ(io(fd, OP_READ, tail, sizeof(tail), data.size() - 10, 3), REACTOR_ERR_END_OF_FILE);
    EXPECT_EQ(io(fd, OP_CLOSE, nullptr, 0, 0, 4), 0);
}

TEST_F(FileReactor, SizedOpenEnlargesToTheTarget)
{
    int32_t fd = open_file(dir_.file("big"), 100 * MiB, 1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(records()[0].done, 100 * MiB);
    EXPECT_EQ(file_size(dir_.file("big")), 100 * MiB);
    close(fd);
}

TEST_F(FileReactor, SizedOpenRefusesAFileFarAboveTheTarget)
{
    // With a 1 MiB target, a file of exactly 3 MiB still opens and one byte more is refused, so
    // the two cases sit on either side of the limit.
    struct CASE {
        uint64_t size;
        int32_t result;
    } cases[] = {{3 * MiB + 1, FS_ERR_FILE_TOO_LARGE}, {3 * MiB, 0}};
    uintptr_t tag = 1;
    for (const CASE &c : cases) {
        std::string path = dir_.file("f" + std::to_string(tag));
        // truncate does not create files, so its failure shows that the name is new. The file is
        // then created empty and stretched to its size without writing the contents.
        ASSERT_EQ(truncate(path.c_str(), 0), -1); // absent
        write_whole_file(path, "");
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        // A value that neither case expects, so a result that was never stored fails the
        // comparison.
        int32_t result = -9;
        int32_t fd = open_file(path, 1 * MiB, tag++, &result);
        EXPECT_EQ(result, c.result) << c.size;
        if (fd >= 0)
            close(fd);
    }
}

namespace
{
// The hook posts g_step_reached and then blocks on g_step_go, while the test does the reverse.
// They must therefore run on different threads, or both would wait for ever.
sem_t g_step_reached, g_step_go;
int g_steps;

// One real enlarging step; the third waits for the test.
int gated_enlarge(int32_t fd, uint64_t target, uint64_t *current)
{
    // Writing one byte at the last position of the step extends the file: from 0 the byte goes to
    // offset 1048575 and the size becomes 1 MiB. The minimum keeps the last step from passing the
    // target.
    uint64_t next = std::min(target, *current + MiB);
    if (pwrite(fd, "", 1, static_cast<off_t>(next - 1)) != 1)
        return 5;
    *current = next;
    // The pause comes after the third step has been written and counted, so the file already has 3
    // MiB when the test wakes. sem_wait is repeated because a signal can interrupt it.
    if (++g_steps == 3) {
        sem_post(&g_step_reached);
        while (sem_wait(&g_step_go) != 0) {
        }
    }
    return 0;
}
} // namespace

TEST_F(FileReactor, SizedOpenCanBeCancelledBetweenSteps)
{
    sem_init(&g_step_reached, 0, 0);
    sem_init(&g_step_go, 0, 0);
    g_steps = 0;
    // The hook goes in before the open is posted, so that the very first step is counted.
    ASSERT_EQ(
        set_customed_interface(OV_HOST_ENLARGE_FILE, reinterpret_cast<ov_host_fn>(gated_enlarge)),
        0);
    std::string path = dir_.file("big");
    OPEN_PARAM p = {const_cast<char *>(path.c_str()), static_cast<uint32_t>(path.size()),
                    OPEN_MODE_CREATE, 100 * MiB, 0};
    uint32_t id = 0;
    ASSERT_EQ(post(info(0, OP_OPEN, 1), &p, MSG_NO_TIMEOUT, &id), 0);
    while (sem_wait(&g_step_reached) != 0) {
    }
    // The cancel is issued while the third step is still held, and the gate opens afterwards. In
    // the other order more steps could run first, and the count of 3 and the size of 3 MiB would
    // no longer be certain.
    on_engine([id] { EXPECT_EQ(cancel_message_by_msgid(id), 0); });
    sem_post(&g_step_go);
    CALLBACK_RECORD r = wait_for(1);
    EXPECT_EQ(r.result, MSG_RESULT_CANCELLED);
    EXPECT_EQ(g_steps, 3);
    EXPECT_EQ(file_size(path), 3 * MiB);
    // The cancelled record is checked for a descriptor too, which the test then closes itself.
    if (r.info.device_id >= 0)
        close(r.info.device_id);
    ov_host_reset();
    sem_destroy(&g_step_reached);
    sem_destroy(&g_step_go);
}
