/*
 * Turns the host's handle-based calls into work on a table of player slots. A call finds its slot
 * by handle, then either reads atomics or decoder and input values under the slot's mutex, or
 * queues a command that the slot's control thread carries out later. zeb_obj_init rebuilds the
 * slots and starts the input and decoder layers, so it comes first; zeb_obj_creat then claims a
 * slot and starts its thread, and load, play, seek and close follow on the handle. Result codes go
 * to one last-error value shared by the whole library.
 */
#include <cstring>
#include <new>

#include "sub_match.h"
#include "zeb_get_mediainfo_thumbnail.h"
#include "zeb_obj_internal.h"
#include "zeb_platform.h"
#include "zeb_subtitle_manager.h"

namespace
{

// Used by zeb_obj_creat while an old player is closed but not yet cleared away: refusals 1 to
// 10000 fail, and call 10001 goes ahead regardless.
constexpr int kRefusedCallLimit = 10001;
// Matched by position with the queue list in create_queues, so an entry added or moved here must
// be added or moved there too.
constexpr int kQueueCapacities[] = {100,
                                    100,
                                    100,
                                    100,
                                    100,
                                    100,
                                    200,
                                    2000,
                                    400,
                                    ZEB_DECODED_PICTURES,
                                    ZEB_DECODED_AUDIO,
                                    ZEB_POOL_BUFFERS};
constexpr float kDefaultEffect[4] = {0.5f, 0.5f, 0.5f, 1.0f};
constexpr int kWmav2 = 86024;
// The host's thread waits this long at most for a player (to answer a
// refresh switch, to end its control thread at uninit): a stalled read or
// a render callback waiting for the host's own thread must not hang it.
constexpr int kHostWaitPolls = 400;
// One bounded wait is at most 400 sleeps of 500. refresh_off can make two such waits for one
// player, so its total can be double.
constexpr uint32_t kHostWaitPoll = 500;

// The decoder layer knows an input only as a void pointer; these captureless lambdas convert to
// plain function pointers and cast it back to zeb_io.
const zeb_io_hooks kInputHooks = {
    [](const char *name) -> void * { return io_open(name); },
    [](void *input) { io_close(static_cast<zeb_io *>(input)); },
    [](uint8_t *buffer, int size, void *input) {
        return io_read(buffer, size, static_cast<zeb_io *>(input));
    },
    [](int64_t offset, void *input) { return io_seek(offset, static_cast<zeb_io *>(input)); },
    [](void *input) { return io_get_length(static_cast<zeb_io *>(input)); },
};

// Three narrow screens are widened to their long side, so 768 gives 1024. Other widths pass
// through unchanged: 1280 stays 1280.
int device_width_of(int screen)
{
    switch (screen) {
    case 768:
        return 1024;
    case 640:
        return 960;
    case 320:
        return 480;
    default:
        return screen;
    }
}

// The player whose input it is reports the failed download.
void on_download_interrupted(void *input, void *)
{
    for (zeb_player &p : zeb_lib().players)
        if (p.handle.load() != 0 && p.input.load() == input) {
            // Stored before the callback runs, so a host that looks at the player from inside the
            // callback already finds the code.
            p.report_code.store(ZEB_ERR_DOWNLOAD_FAILED);
            zeb_call_cmd_slot(&p, ZEB_CMD_SLOT_DOWNLOAD_FAILED, ZEB_ERR_DOWNLOAD_FAILED);
        }
}

// Reads of a name stop when no player plays it or its player is closing.
int input_interrupted(const char *name)
{
    // The first live slot that carries the name decides. As an unknown name counts as interrupted,
    // a slot's url must hold the name before its reads begin, or they stop at once. url_lock keeps
    // the text from changing during the comparison.
    for (zeb_player &p : zeb_lib().players) {
        if (p.handle.load() == 0)
            continue;
        std::lock_guard<std::mutex> guard(p.url_lock);
        if (strcmp(p.url, name) == 0)
            return p.interrupt.load() ? 1 : 0;
    }
    return 1;
}

void create_queues(zeb_player *p)
{
    // Entry i gets capacity i: video_packets is entry 6 and holds 200, audio_packets is entry 7
    // and holds 2000. The command queue comes first, so it is the first to be tried.
    queue_new **all[] = {&p->commands,           &p->worker_messages[0], &p->worker_messages[1],
                         &p->worker_messages[2], &p->worker_messages[3], &p->worker_messages[4],
                         &p->video_packets,      &p->audio_packets,      &p->subtitle_packets,
                         &p->decoded_pictures,   &p->decoded_audio,      &p->picture_pool};
    for (size_t i = 0; i < sizeof(all) / sizeof(all[0]); ++i) {
        *all[i] = queue_create_new(uint32_t(kQueueCapacities[i]));
        if (*all[i] == nullptr)
            return;
    }
}

// Handles are positive because 0 marks a free slot. The counter moves on instead of reusing
// numbers: after handle 3 is closed the next player gets 4, so a call with the old 3 finds
// nothing. When the counter leaves the positive range it starts again at 1 and steps over handles
// still in use.
int next_handle(zeb_library &lib)
{
    for (;;) {
        int h = ++lib.handle_counter;
        if (h <= 0)
            h = lib.handle_counter = 1;
        bool used = false;
        for (zeb_player &p : lib.players)
            used = used || p.handle.load() == h;
        if (!used)
            return h;
    }
}

// Shared by the callback setters. They pass null slots for an unknown handle, which is harmless
// because the handle is looked up again here before slots is touched. A null function empties the
// slot.
template <typename F>
int set_slot(zeb_obj_handle handle, zeb_slot<F> *slots, int count, int slot, F function, void *user)
{
    if (zeb_find_player(handle) == nullptr || slot < 0 || slot >= count)
        return zeb_set_error(ZEB_ERR_FAILED);
    // The user pointer goes in first: a thread that loads the function and then the user, as
    // zeb_call_cmd_slot does, gets the new function together with its own pointer.
    slots[slot].user.store(user);
    slots[slot].function.store(function);
    return zeb_set_error(0);
}

// A position of 0 s: WMA version 2 sound reports its own clock (its
// pictures may not have started), anything else the seek target.
int64_t wmav2_position(zeb_player *p, int64_t target)
{
    zeb_mutex_lock(p->mutex);
    bool wmav2 =
        p->analysed_decoder != nullptr && dec_get_audio_codec_id(p->analysed_decoder) == kWmav2;
    zeb_mutex_unlock(p->mutex);
    if (!wmav2)
        return target;
    // The audio clock is in microseconds, so 2500000 gives 2. A clock that has not started gives
    // 0, not the seek target.
    int64_t audio = p->owner.last_rendered_audio_ts.load();
    return audio > 0 ? audio / 1000000 : 0;
}

// Waits in short steps while the condition holds; false when it still
// holds after the bound.
template <typename C> bool wait_bounded(C holds)
{
    for (int i = 0; i < kHostWaitPolls; ++i) {
        if (!holds())
            return true;
        zeb_sleep(kHostWaitPoll);
    }
    // One last check after the final sleep, so a condition that ends during that sleep still
    // counts as ended.
    return !holds();
}

// Without this thread nobody would answer the handshake, and zeb_enable_video_refresh would wait
// its full time for nothing.
bool has_video_render(zeb_player &p)
{
    return p.workers[ZEB_WORKER_VIDEO_RENDER].thread.load() != nullptr;
}

// Back on: a long movie that was shown is sought to where it is, so that the
// picture comes back at once, and resumes as it was before.
void refresh_on(void)
{
    for (zeb_player &p : zeb_lib().players) {
        zeb_obj_handle h = p.handle.load();
        int state = p.state.load();
        if (h == 0 || (state != ZEB_STATE_PLAYING && state != ZEB_STATE_PAUSED))
            continue;
        // Both start at 0, so a player whose length cannot be read yet fails the test below and is
        // left alone, as is a movie shorter than a minute.
        int64_t duration = 0, position = 0;
        zeb_obj_get_file_len_by_second(h, &duration);
        zeb_obj_get_play_pos_by_second(h, &position);
        if (duration < 60 || position <= 0)
            continue;
        // The position is read before this call, since a requested seek makes the position getter
        // return the target. A movie switched off while playing at 95 s is sought to 95 and then
        // played; one that was already paused is sought and paused.
        zeb_obj_seek(h, int(position));
        if (p.refresh_saved_state.load() == ZEB_STATE_PLAYING)
            zeb_obj_play(h);
        else
            zeb_obj_pause(h);
        p.refresh_saved_state.store(ZEB_STATE_OPENED);
    }
}

// Off: a playing player pauses; its state is saved whether or not it
// answers in time.
void refresh_off(void)
{
    for (zeb_player &p : zeb_lib().players) {
        // Saved before the pause is queued, because the pause changes the state that refresh_on
        // needs later.
        p.refresh_saved_state.store(p.state.load());
        zeb_obj_handle h = p.handle.load();
        if (h == 0 || p.state.load() != ZEB_STATE_PLAYING)
            continue;
        zeb_obj_pause(h);
        // The pause is only a queued command, so the state is polled until it takes effect.
        // repeat_render is waited for only when the player did leave the playing state, which
        // saves a second full wait on a stalled one.
        if (wait_bounded([&] { return p.state.load() == ZEB_STATE_PLAYING; }))
            wait_bounded([&] { return p.repeat_render.load() != 0; });
    }
}

// The decoder value getters: the output stays untouched without decoder.
int decoder_value(zeb_obj_handle handle, int *out, int (*get)(void *))
{
    // The result is 0 even when there is no decoder, so a caller that must tell the two apart sets
    // its output to a known value first.
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || out == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    zeb_mutex_lock(p->mutex);
    if (p->analysed_decoder != nullptr)
        *out = get(p->analysed_decoder);
    zeb_mutex_unlock(p->mutex);
    return zeb_set_error(0);
}

} // namespace

