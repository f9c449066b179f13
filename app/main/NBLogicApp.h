// The application logic's start-up operations: what the application learns
// about itself and the device, its folders (with the move of an old layout),
// the engine's peer id and the engine start, the relay of the engine's
// task-state changes to the main thread, the configuration fetches with the
// update check, and the buffer and thumbnail maps. It keeps no state of its
// own: everything goes into the support core's records. Main thread, except
// the task-state callback (engine manager thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NBConfigLists.h"
#include "NBDataManager.h"
#include "NBTaskStateReceiver.h"
#include "NBUpdateInterface.h"
#include "fnd_value.h"

// The relay's receivers: the local-download logic (waiting, running,
// paused) and the download module (finished, failed). Set once at launch
// before the engine starts; a receiver gone by then is skipped.
void NBSetTaskStateReceivers(std::weak_ptr<NBTaskStateReceiver> local,
                             std::weak_ptr<NBTaskStateReceiver> download);

// The device identifier: the text of machineIdPath (the system's machine id)
// when it holds one, else a random identifier kept in fallbackPath (mode
// 0600), made on first use. Empty when neither can be had.
std::string NBDeviceIdentifier(const std::string &machineIdPath, const std::string &fallbackPath);

class NBLogicApp : public fnd::Object, public NBUpdateDelegate, public NBConfigListDelegate
{
  public:
    // The application's version text.
    static std::string getAppVersion();

    // Engine data, downloads and play cache folders under documents + "/nimbraHD".
    static std::string engineDataFolder();
    static std::string downloadFolder();
    static std::string playCacheFolder();

    // Versions, first-use and upgrade flags and the stored settings.
    fnd::Value getAppInfo();
    // Uninitialises whatever engine ran, moves an old layout, makes the
    // folders, copies the package's detection rules once, empties the play
    // cache and starts the engine. nil, or the first error
    // ("NBLogicErrorDomain" -2 for a folder or the copy, "NBGqmErrorDomain"
    // with the engine's status for the engine).
    fnd::Value initializeDownloadEngine();
    // What the last engine start gave: nil while the engine runs (or was
    // never started). Without an engine nothing downloads, plays or logs
    // in, so the application tells the user.
    const fnd::Value &engineStartError() const { return engineStartError_; }
    void uninitializeDownloadEngine();
    void moveDownloadEngineFromCachesToDocument();
    // Device facts, the engine's peer id and the disk space.
    fnd::Value getDeviceInfo();
    // The package's "nimbra_channelid.txt", else "0x21200001".
    fnd::Value getChannelId();
    // The saved user name (user defaults) and password (secret store).
    fnd::Value getUserInfo();
    void getUsernameAndPasswordFromDefaultSystem();
    void saveAppSearchEngine(int32_t index);

    // The update check: starts the fetch of the main configuration file;
    // each outcome schedules the next check (600 s after a failure, 86400 s
    // otherwise) and a newer version posts "rspCheckUpdate:".
    fnd::Value reqCheckUpdate();
    // The browser's lists, each fetched again 300 s after an error and
    // 172800 s after a success.
    fnd::Value reqGetRecommendUrl();
    fnd::Value reqGetBlacklistUrl();
    fnd::Value reqGetFilterStrings();
    // The update client (the shared one unless a test gives another).
    void setUpdateInterface(std::shared_ptr<NBUpdateInterface> update)
    {
        update_ = std::move(update);
    }
    void responseCheckUpdate(const fnd::Value &error) override;
    void responseGetRecommendedUrl(const fnd::Value &error) override;
    void responseGetBlacklistUrl(const fnd::Value &error) override;
    void responseGetFilterStrings(const fnd::Value &error) override;
    // With nil, the player takes the record's Dolby switch.
    void responseGetDisableDolby(const fnd::Value &error) override;

    // The buffer and thumbnail folders and their stored index maps.
    fnd::Value getBufferDictionary();
    fnd::Value getThumbnailDictionary();

    // Where the device identifier is read (tests point it elsewhere).
    void setMachineIdPath(const std::string &path) { machineIdPath_ = path; }

  private:
    NBDataManager &data() const;
    void schedule(double seconds, fnd::Value (NBLogicApp::*request)());
    fnd::Value copyDetectRules(const std::string &gqm);
    fnd::Value startDownloadEngine();

    std::shared_ptr<NBUpdateInterface> update_ = NBUpdateInterface::defaultUpdateInterface();
    std::string machineIdPath_ = "/etc/machine-id";
    fnd::Value engineStartError_;
};

// The engine's task-state callback (engine manager thread): hands the task
// id to the receivers on the main thread without waiting. Returns 0.
int32_t NBTaskStateChangedCallback(uint32_t task_id, const struct GQM_TASK_INFO *info);
