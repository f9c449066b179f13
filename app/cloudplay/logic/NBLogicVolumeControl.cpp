#include "NBLogicVolumeControl.h"

#include <algorithm>
#include <cmath>

#include "audio_service.h"
#include "media_application_volume.h"

NBLogicVolumeControl::~NBLogicVolumeControl()
{
    stopListerVolumeChange();
}

float NBLogicVolumeControl::getVolumeValue() const
{
    return get_audio_volume() * 100.0f;
}

void NBLogicVolumeControl::setVolumeValue(float value)
{
    set_audio_volume(nullptr, value / 100.0f);
}

void NBLogicVolumeControl::changeVolume(float step)
{
    float value = getVolumeValue() + step;
    setVolumeValue(std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 100.0f));
}

void NBLogicVolumeControl::startListenVolumeChange()
{
    if (observer_)
        return;
    // The store calls observers on the main run loop; the control is held
    // weakly there, so a late call after its release does nothing.
    std::weak_ptr<NBLogicVolumeControl> weak =
        std::static_pointer_cast<NBLogicVolumeControl>(shared_from_this());
    observer_ = media::ApplicationVolume::shared().addObserver([weak](float) {
        if (auto self = weak.lock())
            self->propertyListener();
    });
}

void NBLogicVolumeControl::stopListerVolumeChange()
{
    if (!observer_)
        return;
    media::ApplicationVolume::shared().removeObserver(observer_);
    observer_ = 0;
}

// The store's value at the time of the call, not the one the change carried.
void NBLogicVolumeControl::propertyListener()
{
    if (auto listener = volumeListenerDelegate.lock())
        listener->playerVolumeChangeTo(getVolumeValue());
}
