/*
 * The guide screens get their views from named layout builders, which also wire the views to the
 * controller passed as owner. GuideViewController loads its pages in viewDidLoad, and both a tap
 * and a fling lead to finishedGuiding, which slides the pages away and then calls the installed
 * core. MaskGuideViewController walks through the kHints table, where each hint names its
 * follow-up; current_ and queued_ hold the hint that is up and the one chain waiting, with -1 for
 * none.
 */
#include "NBGuideViewController.h"

#include <cmath>
#include <cstdio>

#include "NBExtensions.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"

namespace
{

std::shared_ptr<NBGuideAppCore> &installedCore()
{
    // Created on first use, so a call made during static initialization also finds it constructed.
    // It is null until a core is installed, which is why callers test it.
    static std::shared_ptr<NBGuideAppCore> core;
    return core;
}

constexpr const char *kGuideLayout = "GuideViewController";
constexpr const char *kGuidePagesLayout = "GuideSubpageView";
constexpr const char *kMaskLayout = "MaskGuideViewController";

// The controller's view: the paging scroll view over the whole window (it has
// no status bar to leave room for).
ui::LayoutBuilders::Objects buildGuide(const std::shared_ptr<fnd::Object> &owner)
{
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
    view->setBackgroundColor(ui::Color::black());
    auto scroll = std::make_shared<ui::ScrollView>(
        ui::Rect(0, 0, GuideViewController::kPageWidth, GuideViewController::kPageHeight));
    scroll->setPagingEnabled(true);
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setShowsVerticalScrollIndicator(false);
    view->addSubview(scroll);
    // The scroll view has to be handed over here because viewDidLoad finds it through the
    // controller's weak reference. The view tree is its owner. Another kind of owner gets the same
    // view without the wiring.
    if (auto guide = std::dynamic_pointer_cast<GuideViewController>(owner)) {
        guide->setScrollView(scroll);
        scroll->setDelegate(std::static_pointer_cast<GuideViewController>(guide));
    }
    return {view};
}

// Five introduction pages and the upgrade page, each a picture that a tap
// ends the guide from.
ui::LayoutBuilders::Objects buildPages(const std::shared_ptr<fnd::Object> &owner)
{
    // The pages end up inside the controller's own view, so their tap handlers hold it weakly to
    // avoid a cycle.
    std::weak_ptr<GuideViewController> guide =
        std::dynamic_pointer_cast<GuideViewController>(owner);
    ui::LayoutBuilders::Objects pages;
    // The upper bound is included: indexes 0 to 4 are the introduction and 5 is the upgrade page.
    // viewDidLoad relies on this order.
    for (int i = 0; i <= GuideViewController::kUpgradePage; i++) {
        auto page = std::make_shared<ui::ImageView>(
            ui::Rect(0, 0, GuideViewController::kPageWidth, GuideViewController::kPageHeight));
        char name[32];
        // i + 1 turns indexes 0 to 4 into guide_page_1 to guide_page_5. The upgrade name has no
        // conversion in it, so snprintf ignores the extra argument.
        std::snprintf(
            name, sizeof name,
            i == GuideViewController::kUpgradePage ? "guide_page_upgrade" : "guide_page_%d", i + 1);
        page->setImage(qz_imageNamed(name));
        page->setBackgroundColor(ui::Color::whiteColor());
        page->setUserInteractionEnabled(true);
        UIViewX::addTapGestureRecognizer(*page, [guide](ui::GestureRecognizer &) {
            if (auto g = guide.lock())
                g->handleTapGesture();
        });
        pages.push_back(page);
    }
    return pages;
}

// A translucent mask over the screen, the hint picture on it.
ui::LayoutBuilders::Objects buildMask(const std::shared_ptr<fnd::Object> &owner)
{
    auto mask = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
    mask->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.6));
    mask->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    // Has no frame or picture yet; showHint sets both for each hint.
    auto hint = std::make_shared<ui::ImageView>();
    mask->addSubview(hint);
    auto controller = std::dynamic_pointer_cast<MaskGuideViewController>(owner);
    if (controller)
        controller->setHintImageView(hint);
    std::weak_ptr<MaskGuideViewController> weak = controller;
    UIViewX::addTapGestureRecognizer(*mask, [weak](ui::GestureRecognizer &) {
        if (auto c = weak.lock())
            c->tapMaskAction();
    });
    return {mask};
}

