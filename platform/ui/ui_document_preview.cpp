/*
 * Previews text, picture and PDF files inside the application, and hands a file to the desktop's
 * default application. For a preview, previewKind() classifies the path and showCurrentItem()
 * swaps in a matching content view below the navigation bar. For handing over, the options menu
 * offers the default application, choosing it spawns xdg-open, and a separate thread waits for the
 * result, which is reported to the delegate on the main queue. Callbacks hold weak pointers and
 * lock them when run, since a controller may be gone by then.
 */
#include "ui_document_preview.h"

#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <poppler.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "ui_application.h"
#include "ui_button.h"
#include "ui_graphics.h"
#include "ui_image_view.h"
#include "ui_navigation_controller.h"
#include "ui_path.h"
#include "ui_photo_library.h"
#include "ui_scroll_view.h"
#include "ui_table_view_controller.h"
#include "ui_text_document.h"

// Handed to posix_spawnp() so that the child inherits this process's environment, including its
// display and session settings.
extern char **environ;

namespace ui
{

namespace
{

const Color kPageBackground = Color::rgba(0.6, 0.6, 0.6);
constexpr double kPageGap = 10;
constexpr double kMenuRowHeight = 44;

std::string localPath(const std::string &item)
{
    if (item.rfind("file://", 0) != 0)
        return item;
    gchar *path = g_filename_from_uri(item.c_str(), nullptr, nullptr);
    if (!path)
        return "";
    std::string out = path;
    g_free(path);
    return out;
}

bool regularReadableFile(const std::string &path)
{
    // Really opening the file tests the permission to read it. A directory can be opened this way
    // too, so the type is checked on the descriptor afterwards.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

// The opened document, or null (damaged, encrypted, not a PDF).
PopplerDocument *openPdf(const std::string &path)
{
    // The conversion needs an absolute path; a relative one gives null and so no document.
    gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return nullptr;
    PopplerDocument *doc = poppler_document_new_from_file(uri, nullptr, nullptr);
    g_free(uri);
    // A document without pages is treated as one that did not open. Otherwise the caller owns the
    // returned reference.
    if (doc && poppler_document_get_n_pages(doc) < 1) {
        g_object_unref(doc);
        return nullptr;
    }
    return doc;
}

// One PDF page drawn by poppler at the view's width, only when some of it
// is in sight.
class PdfPageView : public View
{
  public:
    // Takes over the caller's reference to page, which the destructor releases.
    PdfPageView(const Rect &frame, PopplerPage *page) : View(frame), page_(page) {}
    ~PdfPageView() override { g_object_unref(page_); }
    const char *className() const override { return "QLPDFPageView"; }

    void draw(GraphicsContext &context, const Rect &) override
    {
        cairo_t *cr = context.cairo();
        double x1, y1, x2, y2;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        // An empty clip means that no part of this page is visible, so the costly rendering is
        // skipped.
        if (x2 <= x1 || y2 <= y1)
            return;
        Rect b = bounds();
        // Poppler draws only the page's own marks, so the white paper has to be painted first.
        context.setFillColor(Color::rgba(1, 1, 1));
        context.fillRect(b);
        double width = 0, height = 0;
        poppler_page_get_size(page_, &width, &height);
        if (width <= 0)
            return;
        cairo_save(cr);
        // Both axes use the width ratio, which keeps the proportions: a page 600 wide in a view
        // 900 wide is scaled by 1.5. Save and restore keep that scale from leaking into later
        // drawing.
        cairo_scale(cr, b.width() / width, b.width() / width);
        poppler_page_render(page_, cr);
        cairo_restore(cr);
    }

  private:
    PopplerPage *page_; // owned
};

ViewPtr pictureContent(const std::string &path, const Rect &area)
{
    auto scroll = std::make_shared<ScrollView>(area);
    scroll->setBackgroundColor(Color::rgba(0, 0, 0));
    auto image = std::make_shared<ImageView>(Image::fromFile(path));
    image->setContentMode(ContentMode::ScaleAspectFit);
    image->setFrame(scroll->bounds());
    image->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    scroll->addSubview(image);
    // The content is exactly as large as the visible area, so the picture is fitted rather than
    // scrolled.
    scroll->setContentSize(area.size);
    return scroll;
}

// Stacks one view per page from top to bottom. With an unopened document the page count is 0,
// which leaves just the grey background.
ViewPtr pdfContent(const std::string &path, const Rect &area)
{
    auto scroll = std::make_shared<ScrollView>(area);
    scroll->setBackgroundColor(kPageBackground);
    PopplerDocument *doc = openPdf(path);
    double y = kPageGap;
    double width = area.width() - 2 * PreviewController::kMargin;
    int pages = doc ? poppler_document_get_n_pages(doc) : 0;
    for (int i = 0; i < pages; i++) {
        PopplerPage *page = poppler_document_get_page(doc, i);
        // A page that cannot be loaded is left out without leaving a gap, because y has not moved
        // yet.
        if (!page)
            continue;
        double w = 0, h = 0;
        poppler_page_get_size(page, &w, &h);
        // Scales the height with the width: a page of 600 by 800 shown 900 wide is 1200 high, so
        // after the first page y goes from 10 to 1220. A page without width gets height 0 instead
        // of a division by zero.
        double height = w > 0 ? h * width / w : 0;
        scroll->addSubview(std::make_shared<PdfPageView>(
            Rect(PreviewController::kMargin, y, width, height), page));
        y += height + kPageGap;
    }
    // Each poppler page holds its own reference to the document, so the page views go on working
    // after this one is dropped.
    if (doc)
        g_object_unref(doc);
    scroll->setContentSize({area.width(), y});
    return scroll;
}

// The open-in menu's list: one row per application.
class OpenInMenuController : public TableViewController
{
  public:
    OpenInMenuController(std::string name, std::function<void()> open)
        : name_(std::move(name)), open_(std::move(open))
    {
    }
    int numberOfRowsInSection(TableView &, int) override { return 1; }
    TableViewCellPtr cellForRowAtIndexPath(TableView &, const IndexPath &) override
    {
        auto cell = std::make_shared<TableViewCell>();
        cell->textLabel()->setText(name_);
        return cell;
    }
    void didSelectRowAtIndexPath(TableView &, const IndexPath &) override
    {
        if (open_)
            open_();
    }

  private:
    std::string name_;
    std::function<void()> open_;
};

} // namespace

// The extension selects the kind, but PDFs and pictures must also prove themselves by content: a
// PDF has to open with at least one page, and a picture's format has to be recognised. Text is
// accepted by extension alone.
PreviewKind PreviewController::previewKind(const std::string &item)
{
    std::string path = localPath(item);
    if (path.empty() || !regularReadableFile(path))
        return PreviewKind::None;
    std::string ext = lowercasePathExtension(path);
    if (ext == "txt" || ext == "text")
        return PreviewKind::Text;
    if (ext == "pdf") {
        PopplerDocument *doc = openPdf(path);
        if (!doc)
            return PreviewKind::None;
        g_object_unref(doc);
        return PreviewKind::Pdf;
    }
    if (PhotoLibrary::isPictureFileName(path) &&
        gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr))
        return PreviewKind::Picture;
    return PreviewKind::None;
}

void PreviewController::setCurrentPreviewItemIndex(int index)
{
    current_ = index;
    // Before the view is loaded there is no bar or content to update; loadView() shows the current
    // item itself.
    if (isViewLoaded())
        showCurrentItem();
}

void PreviewController::reloadData()
{
    if (isViewLoaded())
        showCurrentItem();
}

void PreviewController::loadView()
{
    auto root = std::make_shared<View>(Rect(0, 0, 1024, 748));
    root->setBackgroundColor(Color::rgba(1, 1, 1));
    bar_ = std::make_shared<NavigationBar>(Rect(0, 0, 1024, NavigationBar::kHeight));
    bar_->setAutoresizingMask(AutoresizingFlexibleWidth);
    root->addSubview(bar_);
    // The button is kept in done_ and owns this callback, so a strong pointer here would form a
    // cycle and the controller would never be freed.
    std::weak_ptr<ViewController> self = sharedController();
    done_ = std::make_shared<BarButtonItem>(
        "完成",
        [self] {
            auto me = std::static_pointer_cast<PreviewController>(self.lock());
            if (!me)
                return;
            // The weak pointer is locked again in the completion, since the controller may be
            // destroyed between the tap and the end of the dismissal.
            me->dismissViewController(true, [self] {
                auto preview = std::static_pointer_cast<PreviewController>(self.lock());
                if (!preview)
                    return;
                if (auto delegate = preview->delegate_.lock())
                    delegate->previewControllerDidDismiss(*preview);
            });
        },
        BarButtonItem::Style::Done);
    // The view must be set first, because showCurrentItem() reads its bounds and inserts the
    // content into it.
    setView(root);
    showCurrentItem();
}

// Rebuilds title and content from the data source. A missing source counts as zero items, and an
// index out of range leaves the path empty, so both end in the blank view.
void PreviewController::showCurrentItem()
{
    auto source = data_source_.lock();
    int count = source ? source->numberOfPreviewItems(*this) : 0;
    path_.clear();
    std::string title;
    if (current_ >= 0 && current_ < count) {
        path_ = localPath(source->previewItemAtIndex(*this, current_));
        title = source->previewItemTitleAtIndex(*this, current_);
    }
    kind_ = path_.empty() ? PreviewKind::None : previewKind(path_);

    NavigationItem item;
    // Without a title from the source, the file's own name is shown.
    item.title = title.empty() ? lastPathComponent(path_) : title;
    item.rightBarButtonItem = done_;
    bar_->showItem(item, nullptr, {});

    if (content_)
        content_->removeFromSuperview();
    Rect b = view()->bounds();
    Rect area(0, NavigationBar::kHeight, b.width(), b.height() - NavigationBar::kHeight);
    switch (kind_) {
    case PreviewKind::Text:
        content_ = TextDocumentView::open(area, path_);
        break;
    case PreviewKind::Picture:
        content_ = pictureContent(path_, area);
        break;
    case PreviewKind::Pdf:
        content_ = pdfContent(path_, area);
        break;
    case PreviewKind::None:
        // An empty view stands in, because the lines below use content_ without a null check.
        content_ = std::make_shared<View>(area);
        break;
    }
    content_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    // Index 0 puts the content behind the navigation bar in drawing order.
    view()->insertSubview(content_, 0);
}

std::shared_ptr<DocumentInteractionController>
DocumentInteractionController::interactionControllerWithURL(const std::string &url)
{
    auto controller =
        std::shared_ptr<DocumentInteractionController>(new DocumentInteractionController());
    controller->url_ = url;
    return controller;
}

DocumentInteractionController::~DocumentInteractionController()
{
    if (menu_)
        menu_->dismissPopover(false);
}

void DocumentInteractionController::setDesktopSession(bool on)
{
    Application::setDesktopSession(on);
}

bool DocumentInteractionController::isDesktopSession()
{
    return Application::isDesktopSession();
}

std::optional<DesktopApplication>
DocumentInteractionController::defaultApplication(const std::string &path)
{
    if (!isDesktopSession() || !regularReadableFile(path))
        return std::nullopt;
    // With no data passed, the type is guessed from the file name alone.
    gchar *type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    GAppInfo *app = type ? g_app_info_get_default_for_type(type, FALSE) : nullptr;
    g_free(type);
    if (!app)
        return std::nullopt;
    DesktopApplication out;
    // The id can be null for an application without a desktop file. Both strings belong to app, so
    // they are copied before it is released.
    const char *id = g_app_info_get_id(app);
    out.id = id ? id : "";
    out.name = g_app_info_get_display_name(app);
    g_object_unref(app);
    return out;
}

bool DocumentInteractionController::presentOptionsMenuFromRect(const Rect &rect, const View &view,
                                                               bool animated)
{
    // An earlier menu is closed first, and its delegate call made, before offered_ is replaced; a
    // failed lookup then leaves nothing on offer.
    dismissMenuAnimated(false);
    offered_ = defaultApplication(localPath(url_));
    if (!offered_)
        return false;
    // The controller owns the menu, which leads to this callback; a weak pointer keeps that chain
    // from closing into a cycle.
    std::weak_ptr<DocumentInteractionController> self =
        std::static_pointer_cast<DocumentInteractionController>(shared_from_this());
    auto list = std::make_shared<OpenInMenuController>(offered_->name, [self] {
        if (auto me = self.lock())
            me->openWithDefaultApplication();
    });
    menu_ = std::make_shared<PopoverController>(list);
    menu_->setPopoverContentSize({320, kMenuRowHeight});
    menu_->setDelegate(std::static_pointer_cast<DocumentInteractionController>(shared_from_this()));
    if (auto delegate = delegate_.lock())
        delegate->documentInteractionControllerWillPresentOptionsMenu(*this);
    menu_->presentFromRect(rect, view, PopoverArrowAny, animated);
    return true;
}

void DocumentInteractionController::dismissMenuAnimated(bool animated)
{
    if (!isMenuVisible())
        return;
    menu_->dismissPopover(animated);
    // Reports a menu closed by code; popoverControllerDidDismissPopover() takes the same path when
    // the popover reports its own dismissal.
    menuClosed();
}

void DocumentInteractionController::popoverControllerDidDismissPopover(PopoverController &)
{
    menuClosed();
}

void DocumentInteractionController::menuClosed()
{
    if (auto delegate = delegate_.lock())
        delegate->documentInteractionControllerDidDismissOptionsMenu(*this);
}

void DocumentInteractionController::openWithDefaultApplication()
{
    if (!offered_)
        return;
    // Name and path are copied to locals before the delegate is called, so changes it makes to the
    // controller do not affect this launch.
    std::string application = offered_->name;
    std::string path = localPath(url_);
    dismissMenuAnimated(true);
    auto delegate = delegate_.lock();
    if (delegate)
        delegate->willBeginSendingToApplication(*this, application);
    // The file goes to xdg-open as one argument, never through a shell.
    std::string program = "xdg-open";
    char *argv[] = {program.data(), path.data(), nullptr};
    pid_t pid = -1;
    // Returns 0 on success and an error number otherwise. A program that cannot be executed may
    // also show up later, as a child that exits with 127.
    bool started = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0;
    std::weak_ptr<DocumentInteractionController> self =
        std::static_pointer_cast<DocumentInteractionController>(shared_from_this());
    // May be called from any thread: the controller is touched only after the hop to the main
    // queue, and the result is dropped if it no longer exists.
    auto report = [self, application](bool ok) {
        fnd::dispatchMainAsync([self, application, ok] {
            auto me = self.lock();
            if (!me)
                return;
            if (auto d = me->delegate_.lock())
                d->didEndSendingToApplication(*me, application, ok);
        });
    };
    if (!started) {
        report(false);
        return;
    }
    // Without a desktop environment xdg-open waits for the application to
    // end, which may take long: a thread of its own reaps it.
    std::thread([pid, report] {
        int status = 0;
        pid_t got;
        // A signal can interrupt the wait before the child has ended, so only that error is
        // retried.
        while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
            ;
        // Success needs a reaped child that ended normally with status 0; one killed by a signal
        // counts as failure.
        report(got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }).detach();
}

bool DocumentInteractionController::presentPreviewAnimated(bool animated)
{
    auto delegate = delegate_.lock();
    ViewControllerPtr presenter =
        delegate ? delegate->documentInteractionControllerViewControllerForPreview(*this) : nullptr;
    // Nothing is presented unless the delegate names a presenter and the item can be previewed.
    if (!presenter || !PreviewController::canPreviewItem(url_))
        return false;
    // The preview keeps its single item alive through the data source.
    struct OneItem : PreviewControllerDataSource {
        std::string url;
        int numberOfPreviewItems(PreviewController &) override { return 1; }
        std::string previewItemAtIndex(PreviewController &, int) override { return url; }
    };
    auto item = std::make_shared<OneItem>();
    item->url = url_;
    auto preview = std::make_shared<PreviewController>();
    preview->setDataSource(item);
    // The preview locks its data source each time it is used, so this member keeps the item alive
    // after the function returns; without it a later reload would find no items.
    preview_source_ = item;
    presenter->presentViewController(preview, animated);
    return true;
}

} // namespace ui
