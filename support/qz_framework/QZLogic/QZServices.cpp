/*
 * Implements the framework's shared services: values kept under numeric ids, timers with
 * caller-chosen ids, a tree of titled objects for action reports, and the loading of modules
 * through factories. The free functions and QZCommonKits fetch their service from QZFramework on
 * each call and do nothing, or return an empty result, when it is not there. Reports leave through
 * qz_protoCallReq, so the centre must implement the report selector to receive them. The module
 * manager stands apart as a singleton of its own.
 */
#include "QZServices.h"

#include <algorithm>
#include <cstdio>

#include "QZFramework.h"
#include "QZProtoCenter.h"

uint64_t QZObjRegister::registerObject(const fnd::Value &obj)
{
    uint64_t id = qz_getUniqueNumber_C();
    dictObjs_[id] = obj;
    return id;
}

void QZObjRegister::unregisterObject(uint64_t id)
{
    dictObjs_.erase(id);
}

fnd::Value QZObjRegister::getObjectByRegID(uint64_t id) const
{
    auto it = dictObjs_.find(id);
    return it == dictObjs_.end() ? fnd::Value() : it->second;
}

fnd::Value QZObjRegister::popObjectByRegID(uint64_t id)
{
    // The value is fetched before the erase; an unknown id gives null and the erase then does
    // nothing.
    fnd::Value obj = getObjectByRegID(id);
    dictObjs_.erase(id);
    return obj;
}

void QZCTimer::setTimer(uint32_t timerId, double interval, bool repeats, QZCTimerFunc fn,
                        void *userData)
{
    // An id has at most one timer. Without this the old timer would lose its map entry without
    // being invalidated, and killTimer could no longer reach it.
    killTimer(timerId);
    dictTimers_[timerId] = fnd::RunLoop::main().addTimer(
        interval, repeats, [this, timerId, repeats, fn, userData](fnd::Timer &timer) {
            // A one-shot timer leaves the map before its call, so that the
            // function may set a new timer under the same id.
            auto it = dictTimers_.find(timerId);
            // The address check makes sure that the timer removes its own entry and not that of
            // another timer set under the same id. A repeating timer stays in the map until it is
            // killed or replaced.
            if (!repeats && it != dictTimers_.end() && it->second.get() == &timer)
                dictTimers_.erase(it);
            if (fn)
                fn(timerId, userData);
        });
}

// The timer callbacks capture this, so the remaining timers are invalidated before the map goes
// away.
QZCTimer::~QZCTimer()
{
    for (auto &[id, timer] : dictTimers_)
        timer->invalidate();
}

void QZCTimer::killTimer(uint32_t timerId)
{
    auto it = dictTimers_.find(timerId);
    if (it == dictTimers_.end())
        return;
    // This reference keeps the timer alive after its map entry is erased, so it can still be
    // invalidated.
    auto timer = it->second;
    dictTimers_.erase(it);
    timer->invalidate();
}

QZReporter::QZReporter() : rootNode_(std::make_shared<QZReporterNode>()) {}

bool QZReporter::isObjExist(const fnd::Object *obj) const
{
    return findNodeOfObj(obj) != nullptr;
}

// A linear search by address. Listed nodes always have an object, since addObj refuses null and
// removeObj takes cleared nodes out, so a null obj finds nothing.
std::shared_ptr<QZReporterNode> QZReporter::findNodeOfObj(const fnd::Object *obj) const
{
    for (const auto &node : arObjNodes_)
        if (node->obj == obj)
            return node;
    return nullptr;
}

std::string QZReporter::getObjPath(const fnd::Object *obj) const
{
    auto node = findNodeOfObj(obj);
    if (!node)
        return "";
    std::string path = node->title;
    // Climbs from the node to the root, putting each title in front: an item under list under home
    // gives home/list/item. The root's title is left out, and a node whose parent is gone ends the
    // path.
    for (auto up = node->parentNode.lock(); up && up != rootNode_; up = up->parentNode.lock())
        path = up->title + "/" + path;
    return path;
}

