/*
 * Allocates messages from slab pools and gives each one its own copy of the caller's parameter
 * record. The low byte of the operation type selects the record kind, and that kind selects the
 * record's size and its pool. msg_create checks the type, copies the record and then links the new
 * message into a list of live ones; msg_free undoes all of it. The list is a plain global without
 * a lock, and messages may exist only between msg_alloc_init and msg_alloc_uninit.
 */
#include "asyn_msg.h"

#include <cstring>
#include <new>

#include "asyn_params.h"
#include "ov_mem.h"

namespace
{

// Parameter record kinds, one pool each.
enum PARAM_KIND : int {
    // Stands for operations without a record; it must not reach the arrays below, which are
    // indexed by kind.
    PARAM_NONE = -1,
    PARAM_DNS,
    PARAM_ACCEPT,
    PARAM_SOCKET_IO,
    PARAM_DATAGRAM,
    PARAM_CONNECT,
    PARAM_OPEN,
    PARAM_FILE_IO,
    PARAM_KIND_COUNT,
};

// Same order as PARAM_KIND: a record is copied and its pool created with the size found here.
const uint32_t k_param_size[PARAM_KIND_COUNT] = {
    sizeof(DNS_PARAM),     sizeof(ACCEPT_PARAM), sizeof(SOCKET_IO_PARAM), sizeof(DATAGRAM_PARAM),
    sizeof(CONNECT_PARAM), sizeof(OPEN_PARAM),   sizeof(FILE_IO_PARAM),
};

// Indexed by the low byte of the operation type (0 to 11).
const PARAM_KIND k_kind_of_op[12] = {
    PARAM_NONE,     PARAM_DNS,     PARAM_ACCEPT, PARAM_SOCKET_IO, PARAM_SOCKET_IO, PARAM_DATAGRAM,
    PARAM_DATAGRAM, PARAM_CONNECT, PARAM_OPEN,   PARAM_FILE_IO,   PARAM_FILE_IO,   PARAM_NONE,
};

SLAB *g_msg_pool;
MSG *g_live; // engine thread only
SLAB *g_param_pool[PARAM_KIND_COUNT];

// The bits above the low byte are ignored: 0x0103 gives index 3, PARAM_SOCKET_IO. The table ends
// at 11, so msg_create refuses larger low bytes before it gets here.
PARAM_KIND kind_of(uint16_t op)
{
    return k_kind_of_op[op & 0xFF];
}

// A zero-terminated copy of len bytes.
int copy_block(const char *src, uint32_t len, char **out)
{
    void *mem = nullptr;
    int ret = ov_malloc(len + 1, &mem);
    if (ret != 0)
        return ret;
    if (len)
        std::memcpy(mem, src, len);
    static_cast<char *>(mem)[len] = '\0';
    *out = static_cast<char *>(mem);
    return 0;
}

// Copies the name or path block of a freshly copied record in place.
int copy_name_block(PARAM_KIND kind, uint16_t op, void *params)
{
    // The copied record still points at the caller's name, which serves as source and is then
    // replaced by the private copy. If the copy fails, the pointer stays the caller's and must not
    // be freed.
    if (kind == PARAM_DNS) {
        DNS_PARAM *p = static_cast<DNS_PARAM *>(params);
        int ret = copy_block(p->host_name, p->name_len, &p->host_name);
        // The lookup cache keeps names in fixed fields: refuse what will not fit.
        if (ret == 0 && op == OP_DNS && std::strlen(p->host_name) >= DNS_MAX_NAME) {
            // 127 characters fit with their terminating zero; 128 are refused. Only OP_DNS is held
            // to this limit, not the other operation that uses DNS_PARAM.
            ov_free(p->host_name);
            return OV_ERR_INVALID_ARGUMENT;
        }
        return ret;
    }
    if (kind == PARAM_OPEN) {
        OPEN_PARAM *p = static_cast<OPEN_PARAM *>(params);
        return copy_block(p->path, p->path_len, &p->path);
    }
    return 0;
}

void free_params(uint16_t op, void *params)
{
    if (!params)
        return;
    PARAM_KIND kind = kind_of(op);
    if (kind == PARAM_DNS)
        ov_free(static_cast<DNS_PARAM *>(params)->host_name);
    else if (kind == PARAM_OPEN)
        ov_free(static_cast<OPEN_PARAM *>(params)->path);
    // The kind cannot be PARAM_NONE here, because copy_params leaves the pointer null for it and
    // null returned above.
    mpool_free_slip(g_param_pool[kind], params);
}

int copy_params(const MSG_INFO *info, void **out)
{
    *out = nullptr;
    PARAM_KIND kind = kind_of(info->operation_type);
    // Whatever pointer the caller passed is dropped, so the message carries null.
    if (kind == PARAM_NONE)
        return 0;
    if (!info->params)
        return OV_ERR_INVALID_ARGUMENT;
    void *params = nullptr;
    int ret = mpool_get_slip(g_param_pool[kind], &params);
    if (ret != 0)
        return ret;
    std::memcpy(params, info->params, k_param_size[kind]);
    ret = copy_name_block(kind, info->operation_type, params);
    if (ret != 0) {
        // Returns the bare slip and not through free_params, which would free a name that is still
        // the caller's or has already been freed.
        mpool_free_slip(g_param_pool[kind], params);
        return ret;
    }
    *out = params;
    return 0;
}

int new_msg(MSG **out)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_msg_pool, &mem);
    if (ret != 0)
        return ret;
    // The empty parentheses zero the reused slip, so the state starts as MSG_NEW, refs at 0 and
    // live_prev at null, as the head of the list requires.
    MSG *msg = new (mem) MSG();
    msg->timer_slot = -1;
    msg->live_next = g_live;
    if (g_live)
        g_live->live_prev = msg;
    g_live = msg;
    *out = msg;
    return 0;
}

} // namespace

