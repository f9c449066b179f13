// The detection logic's side of the engine's page detection, in a unit of
// its own: the engine's offline records name their task states as the
// application's offline record does, so the two headers never meet. A
// page's reply is copied whole on the engine thread and handed to the sink
// on the main thread on a later turn. Main thread, except the engine
// callback, which touches nothing but its own copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The reply of a page detection.
struct NBDetectPageReply {
    int32_t actionId = 0; // -1 for a page the engine had detected before
    std::string pageUrl;  // as requested (UTF-8)
    int32_t result = 0;   // 0 success
    int32_t linkCount = 0;
};

// One detected link as the engine's 1560-byte record holds it. Texts are
// the record's bytes up to the first zero byte, not yet decoded.
struct NBDetectLinkRecord {
    int32_t urlType = 0;
    int32_t offlineStatus = 0; // 2: already an offline task
    uint64_t size = 0;
    std::string name;
    std::string url;
};

// The sink the page replies go to, looked up on the main thread at each
// reply; a reply that finds none is dropped.
void NBDetectSetPageSink(std::function<void(const NBDetectPageReply &)> sink);

namespace NBDetectEngine
{

// Starts the detection of a page (user data 0): 0 when the reply comes
// through the sink, else the engine's code.
int detectPage(const std::string &pageUrl);
// The ids of the page's links: with ids null the count, else at most
// *count ids and *count lowered to those written.
int linkIds(const std::string &pageUrl, uint32_t *ids, uint32_t *count);
int linkRecord(uint32_t linkId, NBDetectLinkRecord *out);

// The offline task of a resource: kind 1 by the 40 hex digits of a content
// hash, kinds 0 (URL) and 4 (ed2k URL) by the link. 0 with *taskId set, or
// the engine's code.
int taskIdByContentHash(const std::string &hex40, uint64_t *taskId);
int taskIdByLink(int32_t kind, const std::string &link, uint64_t *taskId);

} // namespace NBDetectEngine
