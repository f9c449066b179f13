// What the cloud-play logic asks of the engine manager: the play URLs of a
// video by its ids, the ids of a URL from the hub, the offline service's
// cookie and the member keep-alive. Answers come on the main run loop on a
// later turn, never inside the call. The application uses the engine's
// own (NBVodEngineOfGqm); tests give a stand-in that answers on their clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "NBRecord.h"

// One play URL of the answer: normal, high, first and second mobile.
struct NBVodUrlSlot {
    uint64_t size = 0;
    std::string url;
};

struct NBVodUrlAnswer {
    int32_t result = 0;
    NBVodUrlSlot slots[4];
};

// The hub's answer about a URL (result 0: found).
struct NBVodIdentity {
    uint32_t result = 0;
    uint64_t size = 0;
    uint8_t cid[20] = {};
    uint8_t gcid[20] = {};
};

class NBVodEngine
{
  public:
    virtual ~NBVodEngine() = default;
    // The engine's status of the call; done runs later only after 0.
    virtual int getVodUrl(uint64_t size, const uint8_t *cid, const uint8_t *gcid,
                          std::function<void(const NBVodUrlAnswer &)> done) = 0;
    virtual int queryShubByUrl(const std::string &url,
                               std::function<void(const NBVodIdentity &)> done) = 0;
    // The offline service's session cookie; none when the engine has none.
    virtual NBText cookie() = 0;
    virtual void keepalive() = 0;
};

std::shared_ptr<NBVodEngine> NBVodEngineOfGqm();
