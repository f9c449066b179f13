/*
 * Maps names to builder functions and runs them on request. Loading looks up the name, lets the
 * builder make its objects for the given owner, and only then wakes them, so awakening code finds
 * the whole layout in place.
 */
#include "ui_builder.h"

#include <cstdio>
#include <map>

#include "fnd_value.h"
#include "ui_view.h"

namespace ui
{

namespace
{

std::map<std::string, LayoutBuilders::Builder> &registry()
{
    static std::map<std::string, LayoutBuilders::Builder> builders;
    return builders;
}

// Subviews are read after the view's own awakening, so children it adds there are woken too. The
// copied list keeps the loop valid, and its children alive, if one of them changes the parent.
void awake(View &view)
{
    view.awakeFromBuilder();
    std::vector<ViewPtr> children = view.subviews(); // awaking may change them
    for (const ViewPtr &child : children)
        awake(*child);
}

} // namespace

void LayoutBuilders::registerBuilder(const std::string &name, Builder builder)
{
    registry()[name] = std::move(builder);
}

void LayoutBuilders::unregisterBuilder(const std::string &name)
{
    registry().erase(name);
}

bool LayoutBuilders::hasBuilder(const std::string &name)
{
    return registry().count(name) != 0;
}

LayoutBuilders::Objects LayoutBuilders::load(const std::string &name,
                                             const std::shared_ptr<fnd::Object> &owner)
{
    auto it = registry().find(name);
    if (it == registry().end()) {
        std::fprintf(stderr, "ui: no layout builder named \"%s\"\n", name.c_str());
        return {};
    }
    // Running a copy keeps the function alive even if it replaces or unregisters its own name.
    Builder builder = it->second; // a builder may register others
    Objects objects = builder(owner);
    for (const auto &object : objects) {
        if (auto view = std::dynamic_pointer_cast<View>(object))
            awake(*view);
        else if (object && object->respondsToSelector("awakeFromBuilder"))
            object->performSelector("awakeFromBuilder", fnd::Value());
    }
    return objects;
}

} // namespace ui
