// The photo upload screen: the photo picker in a popover whose arrow
// points at the button that opened it, from beside it; a picked photo is read through the assets library (for its file
// name), encoded as JPEG at quality 0.5 (PNG when that gives nothing) on a
// background queue and handed to the cloud-box logic, whose upload module
// sends it. While the upload runs the picker's photo grid is busy with a
// cancel button in its bar; once the upload has finished the cloud-box
// list is refreshed. Closing the popover cancels an upload and ends the
// screen, which the UI layer holds as photoLibraryVC until then. Main
// thread; only the encoding runs on the background queue.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fnd_value.h"
#include "ui_image_picker.h"
#include "ui_photo_library.h"
#include "ui_popover.h"
#include "ui_view_controller.h"

class PhotoLibraryViewController : public ui::ViewController,
                                   public ui::ImagePickerControllerDelegate,
                                   public ui::PopoverControllerDelegate
{
  public:
    static std::shared_ptr<PhotoLibraryViewController> create();
    ~PhotoLibraryViewController() override;
    const char *className() const override { return "PhotoLibraryViewController"; }

    // The popover points at the whole of from, its arrow's tip on from's
    // edge, so that the arrow never covers from's title.
    void openPhotoLibrary(const ui::View &from);
    void closePhotoLibrary();

    // Picker and popover callbacks.
    void imagePickerDidFinishPicking(ui::ImagePickerController &picker,
                                     const ui::ImagePickerInfo &info) override;
    void willShowViewController(ui::NavigationController &navigation,
                                ui::ViewController &controller, bool animated) override;
    void popoverControllerDidDismissPopover(ui::PopoverController &popover) override;

    // Steps.
    void imageDidPicked(const ui::ImagePickerInfo &info);
    void handleWithAssetRepresentation(const std::shared_ptr<ui::AssetRepresentation> &rep);
    static void pickedImgDataForImage(const ui::ImagePtr &image,
                                      std::function<void(fnd::Data)> handler);
    void addWalkboxFileData(fnd::Data bytes, const std::string &fileName);
    void addCancelBarItem();
    void removeCancelBarItem();
    void cancelAction();

    std::shared_ptr<ui::PopoverController> photoLibraPop;
    std::shared_ptr<ui::ImagePickerController> imagePicker;
    ui::ViewControllerPtr theAlbumVC;
    ui::ViewPtr loadingView;
    ui::ImagePtr pickedImg;
    bool bImageToData_ing = false;
    bool bUploading = false;

  private:
    PhotoLibraryViewController() = default;
    std::shared_ptr<PhotoLibraryViewController> self();
    void rspAddWalkboxFile(const fnd::Value &error);
    void rspQueryUploadStatus(const fnd::Value &error);
    // Cancel button, busy view and flag go.
    void endUpload();
};