zeb_library &zeb_lib(void)
{
    // Built on first use, and the language makes that first use thread-safe, so it does not depend
    // on the order in which other globals are set up.
    static zeb_library lib;
    return lib;
}

zeb_player *zeb_find_player(zeb_obj_handle handle)
{
    // Free slots hold handle 0, so without this test a zero handle would match one of them.
    if (handle == 0)
        return nullptr;
    for (zeb_player &p : zeb_lib().players)
        if (p.handle.load(std::memory_order_acquire) == handle)
            return &p;
    return nullptr;
}

// Returns the code it stores, so callers can record and return in one step. The value is not kept
// per player or per thread: a later call from anywhere replaces it.
int zeb_set_error(int code)
{
    zeb_lib().last_error.store(code);
    return code;
}

int zeb_get_last_error(void)
{
    return zeb_lib().last_error.load();
}

// Once pushed, the command belongs to the queue. On failure it is freed here, but anything the
// argument points to stays with the caller, which is why zeb_obj_load frees its copy of the name.
int zeb_queue_command(zeb_player *player, zeb_cmd_id id, uintptr_t argument)
{
    zeb_cmd *cmd = static_cast<zeb_cmd *>(zeb_calloc(1, sizeof(zeb_cmd)));
    if (cmd == nullptr)
        return 1;
    cmd->id = id;
    cmd->argument = argument;
    if (queue_push_new(player->commands, cmd) != 0) {
        zeb_free(cmd);
        return 1;
    }
    // Woken after the push, so the control thread finds the command when it looks.
    zeb_wake(player);
    return 0;
}

