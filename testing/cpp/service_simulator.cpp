/*
 * Launches the simulator script with its output captured, then consumes its lines until "ready",
 * splitting each earlier one into a name and a port. The caller owns sim and stops it, also after
 * a false return.
 */
#include "service_simulator.h"

bool start_service_simulator(TestProcess &sim, const std::string &home,
                             const std::vector<std::string> &options,
                             std::map<std::string, std::string> *ports, bool media)
{
    std::vector<std::string> argv = {"/usr/bin/python3", NIMBRA_TESTING_DIR "/service/run.py",
                                     "--home", home};
    if (!media)
        argv.push_back("--no-media");
    argv.insert(argv.end(), options.begin(), options.end());
    if (!sim.start(argv, true))
        return false;
    for (std::string line; (line = sim.read_line(TestProcess::start_ms)) != "ready";) {
        // An empty line means time-out or end of output, so a child that dies early ends the loop.
        if (line.empty())
            return false;
        // "web 8080" would be stored as "web" -> "8080"; a repeated name keeps its last port.
        if (ports)
            (*ports)[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    }
    return true;
}