uint32_t asyn_next_msgid(std::atomic<uint32_t> *counter)
{
    uint32_t old = counter->load();
    uint32_t next;
    do {
        // A failed exchange reloads old, so the id is worked out again from the value another
        // thread left. After 0xFFFFFFFF comes 1.
        next = old == 0xFFFFFFFFu ? 1 : old + 1;
    } while (!counter->compare_exchange_weak(old, next));
    return next;
}

int msg_alloc_init(void)
{
    int ret = mpool_create_slab(sizeof(MSG), 256, 0, &g_msg_pool);
    for (int k = 0; ret == 0 && k < PARAM_KIND_COUNT; ++k)
        ret = mpool_create_slab(k_param_size[k], 64, 0, &g_param_pool[k]);
    // Stops at the first pool that fails; the uninit skips pools that are still null.
    if (ret != 0)
        msg_alloc_uninit();
    return ret;
}

void msg_alloc_uninit(void)
{
    // Each msg_free moves g_live on, which ends the loop. It has to come before the pools go: it
    // returns slips to them and frees the name and path blocks, which are not pool memory.
    while (g_live)
        msg_free(g_live);
    for (SLAB *&pool : g_param_pool) {
        if (pool)
            mpool_destory_slab(pool);
        pool = nullptr;
    }
    if (g_msg_pool)
        mpool_destory_slab(g_msg_pool);
    g_msg_pool = nullptr;
}

int msg_create(const MSG_INFO *info, MSG **out)
{
    uint16_t op = info->operation_type;
    // The first test keeps the kind table in range. The second wants the operation to share a bit
    // with the device type, unless either is 0: 0x0103 passes for device type 0x0100 and fails for
    // 0x0200.
    if ((op & 0xFF) > 11 || (info->device_type != 0 && op != 0 && !(info->device_type & op)))
        return ASYN_ERR_BAD_OPERATION;
    void *params = nullptr;
    int ret = copy_params(info, &params);
    if (ret != 0)
        return ret;
    MSG *msg = nullptr;
    ret = new_msg(&msg);
    if (ret != 0) {
        // No message owns the copied record yet, so it is released here.
        free_params(op, params);
        return ret;
    }
    msg->info = *info;
    msg->info.pending_count = 0;
    // Replaces the caller's pointer that the assignment of info brought in; msg_free would
    // otherwise release the caller's record.
    msg->info.params = params;
    *out = msg;
    return 0;
}

int msg_create_request(MSG_REQUEST request, MSG **out)
{
    // The info stays zeroed, so msg_free finds no record to release.
    int ret = new_msg(out);
    if (ret == 0)
        (*out)->request = request;
    return ret;
}

void msg_free(MSG *msg)
{
    free_params(msg->info.operation_type, msg->info.params);
    if (msg->live_prev)
        msg->live_prev->live_next = msg->live_next;
    else
        g_live = msg->live_next;
    if (msg->live_next)
        msg->live_next->live_prev = msg->live_prev;
    msg->~MSG();
    mpool_free_slip(g_msg_pool, msg);
}
