/*
 * Carries one photo from the picker to the upload request through a chain of callbacks:
 * imagePickerDidFinishPicking leads to imageDidPicked, the asset lookup,
 * handleWithAssetRepresentation, the encoding and addWalkboxFileData. The answers come back as the
 * notifications observed in create, and endUpload undoes what addWalkboxFileData put on the
 * screen. pickedImg holds the picture across the asset lookup, while theAlbumVC and loadingView,
 * set when the photo grid is shown, say where the cancel button and the busy view go. Callbacks
 * into the screen hold it weakly, so one that fires after its end does nothing.
 */
#include "PhotoLibraryViewController.h"

#include "NBLogicCenter.h"
#include "NBLogicWalkbox.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKitsNB.h"
#include "WalkboxViewController.h"
#include "fnd_dispatch.h"

namespace
{

NBLogicWalkbox &walkboxLogic()
{
    return *NBSupportCore::shareSupportCore()->logicLayer->walkboxLogic;
}

std::shared_ptr<NBUILayer> uiLayer()
{
    return NBCurrentUILayer();
}

// The framework's busy square is half clear: over the picker's white grid
// its white caption would sit on mid grey, below a readable contrast. At
// this opacity the caption keeps a contrast above 10:1 over anything,
// white being the worst case beneath it.
constexpr double kUploadBusyAlpha = 0.8;

} // namespace

std::shared_ptr<PhotoLibraryViewController> PhotoLibraryViewController::create()
{
    std::shared_ptr<PhotoLibraryViewController> made(new PhotoLibraryViewController());
    // The handlers get a weak pointer: a strong one stored in the center or in the screen's own
    // method table would keep the screen alive.
    std::weak_ptr<PhotoLibraryViewController> weak = made;
    auto &center = fnd::NotificationCenter::defaultCenter();
    center.addObserver(made.get(), "rspAddWalkboxFile:", [weak](const fnd::Notification &n) {
        if (auto s = weak.lock())
            s->rspAddWalkboxFile(NBNotification::parameter(n));
    });
    center.addObserver(made.get(), "rspQueryUploadStatus:", [weak](const fnd::Notification &n) {
        if (auto s = weak.lock())
            s->rspQueryUploadStatus(NBNotification::parameter(n));
    });
    // The UI layer closes it by name when it dismisses every popover.
    made->addMethod("closePhotoLibrary", [weak](const fnd::Value &) -> std::optional<fnd::Value> {
        if (auto s = weak.lock())
            s->closePhotoLibrary();
        return std::nullopt;
    });
    return made;
}

PhotoLibraryViewController::~PhotoLibraryViewController()
{
    // The center knows the observer by its raw address, which must not stay registered once the
    // object is gone.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<PhotoLibraryViewController> PhotoLibraryViewController::self()
{
    // Needs a shared_ptr owner already in place, so it cannot be used in the constructor or the
    // destructor.
    return std::static_pointer_cast<PhotoLibraryViewController>(shared_from_this());
}

// ---- opening and closing ------------------------------------------------------------------

void PhotoLibraryViewController::openPhotoLibrary(const ui::View &from)
{
    if (!ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerSourceType::PhotoLibrary))
        return NBMessageDescription::showDescriptionByCode(404);
    imagePicker = std::make_shared<ui::ImagePickerController>();
    imagePicker->setSourceType(ui::ImagePickerSourceType::PhotoLibrary);
    imagePicker->setPickerDelegate(self());
    // The kit's picker shows its first controller without telling its
    // delegate: the album list gets its title here.
    if (auto albums = imagePicker->topViewController()) {
        // Asks for the view first so that it is loaded, then makes the delegate call by hand; with
        // one controller on the stack this sets the title.
        albums->view();
        willShowViewController(*imagePicker, *albums, false);
    }
    photoLibraPop = std::make_shared<ui::PopoverController>(imagePicker);
    photoLibraPop->setDelegate(std::static_pointer_cast<ui::PopoverControllerDelegate>(self()));
    // The kit's navigation controller lays its bar out when it loads and on
    // its own changes: at the popover's size, before it is shown.
    imagePicker->view()->setFrame({{0, 0}, photoLibraPop->popoverContentSize()});
    imagePicker->setNavigationBarHidden(false, false);
    photoLibraPop->presentFromRect(from.bounds(), from, ui::PopoverArrowAny, true);
}

