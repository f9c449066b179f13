/*
 * Turns the engine's C callbacks into one-shot function answers on the main loop. A request parks
 * its function in a table under a fresh number, and that number travels through the engine as user
 * data. The callback copies the result on the engine thread and posts it with the number to the
 * main loop, where the table removes the function and runs it. When the engine refuses a call, the
 * entry is taken out again and the function never runs.
 */
#include "NBVodEngine.h"

#include <cstring>
#include <map>

#include "fnd_dispatch.h"
#include "gqm_api.h"
#include "vaveri_records.h"

namespace
{

// The waiting answers by the number that travels as the engine's user
// data. Main thread only; the engine threads only post copies to it.
template <typename Answer> class Waiting
{
  public:
    uintptr_t add(std::function<void(const Answer &)> done)
    {
        uintptr_t id = ++last_;
        table_[id] = std::move(done);
        return id;
    }
    void drop(uintptr_t id) { table_.erase(id); }
    void deliver(uintptr_t id, const Answer &answer)
    {
        auto at = table_.find(id);
        if (at == table_.end())
            return;
        // Moved out and erased before it runs, so done may start a new request or drop an entry
        // without disturbing this lookup, and it runs at most once.
        auto done = std::move(at->second);
        table_.erase(at);
        done(answer);
    }

  private:
    uintptr_t last_ = 0;
    std::map<uintptr_t, std::function<void(const Answer &)>> table_;
};

// Each answer type has its own table and numbering, so the same id can wait in both; a callback
// must deliver to the table its request was added to.
Waiting<NBVodUrlAnswer> &urlWaiting()
{
    static Waiting<NBVodUrlAnswer> waiting;
    return waiting;
}

Waiting<NBVodIdentity> &identityWaiting()
{
    static Waiting<NBVodIdentity> waiting;
    return waiting;
}

// Engine thread: copies the result and hands it to the main loop.
void getvod_callback(VAVERI_VOD_URL_RESULT *r)
{
    NBVodUrlAnswer answer;
    answer.result = r->head.result;
    for (size_t i = 0; i < 4; ++i) {
        answer.slots[i].size = r->slots[i].file_size;
        // The length stops at the array's size, so a URL that fills its slot without a terminator
        // is not read past the end.
        answer.slots[i].url.assign(r->slots[i].url, strnlen(r->slots[i].url, sizeof r->slots[i].url));
    }
    uintptr_t id = r->head.user_data;
    fnd::dispatchMainAsync([id, answer] { urlWaiting().deliver(id, answer); });
}

void query_shum_callback(const GQ_SHUB_ANSWER *a)
{
    NBVodIdentity identity;
    identity.result = a->result;
    identity.size = a->file_size;
    memcpy(identity.cid, a->cid, sizeof identity.cid);
    memcpy(identity.gcid, a->gcid, sizeof identity.gcid);
    uintptr_t id = a->user_data;
    fnd::dispatchMainAsync([id, identity] { identityWaiting().deliver(id, identity); });
}

class GqmEngine : public NBVodEngine
{
  public:
    int getVodUrl(uint64_t size, const uint8_t *cid, const uint8_t *gcid,
                  std::function<void(const NBVodUrlAnswer &)> done) override
    {
        VAVERI_VOD_URL_PARAM p{};
        p.file_size = size;
        memcpy(p.cid, cid, sizeof p.cid);
        memcpy(p.gcid, gcid, sizeof p.gcid);
        p.user_data = urlWaiting().add(std::move(done));
        p.callback = getvod_callback;
        uint32_t actionId = 0;
        int status = gqm_vaveri_get_vod_url(&p, &actionId);
        // Delivery needs a later main loop turn, so this drop comes before any answer could look
        // for the id.
        if (status)
            urlWaiting().drop(p.user_data);
        return status;
    }
    int queryShubByUrl(const std::string &url,
                       std::function<void(const NBVodIdentity &)> done) override
    {
        GQ_SHUB_REQUEST request{};
        request.url = url.c_str();
        request.callback = query_shum_callback;
        request.user_data = identityWaiting().add(std::move(done));
        int status = gqm_query_shub_by_url(&request, query_shum_callback);
        if (status)
            identityWaiting().drop(request.user_data);
        return status;
    }
    NBText cookie() override
    {
        const char *text = gqm_vaveri_get_cookie();
        if (!text)
            return std::nullopt;
        return std::string(text);
    }
    void keepalive() override { gqm_member_keepalive(); }
};

} // namespace

std::shared_ptr<NBVodEngine> NBVodEngineOfGqm()
{
    return std::make_shared<GqmEngine>();
}
