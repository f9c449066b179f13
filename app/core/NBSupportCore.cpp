/*
 * Builds the support core once and hands out that same object.
 */
#include "NBSupportCore.h"

const std::shared_ptr<NBSupportCore> &NBSupportCore::shareSupportCore()
{
    static const std::shared_ptr<NBSupportCore> core = std::make_shared<NBSupportCore>();
    return core;
}
