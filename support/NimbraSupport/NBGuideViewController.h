// First-use helps. GuideViewController shows the introduction at the first
// start (five full-screen pages side by side with a row of page dots, or
// the single upgrade page after an upgrade install); a fling past the last
// page or a tap ends it and the application goes on to its login flow.
// MaskGuideViewController lays a translucent mask over the main screen with
// one hint picture at a time; a tap shows the next hint of the chain, the
// queued chain, or removes the mask. Both are landscape screens. Main thread
// only.
#pragma once

#include <array>
#include <memory>

#include "ui_image_view.h"
#include "ui_scroll_view.h"
#include "ui_view_controller.h"

class GuideViewController;

// What the guide needs of the application core, installed by the core at
// start (tests install their own): the upgrade-install flag of the
// application record and, when the guide ends, the UI layer's automatic
// login flow and the release of the guide screen.
class NBGuideAppCore
{
  public:
    virtual ~NBGuideAppCore() = default;
    virtual bool bUpgradeInstall() = 0;
    virtual void handleLogicAboutAutomaticLogin() = 0;
    // Stores the guide screen, or releases it when given null.
    virtual void setGuideVC(std::shared_ptr<GuideViewController> guide) = 0;

    static void install(std::shared_ptr<NBGuideAppCore> core);
    static std::shared_ptr<NBGuideAppCore> installed();
};

// A row of dots, one per page, and a larger marker over the current one.
class NBPageIndicatorView : public ui::View
{
  public:
    NBPageIndicatorView(const ui::Rect &frame, uint32_t numberOfPages);
    const char *className() const override { return "NBPageIndicatorView"; }

    uint32_t numberOfPages() const { return pages_; }
    uint32_t currentPage() const { return current_; }
    // The marker moves there in 0.1 s.
    void setCurrentPage(uint32_t page);
    const ui::ImageViewPtr &bigIndicator() const { return marker_; }

    static constexpr double kHeight = 10;

  private:
    double step() const;

    uint32_t pages_;
    uint32_t current_ = 0;
    ui::ImageViewPtr marker_;
};

class GuideViewController : public ui::ViewController, public ui::ScrollViewDelegate
{
  public:
    // Loads from the layout "GuideViewController" (the default one is
    // registered on first use unless the application registered its own).
    GuideViewController();
    const char *className() const override { return "GuideViewController"; }

    void viewDidLoad() override;
    void scrollViewWillBeginDecelerating(ui::ScrollView &scrollView) override;
    void scrollViewDidEndDecelerating(ui::ScrollView &scrollView) override;
    void handleTapGesture();
    // Slides the pages out to the left, then hands over to the login flow.
    // Runs once.
    void finishedGuiding();

    std::shared_ptr<ui::ScrollView> scrollView() const { return scroll_view_.lock(); }
    void setScrollView(const std::shared_ptr<ui::ScrollView> &view) { scroll_view_ = view; }
    const std::shared_ptr<NBPageIndicatorView> &pageIndicator() const { return indicator_; }

    static constexpr int kIntroductionPages = 5;
    static constexpr int kUpgradePage = 5;
    static constexpr double kPageWidth = 1024;
    static constexpr double kPageHeight = 768;
    // How far a fling must carry the last page to the left to end the guide.
    static constexpr double kFlingToFinish = 150;
    static constexpr double kSlideOut = 0.3;

  private:
    std::weak_ptr<ui::ScrollView> scroll_view_;
    std::shared_ptr<NBPageIndicatorView> indicator_;
    bool finishing_ = false;
};

class MaskGuideViewDelegate
{
  public:
    virtual ~MaskGuideViewDelegate() = default;
    virtual void guideViewDidDismiss(int hint) = 0;
};

class MaskGuideViewController : public ui::ViewController
{
  public:
    // Loads from the layout "MaskGuideViewController".
    MaskGuideViewController();
    const char *className() const override { return "MaskGuideViewController"; }

    // Starts chain 0 (hint 0), 1 (hint 3) or 2 (hint 5) at once when no
    // hint is up, else queues it in place of any queued chain. Chain 3 and
    // others show nothing.
    void maskGuide(int chain);
    void tapMaskAction();
    // The current hint's follow-up, else the queued chain; false when
    // neither is left.
    bool nextGuideView();

    void showSpaceSwitchGuide() { showHint(0); }
    void showMoreActionGuide() { showHint(1); }
    void showSearchResourceGuide() { showHint(2); }
    void showVaveriVideoGuide() { showHint(kVaveriVideoHint); }
    void showVaveriSearchGuide() { showHint(kVaveriSearchHint); }
    void showCollectUrlGuide() { showHint(5); }
    void showDetectFoundGuide() { showHint(6); }
    void showPlayerProgressControlGuide() {}
    void showPlayerVolumeControlGuide() {}

    // The offline list's hints.
    static constexpr int kVaveriVideoHint = 3;
    static constexpr int kVaveriSearchHint = 4;
    int currentHint() const { return current_; }
    int queuedChain() const { return queued_; }
    const ui::ImageViewPtr &hintImageView() const { return hint_view_; }
    void setHintImageView(ui::ImageViewPtr view) { hint_view_ = std::move(view); }
    std::shared_ptr<MaskGuideViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MaskGuideViewDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    void viewDidUnload() override { hint_view_.reset(); }

    struct Hint {
        const char *image;
        ui::Rect frame;
        int next; // -1: none
    };
    static const std::array<Hint, 7> kHints;

  private:
    void showHint(int hint);
    void startChain(int chain);

    int current_ = -1;
    int queued_ = -1;
    ui::ImageViewPtr hint_view_;
    std::weak_ptr<MaskGuideViewDelegate> delegate_;
};
