/*
 * Carries one open from the key map or a fetch to its notification. While a fetch runs, the
 * observer is registered and the local downloads are held back; end() undoes both before the
 * outcome is posted.
 */
#include "NBBufferOpen.h"

#include <filesystem>
#include <system_error>

#include "NBCoreServices.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_notification.h"

namespace
{

constexpr const char *kFetched = "rspDownloadToBuffer:";

NBModularBuffer &buffer_module()
{
    return *NBSupportCore::modules().bufferModular();
}

} // namespace

// The observer's lambda captures this, so it must not outlast the object.
NBBufferOpen::~NBBufferOpen()
{
    if (observing_)
        fnd::NotificationCenter::defaultCenter().removeObserver(this, kFetched);
}

void NBBufferOpen::answer(const fnd::Value &outcome)
{
    NBNotificationCenter::postNotificationName(reply_, outcome, sender_);
}

bool NBBufferOpen::answerFromCopy(const std::string &key)
{
    NBDataManager &d = NBSupportCore::data();
    NBBufferData &record = *d.bufferData;
    auto it = record.dicBufferFilePath->find(key);
    if (it == record.dicBufferFilePath->end())
        return false;
    std::string path = d.appData->strBufferPath.value_or("") + "/" + it->second;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        record.dicBufferFilePath->erase(it);
        return false;
    }
    // The record is filled before the answer, since nil tells the listener to read the file from
    // there.
    record.strBufferFilePath = path;
    record.uFileType = QZCommonKitsNB::getFileTypeFromName(it->second);
    answer(fnd::Value());
    return true;
}

void NBBufferOpen::fetch(const fnd::Value &request)
{
    NBCoreServices::localDownloadsGiveWay(NBCoreServices::kTransferLimit);
    // Registered before the request goes out, so its end cannot be missed, and only once however
    // often fetch() is called.
    if (!observing_)
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, kFetched,
            [this](const fnd::Notification &n) { fetched(NBNotification::parameter(n)); });
    observing_ = true;
    fnd::Value error = buffer_module().reqDownloadToBuffer(request);
    if (NBError::isError(error)) {
        end();
        answer(error);
    }
}

void NBBufferOpen::end()
{
    NBCoreServices::localDownloadsGoOn();
    if (observing_)
        fnd::NotificationCenter::defaultCenter().removeObserver(this, kFetched);
    observing_ = false;
}

void NBBufferOpen::fetched(const fnd::Value &error)
{
    end();
    // end() has already run, so the local downloads go on after a cancelled fetch too.
    if (bOpenCanceled)
        return;
    // Whatever error the module posts becomes -12 here, whereas a refusal in fetch() is passed on
    // unchanged.
    answer(NBError::isError(error) ? NBError::logicError(-12, "下载到缓存失败") : fnd::Value());
}

fnd::Value NBBufferOpen::cancel()
{
    // Set before the module is asked and kept when it refuses, so the end of a fetch that could
    // not be stopped stays silent.
    bOpenCanceled = true;
    fnd::Value error = buffer_module().reqCancelDownload();
    if (NBError::isError(error))
        return error;
    end();
    answer(NBError::logicError(-11, "用户取消该操作"));
    return fnd::Value();
}
