// Every code the engine and the manager can hand the host, in words: one
// table, read by every command. A phrase that concerns a place names the
// folder or file when the caller knows it; the number follows in brackets
// ("no space left on the disk that holds /data [28]") so that a report can
// still quote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ErrorScope : uint8_t {
    any,  // an answer of a call, a task's failure code or a server's error
    task, // only a task's failure code (the data manager's statuses, which
          // share their numbers with system errors)
};

struct ErrorPhrase {
    int32_t code;
    ErrorScope scope;
    const char *words;
    // The same with "{dir}" or "{file}" where the place goes; null when the
    // code concerns no place.
    const char *with_place;
};

// The table, for those that walk it.
const ErrorPhrase *error_phrases(size_t *count);

// The room a download needs on its disk, and what that disk has free, in
// bytes; needed is 0 when not known.
struct DiskRoom {
    uint64_t needed = 0;  // still to store, with the reserve below
    uint64_t reserve = 0; // what the engine keeps free on every disk
    uint64_t free = 0;
};

// Where a failure happened, as far as the caller knows; for a disk too full,
// the room the download needs there.
struct ErrorPlace {
    std::string dir;
    std::string file;
    DiskRoom room = {};
};

// A size in the largest binary unit it reaches: "3.1 MiB"; exact, with as
// many decimals as it takes (at most three): "59.996 MiB", "60 MiB".
std::string size_text(double bytes, bool exact = false);

// "phrase [code]"; a code the table does not know still gets words. A full
// disk's phrase also tells the room the download needs there and the room
// free, when the place gives them.
std::string error_text(int32_t code, const ErrorPlace &place = {});
// A task's failure code, which may carry a server's error (see progress_line.h).
std::string task_failure_text(uint32_t code, const ErrorPlace &place = {});
// A server's error: an HTTP status or an engine or system code.
std::string origin_error_text(uint32_t code);

// Why a task could not be added to the list, for a download into folder: a
// folder path longer than the task list can keep is named as such.
std::string add_failure_text(int32_t code, const std::string &folder);
