/*
 * Builds a shell command that starts the running test binary again under a gtest filter, and
 * judges the child by both its exit status and its printed text. The keyring variant only composes
 * a longer prefix and passes it on, so the verdict is made in one place.
 */
#include "rerun_self.h"

#include <unistd.h>

#include "temp_dir.h"

bool rerun_self(const std::string &prefix, const std::string &filter, std::string *out)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    // readlink adds no terminator, hence the byte kept back in its size argument.
    self[n] = '\0';
    std::string printed;
    int status =
        run_command(prefix + " " + self + " --gtest_filter='" + filter + "' 2>&1", &printed);
    if (out)
        *out = printed;
    // The text is checked too because gtest also exits 0 when the filter matches no test.
    return status == 0 && printed.find("[  PASSED  ] 1 test") != std::string::npos;
}

bool rerun_self_in_keyring_session(const char *marker, const std::string &filter, int limit_s,
                                   std::string *out)
{
    TempDir dir;
    // The last sh becomes $0 of the inner shell, so "$@" is exactly the program and its filter,
    // which exec runs once the daemon has unlocked.
    std::string prefix =
        "cd " + dir.path() + " && mkdir -m 700 run && env HOME=" + dir.path() +
        " XDG_DATA_HOME=" + dir.path() + "/data XDG_RUNTIME_DIR=" + dir.path() + "/run " + marker +
        "=1 timeout " + std::to_string(limit_s) +
        " dbus-run-session -- sh -c 'printf keyring-pass | gnome-keyring-daemon --unlock "
        "--components=secrets >/dev/null && exec \"$@\"' sh";
    return rerun_self(prefix, filter, out);
}
