// A test's own home for the application's code: the foundation's home
// folder and standard user defaults on a scratch folder, and the main run
// loop bound to the test's thread with nothing left from an earlier test.
#pragma once

#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"

inline void use_scratch_home(const TempDir &home)
{
    fnd::setHomeDirectory(home.path());
    fnd::UserDefaults::setStandardPath("");
    fnd::RunLoop::main().bindToCurrentThread();
    fnd::RunLoop::main().reset();
}
