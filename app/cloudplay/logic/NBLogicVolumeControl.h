// The player's volume on a 0..100 scale over the application's volume
// store (0.0..1.0, which the sound outputs apply). While listening, every
// change of the store, whoever made it, reaches the listener. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "fnd_object.h"

class PlayerVolumeListenerDelegate
{
  public:
    virtual ~PlayerVolumeListenerDelegate() = default;
    virtual void playerVolumeChangeTo(float) {}
};

class NBLogicVolumeControl : public fnd::Object
{
  public:
    ~NBLogicVolumeControl() override;

    float getVolumeValue() const;
    void setVolumeValue(float value);
    // The current value plus step, kept within 0..100.
    void changeVolume(float step);
    void startListenVolumeChange();
    void stopListerVolumeChange();

    std::weak_ptr<PlayerVolumeListenerDelegate> volumeListenerDelegate;

  private:
    void propertyListener();

    uint64_t observer_ = 0; // 0 while not listening
};
