/*
 * Watches descriptors through epoll with a fixed table of channels, in which fd -1 marks a free
 * slot. Adding, changing and deleting a channel passes through sync_kernel, which updates the
 * kernel's set; selector_wait then stores what the kernel reports as readiness in the slots, and
 * get_next_channel steps through the slots that have some. The slot number travels as event data
 * and leads each event back to its channel.
 */
#include "ov_selector.h"

#include <cerrno>
#include <cstdio>
#include <sys/epoll.h>
#include <unistd.h>

#include "ov_errors.h"
#include "ov_mem.h"

// Places the selector, its slots and the epoll event buffer in one block, so a single free
// releases all three. A count of 0 or less gives OV_ERR_NO_MEMORY; a failed epoll_create1 gives
// the positive errno.
int create_selector(int32_t channel_count, SELECTOR **out)
{
    void *mem = nullptr;
    uint32_t size = sizeof(SELECTOR) + (sizeof(SELECTOR_CHANNEL) + sizeof(struct epoll_event)) *
                                           static_cast<uint32_t>(channel_count);
    if (channel_count <= 0 || ov_malloc(size, &mem) != 0)
        return OV_ERR_NO_MEMORY;
    SELECTOR *s = static_cast<SELECTOR *>(mem);
    s->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (s->epoll_fd < 0) {
        int err = errno;
        ov_free(mem);
        return err;
    }
    s->channel_count = channel_count;
    s->lowest_free = 0;
    s->highest_used = -1;
    s->channels = reinterpret_cast<SELECTOR_CHANNEL *>(s + 1);
    s->events = s->channels + channel_count;
    for (int32_t i = 0; i < channel_count; ++i)
        s->channels[i] = SELECTOR_CHANNEL{-1, 0, 0, 0};
    *out = s;
    return 0;
}

// Closes the epoll descriptor only; the watched descriptors stay open.
int destory_selector(SELECTOR *selector)
{
    close(selector->epoll_fd);
    return ov_free(selector);
}

static uint32_t stored_interest(uint32_t want)
{
    return (want & SELECTOR_WANT_READ ? CHANNEL_READ : 0u) |
           (want & SELECTOR_WANT_WRITE ? CHANNEL_WRITE : 0u) |
           (want & SELECTOR_WAKE_ONE ? CHANNEL_WAKE_ONE : 0u);
}

// Brings the kernel registration of a channel in line with a new interest.
// epoll keeps one registration per descriptor; a channel without interest is
// not registered at all, so that hang-ups of idle descriptors stay silent.
// Registration results are not examined: a descriptor closed behind the
// selector's back has left the kernel set already.
static void sync_kernel(SELECTOR *s, int32_t index, uint32_t old_interest, uint32_t interest)
{
    SELECTOR_CHANNEL *ch = &s->channels[index];
    struct epoll_event ev = {};
    // End of stream of the peer is asked for with reading, as the read
    // filter of a kernel event queue reports it.
    ev.events = (interest & CHANNEL_READ ? static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP) : 0u) |
                (interest & CHANNEL_WRITE ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.u32 = static_cast<uint32_t>(index);
    if (interest == 0) {
        if (old_interest != 0)
            epoll_ctl(s->epoll_fd, EPOLL_CTL_DEL, ch->fd, &ev);
    } else if (old_interest == 0) {
        // The kernel takes the exclusive wake-up only with a new registration,
        // and not together with the peer's end of stream.
        if (interest & CHANNEL_WAKE_ONE)
            ev.events = (ev.events & ~static_cast<uint32_t>(EPOLLRDHUP)) | EPOLLEXCLUSIVE;
        epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, ch->fd, &ev);
    } else {
        epoll_ctl(s->epoll_fd, EPOLL_CTL_MOD, ch->fd, &ev);
    }
}

int add_a_channel(SELECTOR *selector, int32_t fd, uint32_t want, uintptr_t data)
{
    int32_t index = selector->lowest_free;
    if (index >= selector->channel_count)
        return SELECTOR_ERR_FULL;
    SELECTOR_CHANNEL *ch = &selector->channels[index];
    ch->fd = fd;
    ch->interest = stored_interest(want);
    ch->readiness = 0;
    ch->data = data;
    sync_kernel(selector, index, 0, ch->interest);
    if (index > selector->highest_used)
        selector->highest_used = index;
    // Every slot below lowest_free is in use, so the search for the next gap starts just after
    // this one. With no gap left the value becomes channel_count, which the next call answers with
    // SELECTOR_ERR_FULL.
    int32_t next = index + 1;
    while (next < selector->channel_count && selector->channels[next].fd != -1)
        ++next;
    selector->lowest_free = next;
    return 0;
}

// index is a hint, taken when that slot still holds fd; otherwise the table is searched up to
// highest_used.
static int32_t find_channel(const SELECTOR *s, int32_t index, int32_t fd)
{
    if (index >= 0 && index < s->channel_count && s->channels[index].fd == fd)
        return index;
    for (int32_t i = 0; i <= s->highest_used; ++i) {
        if (s->channels[i].fd == fd)
            return i;
    }
    return -1;
}

