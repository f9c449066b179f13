// The local downloads screen, registered with the UI layer by its layout
// name ("LocalViewController").
#pragma once

void NBRegisterLocalScreens();
