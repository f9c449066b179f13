// The framework's root object: the main window, the bus centre, the skin,
// the services created by type number, the shared per-class objects and
// the process-wide unique numbers. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "QZFrameworkConfig.h"
#include "fnd_object.h"

namespace ui
{
class Bundle;
class Window;
} // namespace ui

class QZProtoCenter;
class QZObjRegister;
class QZCTimer;
class QZReporter;
class QZProcMsgBox;
class QZMessageBox;
class QZModalViewControl;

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

    // The singleton, created by the first call (with its skin) and kept for
    // the process.
    static QZFramework &getObj();
    static QZFrameworkConfig &getConfig() { return getObj().config(); }

    // The main window is not owned.
    void setWindow(const std::shared_ptr<ui::Window> &window) { window_ = window; }
    std::shared_ptr<ui::Window> window() const { return window_.lock(); }
    void setProtoCenter(std::shared_ptr<QZProtoCenter> center);
    std::shared_ptr<QZProtoCenter> protoCenter() const { return protoCenter_; }
    QZFrameworkConfig &config() { return config_; }

    // Creates the service of that type unless it exists; answers whether it
    // exists afterwards. Types outside 0 to 5 create nothing and answer true.
    bool initPropertyOfType(int type);
    std::shared_ptr<QZObjRegister> objRegister() const { return objRegister_; }
    std::shared_ptr<QZProcMsgBox> procMsgBox() const { return procMsgBox_; }
    std::shared_ptr<QZMessageBox> messageBox() const { return messageBox_; }
    std::shared_ptr<QZModalViewControl> modalControl() const { return modalControl_; }
    std::shared_ptr<QZCTimer> cTimer() const { return cTimer_; }
    std::shared_ptr<QZReporter> reporter() const { return reporter_; }

    // The shared per-class objects, at most one per exact class (an object
    // of a subclass is another class), in the order they were added.
    std::shared_ptr<fnd::Object> getGlobalClassObj(const std::type_info &cls) const;
    // False for none, or when an object of exactly that class is held (the
    // held one stays).
    bool addGlobalClassObj(const std::shared_ptr<fnd::Object> &obj);
    bool removeGlobalClassObj(const std::type_info &cls);

  private:
    // Tabs show only what the framework lays over them: the platform tab
    // bar items' title and image setters do nothing from here on, for the
    // whole process.
    QZFramework();

    std::weak_ptr<ui::Window> window_;
    std::shared_ptr<QZProtoCenter> protoCenter_;
    QZFrameworkConfig config_;
    std::shared_ptr<QZObjRegister> objRegister_;
    std::shared_ptr<QZProcMsgBox> procMsgBox_;
    std::shared_ptr<QZMessageBox> messageBox_;
    std::shared_ptr<QZModalViewControl> modalControl_;
    std::shared_ptr<QZCTimer> cTimer_;
    std::shared_ptr<QZReporter> reporter_;
    std::vector<std::shared_ptr<fnd::Object>> arGlobalClassObjs_;
};

// The shared instance of class T (made with its plain constructor on first
// use); each class, a subclass included, has its own.
template <typename T> std::shared_ptr<T> qz_globalClassObject()
{
    QZFramework &framework = QZFramework::getObj();
    if (auto held = framework.getGlobalClassObj(typeid(T)))
        return std::static_pointer_cast<T>(held);
    auto made = std::make_shared<T>();
    framework.addGlobalClassObj(made);
    return made;
}

// Forgets T's shared instance; the next qz_globalClassObject makes a new one.
template <typename T> void qz_releaseGlobalClassObject()
{
    QZFramework::getObj().removeGlobalClassObj(typeid(T));
}

// The next process-wide unique number: 1, 2, 3 …
uint64_t qz_getUniqueNumber_C();

// The framework's resource bundle ("QZResources.bundle" in the main
// bundle), looked up once per process; null when it is missing.
std::shared_ptr<ui::Bundle> qz_getResBundle();