int modify_a_channel(SELECTOR *selector, int32_t index, int32_t fd, uint32_t want, uintptr_t data)
{
    index = find_channel(selector, index, fd);
    if (index < 0)
        return SELECTOR_ERR_NO_CHANNEL;
    SELECTOR_CHANNEL *ch = &selector->channels[index];
    uint32_t interest = stored_interest(want);
    // Needs the old interest to choose between adding, changing and removing the registration, so
    // the slot is updated afterwards.
    sync_kernel(selector, index, ch->interest, interest);
    ch->interest = interest;
    ch->data = data;
    return 0;
}

int del_a_channel(SELECTOR *selector, int32_t index, int32_t fd)
{
    index = find_channel(selector, index, fd);
    if (index < 0)
        return SELECTOR_ERR_NO_CHANNEL;
    SELECTOR_CHANNEL *ch = &selector->channels[index];
    // Must come before the slot is reset, because the removal reads the descriptor from it.
    sync_kernel(selector, index, ch->interest, 0);
    *ch = SELECTOR_CHANNEL{-1, 0, 0, 0};
    if (index < selector->lowest_free)
        selector->lowest_free = index;
    // Steps back over all free slots at the end: with slots 0 and 2 used, deleting slot 2 takes
    // highest_used from 2 to 0.
    while (selector->highest_used >= 0 && selector->channels[selector->highest_used].fd == -1)
        --selector->highest_used;
    return 0;
}

// Waits up to ms milliseconds, or without limit when ms is negative. Returns the number of events,
// 0 on a timeout or an interrupting signal, or a negative errno. Old readiness is cleared first
// because new results are added with OR.
int selector_wait(SELECTOR *selector, int32_t ms)
{
    int32_t wanted = 0;
    for (int32_t i = 0; i <= selector->highest_used; ++i) {
        selector->channels[i].readiness = 0;
        if (selector->channels[i].interest != 0)
            ++wanted;
    }
    if (wanted == 0)
        wanted = 1; // the kernel needs room for one event even when idle
    struct epoll_event *events = static_cast<struct epoll_event *>(selector->events);
    // wanted counts used slots, so it never exceeds the channel_count entries of the event buffer.
    int n = epoll_wait(selector->epoll_fd, events, wanted, ms < 0 ? -1 : ms);
    if (n < 0)
        return errno == EINTR ? 0 : -errno;
    for (int i = 0; i < n; ++i) {
        int32_t index = static_cast<int32_t>(events[i].data.u32);
        if (index >= selector->channel_count)
            continue;
        SELECTOR_CHANNEL *ch = &selector->channels[index];
        if (ch->fd != -1 && ch->interest == 0) {
            std::printf("an empty event, fd:%d\n", ch->fd);
            continue;
        }
        // EPOLLIN is looked at only when no hang-up or error is reported, so a channel whose peer
        // has closed shows as an error and not as readable. EPOLLOUT is tested apart and can join
        // either.
        uint32_t got = events[i].events;
        // Hang-up and error come unasked with epoll; they are the error
        // readiness, so that every waiting operation learns of them.
        if (got & (EPOLLERR | EPOLLHUP | EPOLLRDHUP))
            ch->readiness |= CHANNEL_ERROR;
        else if (got & EPOLLIN)
            ch->readiness |= CHANNEL_READ;
        if (got & EPOLLOUT)
            ch->readiness |= CHANNEL_WRITE;
    }
    return n;
}

// Begin with *index at -1 and pass the last result back in to go on one slot further. *index keeps
// its value when no ready slot is left.
int get_next_channel(SELECTOR *selector, int32_t *index)
{
    for (int32_t i = *index + 1; i <= selector->highest_used; ++i) {
        if (selector->channels[i].fd != -1 && selector->channels[i].readiness != 0) {
            *index = i;
            return 0;
        }
    }
    return SELECTOR_ERR_NO_READY;
}

bool is_channel_readable(const SELECTOR *selector, int32_t index)
{
    return selector->channels[index].readiness & CHANNEL_READ;
}

bool is_channel_writable(const SELECTOR *selector, int32_t index)
{
    return selector->channels[index].readiness & CHANNEL_WRITE;
}

bool is_channel_error(const SELECTOR *selector, int32_t index)
{
    return selector->channels[index].readiness & 0x38; // bits 8 to 32
}

uintptr_t get_channel_data(const SELECTOR *selector, int32_t index)
{
    return selector->channels[index].data;
}

int get_channel_error(const SELECTOR *, int32_t)
{
    return 0;
}

bool is_channel_full(const SELECTOR *selector)
{
    return selector->lowest_free >= selector->channel_count;
}

// Adds readiness by hand to each slot that holds fd. The next selector_wait clears it, so it has
// to be used before then; an unknown descriptor still gives 0.
int update_selector_by_fd(SELECTOR *selector, int32_t fd, uint32_t readiness)
{
    for (int32_t i = 0; i <= selector->highest_used; ++i) {
        if (selector->channels[i].fd == fd)
            selector->channels[i].readiness |= readiness;
    }
    return 0;
}