void registerDefault(const char *name, ui::LayoutBuilders::Builder builder)
{
    // An existing builder wins, so a layout the application registered earlier is kept, and
    // creating a second controller changes nothing.
    if (!ui::LayoutBuilders::hasBuilder(name))
        ui::LayoutBuilders::registerBuilder(name, std::move(builder));
}

} // namespace

void NBGuideAppCore::install(std::shared_ptr<NBGuideAppCore> core)
{
    installedCore() = std::move(core);
}

std::shared_ptr<NBGuideAppCore> NBGuideAppCore::installed()
{
    return installedCore();
}

// Page indicator.

NBPageIndicatorView::NBPageIndicatorView(const ui::Rect &frame, uint32_t numberOfPages)
    : ui::View(frame), pages_(numberOfPages)
{
    UIViewX::setHeight(*this, kHeight);
    const double s = step();
    for (uint32_t i = 0; i < pages_; i++) {
        // The step is the width shared out among the pages: 150 over 5 gives 30, so dot 0 spans 12
        // to 18 and dot 1 spans 42 to 48. The marker, 10 wide from 10 to 20, has the same centre
        // as dot 0.
        auto dot = std::make_shared<ui::ImageView>(ui::Rect(s * 0.5 - 3 + s * i, 2, 6, 6));
        dot->setImage(qz_imageNamed("page_indicator_6"));
        addSubview(dot);
    }
    marker_ = std::make_shared<ui::ImageView>(ui::Rect(s * 0.5 - 5, 0, 10, 10));
    marker_->setImage(qz_imageNamed("page_indicator_10"));
    addSubview(marker_);
}

double NBPageIndicatorView::step() const
{
    // Zero pages give a step of 0 instead of a division by zero.
    return pages_ ? UIViewX::width(*this) / pages_ : 0;
}

void NBPageIndicatorView::setCurrentPage(uint32_t page)
{
    current_ = page;
    const double s = step();
    auto marker = marker_;
    const ui::Rect to(s * 0.5 - 5 + s * page, 0, 10, 10);
    animate(0.1, [marker, to] { marker->setFrame(to); });
}

// Guide.

GuideViewController::GuideViewController() : ui::ViewController(kGuideLayout)
{
    registerDefault(kGuideLayout, buildGuide);
    registerDefault(kGuidePagesLayout, buildPages);
}

void GuideViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    auto scroll = scroll_view_.lock();
    if (!scroll)
        return;
    auto core = NBGuideAppCore::installed();
    auto self = sharedController();
    if (core && core->bUpgradeInstall()) {
        // Content one page wide leaves nothing to page through. This branch makes no indicator, so
        // other methods have to test indicator_ for null.
        scroll->setContentSize({kPageWidth, kPageHeight});
        auto pages = ui::LayoutBuilders::load(kGuidePagesLayout, self);
        if (auto page = SafeArray::objAtIndex(pages, kUpgradePage))
            if (auto view = std::dynamic_pointer_cast<ui::View>(*page))
                scroll->addSubview(view);
        return;
    }
    scroll->setContentSize({kPageWidth * kIntroductionPages, kPageHeight});
    indicator_ =
        std::make_shared<NBPageIndicatorView>(ui::Rect(437, 614, 150, 10), kIntroductionPages);
    view()->addSubview(indicator_);
    // One load gives every page: loading the layout for each page decoded
    // all six pictures each time, most of the first screen's wait.
    auto pages = ui::LayoutBuilders::load(kGuidePagesLayout, self);
    for (int i = 0; i < kIntroductionPages; i++) {
        // objAtIndex falls back to the first element, so a layout registered by the application
        // has to supply at least five pages; with fewer, the first page would be moved on to a
        // later slot.
        auto page = SafeArray::objAtIndex(pages, static_cast<size_t>(i));
        auto view = page ? std::dynamic_pointer_cast<ui::View>(*page) : nullptr;
        if (!view)
            continue;
        // The builder puts every page at 0; this sets them side by side, the fourth (i = 3) at
        // 3072.
        UIViewX::setLeft(*view, kPageWidth * i);
        scroll->addSubview(view);
    }
}

void GuideViewController::scrollViewWillBeginDecelerating(ui::ScrollView &scrollView)
{
    // Measures how far the content is pulled beyond its last page. Five pages are 5120 wide and
    // the last rests at 4096, so the guide ends from an offset of 4246; for the single upgrade
    // page it ends from 150.
    if (scrollView.contentOffset().x - scrollView.contentSize().width + kPageWidth >=
        kFlingToFinish)
        finishedGuiding();
}

