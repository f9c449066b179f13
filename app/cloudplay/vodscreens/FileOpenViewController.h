// The one door through which every feature opens a file or a stream: the
// in-house player (found by its layout name) for videos and streams, the
// document preview or the open-in menu for documents and other files, and
// the web view for pictures. When the viewer has taken the file, or
// failed, it posts "notifiyUIOpenFileFinished:" (nil or the error, the
// controller as object). Its own view is never shown; viewers are
// presented from the key window's root controller. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NBRecord.h"
#include "QuickLookController.h"
#include "WebViewViewController.h"
#include "ui_view_controller.h"

class FileOpenViewController : public ui::ViewController,
                               public QuickLookControllerDelegate,
                               public WebViewViewControllerDelegate
{
  public:
    static std::shared_ptr<FileOpenViewController> create();
    // The one instance the UI layer holds (the last made), for the screens
    // that hand it files.
    static std::shared_ptr<FileOpenViewController> shared();
    const char *className() const override { return "FileOpenViewController"; }

    // The file being opened; set by the caller before each call.
    NBText strFileName;
    uint64_t ullFileSize = 0;
    int32_t enumFileType = 999;
    ui::Rect rectOptionsView;
    ui::ViewPtr optionsSuperview;
    NBText strCookies;

    std::shared_ptr<WebViewViewController> webViewVC;
    const std::shared_ptr<QuickLookController> &quicklookController() const { return quicklook_; }

    void fileOpenWithStrURL(const std::string &path, int32_t fileType, int64_t startTime);
    // Only while the user is logged in online; otherwise nothing at all.
    void vodPlayWithStrURL(const NBText &normalUrl, const NBText &highUrl, int64_t startTime);
    void miravuPlayerWithStrURL(const std::string &path, int64_t startTime);
    void miravuPlayerWithStrURL(const NBText &normalUrl, const NBText &highUrl,
                                const NBText &cookies, int64_t startTime);
    void quickLookWithPath(const std::string &path);
    void quickLookByOtherAppsWithPath(const std::string &path, const ui::Rect &rect,
                                      const ui::ViewPtr &view);
    void webViewWithFilePath(const std::string &path);
    void dismissQuickLookOptionsPopover();
    void postOpenFinishedNotification(const fnd::Value &error);
    void clearProperty();

    void quickLookDidFinishedOpenFile(QuickLookController &) override;
    void quickLookDidFailedOpenFile(QuickLookController &, const fnd::Value &error) override;
    void webViewDidFinishedOpenFile(WebViewViewController &) override;
    void webViewDidFailedOpenFile(WebViewViewController &, const fnd::Value &error) override;

  private:
    FileOpenViewController() = default;
    void presentPlayer(int32_t usageEvent);

    std::shared_ptr<QuickLookController> quicklook_;
};

// The layout name of the player screen, which another part of the
// application registers.
inline constexpr const char *kNBPlayerScreenName = "PlayerViewController";
