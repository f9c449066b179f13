// The block hash workers: threads taking SHA-1 updates from one ring. A
// worker takes the oldest job whose context no other worker is hashing, so
// that each context's updates run in their order while different blocks are
// hashed side by side. The engine thread queues and, when it needs a digest
// or the memory a job reads, waits for the ticket; nothing else crosses
// between them.
//
// Workers start as work asks for them: a job for a context that nobody
// hashes wakes an idle worker, or starts one while fewer than the limit run.
// A processor that hashes as fast as the data arrive so keeps to one or two
// workers; a slower one spreads the blocks over more.
#include "file_info_hasher.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace
{

// Enough for the pool's whole ceiling in small pieces; a full ring makes
// the engine thread wait for room.
constexpr uint32_t RING_JOBS = 2048;

enum HASH_JOB_STATE : uint8_t { JOB_QUEUED, JOB_RUNNING, JOB_DONE };

struct HASH_JOB {
    SHA1_CTX *sha;
    const uint8_t *data;
    uint32_t length;
    HASH_JOB_STATE state;
};

struct HASHER;

struct HASH_WORKER {
    HASHER *hasher;               // set before the thread starts
    std::condition_variable wake; // the worker waits here while idle
    SHA1_CTX *running = nullptr;  // the context it hashes now, under lock
    bool idle = false;            // waiting for work, under lock
    bool pending = false;         // told to look for work, not yet looked; under lock
    std::thread thread; // started under lock by whoever wakes it; joined by the engine thread
};

struct HASHER {
    std::mutex lock;
    std::condition_variable advanced; // the engine thread waits for tickets here
    HASH_JOB ring[RING_JOBS];         // under lock
    uint64_t head = 0;                // the oldest job not done (its ticket minus one), under lock
    uint64_t tail = 0;                // next free place, under lock
    bool stopping = false;            // under lock
    uint32_t pending = 0;             // workers whose pending is set, under lock
    uint32_t waiters = 0;             // the engine thread waiting on advanced, under lock
    uint64_t wake_at = 0;             // the ticket the engine thread waits for, under lock
    uint32_t limit = 1;               // workers at most; set before the first starts
    uint32_t started = 0;             // workers[0, started) run; under lock
    HASH_WORKER workers[FIH_MAX_WORKERS];
    // head, stored under lock; the engine thread reads it without.
    std::atomic<uint64_t> done{0};
};

HASHER *g_hasher;        // engine thread only
uint64_t g_queued;       // engine thread only
uint32_t g_worker_limit; // engine thread only: 0 for one per CPU

bool is_running(const HASHER *h, const SHA1_CTX *sha)
{
    for (uint32_t i = 0; i < h->started; ++i)
        if (h->workers[i].running == sha)
            return true;
    return false;
}

// The position of the oldest queued job from `from` on whose context no
// worker hashes (an older queued job of the same context would have been
// found first), or the tail.
uint64_t runnable_job(const HASHER *h, uint64_t from)
{
    for (uint64_t i = from; i < h->tail; ++i) {
        const HASH_JOB &job = h->ring[i % RING_JOBS];
        if (job.state == JOB_QUEUED && !is_running(h, job.sha))
            return i;
    }
    return h->tail;
}

void run_worker(HASH_WORKER *w);

// Starts one more worker, which looks for work at once. Called under lock.
bool start_worker(HASHER *h)
{
    // A stop joins the workers that it found: none may start after it.
    if (h->stopping || h->started == h->limit)
        return false;
    HASH_WORKER *w = &h->workers[h->started];
    w->hasher = h;
    w->pending = true;
    try {
        w->thread = std::thread(run_worker, w);
    } catch (...) {
        w->pending = false;
        return false;
    }
    ++h->pending;
    ++h->started;
    return true;
}

// Makes sure that a worker looks for work soon: one already about to look
// does (and wakes the next if it finds more), else an idle one is woken, or
// one more started. Called under lock.
void wake_worker(HASHER *h)
{
    if (h->pending > 0)
        return;
    for (uint32_t i = 0; i < h->started; ++i) {
        HASH_WORKER *w = &h->workers[i];
        if (w->idle) {
            w->pending = true;
            ++h->pending;
            w->wake.notify_one();
            return;
        }
    }
    start_worker(h); // failing that, the running workers get to the job
}

// Moves the head past the jobs that are done and tells the engine thread
// when the ticket it waits for is reached. Called under lock.
void advance_head(HASHER *h)
{
    while (h->head < h->tail && h->ring[h->head % RING_JOBS].state == JOB_DONE)
        ++h->head;
    h->done.store(h->head, std::memory_order_release);
    // Only the job that ends the wait wakes the engine thread: a wake at
    // every job would cost it a trip through the scheduler for each.
    if (h->waiters && h->head >= h->wake_at)
        h->advanced.notify_all();
}

void run_worker(HASH_WORKER *w)
{
    pthread_setname_np(pthread_self(), "nimbra-hash");
    HASHER *h = w->hasher;
    std::unique_lock<std::mutex> hold(h->lock);
    for (;;) {
        if (w->pending) {
            w->pending = false;
            --h->pending;
        }
        uint64_t at = runnable_job(h, h->head);
        if (at == h->tail) {
            if (h->stopping)
                return;
            w->idle = true;
            while (!w->pending && !h->stopping)
                w->wake.wait(hold);
            w->idle = false;
            continue;
        }
        HASH_JOB *job = &h->ring[at % RING_JOBS];
        job->state = JOB_RUNNING;
        w->running = job->sha;
        // Another block waits as well: it is hashed beside this one.
        if (runnable_job(h, at + 1) != h->tail)
            wake_worker(h);
        hold.unlock();
        sha1_update(job->sha, job->data, job->length);
        hold.lock();
        // The slot stays the job's until the head passes it, which needs it done.
        job->state = JOB_DONE;
        w->running = nullptr;
        advance_head(h);
    }
}

uint32_t worker_limit(void)
{
    uint32_t n = g_worker_limit;
    if (n == 0) {
        cpu_set_t set;
        n = sched_getaffinity(0, sizeof(set), &set) == 0 ? (uint32_t)CPU_COUNT(&set) : 1;
    }
    if (n < 1)
        n = 1;
    return n < FIH_MAX_WORKERS ? n : FIH_MAX_WORKERS;
}

HASHER *hasher(void)
{
    if (g_hasher != nullptr)
        return g_hasher;
    HASHER *h = new (std::nothrow) HASHER;
    if (h == nullptr)
        return nullptr;
    // Tickets go on across starts: a buffer deferred under an old ticket is
    // free once the new workers report that far.
    h->head = h->tail = g_queued;
    h->done.store(g_queued);
    h->limit = worker_limit();
    bool started;
    {
        std::lock_guard<std::mutex> hold(h->lock);
        started = start_worker(h);
    }
    if (!started) {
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
    // A piece that follows a queued one of its context goes to whoever
    // takes that one, as does a piece of a context being hashed.
    const HASH_JOB *last = h->tail > h->head ? &h->ring[(h->tail - 1) % RING_JOBS] : nullptr;
    bool taken_care_of =
        (last != nullptr && last->state == JOB_QUEUED && last->sha == sha) || is_running(h, sha);
    h->ring[h->tail % RING_JOBS] = HASH_JOB{sha, data, length, JOB_QUEUED};
    g_queued = ++h->tail;
    if (!taken_care_of)
        wake_worker(h);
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
    uint32_t started;
    {
        std::lock_guard<std::mutex> hold(h->lock);
        h->stopping = true;
        started = h->started;
        for (uint32_t i = 0; i < started; ++i)
            h->workers[i].wake.notify_one();
    }
    for (uint32_t i = 0; i < started; ++i)
        h->workers[i].thread.join();
    g_hasher = nullptr;
    delete h;
}

void fih_set_workers(uint32_t count)
{
    g_worker_limit = count;
}
