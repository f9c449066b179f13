/*
 * Runs a controller's life around its single view: made on first request, given up under memory
 * pressure while off screen, and told of each appearance in two halves, begin and end. Presenting
 * puts the new view in place at once, and dismissing takes it out only when the slide is over;
 * both leave the end calls and completion to a block that afterTransition queues on the main run
 * loop. presented_ stays set from the present call until the dismissal's block and is what refuses
 * a second presentation.
 */
#include "ui_view_controller.h"

#include "fnd_notification.h"
#include "ui_animation.h"
#include "ui_application.h"
#include "ui_builder.h"
#include "ui_navigation_controller.h"
#include "ui_tab_bar_controller.h"

namespace ui
{

namespace
{

bool g_tab_item_setters = true;

} // namespace

// fn goes through the run loop in both cases, so callers can finish their own work before it runs
// even when nothing is animated.
void afterTransition(bool animated, std::function<void()> fn)
{
    if (animated)
        fnd::RunLoop::main().performAfter(ViewController::kTransitionDuration, std::move(fn));
    else
        fnd::RunLoop::main().post(std::move(fn));
}

void slideIn(View &view, Transition::Subtype from, bool animated)
{
    if (!animated || !Layer::isPresented())
        return;
    auto slide = std::make_shared<Transition>(Transition::Type::MoveIn, from);
    slide->duration = ViewController::kTransitionDuration;
    slide->timingFunction = "easeInEaseOut";
    view.layer()->addAnimation(slide, "transition");
}

void slideOut(View &view, Point by, bool animated)
{
    if (!animated || !Layer::isPresented())
        return;
    auto slide = std::make_shared<PropertyAnimation>("position");
    // Only the layer's animation moves: the view's own centre stays put, and the caller takes the
    // view away once the time is up. A view centred at (512, 384) sent off by (0, 768) runs to
    // (512, 1152).
    Point at = view.center();
    slide->fromValue = fnd::Array{at.x, at.y};
    slide->toValue = fnd::Array{at.x + by.x, at.y + by.y};
    slide->duration = ViewController::kTransitionDuration;
    slide->timingFunction = "easeInEaseOut";
    view.layer()->addAnimation(slide, "transition");
}

ViewPtr BarButtonItem::barView()
{
    if (customView)
        return customView;
    // Title, image and enabled are read once, when the button is made; later changes to those
    // fields do not reach it. The action is looked up at each tap, so it can be replaced at any
    // time.
    if (!button_) {
        auto button = std::make_shared<Button>(ButtonType::RoundedRect);
        button->setTitle(title);
        if (image)
            button->setImage(image);
        button->setEnabled(enabled);
        button->addHandler(
            [this](Control &) {
                if (action)
                    action();
            },
            ControlEventTouchUpInside);
        Size fit = button->sizeThatFits({});
        // Sixteen points of padding with a floor of 44: a fitted width of 20 gives 36 and so 44,
        // while 60 gives 76.
        button->setFrame({0, 0, std::max(44.0, fit.width + 16), 30});
        button_ = button;
    }
    return button_;
}

void TabBarItem::setTitle(const std::string &title)
{
    if (g_tab_item_setters)
        title_ = title;
}

void TabBarItem::setImage(ImagePtr image)
{
    if (g_tab_item_setters)
        image_ = std::move(image);
}

void TabBarItem::setSettersEnabled(bool enabled)
{
    g_tab_item_setters = enabled;
}

ViewController::ViewController(std::string builderName) : builder_name_(std::move(builderName))
{
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, kApplicationDidReceiveMemoryWarningNotification,
        [this](const fnd::Notification &) { didReceiveMemoryWarning(); });
}

ViewController::~ViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

ViewPtr ViewController::view()
{
    // view_ is set before viewDidLoad runs, so that hook can call view() itself. A loadView
    // override must hand its view over with setView; asking for view() there would enter loadView
    // again while view_ is still null.
    if (!view_) {
        loadView();
        if (!view_)
            setView(std::make_shared<View>(Rect(0, 0, 1024, 748)));
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(ViewPtr view)
{
    // The old view loses its link to this controller before the new one gets it. shared_from_this
    // needs a shared_ptr owner, so a view cannot be set from a constructor.
    if (view_)
        view_->setControllerResponder({});
    view_ = std::move(view);
    if (view_)
        view_->setControllerResponder(std::static_pointer_cast<Responder>(shared_from_this()));
}

void ViewController::loadView()
{
    if (builder_name_.empty())
        return;
    auto objects = LayoutBuilders::load(builder_name_, shared_from_this());
    if (view_)
        return;
    for (const auto &object : objects)
        if (auto view = std::dynamic_pointer_cast<View>(object)) {
            setView(view);
            return;
        }
}

void ViewController::didReceiveMemoryWarning()
{
    // All three must hold: a view is loaded, it has no superview, and the controller is not marked
    // as on screen. The next view() call then loads afresh and viewDidLoad runs again.
    if (view_ && !view_->superview() && !appeared_) {
        setView(nullptr);
        viewDidUnload();
    }
}

void ViewController::setTitle(const std::string &title)
{
    title_ = title;
    navigation_item_.title = title;
}

std::shared_ptr<NavigationController> ViewController::navigationController() const
{
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p))
            return nav;
    return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const
{
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto tabs = std::dynamic_pointer_cast<TabBarController>(p))
            return tabs;
    return nullptr;
}

