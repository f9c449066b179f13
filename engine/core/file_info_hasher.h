// The block hash workers: the SHA-1 of received data runs on threads of
// their own, so that the engine thread goes on receiving while a block's
// earlier pieces are hashed, and waits only for what is left when it needs a
// digest. The jobs of one context run one at a time in the order they were
// queued; jobs of different contexts (different blocks) may run at once on
// several workers, so that a download faster than one core's hashing is not
// held back by it. Each job has a ticket, counted from 1; a ticket is done
// once it and every job queued before it have run.
// Called from the engine thread only.
#pragma once

#include <cstdint>

#include "ov_sha1.h"

// The most workers that ever hash at once.
enum : uint32_t { FIH_MAX_WORKERS = 4 };

// Queues sha1_update(sha, data, length). The caller keeps sha and the data
// alive, and leaves sha alone, until the ticket is done. Answers the ticket,
// or 0 when no worker could be started (the data were then hashed here).
uint64_t fih_queue_update(SHA1_CTX *sha, const uint8_t *data, uint32_t length);
// Returns once every job up to the ticket has run (at once for ticket 0).
void fih_wait(uint64_t ticket);
// The last ticket handed out, and the last one done.
uint64_t fih_last_queued(void);
uint64_t fih_last_done(void);
// Runs the jobs still queued and ends the workers; the next job starts anew.
void fih_stop(void);
// How many workers may hash at once from the next start on: 0 (the default)
// for one per CPU that the process may run on, at most FIH_MAX_WORKERS.
void fih_set_workers(uint32_t count);
