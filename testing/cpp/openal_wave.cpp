/*
 * Writes an OpenAL Soft configuration once and points the library at it through the environment,
 * so it must run before OpenAL is first used.
 */
#include "openal_wave.h"

#include <cstdlib>

#include "temp_dir.h"

const std::string &openal_wave_file(int rate)
{
    // Static, so that the folder with the configuration and the WAV file outlives the call.
    static TempDir dir;
    static const std::string wave = [rate] {
        std::string path = dir.file("heard.wav");
        std::string conf =
            dir.write("alsoft.conf", "[general]\ndrivers = wave\nchannels = stereo\n"
                                     "sample-type = int16\nfrequency = " +
                                         std::to_string(rate) + "\n[wave]\nfile = " + path + "\n");
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
        return path;
    }();
    return wave;
}