void zeb_call_cmd_slot(zeb_player *player, int slot, int code)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if the
    // host changes the slot meanwhile. The callback runs on the calling thread, and the slot index
    // is not checked here.
    zeb_cmd_callback f = player->cmd_slots[slot].function.load();
    if (f != nullptr)
        f(player->cmd_slots[slot].user.load(), player->handle.load(), code);
}

int zeb_obj_init(void *host_argument)
{
    zeb_library &lib = zeb_lib();
    g_zeb_device_width.store(device_width_of(zeb_get_screen_width()));
    for (zeb_player &p : lib.players) {
        // A slot holds a mutex and cannot be assigned to, so it is destroyed and built again in
        // place. No thread may still be using a player when this runs.
        p.~zeb_player();
        new (&p) zeb_player();
    }
    lib.handle_counter = 0;
    // Both layers report success as 1. If the input layer fails, the decoder layer is not started.
    if (io_init(host_argument) != 1 || dec_init(&kInputHooks) != 1)
        return zeb_set_error(ZEB_ERR_FAILED);
    set_io_interrupt_func(input_interrupted);
    io_set_download_interrupted_callback(on_download_interrupted, nullptr);
    zeb_subtitle_init();
    for (int i = 0; i < 4; ++i)
        lib.effect[i].store(kDefaultEffect[i]);
    return zeb_set_error(0);
}

void zeb_join_finished_control(void)
{
    // The exchange hands the thread to exactly one caller, so it is joined once even if create and
    // uninit meet here.
    zeb_thread *thread = zeb_lib().finished_control.exchange(nullptr);
    if (thread != nullptr)
        zeb_thread_join(thread, nullptr);
}

