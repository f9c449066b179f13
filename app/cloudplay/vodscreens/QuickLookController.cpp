#include "QuickLookController.h"

#include <iconv.h>

#include <cerrno>
#include <filesystem>

#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBUILayer.h"
#include "RootViewController.h"
#include "fnd_file_manager.h"

namespace
{

// bytes converted from one encoding to another; none when they are not
// valid in the source encoding.
std::optional<std::string> convert(const std::string &bytes, const char *from, const char *to)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    std::string in = bytes;
    char *inp = in.data();
    size_t inleft = in.size();
    char buffer[4096];
    bool ok = true;
    while (inleft > 0) {
        char *outp = buffer;
        size_t outleft = sizeof buffer;
        size_t done = iconv(cd, &inp, &inleft, &outp, &outleft);
        out.append(buffer, sizeof buffer - outleft);
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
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

bool hasPrefix(const std::string &text, const char *prefix, size_t n)
{
    return text.size() >= n && text.compare(0, n, prefix, n) == 0;
}

// What the platform's detection reads: a byte-order mark, or UTF-8.
std::optional<std::string> detected(const std::string &bytes)
{
    if (hasPrefix(bytes, "\xFF\xFE", 2) || hasPrefix(bytes, "\xFE\xFF", 2))
        return convert(bytes, "UTF-16", "UTF-8");
    if (hasPrefix(bytes, "\xEF\xBB\xBF", 3))
        return convert(bytes.substr(3), "UTF-8", "UTF-8");
    return convert(bytes, "UTF-8", "UTF-8");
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
    std::optional<std::string> text = detected(bytes);
    for (const char *encoding : {"GB18030", "UTF-16", "UTF-16BE", "UTF-8", "GB2312"}) {
        if (text)
            break;
        text = convert(bytes, encoding, "UTF-8");
    }
    if (!text)
        return std::nullopt;
    // "UTF-16" writes the byte-order mark, then the machine's order.
    return convert(*text, "UTF-8", "UTF-16");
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

void QuickLookController::previewWithPath(const std::string &path, const std::string &fileName,
                                          const ui::ViewControllerPtr &presenter)
{
    std::string shown = path;
    if (endsWithTxt(path)) {
        // The user's file stays as it is: the preview shows a converted copy,
        // and a wrong guess of the encoding costs nothing but the copy.
        if (auto utf16 = transcodingForFilePath(path)) {
            std::string folder = previewCopyFolder();
            // A name ending in "txt" without the dot still shows as text.
            std::string name = path.substr(path.rfind('/') + 1);
            if (name.size() < 4 || name[name.size() - 4] != '.')
                name += ".txt";
            std::string copy = fnd::appendPathComponent(folder, name);
            if (fnd::createDirectories(folder) && fnd::writeFileAtomically(copy, *utf16))
                shown = copy;
        }
    }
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