void PhotoLibraryViewController::closePhotoLibrary()
{
    // The UI layer's property may hold the last reference.
    auto keep = self();
    if (photoLibraPop)
        photoLibraPop->dismissPopover(true);
    photoLibraPop = nullptr;
    imagePicker = nullptr;
    theAlbumVC = nullptr;
    loadingView = nullptr;
    setView(nullptr);
    // Clears the property only if it still holds this screen, so that a newer one stored there is
    // kept.
    if (auto layer = uiLayer(); layer && layer->photoLibraryVC == keep)
        layer->photoLibraryVC = nullptr;
}

void PhotoLibraryViewController::popoverControllerDidDismissPopover(ui::PopoverController &)
{
    // The cancel must come before the close: closing drops loadingView and theAlbumVC, which
    // endUpload needs to remove the busy view and the cancel button.
    if (bUploading)
        cancelAction();
    closePhotoLibrary();
}

void PhotoLibraryViewController::willShowViewController(ui::NavigationController &navigation,
                                                        ui::ViewController &controller, bool)
{
    // The depth of the stack tells the screens apart: one controller is the album list, two mean
    // that an album's photo grid is on top.
    const auto &stack = navigation.viewControllers();
    if (stack.size() == 1) {
        controller.setTitle("我的相册");
    } else if (stack.size() == 2) {
        // Remembered for the upload, which puts its busy view over this view and its cancel button
        // in this controller's bar.
        theAlbumVC = stack[1];
        loadingView = theAlbumVC->view();
        if (!loadingView->subviews().empty())
            if (auto grid = std::dynamic_pointer_cast<ui::ScrollView>(loadingView->subviews()[0]))
                grid->setContentOffset({0, 0}, false);
    }
}

// ---- picking --------------------------------------------------------------------------------

void PhotoLibraryViewController::imagePickerDidFinishPicking(ui::ImagePickerController &,
                                                             const ui::ImagePickerInfo &info)
{
    // A pick made while an earlier photo is still being encoded is dropped.
    if (bImageToData_ing)
        return;
    imageDidPicked(info);
}

void PhotoLibraryViewController::imageDidPicked(const ui::ImagePickerInfo &info)
{
    pickedImg = info.originalImage;
    if (info.referenceURL.empty() || !pickedImg)
        return NBMessageDescription::showDescriptionByCode(404);
    std::weak_ptr<PhotoLibraryViewController> weak = self();
    // The asset supplies just the file name; the picture itself comes from pickedImg. A lookup
    // that succeeds without an asset therefore still goes on, with a null representation, while a
    // failed lookup ends with message 401.
    ui::AssetsLibrary().assetForURL(
        info.referenceURL,
        [weak](std::shared_ptr<ui::Asset> asset) {
            if (auto s = weak.lock())
                s->handleWithAssetRepresentation(asset ? asset->defaultRepresentation() : nullptr);
        },
        [](const fnd::Error &) { NBMessageDescription::showDescriptionByCode(401); });
}

void PhotoLibraryViewController::handleWithAssetRepresentation(
    const std::shared_ptr<ui::AssetRepresentation> &rep)
{
    std::string name = rep ? rep->filename() : std::string();
    // Named as a PNG whatever the encoding below gives.
    if (name.empty())
        name = "NB_" + QZCommonKitsNB::getTimeStamp() + ".PNG";
    // Set until the encoder's answer is back on the main thread, where it is cleared before the
    // bytes are tested, so that a failed encoding leaves the picker usable.
    bImageToData_ing = true;
    std::weak_ptr<PhotoLibraryViewController> weak = self();
    pickedImgDataForImage(pickedImg, [weak, name](fnd::Data bytes) {
        auto s = weak.lock();
        if (!s)
            return;
        s->bImageToData_ing = false;
        if (bytes.empty())
            return NBMessageDescription::showDescriptionByCode(404);
        s->addWalkboxFileData(std::move(bytes), name);
    });
}

