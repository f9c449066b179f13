// The sharing computer's HTTP interface: folder listings (Basic
// authentication under the fixed user name whenever a password is given)
// and the probe that precedes a download. Replies go to the delegate (the
// LAN share logic) on the main thread. Main thread, except the cancel flag,
// which the listing's parse reads on a worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "NBShareTransfer.h"
#include "fnd_value.h"

// Request tags.
enum : int32_t {
    kNBShareTagFolder = 1,
    kNBShareTagProbe = 2,
};

// Files up to this size are fetched whole by the probe.
inline constexpr uint64_t kNBShareSmallFileSize = 10240;

class NBWirelessShareInterfaceDelegate
{
  public:
    virtual ~NBWirelessShareInterfaceDelegate() = default;
    // A listing ended: nil (the entries are in the share record) or an error.
    virtual void responseRefreshWirelessShareTask(const fnd::Value &error,
                                                  const fnd::Value &userData) = 0;
    // A large file's probe answered, or a probe failed: error or nil, and
    // the probe's description (nil after an answer other than 200).
    virtual void responseCreateWirelessShareTask(const fnd::Value &error,
                                                 const fnd::Value &description) = 0;
    // A small file lies complete in the download folder under its name.
    virtual void responseCreateWirelessShareLittleTask(const fnd::Value &error,
                                                       const fnd::Value &description) = 0;
};

class NBWirelessShareInterface
{
  public:
    static const std::shared_ptr<NBWirelessShareInterface> &defaultWirelessShareInterface();

    void setDelegate(std::weak_ptr<NBWirelessShareInterfaceDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    // -1 (nothing sent) without an address or a path, or for port 0; else 0.
    int requestRefreshWirelessShareFileList(const std::string &ip, uint32_t port,
                                            const std::string &path,
                                            const std::optional<std::string> &password);
    // -1 without a URL, -3 for a name that is not one path component; else 0.
    int requestTryCreateWirelessShareTask(const std::string &url, uint64_t size,
                                          const std::string &name,
                                          const std::optional<std::string> &cid);
    void cancelOpenFolder();

    bool bUICanceled() const { return uiCanceled_->load(); }
    void setBUICanceled(bool canceled) { uiCanceled_->store(canceled); }

  private:
    void folderEnded(NBShareTransferEnd &end);
    void probeEnded(NBShareTransferEnd &end, const fnd::Value &description, bool small,
                    const std::string &folder, const std::string &name);
    std::shared_ptr<NBWirelessShareInterfaceDelegate> delegate() const { return delegate_.lock(); }

    std::weak_ptr<NBWirelessShareInterfaceDelegate> delegate_;
    std::shared_ptr<NBShareTransfer> openFolderRequest_;
    std::shared_ptr<std::atomic<bool>> uiCanceled_ = std::make_shared<std::atomic<bool>>(false);
};
