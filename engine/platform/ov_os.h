// Start and stop of the engine's system layer: logging, the global memory
// lock, the container pools and the event module. The host configuration
// (ov_set_host_config) is set before gq_os_init. The process umask is left
// as it is: files that hold secrets are created 0600 by their writers.
#pragma once

// Runs once per process; 0, also when already started. A failing step
// returns its code at once, leaving the layer not started (steps already
// done stay done). urgent_path names a file whose folder receives the urgent
// file; null leaves the urgent file unset.
int gq_os_init(const char *urgent_path);
bool gq_os_is_initialized(void);
// Releases what gq_os_init set up, in reverse order; 0.
int gq_os_uninit(void);
