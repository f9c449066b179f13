// The application logic's start-up operations: the application's folders
// (with the move of an old layout), the engine's peer id and the engine
// start, and the relay of the engine's task-state changes to the main
// thread. Everything it learns goes into the data manager's records. Main
// thread, except the task-state callback (engine manager thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NBDataManager.h"
#include "NBUpdateInterface.h"
#include "fnd_value.h"

// Who learns of a task's state change; each receives a list holding the task
// id as one unsigned number, on the main thread.
class NBTaskStateReceiver
{
  public:
    virtual ~NBTaskStateReceiver() = default;
    virtual void resumeFinished(const fnd::Value &) {}        // waiting, running
    virtual void pauseFinished(const fnd::Value &) {}         // paused
    virtual void downloadFinished(const fnd::Value &) {}      // finished
    virtual void downloadingTaskFailed(const fnd::Value &) {} // failed
};

// The relay's receivers: the local-download logic (waiting, running,
// paused) and the download module (finished, failed). Set once at launch
// before the engine starts; a receiver gone by then is skipped.
void NBSetTaskStateReceivers(std::weak_ptr<NBTaskStateReceiver> local,
                             std::weak_ptr<NBTaskStateReceiver> download);

// The device identifier: the text of machineIdPath (the system's machine id)
// when it holds one, else a random identifier kept in fallbackPath (mode
// 0600), made on first use. Empty when neither can be had.
std::string NBDeviceIdentifier(const std::string &machineIdPath, const std::string &fallbackPath);

class NBLogicApp : public fnd::Object, public NBUpdateDelegate
{
  public:
    explicit NBLogicApp(std::shared_ptr<NBDataManager> data);

    // Engine data, downloads and play cache folders under documents + "/nimbraHD".
    static std::string engineDataFolder();
    static std::string downloadFolder();
    static std::string playCacheFolder();

    // Uninitialises whatever engine ran, moves an old layout, makes the
    // folders, empties the play cache and starts the engine. nil, or the
    // first error ("NBLogicErrorDomain" -2 for a folder, "NBGqmErrorDomain"
    // with the engine's status for the engine).
    fnd::Value initializeDownloadEngine();
    void uninitializeDownloadEngine();
    void moveDownloadEngineFromCachesToDocument();

    // The update check: starts the fetch of the main configuration file;
    // each outcome schedules the next check (600 s after a failure, 86400 s
    // otherwise) and a newer version posts "rspCheckUpdate:".
    fnd::Value reqCheckUpdate();
    // The update client (the shared one unless a test gives another).
    void setUpdateInterface(std::shared_ptr<NBUpdateInterface> update)
    {
        update_ = std::move(update);
    }
    void responseCheckUpdate(const fnd::Value &error) override;

    // The network status the engine start reads (0 none, 1 Wi-Fi, 2 cellular).
    void setNetworkStatus(int32_t status) { networkStatus_ = status; }
    // Where the device identifier is read (tests point it elsewhere).
    void setMachineIdPath(const std::string &path) { machineIdPath_ = path; }

  private:
    std::shared_ptr<NBDataManager> data_;
    std::shared_ptr<NBUpdateInterface> update_ = NBUpdateInterface::defaultUpdateInterface();
    int32_t networkStatus_ = 1;
    std::string machineIdPath_ = "/etc/machine-id";
};

// The engine's task-state callback (engine manager thread): hands the task
// id to the receivers on the main thread without waiting. Returns 0.
int32_t NBTaskStateChangedCallback(uint32_t task_id, const struct GQM_TASK_INFO *info);
