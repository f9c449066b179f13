// The block hash worker: one thread taking SHA-1 updates from a ring in
// order. The engine thread queues and, when it needs a digest or the memory
// a job reads, waits for the ticket; nothing else crosses between them.
#include "file_info_hasher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>

namespace
{

// Enough for the pool's whole ceiling in small pieces; a full ring makes
// the engine thread wait for room.
constexpr uint32_t RING_JOBS = 2048;

struct HASH_JOB {
    SHA1_CTX *sha;
    const uint8_t *data;
    uint32_t length;
};

struct HASHER {
    std::mutex lock;
    std::condition_variable work;     // the worker waits for jobs here
    std::condition_variable advanced; // the engine thread waits for tickets here
    HASH_JOB ring[RING_JOBS];
    uint64_t head = 0; // next job to run (a ticket minus one), under lock
    uint64_t tail = 0; // next free place, under lock
    bool stopping = false;
    uint32_t waiters = 0;
    uint64_t wake_at = 0; // the ticket the engine thread waits for, under lock
    std::atomic<uint64_t> done{0};
    std::thread thread;
};

HASHER *g_hasher;
uint64_t g_queued; // engine thread only

void run_worker(HASHER *h)
{
    pthread_setname_np(pthread_self(), "nimbra-hash");
    std::unique_lock<std::mutex> hold(h->lock);
    for (;;) {
        if (h->head == h->tail) {
            if (h->stopping)
                return;
            h->work.wait(hold);
            continue;
        }
        HASH_JOB job = h->ring[h->head % RING_JOBS];
        hold.unlock();
        sha1_update(job.sha, job.data, job.length);
        hold.lock();
        h->done.store(++h->head, std::memory_order_release);
        // Only the job that ends the wait wakes the engine thread: a wake at
        // every job would cost it a trip through the scheduler for each.
        if (h->waiters && h->head >= h->wake_at)
            h->advanced.notify_all();
    }
}

HASHER *hasher(void)
{
    if (g_hasher != nullptr)
        return g_hasher;
    HASHER *h = new (std::nothrow) HASHER;
    if (h == nullptr)
        return nullptr;
    // Tickets go on across workers: a buffer deferred under an old ticket
    // is free once the new worker reports that far.
    h->head = h->tail = g_queued;
    h->done.store(g_queued);
    try {
        h->thread = std::thread(run_worker, h);
    } catch (...) {
        delete h;
        return nullptr;
    }
    g_hasher = h;
    return h;
}

} // namespace

uint64_t fih_queue_update(SHA1_CTX *sha, const uint8_t *data, uint32_t length)
{
    HASHER *h = hasher();
    if (h == nullptr) {
        sha1_update(sha, data, length);
        return 0;
    }
    std::unique_lock<std::mutex> hold(h->lock);
    while (h->tail - h->head >= RING_JOBS) {
        h->wake_at = h->head + 1;
        ++h->waiters;
        h->advanced.wait(hold);
        --h->waiters;
    }
    h->ring[h->tail % RING_JOBS] = HASH_JOB{sha, data, length};
    g_queued = ++h->tail;
    h->work.notify_one();
    return g_queued;
}

void fih_wait(uint64_t ticket)
{
    HASHER *h = g_hasher;
    if (ticket == 0 || h == nullptr || h->done.load(std::memory_order_acquire) >= ticket)
        return;
    std::unique_lock<std::mutex> hold(h->lock);
    ++h->waiters;
    h->wake_at = ticket;
    while (h->done.load(std::memory_order_relaxed) < ticket)
        h->advanced.wait(hold);
    --h->waiters;
}

uint64_t fih_last_queued(void)
{
    return g_queued;
}

uint64_t fih_last_done(void)
{
    HASHER *h = g_hasher;
    return h == nullptr ? g_queued : h->done.load(std::memory_order_acquire);
}

void fih_stop(void)
{
    HASHER *h = g_hasher;
    if (h == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(h->lock);
        h->stopping = true;
    }
    h->work.notify_one();
    h->thread.join();
    g_hasher = nullptr;
    delete h;
}
