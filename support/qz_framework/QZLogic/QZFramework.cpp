#include "QZFramework.h"

#include "QZProtoCenter.h"

QZFramework &QZFramework::getObj()
{
    static QZFramework *framework = new QZFramework();
    return *framework;
}

void QZFramework::setProtoCenter(std::shared_ptr<QZProtoCenter> center)
{
    protoCenter_ = std::move(center);
}

bool QZFramework::initPropertyOfType(int type)
{
    return type < QZ_SERVICE_OBJ_REGISTER || type > QZ_SERVICE_REPORTER;
}

uint64_t qz_getUniqueNumber_C()
{
    static uint64_t counter = 0;
    return ++counter;
}
