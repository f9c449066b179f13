// The document preview and the open-in menu of other applications, for the
// file-open controller. Text files are previewed from a UTF-16 copy (with
// a byte-order mark) so that Chinese text in legacy encodings shows; the
// copy is a temporary file, the user's file is never rewritten; it is made
// on a worker, and the preview shows when it is ready (unless the
// controller is gone or a later request came first). Both flows report to
// the delegate. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fnd_value.h"
#include "ui_document_preview.h"

class QuickLookController;

// Both optional.
class QuickLookControllerDelegate
{
  public:
    virtual ~QuickLookControllerDelegate() = default;
    virtual void quickLookDidFinishedOpenFile(QuickLookController &) {}
    virtual void quickLookDidFailedOpenFile(QuickLookController &, const fnd::Value & /*error*/) {}
};

class QuickLookController : public fnd::Object,
                            public ui::PreviewControllerDataSource,
                            public ui::PreviewControllerDelegate,
                            public ui::DocumentInteractionControllerDelegate
{
  public:
    // The delegate is not retained: it owns this controller.
    void setDelegate(std::weak_ptr<QuickLookControllerDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    // Preview flow (a text file after its conversion): reports -22 "暂不支持打开此格式" for a file the preview
    // refuses, else presents it without animation and reports success.
    void previewWithPath(const std::string &path, const std::string &fileName,
                         const ui::ViewControllerPtr &presenter);
    // Open-in menu flow: always reports -23 "使用第三方程序打开"; first shows
    // message 1101 when no application takes the file (or there is no view
    // to show the menu in). Other programs get the file under fileName, the
    // name the user knows it by, when that is a plain file name.
    void presentOptionsWithPath(const std::string &path, const std::string &fileName,
                                const ui::Rect &rect, const ui::View *view);
    void dismissOptionsPopover();

    // The text of path as UTF-16 with a byte-order mark, read with the
    // detected encoding (a byte-order mark or UTF-8), else the first of
    // GB 18030, UTF-16, UTF-16 big-endian, UTF-8 and GB 2312 that reads
    // it; none when none does. Any thread.
    static std::optional<std::string> transcodingForFilePath(const std::string &path);
    // Where the UTF-16 copies of previewed text files go, and the files
    // handed to other programs under their display names.
    static std::string previewCopyFolder();

    const std::shared_ptr<ui::PreviewController> &previewController() const { return preview_; }
    const std::shared_ptr<ui::DocumentInteractionController> &documentController() const
    {
        return document_;
    }
    const std::string &fileUrl() const { return fileUrl_; }

    // Platform callbacks.
    int numberOfPreviewItems(ui::PreviewController &) override { return 1; }
    std::string previewItemAtIndex(ui::PreviewController &, int) override { return fileUrl_; }
    // The display name, not the name of the file or copy on show.
    std::string previewItemTitleAtIndex(ui::PreviewController &, int) override { return fileName_; }
    ui::ViewControllerPtr
    documentInteractionControllerViewControllerForPreview(ui::DocumentInteractionController &) override;

  private:
    void fail(const fnd::Value &error);
    void showPreview(const std::string &shown, const std::string &fileName,
                     const ui::ViewControllerPtr &presenter);

    std::shared_ptr<ui::PreviewController> preview_;
    std::shared_ptr<ui::DocumentInteractionController> document_;
    std::string fileUrl_; // the item shown: the file, or its UTF-16 copy
    std::string fileName_;
    std::weak_ptr<ui::ViewController> presenter_;
    std::weak_ptr<QuickLookControllerDelegate> delegate_;
    uint64_t request_ = 0; // counts the requests; only the latest may still show
};