int zeb_obj_uninit(void)
{
    // A player in state 16 is still ending its control thread: the thread
    // is handed over for joining as the handle is freed, just before its
    // closed slot is called.
    zeb_library &lib = zeb_lib();
    // Covers players that have reached the closed state, not ones still playing; those need
    // zeb_obj_close first.
    auto finishing = [&] {
        for (zeb_player &p : lib.players)
            if (p.handle.load() != 0 && p.state.load() == ZEB_STATE_CLOSED)
                return true;
        return false;
    };
    for (int i = 0; i < kHostWaitPolls && finishing(); ++i)
        zeb_sleep(kHostWaitPoll);
    // Joined before the layers below are shut down, since the thread may use them until it ends.
    zeb_join_finished_control();
    dec_uninit();
    io_uninit();
    zeb_subtitle_uninit();
    return zeb_set_error(0);
}

int zeb_obj_creat(zeb_obj_handle *handle)
{
    zeb_library &lib = zeb_lib();
    if (handle == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    // A player that is running and not closed blocks a new one at once. If it is closed but
    // running is still set, the call is counted, slowed by a sleep and refused, so a host that
    // simply retries gives the old player time to finish.
    if (lib.running.load()) {
        if (!lib.closed.load())
            return zeb_set_error(ZEB_ERR_FAILED);
        lib.refused.fetch_add(1);
        zeb_sleep(1000);
        if (lib.refused.load() < kRefusedCallLimit)
            return zeb_set_error(ZEB_ERR_FAILED);
    }
    lib.running.store(1);
    // The old control thread must be gone before its slot can be rebuilt below.
    zeb_join_finished_control();
    zeb_player *p = nullptr;
    for (zeb_player &slot : lib.players)
        if (p == nullptr && slot.handle.load() == 0)
            p = &slot;
    lib.closed.store(0);
    lib.refused.store(0);
    if (p == nullptr) {
        *handle = 0;
        // Put back so that the next create call is not refused on account of this failed one.
        lib.running.store(0);
        return zeb_set_error(ZEB_ERR_FAILED);
    }
    // Rebuilding clears what the last movie left behind, such as seek counters and the highest
    // buffered percentages.
    p->~zeb_player();
    new (p) zeb_player();
    int h = next_handle(lib);
    p->mutex = zeb_mutex_create();
    p->subtitle_mutex = zeb_mutex_create();
    p->owner.player = p;
    p->owner.skip_interval = 1;
    create_queues(p);
    // The owner gets the same queue pointers, not queues of its own, so these lines must follow
    // create_queues.
    p->owner.video_packets = p->video_packets;
    p->owner.audio_packets = p->audio_packets;
    p->owner.subtitle_packets = p->subtitle_packets;
    p->owner.decoded_audio = p->decoded_audio;
    // Publishes the slot, so the setup above must come first. It also precedes the thread start,
    // so that callbacks made from that thread carry the real handle.
    p->handle.store(h, std::memory_order_release);
    p->control = zeb_thread_create(zeb_control_thread, p);
    if (p->mutex == nullptr || p->subtitle_mutex == nullptr || p->commands == nullptr ||
        p->control == nullptr) {
        // Nothing runs for this slot: give it back whole.
        if (p->control != nullptr)
            zeb_thread_join(p->control, nullptr);
        p->handle.store(0);
        lib.running.store(0);
        *handle = 0;
        return zeb_set_error(ZEB_ERR_FAILED);
    }
    *handle = h;
    return zeb_set_error(0);
}

// A result of 0 means the open command was queued, not that the movie opened. The name must be
// shorter than ZEB_IO_NAME_SIZE to leave room for its terminator.
int zeb_obj_load(zeb_obj_handle handle, const char *name)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || name == nullptr || strlen(name) >= ZEB_IO_NAME_SIZE)
        return zeb_set_error(ZEB_ERR_FAILED);
    // Undoes the setting made by zeb_obj_close, which would otherwise carry over to this movie.
    netdownload_set_stop_waiting_for_file_size(0);
    for (zeb_player &slot : zeb_lib().players) {
        slot.render_enabled.store(1);
        slot.render_handshake.store(0);
    }
    // The host may reuse its string as soon as this call returns, so the command carries a heap
    // copy that belongs to the control thread once queued.
    char *copy = static_cast<char *>(zeb_calloc(1, ZEB_IO_NAME_SIZE));
    if (copy == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    memcpy(copy, name, strlen(name) + 1);
    if (zeb_queue_command(p, ZEB_CMD_OPEN, reinterpret_cast<uintptr_t>(copy)) != 0) {
        zeb_free(copy);
        return zeb_set_error(ZEB_ERR_FAILED);
    }
    return zeb_set_error(0);
}

