// What the cloud-play list screens do with the answer of a video open: a
// failure becomes its message (or the transcoding wait), a success hands
// the play record to the file-open controller, and the player's close
// records the position reached. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "fnd_value.h"
#include "ui_alert_view.h"

namespace VodOpenReply
{

// The tag of the transcoding-wait box (its delegate ignores it).
inline constexpr int kTagTransWait = 505;

// The message code of a failed open; 0 for the transcoding wait.
int messageCodeForOpenError(int64_t code);
// Shows what a failed open says; false for a success (nothing shown).
bool showOpenError(const fnd::Value &answer, const std::shared_ptr<ui::AlertViewDelegate> &delegate);
// The play record's stream to the file-open controller's player.
void startPlayback();
// The player closed: its position, in whole seconds, to the service.
void recordPositionAtClose();

} // namespace VodOpenReply
