// A desktop session of the test's own for `nimbra app` in a window: a
// session bus (dbus-daemon) that no other test shares, the fake notification
// service on it (testing/fake_notifications.py), and the start records that
// the service simulator's report server logged.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_process.h"
#include "wait_until.h"

// A session bus; its address, for the environment of what uses it. It
// starts no services of the machine's on demand (a keyring, say): only
// what the test starts is on it.
class TestSessionBus
{
  public:
    bool start()
    {
        const std::string config = dir_.write(
            "session.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        if (!bus_.start({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork",
                         "--print-address=1"},
                        true))
            return false;
        address_ = bus_.read_line(TestProcess::start_ms);
        return !address_.empty();
    }
    const std::string &address() const { return address_; }
    std::string environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

  private:
    TempDir dir_;
    TestProcess bus_;
    std::string address_;
};

// The desktop's notification service, recording what it is asked to show.
class FakeNotifications
{
  public:
    bool start(const TestSessionBus &bus)
    {
        address_ = bus.address();
        return service_.start({"/usr/bin/env", bus.environment(), "/usr/bin/python3",
                               NIMBRA_TESTING_DIR "/fake_notifications.py"},
                              true) &&
               service_.read_line(TestProcess::start_ms) == "ready";
    }
    // The next notification asked of it (its JSON line), "" after 120 s.
    std::string next() { return service_.read_line(120000); }
    // The user clicks the notification id (key "default") or one of its
    // buttons; false when the service holds no such notification.
    bool invoke(const std::string &id, const std::string &key)
    {
        std::string said;
        return run_command("/usr/bin/gdbus call --address '" + address_ +
                               "' --dest org.freedesktop.Notifications --object-path "
                               "/org/freedesktop/Notifications --method "
                               "org.nimbra.test.Notifications.Invoke " +
                               id + " " + key + " 2>&1",
                           &said) == 0 &&
               said.find("(true,)") != std::string::npos;
    }

  private:
    TestProcess service_;
    std::string address_;
};

// The launch reasons (u12) of the start records ("u=nb_ipad_start") in the
// simulator's output lines, in the order sent.
inline std::vector<std::string> startReasons(const std::string &lines)
{
    static const std::regex start(R"("report": "/\?u=nb_ipad_start&[^"]*&u12=([0-9-]+))");
    std::vector<std::string> reasons;
    for (std::sregex_iterator it(lines.begin(), lines.end(), start), end; it != end; ++it)
        reasons.push_back(it->str(1));
    return reasons;
}
