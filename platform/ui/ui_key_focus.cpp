#include "ui_key_focus.h"

#include <algorithm>
#include <vector>

#include "ui_control.h"
#include "ui_text_input.h"
#include "ui_window.h"

namespace ui
{

namespace
{

struct Reachable {
    ViewPtr view;
    Rect frame; // in the window
};

// The views under view that a tap could reach and that wanted says yes to.
template <class Wanted>
void collect(const ViewPtr &view, const Window &window, const Wanted &wanted,
             std::vector<Reachable> &out)
{
    if (view->isHidden() || view->alpha() < 0.01 || !view->isUserInteractionEnabled())
        return;
    if (wanted(*view)) {
        Rect frame = view->convertRectToView(view->bounds(), &window);
        if (frame.intersects(window.bounds()))
            out.push_back({view, frame});
    }
    for (const ViewPtr &child : view->subviews())
        collect(child, window, wanted, out);
}

// Each control with a key equivalent (main thread only); entries of
// controls that went are dropped as keys are looked up.
std::vector<std::pair<std::weak_ptr<Control>, std::string>> &keyEquivalents()
{
    static std::vector<std::pair<std::weak_ptr<Control>, std::string>> all;
    return all;
}

// The key window holds what the user works in (a message box's fields over
// the screen's).
WindowPtr workingWindow()
{
    if (WindowPtr window = Window::keyWindow())
        return window;
    const std::vector<WindowPtr> windows = Window::windows();
    return windows.empty() ? nullptr : windows.back();
}

} // namespace

bool focusNextTextInput(bool backward)
{
    WindowPtr window = workingWindow();
    if (!window)
        return false;
    std::vector<Reachable> inputs;
    collect(
        window, *window,
        [](View &v) { return dynamic_cast<TextInput *>(&v) && v.canBecomeFirstResponder(); },
        inputs);
    if (inputs.empty())
        return false;
    std::stable_sort(inputs.begin(), inputs.end(), [](const Reachable &a, const Reachable &b) {
        return a.frame.minY() != b.frame.minY() ? a.frame.minY() < b.frame.minY()
                                                : a.frame.minX() < b.frame.minX();
    });
    const auto current = Responder::firstResponder();
    auto at = std::find_if(inputs.begin(), inputs.end(),
                           [&](const Reachable &r) { return r.view == current; });
    const size_t count = inputs.size();
    size_t next;
    if (at == inputs.end())
        next = backward ? count - 1 : 0;
    else
        next = (static_cast<size_t>(at - inputs.begin()) + (backward ? count - 1 : 1)) % count;
    return inputs[next].view->becomeFirstResponder();
}

void setKeyEquivalent(const std::shared_ptr<Control> &control, const std::string &key)
{
    keyEquivalents().push_back({control, key});
}

bool pressKeyEquivalent(const std::string &key)
{
    auto &all = keyEquivalents();
    std::erase_if(all, [](const auto &entry) { return entry.first.expired(); });
    WindowPtr window = workingWindow();
    if (!window || key.empty())
        return false;
    std::vector<Reachable> controls;
    collect(
        window, *window,
        [&](View &v) {
            auto *control = dynamic_cast<Control *>(&v);
            return control && control->isEnabled() &&
                   std::any_of(all.begin(), all.end(), [&](const auto &entry) {
                       return entry.second == key && entry.first.lock().get() == control;
                   });
        },
        controls);
    if (controls.empty())
        return false;
    // The frontmost, as a tap would find it.
    auto control = std::static_pointer_cast<Control>(controls.back().view);
    control->sendActionsForControlEvents(ControlEventTouchUpInside);
    return true;
}

} // namespace ui
