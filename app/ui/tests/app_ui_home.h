// A screen test's own world: the scratch home on the virtual clock, the
// application's own resources as the main bundle with no picture cached
// from an earlier test, and the kit's application and audio session as
// they are at launch; and the main window as the application opens it.
#pragma once

#include <memory>

#include "NBCoreServices.h"
#include "NBFrameworkSetup.h"
#include "NBLogicCenter.h"
#include "NBLogicPrivPassword.h"
#include "NBModularManager.h"
#include "NBScreenKit.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "fnd_clock.h"
#include "media_audio_session.h"
#include "scratch_home.h"
#include "ui_application.h"
#include "ui_bundle.h"
#include "ui_image.h"
#include "ui_window.h"

inline void use_app_ui_home(const TempDir &home)
{
    fnd::clockUseVirtual(true);
    use_scratch_home(home);
    ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
    ui::Image::clearNamedCache();
    ui::Application::shared().reset();
    media::AudioSession::shared().reset();
}

// A new main window, shown, with the framework set up on it and the logic
// centre's passcode store in the core services; the UI layer over it, which
// the application delegate hands out.
inline std::shared_ptr<NBUILayer> open_app_window(ui::WindowPtr &window)
{
    const auto &logic = NBSupportCore::shareSupportCore()->logicLayer;
    window = std::make_shared<ui::Window>();
    configQZFramework(window, logic);
    NBCoreServices::setPasscodeStore(logic->privPasswordLogic);
    window->makeKeyAndVisible();
    auto layer = NBUILayer::create(window);
    NBCurrentUILayer() = layer;
    return layer;
}
