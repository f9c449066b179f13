// The message bus: a centre object (the application installs its own
// subclass in the framework) and handlers registered per selector. A
// request goes to the centre alone; a response goes to the centre and then
// to every handler of the selector with the centre's result.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fnd_object.h"
#include "fnd_value.h"

class QZProtoCenter : public fnd::Object
{
  public:
    // A handler reference: does not keep its object alive and is compared by
    // identity. One whose object is gone is skipped.
    struct HandlerRef {
        const fnd::Object *identity;
        std::weak_ptr<fnd::Object> object;
    };

    // Always true; the same object is listed once per selector.
    bool registerObj(const std::shared_ptr<fnd::Object> &obj, const std::string &selector);
    // Removes the first reference to obj; a selector left without handlers
    // loses its entry.
    void unregisterObj(const fnd::Object *obj, const std::string &selector);
    // The dispatch step for a message [selector, parameter?]: the centre's
    // method, then every handler that implements the selector with the
    // centre's result; the last handler result wins. Without handlers the
    // centre's result.
    fnd::Value qz_internal_rsp_proc(const fnd::Value &message);

    const std::map<std::string, std::vector<HandlerRef>> &dictRspObjs() const
    {
        return dictRspObjs_;
    }

  private:
    std::map<std::string, std::vector<HandlerRef>> dictRspObjs_;
};

// The bus calls any object may make; the centre is the framework's
// protoCenter. A selector the centre does not implement (or an empty one)
// gives nil / false and calls nothing.
fnd::Value qz_protoCallReq(const std::string &selector, const fnd::Value &param);
fnd::Value qz_protoCallGet(const std::string &selector, const fnd::Value &param);
// Queued on the main run loop even from the main thread; true when queued.
bool qz_protoCallRsp(const std::string &selector, const fnd::Value &param);
fnd::Value qz_protoCallRspDirectly(const std::string &selector, const fnd::Value &param);
bool qz_protoRegHandlerOf(const std::shared_ptr<fnd::Object> &self, const std::string &selector);
void qz_protoUnregHandlerOf(const fnd::Object *self, const std::string &selector);