// Calls handler on the main thread in each case, with empty data when there is no image or neither
// encoding gives bytes. It is static and captures no screen, so the background job touches no
// screen state.
void PhotoLibraryViewController::pickedImgDataForImage(const ui::ImagePtr &image,
                                                       std::function<void(fnd::Data)> handler)
{
    fnd::dispatchGlobalAsync([image, handler = std::move(handler)]() mutable {
        fnd::Data bytes;
        if (image) {
            bytes = image->jpegData(0.5);
            if (bytes.empty())
                bytes = image->pngData();
        }
        // mutable on both lambdas lets the handler and the bytes be moved along instead of copied.
        fnd::dispatchMainAsync([handler = std::move(handler), bytes = std::move(bytes)]() mutable {
            handler(std::move(bytes));
        });
    });
}

// ---- uploading ------------------------------------------------------------------------------

void PhotoLibraryViewController::addWalkboxFileData(fnd::Data bytes, const std::string &fileName)
{
    auto layer = uiLayer();
    if (!layer || !layer->checkNetworkEnable())
        return;
    // The array is positional: the bytes, a null, the file name.
    walkboxLogic().reqAddWalkboxFile(
        fnd::Value(fnd::Array{fnd::Value(std::move(bytes)), fnd::Value(), fnd::Value(fileName)}));
    bUploading = true;
    // loadingView is null until a photo grid has been shown; the upload then runs without a busy
    // view.
    if (loadingView)
        if (auto busy = qz_showLoadingViewWithText(*loadingView, std::string("正在上传...")))
            busy->setBackgroundAlpha(kUploadBusyAlpha);
    addCancelBarItem();
}

void PhotoLibraryViewController::addCancelBarItem()
{
    if (!theAlbumVC)
        return;
    std::weak_ptr<PhotoLibraryViewController> weak = self();
    theAlbumVC->navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
        "取消",
        [weak] {
            if (auto s = weak.lock())
                s->cancelAction();
        },
        ui::BarButtonItem::Style::Done);
    // The item belongs to a controller already on show, so the bar is told to take up the change.
    if (imagePicker)
        imagePicker->updateBar();
}

void PhotoLibraryViewController::removeCancelBarItem()
{
    if (!theAlbumVC)
        return;
    theAlbumVC->navigationItem().rightBarButtonItem = nullptr;
    if (imagePicker)
        imagePicker->updateBar();
}

// Shared end of a cancelled, failed or finished upload. The bar item and busy view steps are
// skipped when their controller or view is gone.
void PhotoLibraryViewController::endUpload()
{
    bUploading = false;
    if (loadingView)
        qz_hideLoadingView(*loadingView);
    removeCancelBarItem();
}

void PhotoLibraryViewController::cancelAction()
{
    // Cleared before the request, so that a popover dismissal handled during that call would not
    // cancel again.
    bUploading = false;
    walkboxLogic().reqCancelAddFile(fnd::Value());
    endUpload();
}

void PhotoLibraryViewController::rspAddWalkboxFile(const fnd::Value &error)
{
    // A value that is no error leaves the upload running: its end is reported through
    // rspQueryUploadStatus.
    if (!NBError::isError(error))
        return;
    endUpload();
    const fnd::Error &e = error.asError();
    // Code -11 of the logic domain ends the upload without a message.
    if (e.domain == kNBLogicErrorDomain && e.code == -11)
        return;
    // The code counts only together with its domain: -10 from the logic domain gives 405, but -10
    // from another domain gives 403.
    NBMessageDescription::showDescriptionByCode(
        e.domain == kNBLogicErrorDomain && e.code == -10 ? 405 : 403);
}

void PhotoLibraryViewController::rspQueryUploadStatus(const fnd::Value &error)
{
    if (NBError::isError(error))
        return endUpload();
    // Status 4 is taken as finished; with another status the busy view and the cancel button stay
    // for a later notification.
    if (NBSupportCore::data().uploadData->iStatus != 4)
        return;
    endUpload();
    // Set before the refresh: the list's refreshTriggered replaces only -1, so the 3 survives it.
    NBSupportCore::data().reportData->iActionPromoter = 3;
    auto layer = uiLayer();
    if (auto list =
            layer ? std::dynamic_pointer_cast<WalkboxViewController>(layer->walkboxVC) : nullptr)
        list->forceRefresh();
}
