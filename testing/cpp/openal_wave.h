// OpenAL Soft's wave back end for a test program: every device the process
// opens afterwards writes its mix, 16-bit stereo at the rate given, into
// one WAV file, and closing the device finishes the file.
#pragma once

#include <string>

// OpenAL Soft reads its configuration once per process: the first call
// chooses the file and the rate for the whole program. Gives the file.
const std::string &openal_wave_file(int rate = 44100);