void GuideViewController::scrollViewDidEndDecelerating(ui::ScrollView &scrollView)
{
    if (indicator_)
        indicator_->setCurrentPage(
            static_cast<uint32_t>(std::trunc(scrollView.contentOffset().x / kPageWidth)));
}

void GuideViewController::handleTapGesture()
{
    finishedGuiding();
}

void GuideViewController::finishedGuiding()
{
    // A tap and a fling can both arrive, also while the slide is running; the flag keeps the login
    // flow from starting twice.
    if (finishing_)
        return;
    finishing_ = true;
    if (indicator_)
        indicator_->setHidden(true);
    auto scroll = scroll_view_.lock();
    if (!scroll)
        return;
    ui::View::animate(
        kSlideOut, [scroll] { UIViewX::setLeft(*scroll, -kPageWidth); },
        [](bool) {
            if (auto core = NBGuideAppCore::installed()) {
                core->handleLogicAboutAutomaticLogin();
                // Comes last because it releases the guide screen. The completion block captures
                // nothing of the controller, so it does not depend on the controller still
                // existing.
                core->setGuideVC(nullptr);
            }
        });
}

// Mask guide.

const std::array<MaskGuideViewController::Hint, 7> MaskGuideViewController::kHints = {{
    {"guide_space_switch", {11, 219, 309, 140}, 2},
    {"guide_more_action", {509, 376, 313, 140}, -1},
    {"guide_search_resource", {669, 78, 291, 185}, -1},
    {"guide_vaveri_video", {129, 4, 420, 140}, 4},
    {"guide_vaveri_search", {602, 4, 234, 180}, -1},
    {"guide_collect_url", {113, 4, 234, 177}, 6},
    {"guide_detect_found", {626, 295, 373, 227}, -1},
}};

MaskGuideViewController::MaskGuideViewController() : ui::ViewController(kMaskLayout)
{
    registerDefault(kMaskLayout, buildMask);
}

void MaskGuideViewController::showHint(int hint)
{
    view(); // the hint image view comes with the view
    // hint is an index into kHints and must be 0 to 6, as operator[] does not check it. The show
    // methods and the hint constants name fixed positions, so reordering the table would change
    // what they show.
    const Hint &h = kHints[static_cast<size_t>(hint)];
    if (hint_view_) {
        hint_view_->setFrame(h.frame);
        hint_view_->setImage(qz_imageNamed(h.image));
    }
    // Set even without an image view, so that the chain can still advance.
    current_ = hint;
}

void MaskGuideViewController::startChain(int chain)
{
    // Only the first hint of a chain is shown here; the rest follow through the next links in
    // kHints. A chain that shows nothing leaves current_ as it was.
    switch (chain) {
    case 0:
        showSpaceSwitchGuide();
        break;
    case 1:
        showVaveriVideoGuide();
        break;
    case 2:
        showCollectUrlGuide();
        break;
    case 3:
        showPlayerProgressControlGuide();
        break;
    default:
        break;
    }
}

void MaskGuideViewController::maskGuide(int chain)
{
    // Clearing first means a chain started at once leaves nothing queued. nextGuideView passes
    // queued_ by value, so its chain number survives this.
    queued_ = -1;
    if (current_ == -1)
        startChain(chain);
    else
        queued_ = chain;
}

bool MaskGuideViewController::nextGuideView()
{
    // Follows the table's links: 0 leads to 2, 3 to 4 and 5 to 6, while -1 ends a chain.
    if (current_ >= 0 && kHints[static_cast<size_t>(current_)].next >= 0) {
        showHint(kHints[static_cast<size_t>(current_)].next);
        return true;
    }
    // Must be cleared before maskGuide is called, which would otherwise queue the chain again
    // instead of starting it.
    current_ = -1;
    if (queued_ == -1)
        return false;
    maskGuide(queued_);
    return true;
}

void MaskGuideViewController::tapMaskAction()
{
    // With chain 0 up and chain 2 queued, successive taps show hints 2, 5 and 6, and the fourth
    // removes the mask.
    if (nextGuideView())
        return;
    view()->removeFromSuperview();
    if (auto d = delegate_.lock())
        d->guideViewDidDismiss(current_);
}
