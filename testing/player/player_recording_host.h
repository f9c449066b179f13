// A host for player tests: registers every callback slot of one player and
// records what arrives. Pictures are kept as the MD5 of their bytes; the
// audio slots act as an output of 100 buffers that plays in real time (it
// answers the timestamp now playing, the buffers queued and the play
// state) and keeps every sample handed to it with its timestamp; the play
// report of slot 22 and the reports the player sends to the engine are kept
// as bytes. Subtitle slot 0's match list is copied, slot 1's loads are
// counted, and a slot 22 report from the thread that called slot 1 is kept
// as a subtitle report.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zeb_obj_api.h"

struct RecordedChunk {
    int64_t timestamp;
    size_t offset; // into pcm()
    uint32_t length;
};

struct EngineReport {
    uint32_t kind;
    uint32_t value;
    std::string bytes;
    int answer;
};

class PlayerRecordingHost
{
  public:
    // Registers every slot of `handle`; the audio output's rate comes from
    // the player once the media is open.
    explicit PlayerRecordingHost(zeb_obj_handle handle);
    PlayerRecordingHost(const PlayerRecordingHost &) = delete;
    PlayerRecordingHost &operator=(const PlayerRecordingHost &) = delete;

    zeb_obj_handle handle() const { return handle_; }

    // Waits until cond holds, woken by every callback (and every 10 ms);
    // false when it still does not hold after limit_s seconds.
    bool wait_for(const std::function<bool()> &cond, int limit_s = 60);

    int cmd_calls(int slot);
    int cmd_code(int slot);
    // Picture hashes in the order slot 4 got them; calls without a picture.
    std::vector<std::string> pictures();
    int empty_picture_calls();
    int buffering_calls(int value);
    // Every sample handed to slot 14, and the chunks they came in.
    std::string pcm();
    std::vector<RecordedChunk> chunks();
    int audio_calls(int slot);
    std::vector<std::string> play_reports();
    // While closed, slot 4 waits for open_picture_gate (a host whose
    // drawing waits for its own main thread).
    void close_picture_gate();
    void open_picture_gate();
    bool picture_waiting();
    // Each call of slot 4 takes this long (a screen slower than the movie's
    // frame rate).
    void set_picture_delay(std::chrono::milliseconds delay);

    // Subtitle slot 0: the searches answered, and the last match list's
    // entries and embedded count (-1 inner count for a null list).
    int searches();
    std::vector<std::string> match_files();
    int match_inner_count();
    // Subtitle slot 1, and the 36-byte subtitle reports of slot 22.
    int subtitle_loads();
    std::vector<std::string> subtitle_reports();

    // Reports the player sent to the engine since the last take.
    static std::vector<EngineReport> take_engine_reports();

  private:
    static void on_cmd(void *user, zeb_obj_handle handle, int code, int slot);
    template <int Slot> static void cmd(void *user, zeb_obj_handle handle, int code)
    {
        on_cmd(user, handle, code, Slot);
    }
    static void on_buffering(void *user, zeb_obj_handle handle, int value);
    static void on_found(void *user, zeb_obj_handle handle, void *value);
    static void on_loaded(void *user, zeb_obj_handle handle, void *value);
    template <int Slot> static void render(void *user, void *record)
    {
        static_cast<PlayerRecordingHost *>(user)->on_render(Slot, record);
    }
    void on_render(int slot, void *record);
    void on_picture(const zeb_video_frame *frame);
    void on_audio(int slot, void *record);
    // Plays the queue forward to now.
    void advance();

    struct Buffer {
        int64_t timestamp;
        uint32_t length;
        uint32_t played;
    };

    zeb_obj_handle handle_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int cmd_calls_[ZEB_CMD_SLOT_COUNT] = {};
    int cmd_codes_[ZEB_CMD_SLOT_COUNT] = {};
    int render_calls_[ZEB_RDR_SLOT_COUNT] = {};
    int buffering_calls_[2] = {};
    std::vector<std::string> pictures_;
    int empty_pictures_ = 0;
    bool gate_closed_ = false;
    std::chrono::milliseconds picture_delay_{0};
    bool picture_waiting_ = false;
    std::string pcm_;
    std::vector<RecordedChunk> chunks_;
    std::vector<std::string> play_reports_;
    int searches_ = 0;
    std::vector<std::string> match_files_;
    int match_inner_count_ = 0;
    int subtitle_loads_ = 0;
    std::thread::id subtitle_thread_;
    std::vector<std::string> subtitle_reports_;
    // The output.
    int64_t bytes_per_second_ = 0;
    // Bytes of one picture of the output type (a picture buffer may be
    // longer than its picture).
    uint32_t picture_bytes_ = 0;
    bool open_ = false;
    bool playing_ = false;
    std::deque<Buffer> queue_;
    int64_t clock_us_ = 0;
    double credit_ = 0;
};

// Closes the host's player and waits until it says it closed.
inline void close_and_wait(PlayerRecordingHost &host)
{
    EXPECT_EQ(zeb_obj_close(host.handle()), 0);
    EXPECT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_CLOSED) == 1; }));
}

// The players a test made, each with its host, kept until the test ends.
// A test that stopped at a failed check still closes its open players
// before their hosts go away: an open player would go on calling its host,
// and the library would refuse the next test's player.
class TestPlayers
{
  public:
    TestPlayers() = default;
    TestPlayers(const TestPlayers &) = delete;
    TestPlayers &operator=(const TestPlayers &) = delete;

    PlayerRecordingHost *keep(zeb_obj_handle h)
    {
        hosts_.push_back(std::make_unique<PlayerRecordingHost>(h));
        return hosts_.back().get();
    }
    // Closes every player still open; the fixture calls it before it
    // takes the library down (the hosts live on until the fixture ends, in
    // case a player outlived its close).
    void close_open()
    {
        for (auto &host : hosts_)
            if (host->handle() != 0 && host->cmd_calls(ZEB_CMD_SLOT_CLOSED) == 0)
                close_and_wait(*host);
    }

  private:
    std::vector<std::unique_ptr<PlayerRecordingHost>> hosts_;
};