int zeb_obj_load_by_movie_info(zeb_obj_handle handle, const zeb_movie_info *record)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || record == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    // Kept in the player because the packing below reads from this copy. The packed text then
    // travels through zeb_obj_load like an ordinary name.
    p->movie_info = *record;
    char name[ZEB_IO_NAME_SIZE] = "";
    if (!io_pack_user_data_to_url(name, sizeof(name), &p->movie_info, sizeof(p->movie_info)))
        return zeb_set_error(ZEB_ERR_FAILED);
    return zeb_obj_load(handle, name);
}

int zeb_obj_close(zeb_obj_handle handle)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    // Work that could block is cancelled on the host's thread first; otherwise the control thread
    // might sit in a read and not reach the close command queued last.
    zeb_subtitle_cancel_find_match_file();
    zeb_subtitle_cancel_load_by_path();
    zeb_mutex_lock(p->mutex);
    if (p->decoder != nullptr)
        dec_call_func(p->decoder, ZEB_DEC_CALL_STOP, nullptr);
    // Set before the reads are interrupted, so a read that wakes and asks input_interrupted is
    // told to stop.
    p->interrupt.store(1);
    netdownload_set_stop_waiting_for_file_size(1);
    io_interrupt_all(p->input.load());
    zeb_mutex_unlock(p->mutex);
    p->initial_buffering.store(0);
    return zeb_set_error(zeb_queue_command(p, ZEB_CMD_CLOSE, 0));
}

int zeb_obj_play(zeb_obj_handle handle)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    io_resume(p->input.load());
    // The state changes when the control thread gets to the command, so a host that needs the
    // result polls zeb_obj_get_state, as refresh_off does after a pause.
    return zeb_set_error(zeb_queue_command(p, ZEB_CMD_PLAY, 0));
}

int zeb_obj_pause(zeb_obj_handle handle)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    return zeb_set_error(zeb_queue_command(p, ZEB_CMD_PAUSE, 0));
}

void zeb_obj_seek(zeb_obj_handle handle, int seconds)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr) {
        zeb_set_error(ZEB_ERR_FAILED);
        return;
    }
    zeb_mutex_lock(p->mutex);
    // The running decoder call and read are broken off so that the seek does not have to wait for
    // them.
    if (p->decoder != nullptr)
        dec_call_func(p->decoder, ZEB_DEC_CALL_STOP, nullptr);
    io_interrupt_read(p->input.load());
    zeb_mutex_unlock(p->mutex);
    // Set before the command is queued, so the position getter shows the target at once and does
    // not jump back to the old place.
    p->seek_pending.store(1);
    p->seek_target_seconds.store(seconds);
    p->seeks_requested.fetch_add(1);
    // The cast through uint32_t keeps a negative value from being sign-extended in a 64-bit
    // argument: -1 travels as 4294967295.
    zeb_set_error(zeb_queue_command(p, ZEB_CMD_SEEK, uintptr_t(uint32_t(seconds))));
}

int zeb_obj_restart_audio_service(zeb_obj_handle handle)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    return zeb_set_error(zeb_queue_command(p, ZEB_CMD_RESTART_AUDIO, 0));
}

int zeb_set_play_effect(const tagPlayEffect *effect)
{
    if (effect == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    // Stored before the command goes out, because the command carries no values, only the notice
    // that they changed. With no live player they simply stay in the library.
    for (int i = 0; i < 4; ++i)
        zeb_lib().effect[i].store(effect->values[i]);
    for (zeb_player &p : zeb_lib().players)
        if (p.handle.load() != 0)
            return zeb_set_error(zeb_queue_command(&p, ZEB_CMD_EFFECT, 0));
    return zeb_set_error(0);
}

int zeb_obj_get_state(zeb_obj_handle handle, int *state)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || state == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    *state = p->state.load();
    return zeb_set_error(0);
}

int zeb_obj_get_old_state(zeb_obj_handle handle, int *state)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || state == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    *state = p->old_state.load();
    return zeb_set_error(0);
}

