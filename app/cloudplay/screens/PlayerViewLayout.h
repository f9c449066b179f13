// The player screen's layout "PlayerViewController": the video view under
// everything, the backdrop, the gesture layer with its recognizers, the
// seek read-out, the title bar, the control-bar container, the loading box,
// the external-screen placard and the lock button on top.
#pragma once

void registerPlayerViewLayout();
