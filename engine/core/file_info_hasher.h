// The block hash worker: the SHA-1 of received data runs on a thread of its
// own, so that the engine thread goes on receiving while a block's earlier
// pieces are hashed, and waits only for what is left when it needs a digest.
// Jobs run in the order they were queued; each has a ticket, counted from 1.
// Called from the engine thread only.
#pragma once

#include <cstdint>

#include "ov_sha1.h"

// Queues sha1_update(sha, data, length). The caller keeps sha and the data
// alive, and leaves sha alone, until the ticket is done. Answers the ticket,
// or 0 when no worker could be started (the data were then hashed here).
uint64_t fih_queue_update(SHA1_CTX *sha, const uint8_t *data, uint32_t length);
// Returns once every job up to the ticket has run (at once for ticket 0).
void fih_wait(uint64_t ticket);
// The last ticket handed out, and the last one done.
uint64_t fih_last_queued(void);
uint64_t fih_last_done(void);
// Runs the jobs still queued and ends the worker; the next job starts a new one.
void fih_stop(void);
