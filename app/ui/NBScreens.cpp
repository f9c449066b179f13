/*
 * Keeps a table from layout names to maker functions, so callers get controllers without knowing
 * their classes. A maker must be registered before the make call that needs it.
 */
#include "NBScreens.h"

#include <map>

namespace NBScreens
{

static std::map<std::string, Maker> &makers()
{
    // Built at first use, so registrations during static initialisation find it ready.
    static std::map<std::string, Maker> table;
    return table;
}

void registerScreen(const std::string &layoutName, Maker maker)
{
    if (maker)
        makers()[layoutName] = std::move(maker);
    else
        makers().erase(layoutName);
}

bool hasScreen(const std::string &layoutName)
{
    return makers().count(layoutName) != 0;
}

ui::ViewControllerPtr make(const std::string &layoutName)
{
    auto it = makers().find(layoutName);
    return it == makers().end() ? nullptr : it->second();
}

void send(const ui::ViewControllerPtr &screen, const std::string &selector,
          const fnd::Value &argument)
{
    if (screen && screen->respondsToSelector(selector))
        screen->performSelector(selector, argument);
}

} // namespace NBScreens
