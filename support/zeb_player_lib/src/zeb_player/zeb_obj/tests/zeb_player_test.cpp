// Player objects on local ffmpeg-made files: the commands change the state
// as the control thread carries them out, callbacks arrive on the control
// thread, a bad file reports its error, and the creation guard lets only
// one player run at a time.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <string>

#include "temp_dir.h"
#include "zeb_obj_api.h"
#include "zeb_port.h"

namespace
{

bool poll_until(const std::function<bool()> &cond)
{
    for (int i = 0; i < 3000; ++i) {
        if (cond())
            return true;
        zeb_sleep(10000);
    }
    return cond();
}

struct Events {
    std::atomic<int> codes[ZEB_CMD_SLOT_COUNT];
    std::atomic<int> calls[ZEB_CMD_SLOT_COUNT];
    std::atomic<int> on_caller_thread{0};
    // What a state query of the handle answered from within slot 3.
    std::atomic<int> state_answer_when_closed{-1};
    pthread_t caller = pthread_self();
    Events()
    {
        for (int i = 0; i < ZEB_CMD_SLOT_COUNT; ++i)
            codes[i] = -1, calls[i] = 0;
    }
};

template <int Slot> void on_slot(void *user, zeb_obj_handle handle, int code)
{
    Events *e = static_cast<Events *>(user);
    if (Slot == ZEB_CMD_SLOT_CLOSED) {
        int state = 0;
        e->state_answer_when_closed = zeb_obj_get_state(handle, &state);
    }
    e->codes[Slot] = code;
    if (pthread_equal(pthread_self(), e->caller))
        e->on_caller_thread.fetch_add(1);
    // Last: a test that has seen the call may let the record go.
    e->calls[Slot].fetch_add(1);
}

class ZebPlayer : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        ASSERT_EQ(run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
                              "-i testsrc=size=320x240:rate=25:duration=20 -f lavfi "
                              "-i sine=frequency=440:duration=20 -c:v mpeg4 -c:a mp2 -shortest " +
                              dir_->file("movie.avi")),
                  0);
        dir_->write("bad.avi", std::string(4096, 'x'));
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override
    {
        static int host;
        ASSERT_EQ(zeb_obj_init(&host), 0);
    }
    void TearDown() override { zeb_obj_uninit(); }

    zeb_obj_handle create(Events *e)
    {
        zeb_obj_handle h = 0;
        EXPECT_TRUE(poll_until([&] { return zeb_obj_creat(&h) == 0; }));
        register_slots(h, e);
        return h;
    }
    static void register_slots(zeb_obj_handle h, Events *e)
    {
        zeb_cmd_callback table[ZEB_CMD_SLOT_COUNT] = {
            nullptr,    nullptr, on_slot<2>, on_slot<3>,  on_slot<4>, on_slot<5>, on_slot<6>,
            on_slot<7>, nullptr, on_slot<9>, on_slot<10>, nullptr,    on_slot<12>};
        for (int i = 0; i < ZEB_CMD_SLOT_COUNT; ++i)
            EXPECT_EQ(zeb_obj_set_perform_cmd_callback_function(h, i, table[i], e), 0);
    }
    static int state(zeb_obj_handle h)
    {
        int s = -1;
        zeb_obj_get_state(h, &s);
        return s;
    }
    static void close_and_wait(zeb_obj_handle h, Events *e)
    {
        EXPECT_EQ(zeb_obj_close(h), 0);
        EXPECT_TRUE(poll_until([&] { return e->calls[ZEB_CMD_SLOT_CLOSED].load() == 1; }));
    }

    static TempDir *dir_;
};

TempDir *ZebPlayer::dir_ = nullptr;

