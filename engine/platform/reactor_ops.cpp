#include "reactor_ops.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "asyn_params.h"
#include "ov_critical.h"
#include "ov_disk.h"
#include "ov_file.h"
#include "ov_notice.h"
#include "ov_selector.h"
#include "ov_socket.h"
#include "ov_tls.h"
#include "socket_reactor.h"

namespace
{

enum : uint64_t {
    OPEN_SLACK = 2097152,    // a sized open accepts a file this much above its target
    DISK_RESERVE_KB = 10240, // free space left over after a sized open
};
enum : uint32_t { CLOSE_STACK_SIZE = 1024 };
// A stop writes wake bytes every round; between its drops of completions it
// sleeps on a thread's word at most the drop interval, for a thread that
// waits to push into a full queue.
enum : int { STOP_ROUNDS = 500, STOP_ROUND_MS = 20, STOP_DROP_MS = 2 };

std::atomic<uint32_t> g_tcp_recved, g_tcp_sent, g_udp_recved, g_udp_sent;

uint64_t monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Result for an operation that must wait for readiness.
int wait_for_more(int32_t *first)
{
    *first = 0;
    return OV_SOCKET_WOULD_BLOCK;
}

// A socket operation waits for the readiness its last call asked for: its own
// queue's, or the one a TLS call named.
int wait_socket(MSG *msg, int32_t *first, int ret)
{
    uint32_t want = 0;
    if (ret == OV_TLS_WANT_READ)
        want = SELECTOR_WANT_READ;
    else if (ret == OV_TLS_WANT_WRITE)
        want = SELECTOR_WANT_WRITE;
    msg->wait_for = static_cast<uint8_t>(want);
    return wait_for_more(first);
}

bool must_wait(int ret)
{
    return ret == OV_SOCKET_WOULD_BLOCK || ret == OV_TLS_WANT_READ || ret == OV_TLS_WANT_WRITE;
}

int finish(int32_t *first, int result)
{
    *first = 1;
    return result;
}

int proxy_connect(MSG *msg, int32_t *first)
{
    int32_t fd = msg->info.device_id;
    if (!*first)
        return finish(first, get_socket_error(fd));
    DNS_PARAM *p = static_cast<DNS_PARAM *>(msg->info.params);
    int ret = ov_asyn_proxy_connect(fd, p->host_name, 0);
    return ret == OV_SOCKET_WOULD_BLOCK ? wait_for_more(first) : finish(first, ret);
}

// A socket with a TLS session is connected once its handshake is done too.
int connect_op(MSG *msg, int32_t *first)
{
    int32_t fd = msg->info.device_id;
    CONNECT_PARAM *p = static_cast<CONNECT_PARAM *>(msg->info.params);
    int ret = *first ? ov_connect(fd, &p->addr) : get_socket_error(fd);
    if (ret == 0 && p->tls)
        ret = ov_tls_handshake(p->tls);
    return must_wait(ret) ? wait_socket(msg, first, ret) : finish(first, ret);
}

int accept_op(MSG *msg, int32_t *first)
{
    ACCEPT_PARAM *p = static_cast<ACCEPT_PARAM *>(msg->info.params);
    int ret = ov_accept(msg->info.device_id, &p->accepted, &p->peer);
    return ret == OV_SOCKET_WOULD_BLOCK ? wait_for_more(first) : finish(first, ret);
}

// One receive or send of what is left, through the socket's TLS session
// when it has one.
int stream_call(int32_t fd, SOCKET_IO_PARAM *p, bool receive, uint32_t *n)
{
    char *at = p->buffer + p->done;
    uint32_t left = p->len - p->done;
    if (p->tls)
        return receive ? ov_tls_recv(p->tls, at, left, n) : ov_tls_send(p->tls, at, left, n);
    return receive ? ov_recv(fd, at, left, n) : ov_send(fd, at, left, n);
}

// Receive or send on a connected socket until the length is done, or until
// any data with the partial flag.
int stream_op(MSG *msg, int32_t *first, bool receive)
{
    SOCKET_IO_PARAM *p = static_cast<SOCKET_IO_PARAM *>(msg->info.params);
    if (p->done >= p->len || (p->partial && p->done > 0))
        return finish(first, 0);
    for (;;) {
        uint32_t n = 0;
        int ret = stream_call(msg->info.device_id, p, receive, &n);
        if (must_wait(ret) || (ret == 0 && n == 0 && !receive))
            return wait_socket(msg, first, ret);
        if (ret != 0)
            return finish(first, ret);
        if (n == 0)
            return finish(first, REACTOR_ERR_PEER_CLOSED);
        p->done += n;
        add_socket_bytes(true, receive, n);
        if (p->partial || p->done >= p->len)
            return finish(first, 0);
    }
}

int datagram_op(MSG *msg, int32_t *first, bool receive)
{
    DATAGRAM_PARAM *p = static_cast<DATAGRAM_PARAM *>(msg->info.params);
    if (p->done > 0)
        return finish(first, 0);
    uint32_t n = 0;
    int ret = receive ? ov_recvfrom(msg->info.device_id, p->buffer, p->len, &p->addr, &n)
                      : ov_sendto(msg->info.device_id, p->buffer, p->len, &p->addr, &n);
    if (ret == OV_SOCKET_WOULD_BLOCK)
        return wait_for_more(first);
    if (ret == 0) {
        p->done = n;
        add_socket_bytes(false, receive, n);
    }
    return finish(first, ret);
}

// Closes a file that a sized open gives up on.
int give_up_open(MSG *msg, int32_t *first, int result)
{
    ov_close_ex(msg->info.device_id);
    msg->info.device_id = -1;
    return finish(first, result);
}

int open_op(MSG *msg, int32_t *first)
{
    OPEN_PARAM *p = static_cast<OPEN_PARAM *>(msg->info.params);
    if (*first) {
        msg->info.device_id = -1;
        int32_t fd = -1;
        int ret = ov_open_ex(p->path, (p->mode & OPEN_MODE_CREATE) ? 1 : 0, &fd);
        if (ret != 0)
            return finish(first, ret);
        msg->info.device_id = fd;
        if (p->target_size == 0)
            return finish(first, 0);
        ret = ov_filesize(fd, &p->current_size);
        if (ret != 0)
            return give_up_open(msg, first, ret);
        uint32_t free_kb = 0;
        if (ov_get_free_disk(p->path, &free_kb) == 0 && p->current_size < p->target_size &&
            (p->target_size - p->current_size) / 1024 + DISK_RESERVE_KB > free_kb)
            return give_up_open(msg, first, OV_ERR_DISK_FULL);
    }
    if (p->current_size > p->target_size + OPEN_SLACK)
        return give_up_open(msg, first, FS_ERR_FILE_TOO_LARGE);
    if (p->current_size >= p->target_size)
        return finish(first, 0);
    // A sync per 1 MiB step costs a disk flush each; one at the end stores
    // the whole size before the open completes.
    int ret = ov_enlarge_file_no_sync(msg->info.device_id, p->target_size, &p->current_size);
    if (ret != 0)
        return finish(first, ret);
    if (p->current_size < p->target_size)
        return wait_for_more(first);
    return finish(first, ov_sync_file(msg->info.device_id));
}

// One system call of a positioned read or write: what is left of it from done.
int file_io_call(int32_t fd, const FILE_IO_PARAM *p, bool read, uint32_t *n)
{
    if (p->no_sync & FILE_IO_GATHER) {
        const OV_FILE_PIECES *list = reinterpret_cast<const OV_FILE_PIECES *>(p->buffer);
        return ov_pwrite_pieces_no_sync(fd, list, p->done, n);
    }
    char *at = p->buffer + p->done;
    uint32_t left = p->len - p->done;
    uint64_t offset = p->offset + p->done;
    if (read)
        return ov_pread(fd, at, left, offset, n);
    return (p->no_sync & FILE_IO_NO_SYNC) ? ov_pwrite_no_sync(fd, at, left, offset, n)
                                          : ov_pwrite(fd, at, left, offset, n);
}

// A gathered write that does not sync hands its pages to the disk at once
// rather than leaving them for the next sync: the syncs (once a second, and
// the close's) then wait only for what came last, not for everything since
// the one before, and the disk works while the data arrive.
void start_writeback(int32_t fd, const OV_FILE_PIECES *list)
{
    uint64_t from = UINT64_MAX;
    uint64_t to = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const OV_FILE_PIECE &piece = list->pieces[i];
        from = piece.offset < from ? piece.offset : from;
        to = piece.offset + piece.length > to ? piece.offset + piece.length : to;
    }
    if (to > from)
        ov_start_writeback(fd, from, to - from); // only a hint: a failure changes nothing
}

