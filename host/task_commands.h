// The task commands on the engine manager's persisted task list:
//   get [-d DIR] [URL...]  add downloads (or, without URLs, continue the
//                          unfinished ones) and follow them to the end
//   list                   every task with its state and progress
//   pause ID / resume ID   hold a task back / continue it (and follow it)
//   remove [--files] ID    forget a task, with its files when asked
// Downloads run only while a get or resume follows them; an interrupted or
// killed one continues from its partial files at the next get.
#pragma once

#include <string>

// args[0] is the command. Exit status: 0 done, 1 a task failed or the
// engine refused, 2 bad usage, 130 interrupted.
int task_command(const std::string &data_folder, int argc, char **argv);
