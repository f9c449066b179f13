// The support core: the one object through which screens, logic objects and
// server interfaces reach the shared state. The launch sets each member
// once, in declaration order, before the engine starts; they live for the
// process. Main thread, except that the engine's task-state relay reads the
// members, which no longer change by then.
#pragma once

#include <memory>

#include "NBDataManager.h"

class NBLogicCenter;
class NBAssistLayer;
class NBModularManager;

class NBSupportCore : public fnd::Object
{
  public:
    // Created on the first call, never released.
    static const std::shared_ptr<NBSupportCore> &shareSupportCore();
    // The members most callers reach for, set by the launch.
    static NBDataManager &data() { return *shareSupportCore()->dataManager; }
    static NBModularManager &modules() { return *shareSupportCore()->modularManager; }

    std::shared_ptr<NBLogicCenter> logicLayer;
    std::shared_ptr<NBAssistLayer> assistLayer;
    std::shared_ptr<NBDataManager> dataManager;
    std::shared_ptr<NBModularManager> modularManager;
};
