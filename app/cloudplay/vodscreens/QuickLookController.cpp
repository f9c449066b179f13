#include "QuickLookController.h"

#include <iconv.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBUILayer.h"
#include "RootViewController.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"

namespace
{

// bytes, read in the encoding from, as UTF-16 with a byte-order mark in
// the machine's order; none when they are not valid in from. One pass
// straight into UTF-16: a UTF-8 round trip first would cost a second
// whole-file pass and copy for nothing.
std::optional<std::string> toUtf16(std::string_view bytes, const char *from)
{
    iconv_t cd = iconv_open("UTF-16", from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    // No encoding tried spends less than one byte on a UTF-16 unit: one
    // allocation holds the result (the pages are touched only as written).
    out.reserve(2 * bytes.size() + 2);
    // iconv never writes through its input pointer; the cast only meets
    // its C signature.
    char *inp = const_cast<char *>(bytes.data());
    size_t inleft = bytes.size();
    char buffer[16384];
    bool ok = true;
    while (ok && inleft > 0) {
        char *outp = buffer;
        size_t outleft = sizeof buffer;
        size_t done = iconv(cd, &inp, &inleft, &outp, &outleft);
        out.append(buffer, sizeof buffer - outleft);
        ok = done != static_cast<size_t>(-1) || errno == E2BIG;
    }
    if (ok) {
        char *outp = buffer;
        size_t outleft = sizeof buffer;
        iconv(cd, nullptr, nullptr, &outp, &outleft);
        out.append(buffer, sizeof buffer - outleft);
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    return out;
}

bool hasPrefix(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// What the platform's detection reads: a byte-order mark, or UTF-8.
std::optional<std::string> detected(std::string_view bytes)
{
    if (hasPrefix(bytes, "\xFF\xFE") || hasPrefix(bytes, "\xFE\xFF"))
        return toUtf16(bytes, "UTF-16");
    if (hasPrefix(bytes, "\xEF\xBB\xBF"))
        return toUtf16(bytes.substr(3), "UTF-8");
    return toUtf16(bytes, "UTF-8");
}

bool endsWithTxt(const std::string &path)
{
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    for (char &c : name)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name.size() >= 3 && name.compare(name.size() - 3, 3, "txt") == 0;
}

// path under the name name, for other programs: a link (a copy across file
// systems) in a folder of its own; path itself when name is not a plain
// file name or the link cannot be made.
std::string underDisplayName(const std::string &path, const std::string &name)
{
    namespace fs = std::filesystem;
    const std::string own = fs::path(path).filename().string();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name == own)
        return path;
    const fs::path folder = fs::path(QuickLookController::previewCopyFolder()) / "named" / own;
    const fs::path target = folder / name;
    std::error_code ec;
    fs::remove(target, ec);
    fs::create_directories(folder, ec);
    fs::create_hard_link(path, target, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(path, target, ec);
    }
    return ec ? path : target.string();
}

} // namespace

std::optional<std::string> QuickLookController::transcodingForFilePath(const std::string &path)
{
    std::string bytes;
    if (!fnd::readWholeFile(path, &bytes))
        return std::nullopt;
    std::optional<std::string> utf16 = detected(bytes);
    for (const char *encoding : {"GB18030", "UTF-16", "UTF-16BE", "UTF-8", "GB2312"}) {
        if (utf16)
            break;
        utf16 = toUtf16(bytes, encoding);
    }
    return utf16;
}

std::string QuickLookController::previewCopyFolder()
{
    return fnd::appendPathComponent(fnd::cachesDirectory(), "tmp/preview");
}

void QuickLookController::fail(const fnd::Value &error)
{
    if (auto delegate = delegate_.lock())
        delegate->quickLookDidFailedOpenFile(*this, error);
}

namespace
{

// The file to preview for the text file path: its UTF-16 copy in folder,
// or path itself when it reads in none of the encodings or the copy cannot
// be written. The user's file stays as it is, so a wrong guess of the
// encoding costs nothing but the copy. Any thread.
std::string previewableText(const std::string &path, const std::string &folder)
{
    std::optional<std::string> utf16 = QuickLookController::transcodingForFilePath(path);
    if (!utf16)
        return path;
    // A name ending in "txt" without the dot still shows as text.
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() < 4 || name[name.size() - 4] != '.')
        name += ".txt";
    std::string copy = fnd::appendPathComponent(folder, name);
    // A cache file, made again at every preview: forcing it to storage
    // would only make the user wait for the disk.
    if (fnd::createDirectories(folder) &&
        fnd::writeFileAtomically(copy, *utf16, 0600, fnd::WriteDurability::Replaced))
        return copy;
    return path;
}

} // namespace

void QuickLookController::previewWithPath(const std::string &path, const std::string &fileName,
                                          const ui::ViewControllerPtr &presenter)
{
    const uint64_t request = ++request_;
    if (!endsWithTxt(path))
        return showPreview(path, fileName, presenter);
    // Reading and converting megabytes takes long enough to freeze the
    // screen: it runs on a worker while the opener's loading view stays up.
    std::weak_ptr<QuickLookController> weak =
        std::static_pointer_cast<QuickLookController>(shared_from_this());
    std::weak_ptr<ui::ViewController> weakPresenter = presenter;
    fnd::dispatchGlobalAsync([weak, weakPresenter, request, path, fileName,
                              folder = previewCopyFolder()] {
        std::string shown = previewableText(path, folder);
        fnd::dispatchMainAsync([weak, weakPresenter, request, shown, fileName] {
            auto self = weak.lock();
            if (self && self->request_ == request)
                self->showPreview(shown, fileName, weakPresenter.lock());
        });
    });
}

void QuickLookController::showPreview(const std::string &shown, const std::string &fileName,
                                      const ui::ViewControllerPtr &presenter)
{
    fileUrl_ = shown;
    fileName_ = fileName;
    presenter_ = presenter;
    if (!ui::PreviewController::canPreviewItem(fileUrl_))
        return fail(NBError::logicError(-22, "暂不支持打开此格式"));
    preview_ = std::make_shared<ui::PreviewController>();
    auto self = std::static_pointer_cast<QuickLookController>(shared_from_this());
    preview_->setDataSource(self);
    preview_->setDelegate(self);
    preview_->setCurrentPreviewItemIndex(0);
    if (presenter)
        presenter->presentViewController(preview_, false);
    if (auto delegate = delegate_.lock())
        delegate->quickLookDidFinishedOpenFile(*this);
}

void QuickLookController::presentOptionsWithPath(const std::string &path,
                                                 const std::string &fileName, const ui::Rect &rect,
                                                 const ui::View *view)
{
    ++request_; // a text still converting for a preview is no longer wanted
    fileUrl_ = underDisplayName(path, fileName);
    document_ = ui::DocumentInteractionController::interactionControllerWithURL(fileUrl_);
    document_->setDelegate(std::static_pointer_cast<QuickLookController>(shared_from_this()));
    if (!view || !document_->presentOptionsMenuFromRect(rect, *view, true)) {
        NBMessageDescription::showDescriptionByCode(1101);
        document_->dismissMenuAnimated(false);
    }
    fail(NBError::logicError(-23, "使用第三方程序打开"));
}

void QuickLookController::dismissOptionsPopover()
{
    if (document_)
        document_->dismissMenuAnimated(false);
}

ui::ViewControllerPtr QuickLookController::documentInteractionControllerViewControllerForPreview(
    ui::DocumentInteractionController &)
{
    if (auto presenter = presenter_.lock())
        return presenter;
    const auto &layer = NBCurrentUILayer();
    return layer ? layer->rootVC : nullptr;
}
