/*
 * Wraps POSIX and C library calls behind the player's own function names, mostly one call deep.
 * Thread, mutex and semaphore records are allocated here and released here: a thread record by the
 * join, the other two by their destroy functions. Creation yields null on failure after freeing
 * what it had taken. The only state kept between calls is the processor count set for tests.
 */
#include "zeb_port.h"

#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

struct zeb_mutex {
    pthread_mutex_t lock;
};

struct zeb_semaphore {
    sem_t sem;
};

namespace
{

// Runs the caller's function; threads here need no per-thread set-up of a
// platform framework, POSIX threads being multi-threaded from the start.
void *zeb_thread_entry(void *arg)
{
    zeb_thread *thread = static_cast<zeb_thread *>(arg);
    return thread->function(thread->argument);
}

} // namespace

zeb_thread *zeb_thread_create(zeb_thread_func function, void *argument)
{
    zeb_thread *thread = static_cast<zeb_thread *>(calloc(1, sizeof(zeb_thread)));
    if (thread == nullptr)
        return nullptr;
    thread->function = function;
    thread->argument = argument;
    pthread_t id;
    // The new thread may run before pthread_create returns, so the two fields the entry reads are
    // filled first; system_thread is stored later and must not be relied on inside the new thread.
    if (pthread_create(&id, nullptr, zeb_thread_entry, thread) != 0) {
        free(thread);
        return nullptr;
    }
    thread->system_thread = static_cast<uintptr_t>(id);
    return thread;
}

int zeb_thread_join(zeb_thread *thread, void **result)
{
    if (thread == nullptr)
        return -1;
    void *value = nullptr;
    int rc = pthread_join(static_cast<pthread_t>(thread->system_thread), &value);
    if (result != nullptr)
        *result = value;
    // The record goes even when the join fails, so a thread is joined once and its pointer is dead
    // afterwards; a failed join hands back null as the result.
    free(thread);
    return rc == 0 ? 0 : -1;
}

int zeb_thread_set_priority(zeb_thread *, int)
{
    return 0;
}

