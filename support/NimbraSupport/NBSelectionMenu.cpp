/*
 * Shows a pop-up list of titles and reports one outcome, a choice or a cancel. The
 * showSelectionMenuAtView overloads funnel into the one taking a point, which loads the view from
 * its layout, stores the callbacks and calls build to place the panel, add the buttons and fade
 * the menu in. Touches then arrive through handlers that hold the menu weakly. selectAction and
 * dismissGesture share the closing_ flag, so whichever comes first reports to the callback and the
 * delegate, and then fadeOut removes the menu from its parent.
 */
#include "NBSelectionMenu.h"

#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"

namespace
{

// The margins that keep their size when the background is stretched to the panel's height.
const ui::EdgeInsets kBackCaps{25, 10, 20, 60};
constexpr double kPanelWidth = 204;

ui::ImagePtr stretchable(const ui::ImagePtr &image)
{
    return image ? image->resizable(kBackCaps) : nullptr;
}

// The menu covers its parent so that a tap anywhere outside the panel
// dismisses it; the panel holds the background with the arrow.
ui::LayoutBuilders::Objects buildMenu(const std::shared_ptr<fnd::Object> &)
{
    auto menu = std::make_shared<NBSelectionMenu>();
    menu->setBackgroundColor(ui::Color::clear());
    menu->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    auto panel = std::make_shared<ui::View>(ui::Rect(0, 0, kPanelWidth, 60));
    auto back = std::make_shared<ui::ImageView>(ui::Rect(0, 0, kPanelWidth, 60));
    back->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    back->setImage(qz_imageNamed("common_pop_back.png"));
    panel->addSubview(back);
    menu->addSubview(panel);
    // The menu keeps only weak references to the panel and its background; the view tree owns
    // them, so they must already be subviews when this function returns.
    menu->setSectiontionView(panel);
    menu->setBackImageView(back);
    // The menu owns the recognizer and with it this handler, so a strong capture would be a cycle
    // that keeps the menu alive.
    std::weak_ptr<NBSelectionMenu> weak = menu;
    UIViewX::addTapGestureRecognizer(*menu, [weak](ui::GestureRecognizer &tap) {
        auto self = weak.lock();
        auto panel = self ? self->sectiontionView() : nullptr;
        // The tap is tested in the panel's own coordinates. One inside the panel is ignored here
        // and left to the buttons.
        if (panel && !panel->pointInside(tap.locationInView(panel.get()), nullptr))
            self->dismissGesture();
    });
    return {menu};
}

} // namespace

std::shared_ptr<NBSelectionMenu>
NBSelectionMenu::showSelectionMenuAtView(const ui::ViewPtr &parent, ui::Point menuOrigin,
                                         const std::vector<std::string> &titles,
                                         Completion completion, Cancel cancel)
{
    if (!parent || titles.empty())
        return nullptr;
    if (!ui::LayoutBuilders::hasBuilder(kLayoutName))
        ui::LayoutBuilders::registerBuilder(kLayoutName, buildMenu);
    // The cast gives null when the layout's view is of another class, and a layout without a panel
    // is refused too, as build dereferences the panel unchecked.
    auto menu =
        std::dynamic_pointer_cast<NBSelectionMenu>(UIViewX::viewWithNib(kLayoutName, nullptr));
    if (!menu || !menu->sectiontionView())
        return nullptr;
    menu->completion_ = std::move(completion);
    menu->cancel_ = std::move(cancel);
    menu->build(parent, menuOrigin, titles);
    return menu;
}

std::shared_ptr<NBSelectionMenu>
NBSelectionMenu::showSelectionMenuAtView(const ui::ViewPtr &parent, double menuTop,
                                         const std::vector<std::string> &titles,
                                         Completion completion, Cancel cancel)
{
    return showSelectionMenuAtView(parent, ui::Point{kMenuLeft, menuTop}, titles,
                                   std::move(completion), std::move(cancel));
}

std::shared_ptr<NBSelectionMenu>
NBSelectionMenu::showSelectionMenuAtView(const ui::ViewPtr &parent, double menuTop,
                                         const std::vector<std::string> &titles,
                                         std::weak_ptr<NBSelectionMenuDelegate> delegate)
{
    auto menu = showSelectionMenuAtView(parent, menuTop, titles, nullptr, nullptr);
    // Setting the delegate after the menu is on screen is early enough, because it is read only
    // when a choice or a dismissal is handled. The two null callbacks are empty functions, which
    // those handlers skip.
    if (menu)
        menu->setDelegate(std::move(delegate));
    return menu;
}

