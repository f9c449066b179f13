// The cloud-play screens: registers the file-open controller under its
// layout name with the screens' registry (NBScreens).
#pragma once

void NBRegisterVodScreens();
