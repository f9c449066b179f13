// The framework's root object as far as the non-visual services need it:
// the bus centre, the services created by type number and the process-wide
// unique numbers. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

class QZProtoCenter;
class QZObjRegister;
class QZCTimer;
class QZReporter;

class QZFramework
{
  public:
    // Service type numbers of initPropertyOfType.
    enum : int {
        QZ_SERVICE_OBJ_REGISTER = 0,
        QZ_SERVICE_PROC_MSG_BOX = 1,
        QZ_SERVICE_MESSAGE_BOX = 2,
        QZ_SERVICE_MODAL_CONTROL = 3,
        QZ_SERVICE_C_TIMER = 4,
        QZ_SERVICE_REPORTER = 5,
    };

    // The singleton, created by the first call and kept for the process.
    static QZFramework &getObj();

    void setProtoCenter(std::shared_ptr<QZProtoCenter> center);
    std::shared_ptr<QZProtoCenter> protoCenter() const { return protoCenter_; }

    // Creates the service of that type unless it exists; answers whether it
    // exists afterwards. Types outside 0 to 5 create nothing and answer true.
    // The message boxes and the modal control (1, 2, 3) belong to the view
    // layer, which is not built yet: they answer false.
    bool initPropertyOfType(int type);
    std::shared_ptr<QZObjRegister> objRegister() const { return objRegister_; }
    std::shared_ptr<QZCTimer> cTimer() const { return cTimer_; }
    std::shared_ptr<QZReporter> reporter() const { return reporter_; }

  private:
    QZFramework() = default;

    std::shared_ptr<QZProtoCenter> protoCenter_;
    std::shared_ptr<QZObjRegister> objRegister_;
    std::shared_ptr<QZCTimer> cTimer_;
    std::shared_ptr<QZReporter> reporter_;
};

// The next process-wide unique number: 1, 2, 3 …
uint64_t qz_getUniqueNumber_C();