void zeb_sleep(uint32_t microseconds)
{
    struct timespec ts;
    ts.tv_sec = microseconds / 1000000;
    ts.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    // nanosleep writes the time still left back into ts, so a signal resumes the wait instead of
    // cutting it short. 2500000 microseconds start as 2 s and 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

zeb_mutex *zeb_mutex_create(void)
{
    zeb_mutex *mutex = static_cast<zeb_mutex *>(calloc(1, sizeof(zeb_mutex)));
    if (mutex != nullptr && pthread_mutex_init(&mutex->lock, nullptr) != 0) {
        free(mutex);
        return nullptr;
    }
    return mutex;
}

void zeb_mutex_destroy(zeb_mutex *mutex)
{
    if (mutex == nullptr)
        return;
    pthread_mutex_destroy(&mutex->lock);
    free(mutex);
}

int zeb_mutex_lock(zeb_mutex *mutex)
{
    return pthread_mutex_lock(&mutex->lock) == 0 ? 0 : -1;
}

int zeb_mutex_unlock(zeb_mutex *mutex)
{
    return pthread_mutex_unlock(&mutex->lock) == 0 ? 0 : -1;
}

zeb_semaphore *zeb_semaphore_create(void)
{
    zeb_semaphore *semaphore = static_cast<zeb_semaphore *>(calloc(1, sizeof(zeb_semaphore)));
    if (semaphore != nullptr && sem_init(&semaphore->sem, 0, 0) != 0) {
        free(semaphore);
        return nullptr;
    }
    return semaphore;
}

void zeb_semaphore_destroy(zeb_semaphore *semaphore)
{
    if (semaphore == nullptr)
        return;
    sem_destroy(&semaphore->sem);
    free(semaphore);
}

int zeb_semaphore_signal_n(zeb_semaphore *semaphore, int n)
{
    for (int i = 0; i < n; ++i)
        sem_post(&semaphore->sem);
    return 0;
}

int zeb_semaphore_timeout_wait(zeb_semaphore *semaphore, int timeout)
{
    if (timeout == -1) {
        // A signal handler can interrupt sem_wait without a post having arrived, hence the retry.
        while (sem_wait(&semaphore->sem) != 0 && errno == EINTR) {
        }
    } else {
        // The outcome is dropped: the return value is 0 whether or not a post was taken, so
        // callers must check their own condition afterwards.
        sem_trywait(&semaphore->sem);
    }
    return 0;
}

void *zeb_malloc(size_t size)
{
    return malloc(size);
}

void *zeb_calloc(size_t count, size_t size)
{
    return calloc(count, size);
}

void zeb_free(void *ptr)
{
    free(ptr);
}

void *zeb_malloc_pages(size_t size)
{
    constexpr size_t kLargePage = size_t(2) << 20;
    // Rounds up by masking, which needs a power of two: 3 MiB becomes 4 MiB. A size near the top
    // of the range wraps to a small number, which the rounded < size test catches.
    size_t rounded = (size + kLargePage - 1) & ~(kLargePage - 1);
    void *block = nullptr;
    if (rounded < size || posix_memalign(&block, kLargePage, rounded) != 0)
        return nullptr;
    // Only a hint: without large pages the block serves all the same.
    madvise(block, rounded, MADV_HUGEPAGE);
    // This comes after the hint because the first write is what makes the system back the pages.
    // Only the requested size is cleared, not the tail added by rounding.
    return memset(block, 0, size);
}

void *zeb_memset(void *dst, int byte, size_t size)
{
    return memset(dst, byte, size);
}

void *zeb_memcpy(void *dst, const void *src, size_t size)
{
    return memcpy(dst, src, size);
}

int zeb_memcmp(const void *a, const void *b, size_t size)
{
    return memcmp(a, b, size);
}

size_t zeb_strlen(const char *text)
{
    return strlen(text);
}

char *zeb_strcpy(char *dst, const char *src)
{
    return strcpy(dst, src);
}

char *zeb_strncpy(char *dst, const char *src, size_t size)
{
    return strncpy(dst, src, size);
}

char *zeb_strcat(char *dst, const char *src)
{
    return strcat(dst, src);
}

int zeb_strcmp(const char *a, const char *b)
{
    return strcmp(a, b);
}

char *zeb_strstr(const char *text, const char *part)
{
    return const_cast<char *>(strstr(text, part));
}

char *zeb_strdup(const char *text)
{
    return strdup(text);
}

unsigned long zeb_strtoul(const char *text, char **end, int base)
{
    return strtoul(text, end, base);
}

long zeb_strtol(const char *text, char **end, int base)
{
    return strtol(text, end, base);
}

char *zeb_strchr(const char *text, int c)
{
    return const_cast<char *>(strchr(text, c));
}

char *zeb_strrchr(const char *text, int c)
{
    return const_cast<char *>(strrchr(text, c));
}

int zeb_sprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Gives the length the full text would have had, so n >= size means it was cut; negative on an
    // output error.
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

FILE *zeb_fopen(const char *path, const char *mode)
{
    return fopen(path, mode);
}

int zeb_fclose(FILE *file)
{
    return fclose(file);
}

size_t zeb_fread(void *buffer, size_t size, size_t count, FILE *file)
{
    return fread(buffer, size, count, file);
}

int zeb_fseek(FILE *file, long offset, int whence)
{
    return fseek(file, offset, whence);
}

long zeb_ftell(FILE *file)
{
    return ftell(file);
}

size_t zeb_fwrite(const void *buffer, size_t size, size_t count, FILE *file)
{
    return fwrite(buffer, size, count, file);
}

int zeb_feof(FILE *file)
{
    return feof(file);
}

int zeb_remove(const char *path)
{
    return remove(path);
}

int zeb_mkdir(const char *path, unsigned mode)
{
    return mkdir(path, static_cast<mode_t>(mode));
}

DIR *zeb_opendir(const char *path)
{
    return opendir(path);
}

int zeb_closedir(DIR *dir)
{
    return closedir(dir);
}

namespace
{

std::atomic<int> g_cpu_count_for_testing{0}; // any thread

} // namespace

void zeb_set_cpu_count_for_testing(int count)
{
    // 0 stands for no override, so negative counts clear it too.
    g_cpu_count_for_testing.store(count > 0 ? count : 0);
}

int zeb_get_cpu_count(void)
{
    if (int chosen = g_cpu_count_for_testing.load())
        return chosen;
    // Counts configured processors, including ones that are offline; sysconf's -1 falls back to 1.
    long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? static_cast<int>(n) : 1;
}

int64_t zeb_get_time_in_microsecond(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace
{

// The leading decimal digits of one component (saturating, so a long run of
// digits cannot overflow), leaving *text after the component's ".".
uint64_t version_component(const char **text)
{
    const char *p = *text;
    uint64_t value = 0;
    // The limit is the largest value for which value * 10 + 9 still fits; once saturated, further
    // digits leave it at UINT64_MAX.
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + (*p - '0');
    // Text after the digits is skipped, so "3b2" counts as 3 and an empty component as 0.
    while (*p != '\0' && *p != '.')
        ++p;
    if (*p == '.')
        ++p;
    *text = p;
    return value;
}

} // namespace

int zeb_version_cmp(const char *a, const char *b)
{
    if (a == b)
        return 0;
    if (a == nullptr)
        return -1;
    if (b == nullptr)
        return 1;
    // A text that has ended keeps giving 0, so "1.2" equals "1.2.0", while "1.10" ranks above
    // "1.9" because 10 > 9 as numbers. Each round moves at least one text forward, so the loop
    // ends.
    while (*a != '\0' || *b != '\0') {
        uint64_t x = version_component(&a);
        uint64_t y = version_component(&b);
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}
