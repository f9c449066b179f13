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

#include <string>

// "KEY=VALUE": an engine setting applied once the engine is up (before any
// module reads it); false when there is no "=" or no key.
bool add_engine_setting(const std::string &assignment);

// args[0] is the command. Exit status: 0 done, 1 a task failed or the
// engine refused, 2 bad usage, 130 interrupted.
int task_command(const std::string &data_folder, int argc, char **argv);
