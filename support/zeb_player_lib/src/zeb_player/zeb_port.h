// The player library's only door to the operating system: threads, locks,
// semaphores, memory, strings, files, time and version comparison. Everything
// else in the library calls these, so a port changes this file alone.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

typedef void *(*zeb_thread_func)(void *arg);

struct zeb_thread {
    uintptr_t system_thread; // pthread_t
    zeb_thread_func function;
    void *argument;
};

struct zeb_mutex;
struct zeb_semaphore;

// Threads and synchronisation.
// Null when the thread cannot be started (nothing is left behind).
zeb_thread *zeb_thread_create(zeb_thread_func function, void *argument);
// Waits for the thread, hands back its result when asked and releases the record.
int zeb_thread_join(zeb_thread *thread, void **result);
// Priorities are left to the system.
int zeb_thread_set_priority(zeb_thread *thread, int priority);
void zeb_sleep(uint32_t microseconds);

// A plain, non-recursive mutex.
zeb_mutex *zeb_mutex_create(void);
void zeb_mutex_destroy(zeb_mutex *mutex);
int zeb_mutex_lock(zeb_mutex *mutex);
int zeb_mutex_unlock(zeb_mutex *mutex);

// An in-process semaphore starting at 0.
zeb_semaphore *zeb_semaphore_create(void);
void zeb_semaphore_destroy(zeb_semaphore *semaphore);
int zeb_semaphore_signal_n(zeb_semaphore *semaphore, int n);
// Timeout -1 waits for a post; any other value only tries once. Returns 0.
int zeb_semaphore_timeout_wait(zeb_semaphore *semaphore, int timeout);

// Memory, strings and files: the standard library's functions.
void *zeb_malloc(size_t size);
void *zeb_calloc(size_t count, size_t size);
void zeb_free(void *ptr);
// A block for large pictures, aligned to the system's large pages and asked
// to be backed by them (fewer address translations where a decoder reads
// reference pictures at scattered places); zeroed; freed with zeb_free.
// Its size is rounded up to whole large pages.
void *zeb_malloc_pages(size_t size);
void *zeb_memset(void *dst, int byte, size_t size);
void *zeb_memcpy(void *dst, const void *src, size_t size);
int zeb_memcmp(const void *a, const void *b, size_t size);
size_t zeb_strlen(const char *text);
char *zeb_strcpy(char *dst, const char *src);
char *zeb_strncpy(char *dst, const char *src, size_t size);
char *zeb_strcat(char *dst, const char *src);
int zeb_strcmp(const char *a, const char *b);
char *zeb_strstr(const char *text, const char *part);
char *zeb_strdup(const char *text);
unsigned long zeb_strtoul(const char *text, char **end, int base);
long zeb_strtol(const char *text, char **end, int base);
char *zeb_strchr(const char *text, int c);
char *zeb_strrchr(const char *text, int c);
// Always bounded by the buffer's size: the result is truncated, never overrun.
int zeb_sprintf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
FILE *zeb_fopen(const char *path, const char *mode);
int zeb_fclose(FILE *file);
size_t zeb_fread(void *buffer, size_t size, size_t count, FILE *file);
int zeb_fseek(FILE *file, long offset, int whence);
long zeb_ftell(FILE *file);
size_t zeb_fwrite(const void *buffer, size_t size, size_t count, FILE *file);
int zeb_feof(FILE *file);
int zeb_remove(const char *path);
int zeb_mkdir(const char *path, unsigned mode);
DIR *zeb_opendir(const char *path);
int zeb_closedir(DIR *dir);

// System.
int zeb_get_cpu_count(void);
// For tests: the processor count zeb_get_cpu_count answers instead of the
// machine's, so that what depends on it (the decoder's skip levels) is the
// same on every machine; 0 gives the machine's again.
void zeb_set_cpu_count_for_testing(int count);
// Wall-clock time since the epoch; 0 when the clock cannot be read.
int64_t zeb_get_time_in_microsecond(void);
// Dotted version texts compared component by component (missing ones count
// as 0): -1, 0 or 1. A missing text ranks below any other.
int zeb_version_cmp(const char *a, const char *b);