void NBSelectionMenu::build(const ui::ViewPtr &parent, ui::Point origin,
                            const std::vector<std::string> &titles)
{
    auto panel = sectiontionView();
    auto back = backImageView();
    const double n = static_cast<double>(titles.size());
    // Three titles give 37 * 3 + 23 = 134. The extra 23 is the space above and below the rows: 15
    // and 8 with the arrow up, 8 and 15 with it down.
    UIViewX::setHeight(*panel, kRowHeight * n + kPanelExtra);
    const double panelHeight = UIViewX::height(*panel);
    // In a parent 768 high, a 134 high panel at y = 700 would end at 834, so it moves up to 700 -
    // 134 - 40 = 526. A panel that ends exactly at the parent's edge still counts as fitting.
    if (origin.y + panelHeight - parent->bounds().height() > 0) {
        arrow_up_ = false;
        if (back)
            back->setImage(stretchable(qz_imageNamed("comon_pop_back_down.png")));
        UIViewX::setPosition(*panel, {origin.x, origin.y - panelHeight - 40});
    } else {
        arrow_up_ = true;
        if (back)
            back->setImage(stretchable(back->image()));
        UIViewX::setPosition(*panel, origin);
    }

    // Starts the rows at 8 instead of 15 when the arrow points down, which swaps the two margins.
    const double shift = arrow_up_ ? 0 : 7;
    std::weak_ptr<NBSelectionMenu> weak = std::static_pointer_cast<NBSelectionMenu>(shared());
    // Wraps a member function as a button handler. The buttons belong to the menu's panel, so the
    // handler holds the menu weakly, and the cast relies on these handlers being added to
    // ui::Button objects only.
    auto on = [weak](void (NBSelectionMenu::*action)(ui::Button &)) {
        return [weak, action](ui::Control &sender) {
            if (auto self = weak.lock())
                ((*self).*action)(static_cast<ui::Button &>(sender));
        };
    };
    for (size_t i = 0; i < titles.size(); i++) {
        const ui::Rect frame(5, 15 + kRowHeight * double(i) - shift, 194, kRowHeight);
        auto button = std::make_shared<ui::Button>(ui::ButtonType::Custom, frame);
        // The tag carries the title's index to selectAction.
        button->setTag(static_cast<int>(i));
        button->setTitle(titles[i]);
        button->setTitleColor(ui::Color::rgba(17 / 255.0, 90 / 255.0, 140 / 255.0));
        button->setTitleColor(ui::Color::whiteColor(), ui::ControlStateHighlighted);
        button->addHandler(on(&NBSelectionMenu::touchDownAction), ui::ControlEventTouchDown);
        // These events end a touch without a choice or move it off the button, so the pressed
        // colour is cleared. A release inside is not among them because selectAction clears the
        // colour itself.
        button->addHandler(on(&NBSelectionMenu::touchUpAction),
                           ui::ControlEventTouchCancel | ui::ControlEventTouchUpOutside |
                               ui::ControlEventTouchDragExit | ui::ControlEventTouchDragOutside);
        button->addHandler(on(&NBSelectionMenu::selectAction), ui::ControlEventTouchUpInside);
        panel->addSubview(button);
        // Lines go between rows only: three titles get two.
        if (i + 1 < titles.size()) {
            auto line = std::make_shared<ui::View>(
                ui::Rect(frame.origin.x, frame.origin.y + frame.height(), frame.width(), 1));
            line->setBackgroundColor(ui::Color::rgba(187 / 255.0, 197 / 255.0, 203 / 255.0));
            panel->addSubview(line);
        }
    }

    // Filling the parent is what lets the menu's recognizer receive taps outside the panel.
    setFrame(parent->bounds());
    setAlpha(0);
    parent->addSubview(shared());
    auto self = shared();
    animate(kFade, [self] { self->setAlpha(1); });
}

void NBSelectionMenu::touchDownAction(ui::Button &button)
{
    button.setBackgroundColor(ui::Color::rgba(31 / 255.0, 146 / 255.0, 235 / 255.0));
}

void NBSelectionMenu::touchUpAction(ui::Button &button)
{
    button.setBackgroundColor(ui::Color::clear());
}

void NBSelectionMenu::fadeOut()
{
    auto self = shared();
    // The closures hold the menu strongly, so it lives until the fade has ended and it has left
    // its parent, even when the caller kept no reference.
    animate(
        kFade, [self] { self->setAlpha(0); }, [self](bool) { self->removeFromSuperview(); });
}

void NBSelectionMenu::selectAction(ui::Button &button)
{
    if (closing_)
        return;
    // Set before the callbacks run, so a callback that itself calls dismissGesture or selectAction
    // returns at once and no second outcome is reported.
    closing_ = true;
    button.setBackgroundColor(ui::Color::clear());
    const long index = button.tag();
    if (completion_)
        completion_(index);
    // The locked pointer keeps the delegate alive during the call. The menu is still in its parent
    // at this point, as the fade starts afterwards.
    if (auto d = delegate_.lock())
        d->selectionMenuDidSelectIndex(*this, index);
    fadeOut();
}

void NBSelectionMenu::dismissGesture()
{
    if (closing_)
        return;
    // As in selectAction, the flag precedes the callbacks; a tap during the fade ends at the test
    // above.
    closing_ = true;
    if (cancel_)
        cancel_();
    if (auto d = delegate_.lock())
        d->selectionMenuWillDismiss(*this);
    fadeOut();
}
