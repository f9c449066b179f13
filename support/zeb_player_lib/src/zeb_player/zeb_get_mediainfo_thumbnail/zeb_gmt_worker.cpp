// The library-wide worker: requests queued by any thread, served one at a
// time in queue order, results handed to the requester's callback.
#include "zeb_gmt_internal.h"

#include <mutex>

namespace
{

// Guards the library-wide worker pointer and makes the callers of add-task
// one producer of the input queue, which has room for only one.
std::mutex s_gmt_lock;
zeb_gmt_worker *s_gmt_worker;
// The worker whose thread this is: lets a save from a callback see its
// worker's stop flag, and keeps a callback from joining its own thread.
thread_local zeb_gmt_worker *t_gmt_worker;

bool stopping(const zeb_gmt_worker *w)
{
    return w->stop.load(std::memory_order_acquire) != 0;
}

zeb_gmt_output *serve_request(zeb_gmt_worker *w, zeb_gmt_request *req)
{
    zeb_gmt_output *out = (zeb_gmt_output *)zeb_calloc(1, sizeof(zeb_gmt_output));
    if (!out)
        return nullptr; // the request fails; there is nothing to deliver it in
    zeb_gmt_media_file file;
    if (media_file_init(&file, req->path, &w->stop) == ZEB_GMT_OK) {
        if (!stopping(w) && get_media_info(&file, &out->media_info) == ZEB_GMT_OK)
            out->status |= ZEB_GMT_HAVE_INFO;
        int64_t position = zeb_gmt_preview_position(&file, req->position);
        if (!stopping(w) && req->width > 0 && req->height > 0 &&
            get_preview_image(&w->stop, &file, position, req->width, req->height, &out->picture) ==
                ZEB_GMT_OK)
            out->status |= ZEB_GMT_HAVE_PICTURE;
        media_file_uninit(&file);
    }
    out->path = (char *)req->path; // the copy made by add-task, owned by the request
    req->path = nullptr;
    return out;
}

void *get_frame_main(void *arg)
{
    zeb_gmt_worker *w = (zeb_gmt_worker *)arg;
    t_gmt_worker = w;
    while (!stopping(w)) {
        zeb_semaphore_timeout_wait(w->semaphore, -1);
        if (stopping(w))
            break;
        zeb_gmt_request *req = (zeb_gmt_request *)queue_pop_new(w->input);
        if (!req)
            continue;
        zeb_gmt_output *out = serve_request(w, req);
        if (out && !stopping(w)) {
            if (req->callback) {
                req->callback(req->user, out);
                zeb_get_mediainfo_thumbnail_free_output(out);
            } else if (queue_push_new(w->output, out) != 0) {
                zeb_get_mediainfo_thumbnail_free_output(out); // a full queue drops it
            }
        } else {
            zeb_get_mediainfo_thumbnail_free_output(out);
        }
        zeb_gmt_free_request(req);
    }
    t_gmt_worker = nullptr;
    return nullptr;
}

void release_worker(zeb_gmt_worker *w)
{
    void *item;
    while ((item = queue_pop_new(w->input)))
        zeb_gmt_free_request((zeb_gmt_request *)item);
    while ((item = queue_pop_new(w->output)))
        zeb_get_mediainfo_thumbnail_free_output((zeb_gmt_output *)item);
    queue_destory_new(w->input);
    queue_destory_new(w->output);
    if (w->semaphore)
        zeb_semaphore_destroy(w->semaphore);
    w->~zeb_gmt_worker();
    zeb_free(w);
}

bool size_ok(int side)
{
    return side >= 0 && side <= ZEB_GMT_MAX_PICTURE_SIDE;
}

} // namespace

void zeb_gmt_free_request(zeb_gmt_request *request)
{
    if (!request)
        return;
    zeb_free((void *)request->path);
    zeb_free(request);
}

void zeb_get_mediainfo_thumbnail_free_output(zeb_gmt_output *output)
{
    if (!output)
        return;
    zeb_free(output->path);
    zeb_gmt_free_picture(output->picture);
    zeb_gmt_free_media_info(output->media_info);
    zeb_free(output);
}

