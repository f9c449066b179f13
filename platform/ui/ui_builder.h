// Layout builders: the code that lays out a screen or a view, registered
// under the name of the layout file the screens load ("QZNavigationBar",
// "NBSelectionMenu", ...). A builder makes the top-level objects, sets the
// owner's outlets and wires actions to it; loading then lets every view it
// made know that it is ready.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd_object.h"

namespace ui
{

class LayoutBuilders
{
  public:
    using Objects = std::vector<std::shared_ptr<fnd::Object>>;
    using Builder = std::function<Objects(const std::shared_ptr<fnd::Object> &owner)>;

    // A later registration under the same name replaces the earlier one.
    static void registerBuilder(const std::string &name, Builder builder);
    static void unregisterBuilder(const std::string &name);
    static bool hasBuilder(const std::string &name);

    // Runs the builder with owner (which may be null), then calls
    // awakeFromBuilder on every view made (top-level views and all their
    // subviews, parents first) and the "awakeFromBuilder" method of other
    // objects that have one. An unknown name gives nothing and logs an
    // error.
    static Objects load(const std::string &name, const std::shared_ptr<fnd::Object> &owner);
};

} // namespace ui
