// The task commands on the engine manager's persisted task list:
//   get [-d DIR] [URL...]  add downloads (torrent files too, see
//                          torrent_commands.h) (or, without URLs, continue the
//                          unfinished ones) and follow them to the end
//   list                   every task with its state and progress
//   pause ID / resume ID   hold a task back / continue it (and follow it)
//   remove [--files] ID    forget a task, with its files when asked
// Downloads run only while a get or resume follows them; an interrupted or
// killed one continues from its partial files at the next get.
#pragma once

#include <cstdint>
#include <string>

#include "gqm_api.h"

// The task the list already has for what create asks for (its id in *id):
// continued, or done when it finished; one that finished but whose file is
// gone since gives way to a new task that downloads the file again (its id
// in *id). what names the link ("URL", "torrent"). Says which on stderr;
// false when there is no task to follow.
bool take_existing_task(const GQM_CREATE_TASK &create, const char *what, uint32_t *id);

// "KEY=VALUE": an engine setting applied once the engine is up (before any
// module reads it); false when there is no "=" or no key.
bool add_engine_setting(const std::string &assignment);

// args[0] is the command. Exit status: 0 done, 1 a task failed or the
// engine refused, 2 bad usage, 130 interrupted.
int task_command(const std::string &data_folder, int argc, char **argv);