int zeb_get_mediainfo_thumbnail_create_thread(zeb_gmt_worker **worker)
{
    if (!worker)
        return ZEB_GMT_ERR_BAD_ARG;
    *worker = nullptr;
    void *mem = zeb_calloc(1, sizeof(zeb_gmt_worker));
    if (!mem)
        return ZEB_GMT_ERR_NO_MEMORY;
    zeb_gmt_worker *w = new (mem) zeb_gmt_worker();
    w->input = queue_create_new(ZEB_GMT_QUEUE_CAPACITY);
    w->output = queue_create_new(ZEB_GMT_QUEUE_CAPACITY);
    w->semaphore = zeb_semaphore_create();
    if (!w->input || !w->output || !w->semaphore) {
        release_worker(w);
        return ZEB_GMT_ERR_NO_MEMORY;
    }
    w->thread = zeb_thread_create(get_frame_main, w);
    if (!w->thread) {
        release_worker(w);
        return ZEB_GMT_ERR_REFUSED;
    }
    *worker = w;
    return ZEB_GMT_OK;
}

int zeb_get_mediainfo_thumbnail_destory_thread(zeb_gmt_worker *worker, int mode)
{
    if (!worker || (mode != ZEB_GMT_STOP_NOW && mode != ZEB_GMT_STOP_IF_DELIVERED))
        return ZEB_GMT_ERR_BAD_ARG;
    if (mode == ZEB_GMT_STOP_IF_DELIVERED && !queue_is_empty_new(worker->output))
        return ZEB_GMT_ERR_REFUSED;
    if (t_gmt_worker == worker)
        return ZEB_GMT_ERR_REFUSED; // a callback cannot wait for its own thread
    worker->stop.store(1, std::memory_order_release);
    zeb_semaphore_signal_n(worker->semaphore, 1);
    int rc = zeb_thread_join(worker->thread, nullptr);
    release_worker(worker);
    return rc;
}

int zeb_get_mediainfo_thumbnail_add_task(zeb_gmt_worker *worker, const zeb_gmt_request *request)
{
    if (!worker || !request || !request->path || request->position < 0 ||
        !size_ok(request->width) || !size_ok(request->height))
        return ZEB_GMT_ERR_BAD_ARG;
    if (stopping(worker) || queue_is_full_new(worker->input))
        return ZEB_GMT_ERR_REFUSED;
    zeb_gmt_request *copy = (zeb_gmt_request *)zeb_calloc(1, sizeof(zeb_gmt_request));
    if (!copy)
        return ZEB_GMT_ERR_NO_MEMORY;
    *copy = *request;
    copy->path = zeb_strdup(request->path);
    if (!copy->path) {
        zeb_free(copy);
        return ZEB_GMT_ERR_NO_MEMORY;
    }
    if (queue_push_new(worker->input, copy) != 0) {
        zeb_gmt_free_request(copy);
        return ZEB_GMT_ERR_REFUSED;
    }
    zeb_semaphore_signal_n(worker->semaphore, 1);
    return ZEB_GMT_OK;
}

int zeb_gmt_init(void)
{
    std::lock_guard<std::mutex> guard(s_gmt_lock);
    if (s_gmt_worker)
        return ZEB_GMT_OK;
    return zeb_get_mediainfo_thumbnail_create_thread(&s_gmt_worker);
}

int zeb_gmt_uninit(void)
{
    zeb_gmt_worker *w;
    {
        std::lock_guard<std::mutex> guard(s_gmt_lock);
        w = s_gmt_worker;
        if (!w)
            return ZEB_GMT_OK;
        if (t_gmt_worker == w)
            return ZEB_GMT_ERR_REFUSED;
        s_gmt_worker = nullptr;
    }
    // Joined outside the lock: a callback may still be queueing a request.
    return zeb_get_mediainfo_thumbnail_destory_thread(w, ZEB_GMT_STOP_NOW);
}

int zeb_gmt_add_task(const zeb_gmt_request *request)
{
    std::lock_guard<std::mutex> guard(s_gmt_lock);
    return zeb_get_mediainfo_thumbnail_add_task(s_gmt_worker, request);
}

int zeb_gmt_save_picture(const zeb_gmt_picture *picture, const char *path)
{
    // Off the worker thread no worker can be relied on to outlive the save,
    // so only a save inside a callback is cancelled by a stopping worker.
    const std::atomic<int> *stop = t_gmt_worker ? &t_gmt_worker->stop : nullptr;
    return zeb_get_mediainfo_thumbnail_save_picture(stop, picture, path);
}