// Sources are tried in order: an unfinished seek gives its target, a running or paused player its
// clock, and the ended flag overrides both with the full length. An unknown handle gives 0 and
// leaves the last error as it was.
int zeb_obj_get_play_pos_by_second(zeb_obj_handle handle, int64_t *seconds)
{
    if (seconds == nullptr)
        return zeb_set_error(ZEB_ERR_NO_OUTPUT);
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr) {
        *seconds = 0;
        return ZEB_ERR_NO_OUTPUT;
    }
    int64_t target = p->seek_target_seconds.load();
    int64_t value = 0;
    int state = p->state.load();
    // The counters cover seeks in quick succession: with two requested and one completed, 1 < 2
    // keeps the newest target showing even if the pending flag has been cleared.
    if (p->seek_pending.load() || p->seeks_completed.load() < p->seeks_requested.load()) {
        value = target;
    } else if (state == ZEB_STATE_PLAYING || state == ZEB_STATE_PAUSED ||
               state == ZEB_STATE_BUFFERING || state == ZEB_STATE_CLOSING) {
        // Movies without pictures run on the sound clock. Microseconds are cut to whole seconds,
        // so anything below 1000000 counts as 0 and goes to wmav2_position.
        int64_t ts = p->no_video.load() ? p->owner.last_rendered_audio_ts.load()
                                        : p->last_rendered_video_ts.load();
        value = ts > 0 ? ts / 1000000 : 0;
        if (value == 0)
            value = wmav2_position(p, target);
    } else if (state == ZEB_STATE_SEEKING) {
        value = target;
    }
    if (p->ended.load())
        value = p->duration.load();
    *seconds = value;
    return zeb_set_error(0);
}

int zeb_obj_get_file_len_by_second(zeb_obj_handle handle, int64_t *seconds)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || seconds == nullptr)
        return zeb_set_error(p == nullptr ? ZEB_ERR_FAILED : ZEB_ERR_NO_OUTPUT);
    zeb_mutex_lock(p->mutex);
    int code = ZEB_ERR_NO_OUTPUT;
    if (p->analysed_decoder != nullptr) {
        *seconds = dec_get_length_by_seconds(p->analysed_decoder);
        // Kept for the position getter at the end of the movie and for the estimate in
        // zeb_obj_get_downloaded_keytimes_by_sec, which do not ask the decoder for the length.
        p->duration.store(*seconds);
        code = 0;
    }
    zeb_mutex_unlock(p->mutex);
    return zeb_set_error(code);
}

int zeb_obj_get_video_width(zeb_obj_handle handle, int *width)
{
    return decoder_value(handle, width, dec_get_width);
}

int zeb_obj_get_video_height(zeb_obj_handle handle, int *height)
{
    return decoder_value(handle, height, dec_get_height);
}

int zeb_obj_get_audio_sample_rate(zeb_obj_handle handle, int *rate)
{
    return decoder_value(handle, rate, dec_get_sample_rate);
}

int zeb_obj_get_audio_num_of_channels(zeb_obj_handle handle, int *channels)
{
    return decoder_value(handle, channels, dec_get_num_of_channels);
}

// The figure does not fall while a slot is in use. highest_percent[0] holds the peak while an
// input is open; highest_percent[1] also covers the time without one, when the decoder's own
// figure is used.
int zeb_obj_get_buffered_percents(zeb_obj_handle handle, int *percent)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || percent == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    zeb_mutex_lock(p->mutex);
    zeb_io *input = p->input.load();
    int value = 0;
    if (input == nullptr) {
        value = p->analysed_decoder != nullptr ? dec_get_buffered_percents(p->analysed_decoder) : 0;
    } else {
        bool finished = io_is_download_finished(input);
        if (dec_get_decoder_format(p->analysed_decoder) == ZEB_DEC_FORMAT_HW) {
            // Both the download and the next section must be ready: a
            // finished download still waits for the section.
            value = ((finished ? 100 : io_get_buffered_percents(input)) +
                     dec_get_buffered_percents(p->analysed_decoder)) /
                    2;
        } else {
            if (p->initial_buffering.load())
                value = io_get_buffered_percents(input);
            else
                value = int(queue_get_len_new(p->video_packets) * 100 / 150);
            if (finished)
                value = 100;
        }
        if (value > 100)
            value = 100;
        if (value < p->highest_percent[0].load())
            value = p->highest_percent[0].load();
        p->highest_percent[0].store(value);
    }
    zeb_mutex_unlock(p->mutex);
    if (value < p->highest_percent[1].load())
        value = p->highest_percent[1].load();
    p->highest_percent[1].store(value);
    *percent = value;
    return zeb_set_error(0);
}

