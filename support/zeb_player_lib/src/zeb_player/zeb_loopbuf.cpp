/*
 * Moves bytes between one writing thread and one reading thread without a lock. PutLoopBuf and
 * GetLoopBuf load their own index relaxed and the other side's with acquire, copy in up to two
 * pieces around the end of the memory, then publish their own index. One byte stays unused, so
 * equal indexes mean empty and never full. After a failed InitLoopBuf or a ReleaseLoopBuf the null
 * memory makes the transfers return 0.
 */
#include "zeb_loopbuf.h"

#include <cstring>

#include "zeb_port.h"

namespace
{

uint8_t g_static_block[LOOPBUF_DEFAULT_SIZE];
std::atomic<bool> g_static_taken{false};

uint32_t held(uint32_t write, uint32_t read, uint32_t size)
{
    return write >= read ? write - read : size - read + write;
}

} // namespace

int InitLoopBuf(LoopBuf *ring, uint32_t size)
{
    if (ring == nullptr)
        return 1;
    if (size == 0)
        size = LOOPBUF_DEFAULT_SIZE;
    // A ring that still owns memory must be released first, because its pointer is overwritten
    // here.
    ring->write.store(0);
    ring->read.store(0);
    ring->size = 0;
    ring->memory = nullptr;
    ring->uses_static_block = false;
    bool expected = false;
    // The exchange lets a single ring win the static block even when two threads initialise at
    // once; the loser allocates.
    if (size == LOOPBUF_DEFAULT_SIZE && g_static_taken.compare_exchange_strong(expected, true)) {
        ring->memory = g_static_block;
        ring->uses_static_block = true;
    } else {
        ring->memory = static_cast<uint8_t *>(zeb_malloc(size));
        if (ring->memory == nullptr)
            return 1;
    }
    ring->size = size;
    return 0;
}

uint32_t PutLoopBuf(LoopBuf *ring, const uint8_t *source, uint32_t count)
{
    if (ring == nullptr || ring->memory == nullptr || source == nullptr)
        return 0;
    uint32_t write = ring->write.load(std::memory_order_relaxed);
    uint32_t read = ring->read.load(std::memory_order_acquire);
    // With size 10, write 8 and read 3, 5 bytes are held and 4 fit. Putting 4 copies 2 at the end
    // and 2 at the start and leaves write at 2, where held gives 9: full.
    uint32_t space = ring->size - 1 - held(write, read, ring->size);
    if (count > space)
        count = space;
    uint32_t first = ring->size - write;
    if (first > count)
        first = count;
    memcpy(ring->memory + write, source, first);
    memcpy(ring->memory, source + first, count - first);
    write += count;
    if (write >= ring->size)
        write -= ring->size;
    ring->write.store(write, std::memory_order_release);
    return count;
}

uint32_t GetLoopBuf(LoopBuf *ring, uint8_t *destination, uint32_t count)
{
    if (ring == nullptr || ring->memory == nullptr || destination == nullptr)
        return 0;
    uint32_t read = ring->read.load(std::memory_order_relaxed);
    uint32_t write = ring->write.load(std::memory_order_acquire);
    uint32_t available = held(write, read, ring->size);
    if (count > available)
        count = available;
    uint32_t first = ring->size - read;
    if (first > count)
        first = count;
    memcpy(destination, ring->memory + read, first);
    memcpy(destination + first, ring->memory, count - first);
    read += count;
    if (read >= ring->size)
        read -= ring->size;
    ring->read.store(read, std::memory_order_release);
    return count;
}

uint32_t LoopBufLen(LoopBuf *ring)
{
    if (ring == nullptr || ring->memory == nullptr)
        return 0;
    return held(ring->write.load(std::memory_order_acquire),
                ring->read.load(std::memory_order_acquire), ring->size);
}

void LoopBufReset(LoopBuf *ring)
{
    if (ring == nullptr)
        return;
    ring->read.store(0, std::memory_order_release);
    ring->write.store(0, std::memory_order_release);
}

void ReleaseLoopBuf(LoopBuf *ring)
{
    if (ring == nullptr || ring->memory == nullptr)
        return;
    if (ring->uses_static_block)
        g_static_taken.store(false);
    else
        zeb_free(ring->memory);
    ring->memory = nullptr;
    ring->uses_static_block = false;
    ring->size = 0;
    ring->read.store(0);
    ring->write.store(0);
}
