// The application's one watcher of the network: it answers the current
// status (0 none, 1 Wi-Fi or wired, 2 mobile broadband), and on a change
// tells the engine its network type and posts "networkStatusChanged:" with
// the status. Main thread.
#pragma once

#include <memory>

#include "NBReachability.h"
#include "fnd_object.h"

class NBAssistLayer : public fnd::Object
{
  public:
    // Watches through reachability (the real rtnetlink watcher by default).
    static std::shared_ptr<NBAssistLayer>
    create(std::shared_ptr<NBReachability> reachability = nullptr);

    // Asks the watcher afresh and keeps the answer.
    int32_t networkStatus();
    // The support core's layer asked afresh; 0 (none) before the launch has
    // set one up.
    static int32_t sharedNetworkStatus();
    void setNetworkStatus(int32_t status) { networkStatus_ = status; }
    void handleNetworkChange();

    // The engine's network type of a status; -1 for any other value.
    static int64_t engineNetType(int32_t status);

  private:
    explicit NBAssistLayer(std::shared_ptr<NBReachability> reachability);

    std::shared_ptr<NBReachability> reachability_;
    int32_t networkStatus_ = 0;
};