void QZReporter::addObj(const fnd::Object *obj, const std::string &title,
                        const fnd::Object *parentObj)
{
    if (!obj || isObjExist(obj))
        return;
    auto node = std::make_shared<QZReporterNode>();
    node->obj = obj;
    node->title = title;
    // Without a parentObj the node goes under the root. A parentObj that is not listed leaves the
    // node with no parent, and its path is then its own title alone; register parents first, or
    // link them later with setParentObj.
    if (!parentObj)
        node->parentNode = rootNode_;
    else
        node->parentNode = findNodeOfObj(parentObj);
    arObjNodes_.push_back(node);
}

void QZReporter::releaseNode(QZReporterNode &node)
{
    node.obj = nullptr;
    node.title.clear();
    node.parentNode.reset();
}

void QZReporter::removeObj(const fnd::Object *obj)
{
    auto node = findNodeOfObj(obj);
    if (!node)
        return;
    // Children move up to the removed node's parent, so taking list out of home/list/item leaves
    // home/item. This has to come before releaseNode, which clears the parent link being copied.
    for (const auto &child : arObjNodes_) {
        auto parent = child->parentNode.lock();
        if (parent && parent->obj == obj && parent != rootNode_)
            child->parentNode = node->parentNode;
    }
    releaseNode(*node);
    arObjNodes_.erase(std::remove(arObjNodes_.begin(), arObjNodes_.end(), node), arObjNodes_.end());
}

// Moves obj below parentObj, or below the root when parentObj is null or not listed. The new
// parent must not be obj itself or one of its descendants, because getObjPath climbs until it
// meets the root or a node without a parent.
bool QZReporter::setParentObj(const fnd::Object *parentObj, const fnd::Object *obj)
{
    auto node = findNodeOfObj(obj);
    if (!node)
        return false;
    auto parent = findNodeOfObj(parentObj);
    node->parentNode = parent ? parent : rootNode_;
    return true;
}

bool QZReporter::setTitle(const std::string &title, const fnd::Object *obj)
{
    auto node = findNodeOfObj(obj);
    if (!node)
        return false;
    node->title = title;
    return true;
}

void QZReporter::reportActionAtObj(const fnd::Object *obj, int action,
                                   const std::vector<std::string> &paramInfo)
{
    std::string path = getObjPath(obj);
    // The parts extend the object's path: home/list with the parts 3 and tap becomes
    // home/list/3/tap. For an object that is not listed the parts alone form the path, and when
    // nothing results no report is sent.
    for (const auto &part : paramInfo)
        path = path.empty() ? part : path + "/" + part;
    if (path.empty())
        return;
    qz_protoCallReq("qz_reportAction:", fnd::Array{action, fnd::Array{path}});
}

// The object plays no part here, so no path is sent: the message is the action, followed by info
// unless that is null.
void QZReporter::reportActionAtObjDirect(const fnd::Object *, int action, const fnd::Value &info)
{
    fnd::Value message = fnd::Array{action};
    if (!info.isNull())
        message.append(info);
    qz_protoCallReq("qz_reportActionDirectly:", message);
}

void QZReporter::reportActionAtObjAds(const fnd::Object *, int action, const fnd::Value &ads)
{
    // Unlike the direct report, the message has two elements even when ads is null.
    qz_protoCallReq("qz_reportActionOnAds:", fnd::Array{action, ads});
}

static std::shared_ptr<QZReporter> reporter()
{
    return QZFramework::getObj().reporter();
}

void qz_regQZReporterObj(const fnd::Object *self, const std::string &title,
                         const fnd::Object *parentObj)
{
    if (auto r = reporter())
        r->addObj(self, title, parentObj);
}

void qz_unregQZReporterObj(const fnd::Object *self)
{
    if (auto r = reporter())
        r->removeObj(self);
}

bool qz_setQZReporterParentObj(const fnd::Object *self, const fnd::Object *parentObj)
{
    auto r = reporter();
    // The argument order is swapped here: the method takes the parent first. The result is false
    // when there is no reporter or self is not listed.
    return r && r->setParentObj(parentObj, self);
}

void qz_setQZReporterObjTitle(const fnd::Object *self, const std::string &title)
{
    if (auto r = reporter())
        r->setTitle(title, self);
}

