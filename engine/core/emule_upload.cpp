// Serving the peer: its part requests, checked against the file and the
// parts we verified, become pieces of at most one unit that are read back
// from the file and sent one at a time through the module-wide throttle,
// which lets three large sends be outstanding. A piece queued, being sent
// or among the latest sent is not queued again.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "emule_pipe_internal.h"
#include "ov_mem.h"
#include "ov_writer.h"

namespace
{

struct THROTTLE {
    uint32_t outstanding; // sends above EMULE_THROTTLE_LARGE bytes
    uint32_t stalls;      // completions in a row that left it full
    LIST waiting;         // EMULE_UPLOAD_DEVICE pointers
    bool ready;
};

THROTTLE g_throttle;

// The list's first value, taken off it; false when it is empty.
template <typename T> bool take_first(LIST *list, T **out)
{
    uintptr_t value = 0;
    if (list_size(list) == 0 || list_pop(list, &value) != 0)
        return false;
    *out = reinterpret_cast<T *>(value);
    return true;
}

void serve_next(EMULE_UPLOAD_DEVICE *up);

void unwait(EMULE_UPLOAD_DEVICE *up)
{
    if (!up->waiting)
        return;
    LIST *list = &g_throttle.waiting;
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        if (it->data == reinterpret_cast<uintptr_t>(up)) {
            list_erase(list, it);
            break;
        }
    up->waiting = false;
}

void free_request(EMULE_UPLOAD_REQUEST *request, bool with_packet)
{
    if (with_packet)
        ov_free(request->packet);
    ov_free(request);
}

void drop_queue(EMULE_UPLOAD_DEVICE *up)
{
    EMULE_UPLOAD_REQUEST *request = nullptr;
    while (take_first(&up->queue, &request))
        free_request(request, true);
}

// A packet handed to the socket comes back through its sent callback, which
// frees it; only one that is not with the socket is freed here.
void drop_serving(EMULE_UPLOAD_DEVICE *up)
{
    if (up->serving)
        free_request(up->serving, !up->sending);
    up->serving = nullptr;
    up->sending = false;
}

void destroy(EMULE_UPLOAD_DEVICE *up)
{
    drop_queue(up);
    drop_serving(up);
    ov_free(up->unit);
    ov_free(up);
}

// Serving stops: what is queued is dropped (the peer asks again).
void stop(EMULE_UPLOAD_DEVICE *up)
{
    drop_queue(up);
    drop_serving(up);
}

bool inside_verified_parts(EMULE_DATA_MANAGER *dm, uint64_t start, uint64_t end)
{
    if (start >= end || end > dm->file_size)
        return false;
    for (uint64_t part = start / EMULE_PART_SIZE; part <= (end - 1) / EMULE_PART_SIZE; ++part)
        if (!emule_part_is_verified(dm, uint32_t(part)))
            return false;
    return true;
}

bool sent_already(const EMULE_UPLOAD_DEVICE *up, uint64_t start, uint32_t length)
{
    for (const EMULE_SENT_PIECE &piece : up->sent)
        if (piece.length != 0 && piece.start == start && piece.length == length)
            return true;
    return false;
}

bool queued_already(EMULE_UPLOAD_DEVICE *up, uint64_t start, uint32_t length)
{
    if (sent_already(up, start, length))
        return true;
    for (LIST_ITERATOR it = list_begin(&up->queue); it != list_end(&up->queue);
         it = list_next(it)) {
        auto *r = reinterpret_cast<EMULE_UPLOAD_REQUEST *>(it->data);
        if (r->start == start && r->length == length)
            return true;
    }
    return up->serving && up->serving->start == start && up->serving->length == length;
}

int queue_piece(EMULE_UPLOAD_DEVICE *up, uint64_t start, uint32_t length)
{
    if (queued_already(up, start, length) || list_size(&up->queue) >= EMULE_MAX_UPLOAD_PIECES)
        return 0;
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(EMULE_UPLOAD_REQUEST), &mem);
    if (ret != 0)
        return ret;
    auto *r = static_cast<EMULE_UPLOAD_REQUEST *>(mem);
    *r = EMULE_UPLOAD_REQUEST{start, length, nullptr, 0, 0, 0};
    ret = list_push(&up->queue, reinterpret_cast<uintptr_t>(r));
    if (ret != 0)
        ov_free(r);
    return ret;
}

