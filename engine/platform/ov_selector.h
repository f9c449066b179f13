// Readiness selector: a kernel event queue (epoll, level-triggered) plus a
// table of channels, each a descriptor with its interest, its readiness after
// the last wait and one data word.
#pragma once

#include <cstdint>

enum : int {
    SELECTOR_ERR_FULL = 2349,       // every channel is taken
    SELECTOR_ERR_NO_CHANNEL = 2350, // descriptor not in the selector
    SELECTOR_ERR_NO_READY = 2351,   // no further ready channel
};

// Interest as asked by callers.
enum : uint32_t {
    SELECTOR_WANT_READ = 1,
    SELECTOR_WANT_WRITE = 2,
    // With add_a_channel only: several threads wait on the descriptor, each in
    // a selector of its own, and one of them is enough to wake per event.
    SELECTOR_WAKE_ONE = 4,
};

// Interest as stored and readiness bits.
enum : uint32_t {
    CHANNEL_READ = 1,
    CHANNEL_WRITE = 4,
    CHANNEL_ERROR = 8,     // end of stream, hang-up or error
    CHANNEL_WAKE_ONE = 64, // interest only
};

struct SELECTOR_CHANNEL {
    int32_t fd; // -1 when the channel is free
    uint32_t interest;
    uint32_t readiness;
    uintptr_t data;
};

struct SELECTOR {
    int32_t epoll_fd;
    int32_t channel_count;
    int32_t lowest_free;  // channel_count when none is free
    int32_t highest_used; // -1 when none is used
    SELECTOR_CHANNEL *channels;
    void *events; // room for one kernel event per channel
};

int create_selector(int32_t channel_count, SELECTOR **out);
int destory_selector(SELECTOR *selector);
int add_a_channel(SELECTOR *selector, int32_t fd, uint32_t want, uintptr_t data);
// index -1 finds the channel by descriptor.
int modify_a_channel(SELECTOR *selector, int32_t index, int32_t fd, uint32_t want, uintptr_t data);
int del_a_channel(SELECTOR *selector, int32_t index, int32_t fd);
// Negative milliseconds wait without limit. Returns the number of events, 0
// on timeout, negative on failure.
int selector_wait(SELECTOR *selector, int32_t ms);
// *index -1 starts from the first channel.
int get_next_channel(SELECTOR *selector, int32_t *index);
bool is_channel_readable(const SELECTOR *selector, int32_t index);
bool is_channel_writable(const SELECTOR *selector, int32_t index);
bool is_channel_error(const SELECTOR *selector, int32_t index);
uintptr_t get_channel_data(const SELECTOR *selector, int32_t index);
int get_channel_error(const SELECTOR *selector, int32_t index);
bool is_channel_full(const SELECTOR *selector);
// ORs readiness into every channel of the descriptor.
int update_selector_by_fd(SELECTOR *selector, int32_t fd, uint32_t readiness);
