// What the VobSub reader's own files share.
#pragma once

#include <cstdio>

#include "vobsub.h"

// Makes streams up to index (empty ones below it); false when out of memory.
bool vobsub_make_stream(vobsub_reader *reader, int index);
// Appends an entry; false when out of memory.
bool vobsub_append_entry(vobsub_stream *stream, const vobsub_entry &entry);
// Reads the .sub program stream, attaching each sub-picture payload to its
// entry; stops at the end or at the first thing it cannot read.
void vobsub_read_sub(vobsub_reader *reader, FILE *file);
