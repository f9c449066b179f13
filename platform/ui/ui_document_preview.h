// Document preview and the open-in menu. The preview controller shows a
// local file full screen under a bar with its name and a done button:
// text of any length (a few screens of it laid out at a time, see
// ui_text_document.h), pictures (gdk-pixbuf) and PDF pages (poppler);
// every other kind, and a file of those kinds that does not open, is
// refused.
// The document interaction controller offers the desktop's default
// application for the file (started through xdg-open) in a window
// session; a headless run has no application to offer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui_popover.h"
#include "ui_view_controller.h"

namespace ui
{

class PreviewController;

enum class PreviewKind { None, Text, Picture, Pdf };

// Items are local paths or file URLs ("file:///...").
class PreviewControllerDataSource
{
  public:
    virtual ~PreviewControllerDataSource() = default;
    virtual int numberOfPreviewItems(PreviewController &) = 0;
    virtual std::string previewItemAtIndex(PreviewController &, int index) = 0;
    // The bar's title for the item; empty shows the file's own name.
    virtual std::string previewItemTitleAtIndex(PreviewController &, int /*index*/) { return ""; }
};

class PreviewControllerDelegate
{
  public:
    virtual ~PreviewControllerDelegate() = default;
    virtual void previewControllerDidDismiss(PreviewController &) {}
};

class PreviewController : public ViewController
{
  public:
    const char *className() const override { return "QLPreviewController"; }

    // The kind the preview would show the item as; None when refused (a
    // kind it does not show, a file it cannot read or decode).
    static PreviewKind previewKind(const std::string &item);
    static bool canPreviewItem(const std::string &item)
    {
        return previewKind(item) != PreviewKind::None;
    }

    void setDataSource(std::weak_ptr<PreviewControllerDataSource> source)
    {
        data_source_ = std::move(source);
    }
    void setDelegate(std::weak_ptr<PreviewControllerDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }
    int currentPreviewItemIndex() const { return current_; }
    void setCurrentPreviewItemIndex(int index);
    // Asks the data source again and shows the current item.
    void reloadData();

    // The item on show, its kind, and the view that shows it (a scroll
    // view under the bar).
    const std::string &currentItemPath() const { return path_; }
    PreviewKind currentKind() const { return kind_; }
    const ViewPtr &contentView() const { return content_; }
    // The done button of the bar: dismisses, then tells the delegate.
    const BarButtonItemPtr &doneItem() const { return done_; }

    void loadView() override;

    static constexpr double kMargin = 20;

  private:
    void showCurrentItem();

    std::weak_ptr<PreviewControllerDataSource> data_source_;
    std::weak_ptr<PreviewControllerDelegate> delegate_;
    int current_ = 0;
    std::string path_;
    PreviewKind kind_ = PreviewKind::None;
    ViewPtr content_;
    BarButtonItemPtr done_;
    std::shared_ptr<class NavigationBar> bar_;
};

class DocumentInteractionController;

// Every call optional.
class DocumentInteractionControllerDelegate
{
  public:
    virtual ~DocumentInteractionControllerDelegate() = default;
    // The controller that presents the preview; none refuses it.
    virtual ViewControllerPtr
    documentInteractionControllerViewControllerForPreview(DocumentInteractionController &)
    {
        return nullptr;
    }
    virtual void
    documentInteractionControllerWillPresentOptionsMenu(DocumentInteractionController &)
    {
    }
    virtual void documentInteractionControllerDidDismissOptionsMenu(DocumentInteractionController &)
    {
    }
    virtual void willBeginSendingToApplication(DocumentInteractionController &,
                                               const std::string & /*application*/)
    {
    }
    // After the opener ran; ok is false when it could not start the
    // application.
    virtual void didEndSendingToApplication(DocumentInteractionController &,
                                            const std::string & /*application*/, bool /*ok*/)
    {
    }
};

// The desktop's default application for a file.
struct DesktopApplication {
    std::string id;   // the desktop file's name
    std::string name; // what the menu shows
};

class DocumentInteractionController : public fnd::Object, public PopoverControllerDelegate
{
  public:
    static std::shared_ptr<DocumentInteractionController>
    interactionControllerWithURL(const std::string &url);
    ~DocumentInteractionController() override;

    const std::string &url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    void setDelegate(std::weak_ptr<DocumentInteractionControllerDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    // A window session (the host shows a desktop window) may hand files to
    // other applications; off by default.
    static void setDesktopSession(bool on);
    static bool isDesktopSession();
    // The default application for path, when the session may use one.
    static std::optional<DesktopApplication> defaultApplication(const std::string &path);

    // Shows a popover listing the default application, pointing at rect
    // in view; false, showing nothing, when there is none.
    bool presentOptionsMenuFromRect(const Rect &rect, const View &view, bool animated);
    void dismissMenuAnimated(bool animated);
    bool isMenuVisible() const { return menu_ && menu_->isPopoverVisible(); }
    // The menu's rows while it shows: one button per application.
    const std::shared_ptr<PopoverController> &menu() const { return menu_; }
    // What a tap on the menu's row does: closes the menu and starts
    // xdg-open on the file.
    void openWithDefaultApplication();

    // The preview through the delegate's presenting controller; false when
    // it gives none or the file cannot be previewed.
    bool presentPreviewAnimated(bool animated);

    void popoverControllerDidDismissPopover(PopoverController &) override;

  private:
    DocumentInteractionController() = default;
    void menuClosed();

    std::string url_;
    std::weak_ptr<DocumentInteractionControllerDelegate> delegate_;
    std::shared_ptr<PopoverController> menu_;
    std::optional<DesktopApplication> offered_;
    // The single item of the last preview shown.
    std::shared_ptr<PreviewControllerDataSource> preview_source_;
};

} // namespace ui
