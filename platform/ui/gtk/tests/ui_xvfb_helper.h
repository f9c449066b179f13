// An X server of the test's own (Xvfb, 1024 x 768 x 24), so that window
// tests need no display from the machine and never meet another test's.
#pragma once

#include <sys/types.h>

#include <string>

class TestXvfb
{
  public:
    ~TestXvfb() { stop(); }
    // Starts Xvfb and waits for it to name its display; false when it
    // cannot start.
    bool start();
    void stop();
    // ":N"
    const std::string &display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};