int zeb_obj_is_download_finished(zeb_obj_handle handle, int *finished)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || finished == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    zeb_mutex_lock(p->mutex);
    zeb_io *input = p->input.load();
    *finished = input != nullptr ? io_is_download_finished(input) : 0;
    zeb_mutex_unlock(p->mutex);
    return zeb_set_error(0);
}

int zeb_get_vod_task_id(zeb_obj_handle handle, uint32_t *task_id)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || task_id == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    zeb_mutex_lock(p->mutex);
    *task_id = io_get_vod_task_id(p->input.load());
    zeb_mutex_unlock(p->mutex);
    return zeb_set_error(0);
}

// Fails with ZEB_ERR_NO_OUTPUT while there is no decoder, unlike the width and height getters,
// which return 0 and write nothing.
int zeb_obj_get_video_linesize(zeb_obj_handle handle, zeb_video_geometry *geometry)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || geometry == nullptr)
        return zeb_set_error(p == nullptr ? ZEB_ERR_FAILED : ZEB_ERR_NO_OUTPUT);
    zeb_mutex_lock(p->mutex);
    int code =
        p->analysed_decoder != nullptr && dec_get_value(p->analysed_decoder, 0, geometry) == 0
            ? 0
            : ZEB_ERR_NO_OUTPUT;
    zeb_mutex_unlock(p->mutex);
    return zeb_set_error(code);
}

int zeb_obj_get_download_rate_by_kbits_per_sec(zeb_obj_handle handle, int *rate)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || rate == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    zeb_mutex_lock(p->mutex);
    zeb_io *input = p->input.load();
    // Before the player has its input, the download may already be known under the movie's name.
    // The figure given out is an eighth of the input's rate: 800 becomes 100.
    if (input == nullptr)
        input = get_io_handle(p->url);
    *rate = input != nullptr ? io_get_rate(input) / 8 : 0;
    zeb_mutex_unlock(p->mutex);
    return zeb_set_error(0);
}

int zeb_obj_get_downloaded_keytimes_by_sec(zeb_obj_handle handle, int64_t *seconds)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || seconds == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    *seconds = 0;
    zeb_mutex_lock(p->mutex);
    zeb_io *input = p->input.load();
    if (input != nullptr && p->analysed_decoder != nullptr &&
        strncmp(p->url, "http://tabletview:", 18) != 0) {
        int64_t offset = io_get_havedownloaded_file_offset(input);
        int64_t key = dec_get_keytimes_by_filepos(p->analysed_decoder, offset);
        int64_t size = io_get_length(input);
        // Tested before the sign, because this special value is not a time. Other keys of 0 or
        // more are milliseconds, so 42500 gives 42. With no usable key the time is estimated by
        // file share: 30 MB of 120 MB in a 3600 s movie gives 900.
        if (key == ZEB_DEC_BEYOND_LAST_KEYFRAME)
            *seconds = p->duration.load();
        else if (key >= 0)
            *seconds = key / 1000;
        else if (size > 0)
            *seconds = offset * p->duration.load() / size;
    }
    zeb_mutex_unlock(p->mutex);
    return zeb_set_error(0);
}

int zeb_obj_set_real_read_size(zeb_obj_handle handle, int bytes)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    zeb_mutex_lock(p->mutex);
    zeb_io *input = p->input.load();
    // Passes on the input layer's own result, or -1 without an input, and leaves the last error
    // untouched.
    int value = input != nullptr ? io_set_real_read_size(input, bytes) : -1;
    zeb_mutex_unlock(p->mutex);
    return value;
}

int zeb_get_flv_keyframe_info(zeb_obj_handle handle, const double **times, int *count)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || times == nullptr || count == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    zeb_mutex_lock(p->mutex);
    *count =
        p->analysed_decoder != nullptr ? dec_get_keyframe_times(p->analysed_decoder, times) : 0;
    if (p->analysed_decoder == nullptr)
        *times = nullptr;
    zeb_mutex_unlock(p->mutex);
    return zeb_set_error(0);
}

