// A screen test's own world: the scratch home on the virtual clock, the
// application's own resources as the main bundle with no picture cached
// from an earlier test, and the kit's application and audio session as
// they are at launch.
#pragma once

#include "fnd_clock.h"
#include "media_audio_session.h"
#include "scratch_home.h"
#include "ui_application.h"
#include "ui_bundle.h"
#include "ui_image.h"

inline void use_app_ui_home(const TempDir &home)
{
    fnd::clockUseVirtual(true);
    use_scratch_home(home);
    ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
    ui::Image::clearNamedCache();
    ui::Application::shared().reset();
    media::AudioSession::shared().reset();
}