void ViewController::beginAppearance(bool appearing, bool animated)
{
    if (appearing)
        viewWillAppear(animated);
    else
        viewWillDisappear(animated);
    forwardAppearance(appearing, false, animated);
}

void ViewController::endAppearance(bool appearing, bool animated)
{
    // Set before the hooks so that viewDidAppear and viewDidDisappear already see the new
    // isAppeared().
    appeared_ = appearing;
    if (appearing)
        viewDidAppear(animated);
    else
        viewDidDisappear(animated);
    forwardAppearance(appearing, true, animated);
}

// The controller whose view a full-screen presentation covers: the
// outermost container of this one.
ViewControllerPtr ViewController::screenOwner()
{
    ViewControllerPtr owner = sharedController();
    while (auto parent = owner->parentViewController())
        owner = parent;
    return owner;
}

void ViewController::presentViewController(ViewControllerPtr controller, bool animated,
                                           std::function<void()> completion)
{
    if (!controller || presented_)
        return;
    ViewControllerPtr owner = screenOwner();
    ViewPtr host = owner->view()->superview();
    if (!host)
        host = owner->view();
    presented_ = controller;
    controller->presenting_ = sharedController();
    ViewPtr shown = controller->view();
    Rect area = host->bounds();
    bool full = controller->modal_style_ == ModalPresentationStyle::FullScreen;

    controller->beginAppearance(true, animated);
    if (full) {
        owner->beginAppearance(false, animated);
        shown->setFrame(area);
        host->addSubview(shown);
        host_ = host;
    } else {
        dimming_ = std::make_shared<View>(area);
        dimming_->setBackgroundColor(Color::rgba(0, 0, 0, 0.4));
        // Window keeps its root view at index 0, so index 1 dims that view while the sheet, added
        // last, stays on top. In a 1024 by 768 host the 540 by 620 sheet lands at (242, 74).
        host->insertSubview(dimming_, 1);
        Size size = kFormSheetSize;
        container_ = std::make_shared<View>(Rect((area.width() - size.width) / 2,
                                                 (area.height() - size.height) / 2, size.width,
                                                 size.height));
        auto decoration = std::make_shared<View>(container_->bounds());
        decoration->setBackgroundColor(Color::white(0.3));
        container_->addSubview(decoration);
        shown->setFrame(container_->bounds());
        container_->addSubview(shown);
        host->addSubview(container_);
    }
    slideIn(full ? *shown : *container_, Transition::Subtype::FromBottom, animated);
    std::weak_ptr<ViewController> weakOwner = owner;
    afterTransition(animated, [controller, weakOwner, full, animated,
                               completion = std::move(completion), self = sharedController()] {
        auto owner = weakOwner.lock();
        if (full && owner && self->presented_ == controller) {
            // Covered: the owner's view leaves the window until dismissal.
            self->covered_ = owner->view();
            // When the owner's view is itself the host, removing it would take the presented view
            // along, so it stays and nothing is kept to put back.
            if (self->covered_ != self->host_.lock())
                self->covered_->removeFromSuperview();
            else
                self->covered_.reset();
            owner->endAppearance(false, animated);
        }
        controller->endAppearance(true, animated);
        if (completion)
            completion();
    });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion)
{
    if (!presented_) {
        // A controller that presented nothing passes the request to its presenter. With no
        // presenter either, nothing happens and completion is not called.
        if (auto presenter = presentingViewController())
            presenter->dismissViewController(animated, std::move(completion));
        return;
    }
    ViewControllerPtr controller = presented_;
    ViewControllerPtr owner = screenOwner();
    bool full = controller->modal_style_ == ModalPresentationStyle::FullScreen;
    controller->beginAppearance(false, animated);
    if (full) {
        // Back in at the bottom before the slide starts, so the owner's view shows behind the one
        // that is leaving.
        if (auto host = host_.lock(); host && covered_)
            host->insertSubview(covered_, 0);
        covered_.reset();
        owner->beginAppearance(true, animated);
    }
    if (ViewPtr leaving = container_ ? container_ : controller->view())
        if (ViewPtr host = leaving->superview())
            slideOut(*leaving, {0, host->bounds().height()}, animated);
    afterTransition(animated, [controller, owner, full, animated,
                               completion = std::move(completion), self = sharedController()] {
        controller->view()->removeFromSuperview();
        if (self->container_) {
            self->container_->removeFromSuperview();
            self->dimming_->removeFromSuperview();
            self->container_.reset();
            self->dimming_.reset();
        }
        // Cleared before completion is called, so completion can present another controller; until
        // here presentViewController would return early.
        self->presented_.reset();
        controller->presenting_.reset();
        controller->endAppearance(false, animated);
        if (full)
            owner->endAppearance(true, animated);
        if (completion)
            completion();
    });
}

} // namespace ui