// Positioned read or write until the length is done.
int file_io_op(MSG *msg, int32_t *first, bool read)
{
    FILE_IO_PARAM *p = static_cast<FILE_IO_PARAM *>(msg->info.params);
    int32_t fd = msg->info.device_id;
    bool sync = !read && !(p->no_sync & FILE_IO_NO_SYNC);
    // A write of nothing that syncs only forces the file to storage (a sync
    // that runs beside the file's writes).
    if (sync && p->len == 0) {
        int ret = ov_sync_file(fd);
        if (p->after_sync != nullptr)
            p->after_sync(p->after_sync_arg, ret);
        return finish(first, ret);
    }
    while (p->done < p->len) {
        uint32_t n = 0;
        int ret = file_io_call(fd, p, read, &n);
        if (ret != 0)
            return finish(first, ret);
        if (n == 0)
            return finish(first, read ? REACTOR_ERR_END_OF_FILE : EIO);
        p->done += n;
    }
    // A gathered write is stored once, after all of its pieces.
    if (sync && (p->no_sync & FILE_IO_GATHER))
        return finish(first, ov_sync_file(fd));
    if (p->no_sync & FILE_IO_GATHER)
        start_writeback(fd, reinterpret_cast<const OV_FILE_PIECES *>(p->buffer));
    return finish(first, 0);
}

