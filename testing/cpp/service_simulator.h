// The service simulator (testing/service/run.py) as a child process: all the
// service's servers on 127.0.0.1, pointed at by the client whose home folder
// is given.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "test_process.h"

// Starts the simulator on home (media files left out unless media is set:
// ffmpeg makes them first) with the further options of its usage, and
// reads its start-up lines up to "ready": true once it serves. Each "NAME
// PORT" line it printed goes into ports when ports is given.
bool start_service_simulator(TestProcess &sim, const std::string &home,
                             const std::vector<std::string> &options = {},
                             std::map<std::string, std::string> *ports = nullptr,
                             bool media = false);
