/*
 * Supplies heap blocks, object pools and page mappings, asking the host's functions first and the
 * system otherwise. ov_malloc and ov_free hold the global lock around the heap calls, while the
 * pool's object calls go to the heap directly without it. A pool is only a record of its object
 * size, so it does not track the objects taken from it. The choice between host and system is made
 * anew on each call, so the host slots must not change while memory is outstanding.
 */
#include "ov_mem.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "ov_host_ops.h"

static std::mutex *g_mem_lock;

int ov_mem_init(void)
{
    if (!g_mem_lock)
        g_mem_lock = new (std::nothrow) std::mutex;
    return g_mem_lock ? 0 : OV_ERR_NO_MEMORY;
}

// No other thread may be inside ov_malloc or ov_free now, since the mutex they hold would be
// deleted.
void ov_mem_uninit(void)
{
    delete g_mem_lock;
    g_mem_lock = nullptr;
}

// Holds the global memory lock when it exists.
struct mem_guard {
    // Kept from construction, so the destructor unlocks the same mutex that was locked, or none.
    std::mutex *lock;
    mem_guard() : lock(g_mem_lock)
    {
        if (lock)
            lock->lock();
    }
    ~mem_guard()
    {
        if (lock)
            lock->unlock();
    }
};

int ov_get_extent_mem_from_os(uint32_t size, void **mem)
{
    if (is_available_ci(OV_HOST_TAKE_MEMORY))
        return ov_host<ov_host_take_memory_fn>(OV_HOST_TAKE_MEMORY)(size, mem);
    *mem = std::malloc(size);
    return *mem ? 0 : OV_ERR_NO_MEMORY;
}

// ov_free and mpool_free_slip pass a size of 0, so a host function cannot rely on it for heap
// blocks.
int ov_free_extent_mem_to_os(void *mem, uint32_t size)
{
    if (is_available_ci(OV_HOST_RETURN_MEMORY))
        return ov_host<ov_host_return_memory_fn>(OV_HOST_RETURN_MEMORY)(mem, size);
    std::free(mem);
    return 0;
}

int ov_get_mem_from_os(uint32_t size, void **mem)
{
    if (is_available_ci(OV_HOST_TAKE_MEMORY))
        return ov_host<ov_host_take_memory_fn>(OV_HOST_TAKE_MEMORY)(size, mem);
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null, so it is turned into a null result
    // plus the error number.
    if (p == MAP_FAILED) {
        *mem = nullptr;
        return errno;
    }
    if (!p)
        return OV_ERR_NO_MEMORY;
    *mem = p;
    return 0;
}

int ov_free_mem_to_os(void *mem, uint32_t size)
{
    if (is_available_ci(OV_HOST_RETURN_MEMORY))
        return ov_host<ov_host_return_memory_fn>(OV_HOST_RETURN_MEMORY)(mem, size);
    return munmap(mem, size) == 0 ? 0 : errno;
}

int ov_populate_mem(void *mem, uint32_t size)
{
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so only whole pages count: with 4096-byte pages,
    // 0x3000 bytes at 0x1100 give 0x2000 to 0x4000, two pages.
    uintptr_t start = (reinterpret_cast<uintptr_t>(mem) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(mem) + size) & ~(page - 1);
    if (end <= start)
        return 0;
    return madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE) == 0 ? 0
                                                                                          : errno;
#else
    (void)mem;
    (void)size;
    return OV_ERR_NOT_SUPPORTED;
#endif
}

int ov_malloc(uint32_t size, void **mem)
{
    mem_guard guard;
    *mem = nullptr;
    // A zero size succeeds with a null pointer, so success alone does not mean there is memory to
    // use.
    if (size == 0)
        return 0;
    return ov_get_extent_mem_from_os(size, mem);
}

int ov_free(void *mem)
{
    mem_guard guard;
    return ov_free_extent_mem_to_os(mem, 0);
}

int mpool_create_slab(uint32_t object_size, uint32_t, uint32_t, SLAB **pool)
{
    void *mem = nullptr;
    int ret = ov_get_extent_mem_from_os(sizeof(SLAB), &mem);
    if (ret != 0)
        return ret;
    *pool = static_cast<SLAB *>(mem);
    (*pool)->object_size = object_size;
    return 0;
}

int mpool_get_slip(SLAB *pool, void **object)
{
    if (!pool)
        return OV_ERR_GENERIC;
    return ov_get_extent_mem_from_os(pool->object_size, object);
}

int mpool_free_slip(SLAB *, void *object)
{
    return ov_free_extent_mem_to_os(object, 0);
}

// Releases only the pool's record; objects still out must be freed one by one.
int mpool_destory_slab(SLAB *pool)
{
    return ov_free(pool);
}

int mpool_create_slab_once(SLAB **pool, uint32_t object_size, uint32_t count)
{
    if (*pool)
        return 0;
    return mpool_create_slab(object_size, count, 0, pool);
}

void mpool_destory_slab_once(SLAB **pool)
{
    if (!*pool)
        return;
    // Clearing the caller's pointer lets the pool be created again and makes a second destroy do
    // nothing.
    mpool_destory_slab(*pool);
    *pool = nullptr;
}
