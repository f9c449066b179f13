#include "QZFramework.h"

#include "QZProtoCenter.h"
#include "QZServices.h"

QZFramework &QZFramework::getObj()
{
    static QZFramework *framework = new QZFramework();
    return *framework;
}

void QZFramework::setProtoCenter(std::shared_ptr<QZProtoCenter> center)
{
    protoCenter_ = std::move(center);
}

template <typename T> static bool ensure(std::shared_ptr<T> &slot)
{
    if (!slot)
        slot = std::make_shared<T>();
    return slot != nullptr;
}

bool QZFramework::initPropertyOfType(int type)
{
    switch (type) {
    case QZ_SERVICE_OBJ_REGISTER:
        return ensure(objRegister_);
    case QZ_SERVICE_C_TIMER:
        return ensure(cTimer_);
    case QZ_SERVICE_REPORTER:
        return ensure(reporter_);
    case QZ_SERVICE_PROC_MSG_BOX:
    case QZ_SERVICE_MESSAGE_BOX:
    case QZ_SERVICE_MODAL_CONTROL:
        return false;
    default:
        return true;
    }
}

uint64_t qz_getUniqueNumber_C()
{
    static uint64_t counter = 0;
    return ++counter;
}
