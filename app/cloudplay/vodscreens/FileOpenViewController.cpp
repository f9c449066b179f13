/*
 * Routes a file or stream to a viewer by its numeric type and reports the outcome in one
 * notification. Callers fill in the public properties first, either directly or through the
 * selectors that create registers, and then call an open method. Documents go to the
 * QuickLookController, pictures to a web view, and videos to a player screen that takes its input
 * from the shared play record. The preview, open-in and web view routes come back through the
 * delegate callbacks at the end, which post the result and then reset the properties. The player
 * routes post success themselves before presenting.
 */
#include "FileOpenViewController.h"

#include <cctype>
#include <functional>
#include <string_view>
#include <utility>

#include "NBLogicCenter.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZCommonKitsNB.h"
#include "QZFoundation.h"
#include "RootViewController.h"

namespace
{

// Viewers show over the main screen, whatever window is key meanwhile (a
// message box's, the passcode's).
ui::ViewControllerPtr rootController()
{
    // Null while there is no UI layer. The player routes then present nothing, and the web view
    // route passes a null parent view.
    const auto &layer = NBCurrentUILayer();
    return layer ? layer->rootVC : nullptr;
}

// The file URL of a local path: every byte but the unreserved characters
// and "/" escaped, so that a "#", "?", "%" or space in a name stays part of
// the path.
std::string fileUrlOfPath(const std::string &path)
{
    static const char hex[] = "0123456789ABCDEF";
    static const std::string_view kept = "-._~/";
    std::string url = "file://";
    for (unsigned char c : path) {
        // The 0x80 test comes first because isalnum depends on the locale for high bytes. Each
        // byte of a multi-byte UTF-8 character is therefore escaped separately.
        if ((c < 0x80 && isalnum(c)) || kept.find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// The device model of the device configuration.
std::string deviceModel()
{
    // An unset or empty model in the configuration falls back to the name the device itself
    // reports.
    const NBText &model = NBSupportCore::data().deviceData->strModel;
    return model && !model->empty() ? *model : QZDevice::deviceModelName();
}

// OpenIn hands the file to other applications; None means the type is out of range and nothing
// opens.
enum class Viewer { Document, Picture, Video, OpenIn, None };

Viewer viewerFor(int32_t type)
{
    switch (type) {
    case 1:
    case 9:
    case 11:
    case 13:
    case 15:
        return Viewer::Document;
    case 3:
        return Viewer::Picture;
    case 7:
        return Viewer::Video;
    default:
        // The remaining types in 0 to 20 go to the open-in menu, so 2 gives OpenIn. Negative types
        // and the reset value 999 give None.
        return type >= 0 && type <= 20 ? Viewer::OpenIn : Viewer::None;
    }
}

} // namespace

// Held weakly, so this slot never keeps a controller alive. It is returned by reference so that
// create can replace its content.
static std::weak_ptr<FileOpenViewController> &sharedOpener()
{
    static std::weak_ptr<FileOpenViewController> opener;
    return opener;
}

std::shared_ptr<FileOpenViewController> FileOpenViewController::shared()
{
    // Null before the first create and again once the last made controller is gone.
    return sharedOpener().lock();
}

std::shared_ptr<FileOpenViewController> FileOpenViewController::create()
{
    // make_shared cannot reach the private constructor, hence the plain new.
    std::shared_ptr<FileOpenViewController> made(new FileOpenViewController());
    sharedOpener() = made;
    made->quicklook_ = std::make_shared<QuickLookController>();
    made->quicklook_->setDelegate(made);
    // The UI layer asks it to close the open-in menu when the application
    // resigns active behind a passcode.
    std::weak_ptr<FileOpenViewController> weak = made;
    // The screens of other features hand it files by selector (the UI
    // layer holds it by layout name); a multi-argument operation takes the
    // list of its arguments.
    using Operation = std::function<void(FileOpenViewController &, const fnd::Value &)>;
    const std::pair<const char *, Operation> operations[] = {
        {"dismissQuickLookOptionsPopover",
         [](FileOpenViewController &s, const fnd::Value &) { s.dismissQuickLookOptionsPopover(); }},
        {"setStrFileName:",
         [](FileOpenViewController &s, const fnd::Value &v) {
             s.strFileName = v.isString() ? NBText(v.asString()) : std::nullopt;
         }},
        {"setUllFileSize:",
         [](FileOpenViewController &s, const fnd::Value &v) { s.ullFileSize = v.asUInt(); }},
        {"setStrCookies:",
         [](FileOpenViewController &s, const fnd::Value &v) {
             s.strCookies = v.isString() ? NBText(v.asString()) : std::nullopt;
         }},
        {"setRectOptionsView:",
         [](FileOpenViewController &s, const fnd::Value &v) {
             // The four numbers come in the order x, y, width, height.
             s.rectOptionsView = {v[0].asDouble(), v[1].asDouble(), v[2].asDouble(),
                                  v[3].asDouble()};
         }},
        {"setOptionsSuperview:",
         [](FileOpenViewController &s, const fnd::Value &v) {
             // An object that is not a view gives null, which later makes the open-in menu use the
             // root controller's view.
             s.optionsSuperview = std::dynamic_pointer_cast<ui::View>(v.asObject());
         }},
        {"fileOpenWithStrURL:fileType:startTime:",
         [](FileOpenViewController &s, const fnd::Value &v) {
             s.fileOpenWithStrURL(v[0].isString() ? v[0].asString() : std::string(),
                                  static_cast<int32_t>(v[1].asInt()), v[2].asInt());
         }},
        {"vodPlayWithStrURL:highURL:startTime:",
         [](FileOpenViewController &s, const fnd::Value &v) {
             auto text = [](const fnd::Value &t) {
                 return t.isString() ? NBText(t.asString()) : std::nullopt;
             };
             s.vodPlayWithStrURL(text(v[0]), text(v[1]), v[2].asInt());
         }},
    };
    // Each closure takes its own copy of the operation, as the array ends with this function. It
    // holds the controller weakly, so a call after the controller's end does nothing.
    for (const auto &[selector, operation] : operations)
        made->addMethod(selector,
                        [weak, operation = operation](const fnd::Value &v) -> std::optional<fnd::Value> {
                            if (auto self = weak.lock())
                                operation(*self, v);
                            return std::nullopt;
                        });
    return made;
}

void FileOpenViewController::fileOpenWithStrURL(const std::string &path, int32_t fileType,
                                                int64_t startTime)
{
    // For videos this value is replaced in presentPlayer by the type derived from strFileName.
    enumFileType = fileType;
    switch (viewerFor(fileType)) {
    case Viewer::Document:
        // The decision needs ullFileSize set beforehand. A document refused for its size on this
        // device model goes to the open-in menu instead.
        if (QZCommonKitsNB::openEnabledForFileSize(ullFileSize, deviceModel()))
            return quickLookWithPath(path);
        return quickLookByOtherAppsWithPath(path, rectOptionsView, optionsSuperview);
    case Viewer::Picture:
        return webViewWithFilePath(path);
    case Viewer::Video:
        return miravuPlayerWithStrURL(path, startTime);
    case Viewer::OpenIn:
        return quickLookByOtherAppsWithPath(path, rectOptionsView, optionsSuperview);
    // Nothing is posted here, so a caller waiting for the finished notification gets none for such
    // a type.
    case Viewer::None:
        return;
    }
}

void FileOpenViewController::vodPlayWithStrURL(const NBText &normalUrl, const NBText &highUrl,
                                               int64_t startTime)
{
    // Returns before the notification and the usage event.
    if (NBSupportCore::data().userData->enumLoginState != NBLoginStateOnline)
        return;
    miravuPlayerWithStrURL(normalUrl, highUrl, strCookies, startTime);
}

// Shared first step of both player routes. It needs strFileName still set, because the file type
// is worked out from that name.
void FileOpenViewController::presentPlayer(int32_t usageEvent)
{
    NBSendUsageEvent(usageEvent);
    enumFileType = QZCommonKitsNB::getFileTypeFromName(strFileName);
}

void FileOpenViewController::miravuPlayerWithStrURL(const std::string &path, int64_t)
{
    // Posted before the player is made, so it says the file was handed on, not that it plays.
    postOpenFinishedNotification(fnd::Value());
    presentPlayer(12);
    // The record must be complete before the player screen is presented, because the player reads
    // its source from there.
    NBPlayData &play = *NBSupportCore::data().playData;
    play.strLocalUrl = path;
    play.movieType = MovieKindLocal;
    if (auto root = rootController())
        if (auto player = NBScreens::make(kNBPlayerScreenName))
            root->presentViewController(player, true);
}

void FileOpenViewController::miravuPlayerWithStrURL(const NBText &, const NBText &, const NBText &,
                                                    int64_t)
{
    // The player reads the URLs, the cookie and the start position from
    // the play record that the caller filled.
    postOpenFinishedNotification(fnd::Value());
    presentPlayer(22);
    NBSupportCore::data().playData->movieType = MovieKindOnline;
    if (auto root = rootController())
        if (auto player = NBScreens::make(kNBPlayerScreenName))
            root->presentViewController(player, true);
}

void FileOpenViewController::quickLookWithPath(const std::string &path)
{
    // For a path ending in "txt" the conversion runs on a worker, so the preview and its callback
    // come after this returns.
    quicklook_->previewWithPath(path, strFileName.value_or(""), rootController());
}

void FileOpenViewController::quickLookByOtherAppsWithPath(const std::string &path,
                                                          const ui::Rect &rect,
                                                          const ui::ViewPtr &view)
{
    // A strong copy is needed: view may refer to optionsSuperview, which the callback clears
    // before presentOptionsWithPath returns.
    ui::ViewPtr in = view;
    if (!in)
        if (auto root = rootController())
            in = root->view();
    quicklook_->presentOptionsWithPath(path, strFileName.value_or(""), rect, in.get());
}

void FileOpenViewController::webViewWithFilePath(const std::string &path)
{
    // Replaces the viewer of an earlier picture. The delegate and onDone are set before loading
    // starts, so no callback can come too early.
    webViewVC = std::make_shared<WebViewViewController>();
    auto self = std::static_pointer_cast<FileOpenViewController>(shared_from_this());
    webViewVC->delegate = self;
    std::weak_ptr<FileOpenViewController> weak = self;
    // The web view controller is owned by this object, so a strong capture here would form a cycle
    // and neither would be freed.
    webViewVC->onDone = [weak] {
        if (auto me = weak.lock())
            me->webViewVC = nullptr;
    };
    webViewVC->view(); // loaded ahead of display
    auto root = rootController();
    webViewVC->openFileWithName(strFileName.value_or(""), fileUrlOfPath(path),
                                root ? root->view() : nullptr);
}

void FileOpenViewController::dismissQuickLookOptionsPopover()
{
    quicklook_->dismissOptionsPopover();
}

void FileOpenViewController::postOpenFinishedNotification(const fnd::Value &error)
{
    NBNotificationCenter::postNotificationName("notifiyUIOpenFileFinished:", error, this);
}

// Returns the per-file properties to their initial values, so one file's name, cookie or size
// cannot leak into the next opening. Type 999 maps to no viewer.
void FileOpenViewController::clearProperty()
{
    strCookies.reset();
    strFileName.reset();
    optionsSuperview = nullptr;
    ullFileSize = 0;
    enumFileType = 999;
    rectOptionsView = ui::Rect();
}

void FileOpenViewController::quickLookDidFinishedOpenFile(QuickLookController &)
{
    // Posting comes before clearing, here and in the three callbacks below, so the properties
    // still describe the file when the notification goes out.
    postOpenFinishedNotification(fnd::Value());
    clearProperty();
}

void FileOpenViewController::quickLookDidFailedOpenFile(QuickLookController &,
                                                        const fnd::Value &error)
{
    // The open-in menu always ends here with error -23, even when the menu was shown, so this
    // error does not by itself mean that nothing opened.
    postOpenFinishedNotification(error);
    clearProperty();
}

void FileOpenViewController::webViewDidFinishedOpenFile(WebViewViewController &)
{
    postOpenFinishedNotification(fnd::Value());
    clearProperty();
}

void FileOpenViewController::webViewDidFailedOpenFile(WebViewViewController &,
                                                      const fnd::Value &error)
{
    postOpenFinishedNotification(error);
    clearProperty();
}
