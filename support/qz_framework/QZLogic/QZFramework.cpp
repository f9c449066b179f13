/*
 * Builds the process-wide root object on first use and lets callers fill it piece by piece.
 * Services start out null and are made when requested by type number. Shared objects sit in a list
 * searched by dynamic type, and adding runs the same search first, which keeps one per exact
 * class.
 */
#include "QZFramework.h"

#include <mutex>

#include "QZMessageBox.h"
#include "QZModalViewControl.h"
#include "QZProtoCenter.h"
#include "QZServices.h"
#include "ui_bundle.h"
#include "ui_view_controller.h"

QZFramework &QZFramework::getObj()
{
    // Allocated and not deleted, so code that runs during static destruction at exit can still use
    // it.
    static QZFramework *framework = new QZFramework();
    return *framework;
}

QZFramework::QZFramework()
{
    ui::TabBarItem::setSettersEnabled(false);
}

void QZFramework::setProtoCenter(std::shared_ptr<QZProtoCenter> center)
{
    protoCenter_ = std::move(center);
}

template <typename T> static bool ensure(std::shared_ptr<T> &slot)
{
    // An existing service is kept, so pointers handed out earlier still refer to the current one.
    if (!slot)
        slot = std::make_shared<T>();
    return slot != nullptr;
}

bool QZFramework::initPropertyOfType(int type)
{
    switch (type) {
    case QZ_SERVICE_OBJ_REGISTER:
        return ensure(objRegister_);
    case QZ_SERVICE_PROC_MSG_BOX:
        return ensure(procMsgBox_);
    case QZ_SERVICE_MESSAGE_BOX:
        return ensure(messageBox_);
    case QZ_SERVICE_C_TIMER:
        return ensure(cTimer_);
    case QZ_SERVICE_REPORTER:
        return ensure(reporter_);
    case QZ_SERVICE_MODAL_CONTROL:
        return ensure(modalControl_);
    default:
        return true;
    }
}

// The dynamic type of a held object (dereferenced first, so that typeid sees a
// plain reference rather than a call).
static const std::type_info &typeOf(const std::shared_ptr<fnd::Object> &obj)
{
    const fnd::Object &held = *obj;
    return typeid(held);
}

std::shared_ptr<fnd::Object> QZFramework::getGlobalClassObj(const std::type_info &cls) const
{
    for (const auto &obj : arGlobalClassObjs_)
        if (typeOf(obj) == cls)
            return obj;
    return nullptr;
}

bool QZFramework::addGlobalClassObj(const std::shared_ptr<fnd::Object> &obj)
{
    // The null test has to come first, since typeOf dereferences its argument.
    if (!obj || getGlobalClassObj(typeOf(obj)))
        return false;
    arGlobalClassObjs_.push_back(obj);
    return true;
}

bool QZFramework::removeGlobalClassObj(const std::type_info &cls)
{
    for (auto it = arGlobalClassObjs_.begin(); it != arGlobalClassObjs_.end(); ++it)
        if (typeOf(*it) == cls) {
            // Erasing invalidates the iterator, so the loop must end here; no second object of
            // that class can follow.
            arGlobalClassObjs_.erase(it);
            return true;
        }
    return false;
}

uint64_t qz_getUniqueNumber_C()
{
    static uint64_t counter = 0;
    // Incremented before it is returned, so 0 is not handed out and can stand for no number.
    return ++counter;
}

std::shared_ptr<ui::Bundle> qz_getResBundle()
{
    static std::once_flag once;
    static std::shared_ptr<ui::Bundle> bundle;
    // A failed lookup is kept as well: a null bundle is not looked up again.
    std::call_once(once, [] { bundle = ui::Bundle::main().nestedBundle("QZResources"); });
    return bundle;
}
