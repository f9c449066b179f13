// Torrent files on the command line:
//   get FILE.torrent [--select 0,2]  a BitTorrent task of the torrent's files
//                                    (the selected ones, else the manager's
//                                    default choice); a torrent that has a
//                                    task already continues it
//   torrent FILE.torrent             each file's index, size and path
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True for an argument of get that names a torrent file on disk.
bool is_torrent_argument(const std::string &argument);
// "0,2,5" as indexes; false when it is not such a list.
bool parse_selection(const std::string &text, std::vector<uint32_t> *indexes);
// The task of the torrent at path (absolute) downloading into folder: a new
// one, or the one the list has for its info hash, resumed. Messages go to
// stderr; false when there is no task to follow.
bool add_torrent(const std::string &path, const std::string &folder,
                 const std::vector<uint32_t> &selection, uint32_t *id);
// The torrent command; exit status 0, 1 when the torrent cannot be read.
int list_torrent(const char *path);