int build_packet(EMULE_UPLOAD_DEVICE *up, EMULE_UPLOAD_REQUEST *r)
{
    uint64_t end = r->start + r->length;
    bool wide = end > 0xFFFFFFFFull;
    uint32_t part_header = wide ? EMULE_PART_HEADER_SIZE_I64 : EMULE_PART_HEADER_SIZE;
    char *payload = nullptr;
    int ret = emule_peer_packet_alloc(wide ? EMULE_PROTO_EMULE : EMULE_PROTO_EDONKEY,
                                      wide ? OP_SENDINGPART_I64 : OP_SENDINGPART,
                                      part_header + r->length, &r->packet, &payload);
    if (ret != 0)
        return ret;
    OV_WRITER w;
    ov_writer_init(&w, payload, part_header);
    ov_writer_bytes(&w, emule_pipe_file_hash(up->pipe), EMULE_HASH_SIZE);
    if (wide) {
        ov_writer_u64(&w, r->start);
        ov_writer_u64(&w, end);
    } else {
        ov_writer_u32(&w, uint32_t(r->start));
        ov_writer_u32(&w, uint32_t(end));
    }
    r->header = EMULE_PEER_HEADER_SIZE + part_header;
    r->size = r->header + r->length;
    r->fill = 0;
    return 0;
}

// Copies what the unit just read holds of the piece; false when it holds
// nothing of it.
bool copy_unit(EMULE_UPLOAD_DEVICE *up)
{
    EMULE_UPLOAD_REQUEST *r = up->serving;
    uint64_t unit_start = uint64_t(up->read.range.index) * EMULE_UNIT;
    uint64_t from = r->start + r->fill;
    uint64_t to = std::min<uint64_t>(r->start + r->length, unit_start + up->read.data_length);
    if (from < unit_start || to <= from)
        return false;
    memcpy(r->packet + r->header + r->fill, up->unit + (from - unit_start), size_t(to - from));
    r->fill += uint32_t(to - from);
    return true;
}

void send_piece(EMULE_UPLOAD_DEVICE *up)
{
    EMULE_UPLOAD_REQUEST *r = up->serving;
    if (emule_throttle_take(r->size) != 0) {
        if (list_push(&g_throttle.waiting, reinterpret_cast<uintptr_t>(up)) == 0)
            up->waiting = true;
        else
            stop(up);
        return;
    }
    EMULE_PIPE_DEVICE *d = up->pipe->device;
    int ret = d && d->socket && !d->closed ? emule_socket_device_send(d->socket, r->packet, r->size)
                                           : EMULE_DEVICE_ERR_STATE;
    if (ret != 0) {
        emule_throttle_done(r->size);
        stop(up);
        return;
    }
    up->sending = true;
    up->sent[up->sent_next] = EMULE_SENT_PIECE{r->start, r->length};
    up->sent_next = (up->sent_next + 1) % EMULE_MAX_UPLOAD_PIECES;
    emule_pipe_device_sending(up->pipe);
}

void on_read_done(FILE_INFO *, FILE_INFO_READ *request, int32_t result);

// Reads the piece unit by unit until its packet is full, then sends it.
void fill_piece(EMULE_UPLOAD_DEVICE *up)
{
    EMULE_UPLOAD_REQUEST *r = up->serving;
    while (r->fill < r->length) {
        uint32_t index = uint32_t((r->start + r->fill) / EMULE_UNIT);
        up->read = FILE_INFO_READ{{index, 1}, up->unit, EMULE_UNIT, 0, on_read_done, up};
        int ret = emule_read_data(emule_pipe_dm(up->pipe), &up->read);
        if (ret == FILE_INFO_READ_STARTED) {
            up->read_pending = true;
            return;
        }
        if (ret != 0 || !copy_unit(up)) {
            stop(up);
            return;
        }
    }
    send_piece(up);
}

void on_read_done(FILE_INFO *, FILE_INFO_READ *request, int32_t result)
{
    auto *up = static_cast<EMULE_UPLOAD_DEVICE *>(request->user_data);
    up->read_pending = false;
    EMULE_PIPE *pipe = up->pipe;
    if (!pipe) { // closed while reading
        destroy(up);
        return;
    }
    emule_pipe_enter(pipe);
    if (result != 0 || !copy_unit(up))
        stop(up);
    else
        fill_piece(up);
    if (!up->serving)
        serve_next(up);
    emule_pipe_leave(pipe);
}

void serve_next(EMULE_UPLOAD_DEVICE *up)
{
    while (!up->serving && !up->read_pending && !up->waiting) {
        if (!take_first(&up->queue, &up->serving))
            return;
        if (build_packet(up, up->serving) != 0) {
            stop(up);
            return;
        }
        fill_piece(up);
    }
    // A full packet that left the waiting list when the throttle started afresh.
    if (up->serving && !up->sending && !up->read_pending && !up->waiting &&
        up->serving->fill == up->serving->length)
        send_piece(up);
}

} // namespace