TEST_F(ZebPlayer, OpensPlaysPausesSeeksStopsAndCloses)
{
    Events e;
    zeb_obj_handle h = create(&e);
    ASSERT_GT(h, 0);
    EXPECT_EQ(state(h), ZEB_STATE_CREATED);
    ASSERT_EQ(zeb_obj_load(h, dir_->file("movie.avi").c_str()), 0);
    ASSERT_TRUE(poll_until([&] { return state(h) == ZEB_STATE_OPENED; }));
    EXPECT_EQ(e.codes[ZEB_CMD_SLOT_OPENED].load(), 0);
    int width = 0, height = 0;
    EXPECT_EQ(zeb_obj_get_video_width(h, &width), 0);
    EXPECT_EQ(zeb_obj_get_video_height(h, &height), 0);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    int64_t duration = 0;
    EXPECT_EQ(zeb_obj_get_file_len_by_second(h, &duration), 0);
    EXPECT_EQ(duration, 20);
    int type = -1;
    EXPECT_EQ(zeb_get_video_frame_type(&type), 0);
    EXPECT_EQ(zeb_set_video_frame_type(type), 1);

    ASSERT_EQ(zeb_obj_play(h), 0);
    ASSERT_TRUE(poll_until([&] { return state(h) == ZEB_STATE_PLAYING; }));
    EXPECT_EQ(e.calls[ZEB_CMD_SLOT_PLAY].load(), 1);
    ASSERT_EQ(zeb_obj_pause(h), 0);
    ASSERT_TRUE(poll_until([&] { return state(h) == ZEB_STATE_PAUSED; }));
    int old = -1;
    EXPECT_EQ(zeb_obj_get_old_state(h, &old), 0);
    EXPECT_EQ(old, ZEB_STATE_PLAYING);

    // Three seeks in a row: the position answers the last target at once,
    // and the player ends where it was (paused) with the counters balanced.
    zeb_obj_seek(h, 3);
    zeb_obj_seek(h, 5);
    zeb_obj_seek(h, 12);
    int64_t pos = -1;
    EXPECT_EQ(zeb_obj_get_play_pos_by_second(h, &pos), 0);
    EXPECT_EQ(pos, 12);
    ASSERT_TRUE(poll_until([&] { return e.calls[ZEB_CMD_SLOT_SEEK].load() >= 1; }));
    ASSERT_TRUE(poll_until([&] { return state(h) == ZEB_STATE_PAUSED; }));
    EXPECT_LE(e.calls[ZEB_CMD_SLOT_SEEK].load(), 3);
    EXPECT_EQ(zeb_obj_get_play_pos_by_second(h, &pos), 0);
    EXPECT_EQ(pos, 12);

    ASSERT_EQ(zeb_obj_play(h), 0);
    ASSERT_TRUE(poll_until([&] { return state(h) == ZEB_STATE_PLAYING; }));
    // A seek beyond the end is clamped to the end and returns to playing,
    // which ends the play at once: by the time it is looked at, the player
    // may be playing still or have ended, but it never stops.
    int seeks = e.calls[ZEB_CMD_SLOT_SEEK].load();
    zeb_obj_seek(h, 1000);
    ASSERT_TRUE(poll_until([&] {
        int s = state(h);
        return e.calls[ZEB_CMD_SLOT_SEEK].load() > seeks &&
               (s == ZEB_STATE_PLAYING || s == ZEB_STATE_ENDED);
    }));
    int stop_calls = e.calls[ZEB_CMD_SLOT_STOP].load();
    EXPECT_EQ(stop_calls, 0);

    close_and_wait(h, &e);
    EXPECT_EQ(e.calls[ZEB_CMD_SLOT_CLOSING].load(), 1);
    EXPECT_EQ(e.on_caller_thread.load(), 0);
    // The handle is gone with the slot.
    EXPECT_EQ(zeb_obj_get_state(h, &old), 1);
    EXPECT_EQ(zeb_obj_play(h), 1);
}

TEST_F(ZebPlayer, BadFileReportsItsErrorAndStillCloses)
{
    Events e;
    zeb_obj_handle h = create(&e);
    ASSERT_EQ(zeb_obj_load(h, dir_->file("bad.avi").c_str()), 0);
    ASSERT_TRUE(poll_until([&] { return e.calls[ZEB_CMD_SLOT_OPENED].load() == 1; }));
    EXPECT_EQ(e.codes[ZEB_CMD_SLOT_OPENED].load(), ZEB_ERR_OPEN);
    EXPECT_TRUE(poll_until([&] { return state(h) == ZEB_STATE_ENDED; }));
    close_and_wait(h, &e);
    EXPECT_EQ(e.calls[ZEB_CMD_SLOT_CLOSING].load(), 1);
    EXPECT_EQ(e.codes[ZEB_CMD_SLOT_CLOSED].load(), ZEB_ERR_OPEN);
}

TEST_F(ZebPlayer, OnlyOnePlayerRunsAtATime)
{
    Events first;
    zeb_obj_handle a = create(&first);
    ASSERT_GT(a, 0);
    zeb_obj_handle b = 7;
    EXPECT_EQ(zeb_obj_creat(&b), 1);
    EXPECT_EQ(state(a), ZEB_STATE_CREATED);
    close_and_wait(a, &first);
    // Slot 3 comes once the handle is gone and the guard is open: a host
    // that creates its next player on hearing it succeeds at once, with no
    // retry. A few rounds give a guard that opens late its chance to show.
    zeb_obj_handle previous = a;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Events next;
        zeb_obj_handle c = 0;
        ASSERT_EQ(zeb_obj_creat(&c), 0);
        EXPECT_GT(c, 0);
        EXPECT_NE(c, previous);
        register_slots(c, &next);
        close_and_wait(c, &next);
        EXPECT_EQ(next.state_answer_when_closed.load(), 1);
        previous = c;
    }
    EXPECT_EQ(first.state_answer_when_closed.load(), 1);
}

TEST_F(ZebPlayer, ArgumentChecks)
{
    Events e;
    zeb_obj_handle h = create(&e);
    zeb_render_callback f = reinterpret_cast<zeb_render_callback>(1);
    void *user = &e;
    EXPECT_EQ(zeb_obj_get_render_callback_function(h, 30, &f, &user), ZEB_ERR_RENDER_SLOT);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(zeb_obj_set_perform_cmd_callback_function(h, 13, on_slot<2>, &e), 1);
    EXPECT_EQ(zeb_obj_load_by_movie_info(h, nullptr), 1);
    EXPECT_EQ(zeb_obj_load(0, "x"), 1);
    int64_t pos = 5;
    EXPECT_EQ(zeb_obj_get_play_pos_by_second(h + 100, &pos), ZEB_ERR_NO_OUTPUT);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(zeb_obj_get_play_pos_by_second(h, nullptr), ZEB_ERR_NO_OUTPUT);
    close_and_wait(h, &e);
}

} // namespace