void qz_reportQZActionParamInfo(const fnd::Object *self, int action,
                                const std::vector<std::string> &paramInfo)
{
    if (auto r = reporter())
        r->reportActionAtObj(self, action, paramInfo);
}

void qz_reportQZActionParam(const fnd::Object *self, int action, const std::string &param)
{
    qz_reportQZActionParamInfo(self, action, {param});
}

void qz_reportQZActionDirectParamInfo(const fnd::Object *self, int action, const fnd::Value &info)
{
    if (auto r = reporter())
        r->reportActionAtObjDirect(self, action, info);
}

void qz_reportQZActionAds(const fnd::Object *self, int action, const fnd::Value &ads)
{
    if (auto r = reporter())
        r->reportActionAtObjAds(self, action, ads);
}

uint64_t QZCommonKits::registerObject(const fnd::Value &obj)
{
    auto reg = QZFramework::getObj().objRegister();
    // Without a register the value is not kept and the id returned is 0.
    return reg ? reg->registerObject(obj) : 0;
}

void QZCommonKits::unregisterObject(uint64_t id)
{
    if (auto reg = QZFramework::getObj().objRegister())
        reg->unregisterObject(id);
}

fnd::Value QZCommonKits::getObjectByRegID(uint64_t id)
{
    auto reg = QZFramework::getObj().objRegister();
    return reg ? reg->getObjectByRegID(id) : fnd::Value();
}

fnd::Value QZCommonKits::popObjectByRegID(uint64_t id)
{
    auto reg = QZFramework::getObj().objRegister();
    return reg ? reg->popObjectByRegID(id) : fnd::Value();
}

void QZCommonKits::setTimer(uint32_t timerId, double interval, bool repeats, QZCTimerFunc fn,
                            void *userData)
{
    if (auto timers = QZFramework::getObj().cTimer())
        timers->setTimer(timerId, interval, repeats, fn, userData);
}

void QZCommonKits::killTimer(uint32_t timerId)
{
    if (auto timers = QZFramework::getObj().cTimer())
        timers->killTimer(timerId);
}

namespace QZWX
{

IQZModuleFactory::~IQZModuleFactory() = default;
IQZModuleListener::~IQZModuleListener() = default;

CQZModuleManager &CQZModuleManager::getOBJ()
{
    // Never deleted, so the manager can still be used by destructors that run at program exit.
    static CQZModuleManager *manager = new CQZModuleManager();
    return *manager;
}

int CQZModuleManager::LoadModule(int moduleId)
{
    auto it = factories_.find(moduleId);
    if (it == factories_.end() || !it->second) {
        printf("CQZModuleManager LoadModule failed! nModuleID=%d\n", moduleId);
        return -1;
    }
    // A module that is already loaded counts as success, and the listener is not told again.
    if (it->second->IsLoaded())
        return 0;
    if (!it->second->Load()) {
        printf("CQZModuleManager LoadModule failed! nModuleID=%d\n", moduleId);
        return -1;
    }
    // The listener is called only after Load has succeeded, so it can rely on the module being
    // loaded.
    if (listener_)
        listener_->OnModuleLoaded(moduleId);
    return 0;
}

int CQZModuleManager::UnloadModule(int moduleId)
{
    auto it = factories_.find(moduleId);
    if (it == factories_.end() || !it->second || it->second->Unload())
        return -1;
    if (listener_)
        listener_->OnModuleUnloaded(moduleId);
    return 0;
}

// Sets or replaces the factory of a module; null removes the entry. The pointer is stored without
// ownership and nothing is deleted here, so the caller must keep the factory alive while it is
// set.
void CQZModuleManager::SetFactory(int moduleId, IQZModuleFactory *factory)
{
    if (factory)
        factories_[moduleId] = factory;
    else
        factories_.erase(moduleId);
}

} // namespace QZWX

bool qz_loadLogicModule(int moduleId)
{
    // True also when the module was loaded before this call.
    return QZWX::CQZModuleManager::getOBJ().LoadModule(moduleId) == 0;
}

void qz_unloadLogicModule(int moduleId)
{
    QZWX::CQZModuleManager::getOBJ().UnloadModule(moduleId);
}
