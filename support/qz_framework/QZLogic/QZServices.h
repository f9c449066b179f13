// The framework's non-visual services, created by type number through
// QZFramework::initPropertyOfType: the object register (type 0), the
// function-callback timers on the main run loop (type 4) and the reporter
// (type 5), which turns an action on an object into a path text sent as a
// usage report through the bus. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fnd_object.h"
#include "fnd_run_loop.h"
#include "fnd_value.h"

class QZObjRegister
{
  public:
    // Stores obj under the next unique number and answers it.
    uint64_t registerObject(const fnd::Value &obj);
    void unregisterObject(uint64_t id);
    fnd::Value getObjectByRegID(uint64_t id) const;
    fnd::Value popObjectByRegID(uint64_t id);

  private:
    std::map<uint64_t, fnd::Value> dictObjs_;
};

using QZCTimerFunc = void (*)(uint32_t timerId, void *userData);

class QZCTimer
{
  public:
    QZCTimer() = default;
    QZCTimer(const QZCTimer &) = delete;
    QZCTimer &operator=(const QZCTimer &) = delete;
    ~QZCTimer();

    // Replaces a timer of the same id; fn(timerId, userData) runs each time
    // it fires; a one-shot timer is gone after it fired.
    void setTimer(uint32_t timerId, double interval, bool repeats, QZCTimerFunc fn, void *userData);
    void killTimer(uint32_t timerId);
    bool hasTimer(uint32_t timerId) const { return dictTimers_.count(timerId) != 0; }

  private:
    std::map<uint32_t, std::shared_ptr<fnd::Timer>> dictTimers_;
};

// A titled node of the reporter's tree; holds its object without owning it.
struct QZReporterNode {
    const fnd::Object *obj = nullptr;
    std::string title;
    std::weak_ptr<QZReporterNode> parentNode;
};

class QZReporter
{
  public:
    QZReporter();

    bool isObjExist(const fnd::Object *obj) const;
    std::shared_ptr<QZReporterNode> findNodeOfObj(const fnd::Object *obj) const;
    // The titles from the top down to obj's node joined with "/" (the root
    // not included); "" when obj has no node.
    std::string getObjPath(const fnd::Object *obj) const;
    // Nothing for none or an object with a node. The parent is the root
    // without parentObj, parentObj's node, or none when it has no node.
    void addObj(const fnd::Object *obj, const std::string &title, const fnd::Object *parentObj);
    void releaseNode(QZReporterNode &node);
    // Children of obj's node move to that node's parent.
    void removeObj(const fnd::Object *obj);
    bool setParentObj(const fnd::Object *parentObj, const fnd::Object *obj);
    bool setTitle(const std::string &title, const fnd::Object *obj);
    // "qz_reportAction:" with [action, [path + "/" + each element]], unless
    // the path stays empty.
    void reportActionAtObj(const fnd::Object *obj, int action,
                           const std::vector<std::string> &paramInfo);
    // "qz_reportActionDirectly:" with [action, info?].
    void reportActionAtObjDirect(const fnd::Object *obj, int action, const fnd::Value &info);
    // "qz_reportActionOnAds:" with [action, ads].
    void reportActionAtObjAds(const fnd::Object *obj, int action, const fnd::Value &ads);

  private:
    std::vector<std::shared_ptr<QZReporterNode>> arObjNodes_;
    std::shared_ptr<QZReporterNode> rootNode_;
};

// Any object acting on its own reporter node (nothing without a reporter).
void qz_regQZReporterObj(const fnd::Object *self, const std::string &title,
                         const fnd::Object *parentObj);
void qz_unregQZReporterObj(const fnd::Object *self);
bool qz_setQZReporterParentObj(const fnd::Object *self, const fnd::Object *parentObj);
void qz_setQZReporterObjTitle(const fnd::Object *self, const std::string &title);
void qz_reportQZActionParamInfo(const fnd::Object *self, int action,
                                const std::vector<std::string> &paramInfo);
void qz_reportQZActionParam(const fnd::Object *self, int action, const std::string &param);
void qz_reportQZActionDirectParamInfo(const fnd::Object *self, int action, const fnd::Value &info);
void qz_reportQZActionAds(const fnd::Object *self, int action, const fnd::Value &ads);

// Kit fronts of the services: nothing (0, null) when the service was not
// created. A namespace, so that the widgets add the fronts of their own
// services (message boxes, progress box) beside these.
namespace QZCommonKits
{

uint64_t registerObject(const fnd::Value &obj);
void unregisterObject(uint64_t id);
fnd::Value getObjectByRegID(uint64_t id);
fnd::Value popObjectByRegID(uint64_t id);
void setTimer(uint32_t timerId, double interval, bool repeats, QZCTimerFunc fn, void *userData);
void killTimer(uint32_t timerId);

} // namespace QZCommonKits

namespace QZWX
{

// A loadable logic module. The first two operations are the module's own.
class IQZModuleFactory
{
  public:
    virtual ~IQZModuleFactory();
    virtual int Create() = 0;
    virtual int Destroy() = 0;
    virtual int Load() = 0;     // non-zero: success
    virtual int Unload() = 0;   // non-zero: failure
    virtual int IsLoaded() = 0; // non-zero: loaded
};

class IQZModuleListener
{
  public:
    virtual ~IQZModuleListener();
    virtual void OnModuleLoaded(int moduleId) = 0;
    virtual void OnModuleUnloaded(int moduleId) = 0;
};

class CQZModuleManager
{
  public:
    static CQZModuleManager &getOBJ();
    // 0 when the module is (or already was) loaded; -1 without a factory or
    // when loading fails.
    int LoadModule(int moduleId);
    // 0 when unloaded; -1 without a factory or when unloading fails.
    int UnloadModule(int moduleId);
    // Nothing in the program adds factories; these serve a host or a test.
    void SetFactory(int moduleId, IQZModuleFactory *factory);
    void SetListener(IQZModuleListener *listener) { listener_ = listener; }

  private:
    std::map<int, IQZModuleFactory *> factories_;
    IQZModuleListener *listener_ = nullptr;
};

} // namespace QZWX

bool qz_loadLogicModule(int moduleId);
void qz_unloadLogicModule(int moduleId);