int emule_upload_open(EMULE_PIPE *pipe)
{
    if (pipe->upload)
        return 0;
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(EMULE_UPLOAD_DEVICE), &mem);
    if (ret != 0)
        return ret;
    auto *up = static_cast<EMULE_UPLOAD_DEVICE *>(mem);
    *up = EMULE_UPLOAD_DEVICE{};
    up->pipe = pipe;
    list_init(&up->queue);
    ret = ov_malloc(EMULE_UNIT, &mem);
    if (ret != 0) {
        ov_free(up);
        return ret;
    }
    up->unit = static_cast<char *>(mem);
    pipe->upload = up;
    return 0;
}

void emule_upload_close(EMULE_PIPE *pipe)
{
    EMULE_UPLOAD_DEVICE *up = pipe->upload;
    if (!up)
        return;
    pipe->upload = nullptr;
    unwait(up);
    if (up->read_pending) {
        // The read finishes by freeing what is left.
        up->pipe = nullptr;
        stop(up);
        return;
    }
    destroy(up);
}

// Each (start, end) pair is served only inside the file's verified parts,
// at most EMULE_MAX_REQUEST_SPAN bytes of it, in pieces of at most one unit;
// the queue holds at most EMULE_MAX_UPLOAD_PIECES pieces.
int emule_upload_add_request(EMULE_PIPE *pipe, const EMULE_PART_REQUEST *request)
{
    EMULE_UPLOAD_DEVICE *up = pipe->upload;
    EMULE_DATA_MANAGER *dm = emule_pipe_dm(pipe);
    for (uint32_t i = 0; i < EMULE_REQUEST_RANGES; ++i) {
        uint64_t start = request->start[i];
        uint64_t end = request->end[i];
        if (start >= end || end - start > EMULE_MAX_REQUEST_SPAN ||
            !inside_verified_parts(dm, start, end))
            continue;
        for (uint64_t at = start; at < end; at += EMULE_UNIT) {
            int ret = queue_piece(up, at, uint32_t(std::min<uint64_t>(EMULE_UNIT, end - at)));
            if (ret != 0)
                return ret;
        }
    }
    serve_next(up);
    return 0;
}

bool emule_upload_on_sent(EMULE_PIPE *pipe, char *packet)
{
    EMULE_UPLOAD_DEVICE *up = pipe->upload;
    if (!up || !up->serving || !up->sending || up->serving->packet != packet)
        return false;
    free_request(up->serving, true);
    up->serving = nullptr;
    up->sending = false;
    return true;
}

void emule_upload_continue(EMULE_PIPE *pipe)
{
    if (pipe->upload && !pipe->closing)
        serve_next(pipe->upload);
}

int emule_throttle_take(uint32_t length)
{
    if (length <= EMULE_THROTTLE_LARGE)
        return 0;
    if (g_throttle.outstanding >= EMULE_THROTTLE_SLOTS)
        return EMULE_ERR_THROTTLED;
    ++g_throttle.outstanding;
    return 0;
}

void emule_throttle_done(uint32_t length)
{
    if (length > EMULE_THROTTLE_LARGE && g_throttle.outstanding > 0)
        --g_throttle.outstanding;
    if (g_throttle.outstanding < EMULE_THROTTLE_SLOTS) {
        g_throttle.stalls = 0;
    } else if (++g_throttle.stalls > EMULE_THROTTLE_STALL_LIMIT) {
        // Completions keep coming but the large sends never do: start afresh.
        g_throttle.outstanding = 0;
        g_throttle.stalls = 0;
        EMULE_UPLOAD_DEVICE *up = nullptr;
        while (take_first(&g_throttle.waiting, &up))
            up->waiting = false;
    }
    EMULE_UPLOAD_DEVICE *up = nullptr;
    while (g_throttle.outstanding < EMULE_THROTTLE_SLOTS && take_first(&g_throttle.waiting, &up)) {
        up->waiting = false;
        emule_pipe_enter(up->pipe);
        send_piece(up);
        EMULE_PIPE *pipe = up->pipe;
        emule_pipe_leave(pipe);
    }
}

void emule_throttle_reset(void)
{
    EMULE_UPLOAD_DEVICE *up = nullptr;
    while (g_throttle.ready && take_first(&g_throttle.waiting, &up))
        up->waiting = false;
    g_throttle.outstanding = 0;
    g_throttle.stalls = 0;
    list_init(&g_throttle.waiting);
    g_throttle.ready = true;
}
