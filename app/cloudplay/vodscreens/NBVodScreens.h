// The cloud-play screens: registers the file-open controller and the
// cloud-play list under their layout names with the screens' registry
// (NBScreens).
#pragma once

void NBRegisterVodScreens();
