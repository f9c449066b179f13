// The LAN share's logic: finds sharing computers (SSDP first, the engine's
// LAN search when SSDP found nobody), lists their folders, makes local
// download tasks of their files, fetches a file for opening and finds the
// subtitles beside a shared video. Answers with the reply notifications
// ("rspRefreshWirelessShareHost:" and so on: nil or an error). Main thread,
// except the SSDP host step, which runs on the search thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NBShareSsdp.h"
#include "NBShareTransfer.h"
#include "NBWirelessShareData.h"
#include "NBWirelessShareInterface.h"
#include "fnd_object.h"
#include "fnd_value.h"

// Engine search record layout (what the engine reports per computer).
inline constexpr size_t kNBShareHostRecordSize = 356;

class NBLogicWirelessShare : public fnd::Object, public NBWirelessShareInterfaceDelegate
{
  public:
    // usageEvent raises a usage event (the report record's fields set first).
    explicit NBLogicWirelessShare(std::function<void(int32_t)> usageEvent = {});
    ~NBLogicWirelessShare() override;

    // ---- requests of the screens -------------------------------------------------------------
    void reqSearchWirelessShareHost();
    void stopSearchWirelessShareHost();
    void reqRefreshWirelessShareTask(uint32_t hostIndex, const std::string &requestPath,
                                     const std::optional<std::string> &hostPassword);
    void cancelOpenWirelessFolder();
    fnd::Value reqCreateWirelessShareTask(uint32_t index, const NBWirelessShareFileList &list);
    void reqOpenWirelessTask(uint32_t index);
    void cancelOpenWirelessTask();
    void destoryWirelessShareVodTask(uint32_t taskId, bool deleteFile);
    void findSubTitlesForPlayer(const std::string &videoName);

    // ---- entry points of the lower layers -----------------------------------------------------
    // Search thread: the host-information request for an SSDP location.
    void responseRefreshWirelessShareHostSSDP(const std::string &location,
                                              const std::atomic<bool> &stop, uint64_t search);
    void responseRefreshWirelessShareHostFinishSSDP(int32_t result);
    // The engine's 356-byte host record (empty: a failed report).
    void responseRefreshWirelessShareHost(const fnd::Data &record);
    void responseRefreshWirelessShareHostFinish(const std::optional<int32_t> &result);
    void responseRefreshWirelessShareTask(const fnd::Value &error,
                                          const fnd::Value &userData) override;
    void responseCreateWirelessShareTask(const fnd::Value &error,
                                         const fnd::Value &description) override;
    void responseCreateWirelessShareLittleTask(const fnd::Value &error,
                                               const fnd::Value &description) override;

    // ---- steps ---------------------------------------------------------------------------------
    void reqSearchServerByGqm();
    // 0, 3173 when the disk cannot hold the file beside what unfinished
    // tasks still need, -1 without a URL, else the engine's status.
    int createWirelessShareTask(const std::string &url, uint64_t size, const std::string &name,
                                const std::optional<std::string> &cid);

    // Tests shorten the SSDP silence.
    NBShareSsdpSearch &ssdpSearch() { return ssdp_; }
    // The search now current; reports of older ones are dropped. Any thread.
    uint64_t currentSearch() const { return search_.load(); }

  private:
    void post(const std::string &name, const fnd::Value &parameter);
    void usageEvent(int32_t event);
    void attachInterface();
    std::weak_ptr<NBLogicWirelessShare> weakSelf();
    void openEnded(NBShareTransferEnd &end, const std::string &path);

    std::function<void(int32_t)> usageEvent_;
    NBShareSsdpSearch ssdp_;
    std::atomic<uint64_t> search_{0};
    std::shared_ptr<NBShareTransfer> theOpenningRequest;
};
