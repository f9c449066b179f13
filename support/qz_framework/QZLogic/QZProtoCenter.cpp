/*
 * Routes selector calls to the framework's centre object and passes responses on to the handlers
 * registered for the selector. The free functions first look up the centre; requests then call its
 * method directly, while responses are packed into a message and go through qz_internal_rsp_proc,
 * either at once or from the main run loop. Handlers are held weakly, so registering one does not
 * keep it alive.
 */
#include "QZProtoCenter.h"

#include <algorithm>

#include "QZFramework.h"
#include "fnd_run_loop.h"

bool QZProtoCenter::registerObj(const std::shared_ptr<fnd::Object> &obj,
                                const std::string &selector)
{
    auto &list = dictRspObjs_[selector];
    bool listed = std::any_of(list.begin(), list.end(),
                              [&](const HandlerRef &r) { return r.identity == obj.get(); });
    if (!listed)
        list.push_back({obj.get(), obj});
    return true;
}

void QZProtoCenter::unregisterObj(const fnd::Object *obj, const std::string &selector)
{
    auto it = dictRspObjs_.find(selector);
    if (it == dictRspObjs_.end())
        return;
    auto &list = it->second;
    auto ref = std::find_if(list.begin(), list.end(),
                            [&](const HandlerRef &r) { return r.identity == obj; });
    if (ref != list.end())
        list.erase(ref);
    // An entry left empty would make qz_internal_rsp_proc return null instead of the centre's
    // result.
    if (list.empty())
        dictRspObjs_.erase(it);
}

fnd::Value QZProtoCenter::qz_internal_rsp_proc(const fnd::Value &message)
{
    std::string selector = message[0].asString();
    const fnd::Value &param = message.size() >= 2 ? message[1] : fnd::nullValue();
    fnd::Value centre_result = performSelector(selector, param).value_or(fnd::Value());

    // Snapshot: handlers may register or unregister while they are called.
    auto snapshot = dictRspObjs_;
    auto it = snapshot.find(selector);
    if (it == snapshot.end())
        return centre_result;
    // All live handlers are locked before the first call, so one that is unregistered or released
    // by an earlier handler is still called this time.
    std::vector<std::shared_ptr<fnd::Object>> held;
    for (const auto &ref : it->second)
        if (auto obj = ref.object.lock())
            held.push_back(std::move(obj));
    // Once the selector has an entry, the centre's result is only passed to the handlers: if none
    // of them answers, the caller gets null.
    fnd::Value result;
    for (const auto &obj : held) {
        if (!obj->respondsToSelector(selector))
            continue;
        if (auto answer = obj->performSelector(selector, centre_result))
            result = std::move(*answer);
    }
    return result;
}

static std::shared_ptr<QZProtoCenter> centre_for(const std::string &selector)
{
    auto centre = QZFramework::getObj().protoCenter();
    if (!centre || selector.empty() || !centre->respondsToSelector(selector))
        return nullptr;
    return centre;
}

static fnd::Value dispatch_message(const std::string &selector, const fnd::Value &param)
{
    fnd::Value message;
    message.append(selector);
    // A null parameter is left out, giving a message of one element; qz_internal_rsp_proc then
    // reads the missing second element as null.
    if (!param.isNull())
        message.append(param);
    return message;
}

fnd::Value qz_protoCallReq(const std::string &selector, const fnd::Value &param)
{
    auto centre = centre_for(selector);
    if (!centre)
        return fnd::Value();
    return centre->performSelector(selector, param).value_or(fnd::Value());
}

fnd::Value qz_protoCallGet(const std::string &selector, const fnd::Value &param)
{
    return qz_protoCallReq(selector, param);
}

bool qz_protoCallRsp(const std::string &selector, const fnd::Value &param)
{
    auto centre = centre_for(selector);
    if (!centre)
        return false;
    fnd::Value message = dispatch_message(selector, param);
    // The task owns the centre and the message until it runs. Handlers are looked up at that
    // moment, so one registered after this call can still receive it, and the results are dropped.
    fnd::RunLoop::main().post(
        [centre, message = std::move(message)] { centre->qz_internal_rsp_proc(message); });
    return true;
}

fnd::Value qz_protoCallRspDirectly(const std::string &selector, const fnd::Value &param)
{
    auto centre = centre_for(selector);
    if (!centre)
        return fnd::Value();
    return centre->qz_internal_rsp_proc(dispatch_message(selector, param));
}

bool qz_protoRegHandlerOf(const std::shared_ptr<fnd::Object> &self, const std::string &selector)
{
    auto centre = QZFramework::getObj().protoCenter();
    // The centre need not implement the selector for registration to succeed, but centre_for stops
    // the response calls until it does.
    if (selector.empty() || !centre || !self)
        return false;
    return centre->registerObj(self, selector);
}

void qz_protoUnregHandlerOf(const fnd::Object *self, const std::string &selector)
{
    auto centre = QZFramework::getObj().protoCenter();
    if (!selector.empty() && centre)
        centre->unregisterObj(self, selector);
}
