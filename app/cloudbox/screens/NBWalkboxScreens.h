// The cloud-box screens, registered with the UI layer by their layout
// names ("WalkboxViewController", with its row "WalkboxTableViewCell").
#pragma once

void NBRegisterWalkboxScreens();
