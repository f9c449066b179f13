// The hardware H.264 back end. It wraps an FFmpeg back end object and
// forwards every operation to it, except for H.264 video with an avcC
// record: a prepare thread cuts that video into short MP4 section files
// (two alternate: one plays while the next is written) and sends sound and
// subtitle packets to the player's queues; the section reader decodes each
// finished file into NV12 pictures that the player's video decode thread
// takes one by one.
//
// Threads: the control thread (analysis, packet separation, seek, close,
// call-function), the video decode thread (delivery), and the prepare
// thread. They meet only through the atomic flags below, the section
// records and each section's reader lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media_section_reader.h"
#include "zeb_decoder.h"
#include "zeb_ffdec.h"
#include "zeb_port.h"

enum : int {
    I264_PATH_SIZE = 1024,
    // The native picture type: NV12.
    I264_NATIVE_TYPE = 7,
    // Frames a section file can hold. A section ends only at a key frame, so
    // this bounds the key-frame gap that loses no frame (two minutes at
    // 25 frames a second).
    I264_SECTION_CAPACITY = 3000,
    I264_READER_ATTEMPTS = 100,
};

// The reader of one section file. `lock` guards everything here: the
// prepare thread opens and resets it, the video decode thread takes samples.
struct i264_reader {
    std::mutex lock;
    std::unique_ptr<media::SectionReader> reader;
    // The last sample taken; its planes stay valid until the next one.
    media::Sample sample;
    bool has_sample = false;
};

struct i264_section {
    // Written once at create.
    char path[I264_PATH_SIZE];
    // Written by the prepare thread while the section is not current (its
    // pass ends by clearing the prepare request); read by delivery after
    // that. `frame_count` and `next_index` are atomic because delivery
    // skips and seeks move `next_index` as well.
    std::atomic<int> frame_count{0};
    std::atomic<int> next_index{0};
    std::atomic<int> no_reader{1};
    std::atomic<int> last_section{0};
    // `times` is under the reader's lock: presentation times (microseconds)
    // of the frames in display order.
    i264_reader reader;
    std::vector<int64_t> times;
};

struct i264_dec {
    // First field: the decoder proxy finds the FFmpeg back end object here.
    ffdec *ff = nullptr;
    zeb_dec_owner *owner = nullptr;

    // Control thread only (set at analysis, read by all after the prepare
    // thread was started, which orders the writes before the reads).
    int avi = 0;
    int full_range = 0;
    std::vector<uint8_t> config;
    int nal_length_size = 4;
    int initial_limit = 0;
    int maximum_limit = 0;

    // Atomic: the prepare thread, started and joined by the control
    // thread, looked at by delivery.
    std::atomic<zeb_thread *> thread{nullptr};

    // Atomic: the flags between the threads (who sets and clears each is
    // in i264_dec.cpp).
    std::atomic<int> hardware{0};
    std::atomic<int> current{1};
    std::atomic<int> stop{0};
    std::atomic<int> ended{0};
    std::atomic<int> switch_pending{0};
    std::atomic<int> first_pending{0};
    std::atomic<int> prepare_request{0};
    std::atomic<int> next_pending{0};
    std::atomic<int> initial_open{0};
    std::atomic<int> soft_first_picture{0};
    std::atomic<int> buffered_percent{0};
    std::atomic<int> requested_type{0};
    // The line sizes of the last sample delivered (value kind 0).
    std::atomic<int> line_sizes[2] = {};

    // Prepare thread only (seek touches them after joining it). The last
    // video time is its own: delivery's software pictures move the FFmpeg
    // back end's.
    int limit = 0;
    AVPacket *held = nullptr;
    int64_t last_video_ts = -1;

    // Set by the control thread before the player plays.
    std::atomic<zeb_blocked_hook> blocked_start{nullptr};
    std::atomic<void *> blocked_start_argument{nullptr};
    std::atomic<zeb_blocked_hook> blocked_end{nullptr};
    std::atomic<void *> blocked_end_argument{nullptr};

    i264_section sections[2];
};

// The library-wide hardware-broken flag.
int i264_dec_get_hardware_broken(void);
void i264_dec_set_hardware_broken(int broken);

// Test seam: a reader that refuses every file, as a broken hardware decoder
// does. Off by default.
void i264_set_refusing_reader(int refuse);

// Producing side.
void *prepare_thread(void *argument);
void reset_temp_file(i264_section *section);
int init_i264_temp_files(i264_dec *d);

// Delivering side.
zeb_frame_buffer *i264_deliver(i264_dec *d, zeb_buffer_provider provider, zeb_dec_owner *owner);
// Frees the packet copies queued for the first picture after a seek. Only
// those copies go to the owner's video queue on this path; both sides may
// call it.
void i264_drop_packet_copies(zeb_dec_owner *owner);