void *close_entry(void *arg)
{
    ov_pthread_detach();
    ov_ignore_signal();
    ov_close_ex(static_cast<int32_t>(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

// Closing may block (network volumes), so a thread of its own does it.
int close_op(MSG *msg, int32_t *first)
{
    int32_t fd = msg->info.device_id;
    TASK_HANDLE thread;
    int ret = ov_create_task(close_entry, CLOSE_STACK_SIZE,
                             reinterpret_cast<void *>(static_cast<intptr_t>(fd)), &thread);
    if (ret != 0) {
        // Without a thread the file is closed here; it is closed either way,
        // so the caller must not try again.
        ov_close_ex(fd);
    }
    return finish(first, 0);
}

} // namespace

int handle_msg(MSG *msg, int32_t *first)
{
    switch (msg->info.operation_type & 0xFF) {
    case 0:
        return finish(first, 0);
    case OP_PROXY_CONNECT & 0xFF:
        return proxy_connect(msg, first);
    case OP_ACCEPT & 0xFF:
        return accept_op(msg, first);
    case OP_RECV & 0xFF:
        return stream_op(msg, first, true);
    case OP_SEND & 0xFF:
        return stream_op(msg, first, false);
    case OP_RECVFROM & 0xFF:
        return datagram_op(msg, first, true);
    case OP_SENDTO & 0xFF:
        return datagram_op(msg, first, false);
    case OP_CONNECT & 0xFF:
        return connect_op(msg, first);
    case OP_OPEN & 0xFF:
        return open_op(msg, first);
    case OP_READ & 0xFF:
        return file_io_op(msg, first, true);
    case OP_WRITE & 0xFF:
        return file_io_op(msg, first, false);
    case OP_CLOSE & 0xFF:
        return close_op(msg, first);
    default:
        return finish(first, ASYN_ERR_BAD_OPERATION);
    }
}

void add_socket_bytes(bool tcp, bool received, uint32_t count)
{
    std::atomic<uint32_t> &total =
        tcp ? (received ? g_tcp_recved : g_tcp_sent) : (received ? g_udp_recved : g_udp_sent);
    total.fetch_add(count, std::memory_order_relaxed);
}

uint32_t socket_tcp_device_recved_bytes(void)
{
    return g_tcp_recved.load(std::memory_order_relaxed);
}

uint32_t socket_tcp_device_send_bytes(void)
{
    return g_tcp_sent.load(std::memory_order_relaxed);
}

uint32_t socket_udp_device_recved_bytes(void)
{
    return g_udp_recved.load(std::memory_order_relaxed);
}

uint32_t socket_udp_device_send_bytes(void)
{
    return g_udp_sent.load(std::memory_order_relaxed);
}

void reactor_thread_end(THREAD_STATE_WORD *word, int code)
{
    if (code != 0)
        set_critical_error(code);
    else
        set_thread_state(word, THREAD_EXITING);
    finished_thread(word);
}

int start_reactor_threads(DEVICE_REACTOR *reactor, ov_task_entry entry, uint32_t stack_size,
                          uint32_t count, THREAD_STATE_WORD *words, TASK_HANDLE *threads,
                          void **args)
{
    // None is waited for: a thread that has not taken its first step yet
    // finds its operations queued, or a stop asked (and ends without
    // running). Waiting for each new thread's first turn on a busy processor
    // held up every engine start, once per thread.
    for (uint32_t i = 0; i < count; ++i) {
        words[i].store(THREAD_STARTING);
        int ret = ov_create_task(entry, stack_size, args ? args[i] : nullptr, &threads[i]);
        if (ret != 0) {
            stop_reactor_threads(reactor, i, words, threads);
            return ret;
        }
    }
    return 0;
}

void stop_reactor_threads(DEVICE_REACTOR *reactor, uint32_t count, THREAD_STATE_WORD *words,
                          TASK_HANDLE *threads)
{
    for (uint32_t i = 0; i < count; ++i)
        ask_thread_stop(&words[i]);
    // Up to 10 s, as wait_thread: a thread blocked on a full completion
    // queue is freed by the drop, one blocked in a wait by a wake byte (one
    // every 20 ms round). Between the drops the stop sleeps on the first word
    // not finished, woken the moment it finishes: the threads usually end at
    // once, and the engine's stop (and with it the end of a program) waits
    // for them, not for a polling interval.
    const uint64_t start = monotonic_ms();
    for (uint64_t round = 0; round < STOP_ROUNDS; ++round) {
        for (uint32_t i = 0; i < count; ++i) {
            if (words[i].load() != THREAD_FINISHED)
                notice_impl(reactor->register_queue.write_fd);
        }
        uint32_t waiting = count;
        for (;;) {
            MSG *msg = nullptr;
            while (pop_complete_event(reactor, &msg) == 0 && msg) {
            }
            waiting = 0;
            while (waiting < count && words[waiting].load() == THREAD_FINISHED)
                ++waiting;
            if (waiting == count || monotonic_ms() - start >= (round + 1) * STOP_ROUND_MS)
                break;
            // Woken by the finish, or by the round's end for the next wake
            // bytes; a push into a full queue waits for the next drop.
            wait_thread_change(&words[waiting], words[waiting].load(), STOP_DROP_MS);
        }
        if (waiting == count)
            break;
    }
    for (uint32_t i = 0; i < count; ++i)
        ov_finish_task(threads[i]);
    MSG *msg = nullptr;
    while (pop_complete_event(reactor, &msg) == 0 && msg) {
    }
}
