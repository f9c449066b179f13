// The offline-download logic's side of the engine's offline client, in a
// unit of its own: the engine's offline records name their task states as
// the application's offline record does, so the two headers never meet.
// The requests fill the engine's request records; every reply is copied
// whole into a plain record on the engine thread and handed to the reply
// sink on the main thread on a later turn, so a reply never runs inside
// its request. Main thread, except the engine callbacks, which touch
// nothing but their own copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What an offline task and a file of a BT task share, as the engine has
// cached them. Texts are the record's raw bytes up to the first zero byte
// (not checked as UTF-8).
struct NBVaveriItemInfo {
    int32_t state = 0;
    std::string name;
    uint64_t size = 0;
    int32_t progress = 0;
    uint8_t cid[20] = {};
    uint8_t gcid[20] = {};
    std::string url;
    std::string cookie;
};

// One offline task.
struct NBVaveriTaskInfo : NBVaveriItemInfo {
    uint64_t taskId = 0;
    int32_t taskType = 0;
    uint32_t subNum = 0;
    uint32_t finishNum = 0;
    uint32_t leftDays = 0;
    std::string originUrl;
};

// One file of a BT task.
struct NBVaveriBtFileInfo : NBVaveriItemInfo {
    uint64_t fileId = 0;
    uint32_t fileIndex = 0;
};

// The head of every reply: the action, the user-data word of the request
// and the result code (0 success).
struct NBVaveriReply {
    uint32_t actionId = 0;
    uintptr_t userData = 0;
    int32_t result = 0;
};

struct NBVaveriListReply : NBVaveriReply {
    uint32_t totalCount = 0; // tasks on the service
    uint32_t received = 0;   // tasks received so far
    uint64_t totalSpace = 0;
    uint64_t availableSpace = 0;
};

struct NBVaveriCreateReply : NBVaveriReply {
    uint64_t availableSpace = 0;
    uint64_t totalSpace = 0;
    uint64_t taskId = 0;
    uint64_t size = 0;
    int32_t state = 0;
};

struct NBVaveriVodUrlReply : NBVaveriReply {
    uint64_t normalSize = 0;
    std::string normalUrl;
    uint64_t highSize = 0;
    std::string highUrl;
};

struct NBVaveriFluxReply : NBVaveriReply {
    uint64_t taskId = 0;
    uint64_t fileId = 0;
};

// Where the replies go, one method per request kind. Main thread.
class NBVaveriReplySink
{
  public:
    virtual ~NBVaveriReplySink() = default;
    virtual void responseRefreshVaveri(const NBVaveriListReply &reply) = 0;
    virtual void responseRefreshVaveriOverdue(const NBVaveriReply &reply) = 0;
    virtual void responseCreatVaveriTask(const NBVaveriCreateReply &reply) = 0;
    virtual void responseDeleteVaveriTask(const NBVaveriReply &reply) = 0;
    virtual void responseDelayVaveriTask(const NBVaveriReply &reply) = 0;
    virtual void responseCreateVaveriTaskAgain(const NBVaveriCreateReply &reply) = 0;
    virtual void responseDeleteVaveriOverdueForReCreate(const NBVaveriReply &reply) = 0;
    virtual void responseOpenBT(const NBVaveriReply &reply) = 0;
    virtual void responseQueryVaveriBtTask(const NBVaveriReply &reply) = 0;
    virtual void responseGetVodUrlForDownload(const NBVaveriVodUrlReply &reply) = 0;
    virtual void responseTakeOffFlux(const NBVaveriFluxReply &reply) = 0;
};

// The sink the replies are handed to, looked up on the main thread at each
// reply; a reply that finds none is dropped.
void NBVaveriSetReplySink(std::function<NBVaveriReplySink *()> find);

// The requests: 0 when the engine accepted (the action id is set where a
// request has one), else the engine's code. The user-data word comes back
// in the reply.
namespace NBVaveriEngine
{

int getTaskList(uint32_t *actionId);
int getOverdueTaskList(uint32_t *actionId);
int createTask(const std::string &url, const std::string &name, uint32_t *actionId);
// A magnet link (torrentPath empty) or a torrent file (magnet empty).
int createBtTask(const std::string &name, const std::string &torrentPath,
                 const std::string &magnet, uint32_t *actionId);
int deleteTask(uint64_t taskId, bool overdue, uintptr_t userData, uint32_t *actionId);
int delayTask(uint64_t taskId, uintptr_t userData, uint32_t *actionId);
int createTaskAgain(uint64_t taskId, uintptr_t userData, uint32_t *actionId);
// The removal of an expired task after its re-creation.
int deleteOverdueForReCreate(uint64_t taskId, uint32_t *actionId);
int getBtTaskFileList(uint64_t taskId, uintptr_t userData, uint32_t *actionId);
int queryBtTaskInfo(uint64_t taskId, uintptr_t userData, uint32_t *actionId);
int getVodUrl(uint64_t size, const uint8_t *cid, const uint8_t *gcid, uintptr_t userData,
              uint32_t *actionId);
int takeOffFlux(uint64_t taskId, uint64_t fileId, uintptr_t userData, uint32_t *actionId);

// Cache reads (answered at once).
int taskIdsByState(uint32_t mask, uint64_t *ids, uint32_t *count);
int taskInfo(uint64_t taskId, NBVaveriTaskInfo *out);
int btFileIdsByState(uint64_t taskId, uint32_t mask, uint64_t *ids, uint32_t *count);
int btFileInfo(uint64_t taskId, uint64_t fileId, NBVaveriBtFileInfo *out);
// The task id of a cached BT task (neither expired nor deleted) with the
// 40-digit info hash; 0 when none.
uint64_t taskIdByInfoHash(const std::string &infoHashHex);

// Whether a failed take-off-flux is worth another try: every failure but
// the service's refusal for good.
bool fluxRetryable(int32_t result);

} // namespace NBVaveriEngine