// Only stores the flag; pausing players and waiting for render threads belongs to
// zeb_enable_video_refresh.
void zeb_global_video_refresh_enabled(int on)
{
    zeb_lib().render_switch.store(on);
}

int zeb_is_global_video_refresh_enabled(void)
{
    return zeb_lib().render_switch.load();
}

void zeb_enable_video_refresh(int on)
{
    zeb_library &lib = zeb_lib();
    // Repeating a setting must do nothing: a second switch off would save the paused state over
    // the playing one, and the movie would stay paused when switched on again.
    if (lib.video_refresh.exchange(on) == on)
        return;
    // All slots are marked before any is waited for, so their render threads can answer side by
    // side.
    for (zeb_player &p : lib.players) {
        p.render_enabled.store(on);
        p.render_handshake.store(1);
    }
    // Each video render thread clears the handshake on its next turn, so
    // that no picture is handed over under the old setting afterwards.
    for (zeb_player &p : lib.players) {
        wait_bounded([&] { return p.render_handshake.load() && has_video_render(p); });
        // Cleared by hand in case the wait ran out or there is no render thread. The setting is
        // stored again because zeb_obj_load sets it to 1 and may have run during the wait.
        p.render_handshake.store(0);
        p.render_enabled.store(on);
    }
    if (on)
        refresh_on();
    else
        refresh_off();
}

void zeb_enable_audio_refresh(int on)
{
    // Switching sound off needs no action here; switching on has each live player restart its
    // audio.
    if (!on)
        return;
    for (zeb_player &p : zeb_lib().players)
        if (p.handle.load() != 0)
            zeb_queue_command(&p, ZEB_CMD_RESTART_AUDIO, 0);
}

int zeb_obj_gmt_init(void)
{
    return zeb_gmt_init();
}

int zeb_obj_gmt_uninit(void)
{
    return zeb_gmt_uninit();
}

int zeb_get_video_frame_type(int *type)
{
    if (type == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    *type = zeb_lib().frame_type.load();
    return zeb_set_error(0);
}

// The frame type can be read but not chosen by the host, so this fails for every value.
int zeb_set_video_frame_type(int)
{
    return zeb_set_error(ZEB_ERR_FAILED);
}

// An event that arrives while its slot is empty is dropped, not kept, so callbacks belong in place
// before zeb_obj_load.
int zeb_obj_set_perform_cmd_callback_function(zeb_obj_handle handle, int slot,
                                              zeb_cmd_callback function, void *user)
{
    zeb_player *p = zeb_find_player(handle);
    return set_slot(handle, p != nullptr ? p->cmd_slots : nullptr, ZEB_CMD_SLOT_COUNT, slot,
                    function, user);
}

int zeb_obj_set_render_callback_function(zeb_obj_handle handle, int slot,
                                         zeb_render_callback function, void *user)
{
    zeb_player *p = zeb_find_player(handle);
    return set_slot(handle, p != nullptr ? p->render_slots : nullptr, ZEB_RDR_SLOT_COUNT, slot,
                    function, user);
}

int zeb_obj_get_render_callback_function(zeb_obj_handle handle, int slot,
                                         zeb_render_callback *function, void **user)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || function == nullptr || user == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    // A slot out of range clears both outputs and has its own error code; an unknown handle leaves
    // the outputs as they were.
    if (slot < 0 || slot >= ZEB_RDR_SLOT_COUNT) {
        *function = nullptr;
        *user = nullptr;
        return zeb_set_error(ZEB_ERR_RENDER_SLOT);
    }
    *function = p->render_slots[slot].function.load();
    *user = p->render_slots[slot].user.load();
    return zeb_set_error(0);
}

int zeb_obj_set_perform_subtitle_callback_function(zeb_obj_handle handle, int slot,
                                                   zeb_subtitle_callback function, void *user)
{
    zeb_player *p = zeb_find_player(handle);
    return set_slot(handle, p != nullptr ? p->subtitle_slots : nullptr, ZEB_SUB_SLOT_COUNT, slot,
                    function, user);
}

int zeb_obj_set_notify_bufferring_state_callback_function(zeb_obj_handle handle,
                                                          zeb_buffering_callback function,
                                                          void *user)
{
    zeb_player *p = zeb_find_player(handle);
    // A single slot is passed as an array of one with index 0, so the range test in set_slot holds
    // here too.
    return set_slot(handle, p != nullptr ? &p->buffering_slot : nullptr, 1, 0, function, user);
}
