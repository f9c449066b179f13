// The offline download screens' entry: registers the task list screen
// ("VaveriViewController") with the screens the UI layer makes, and the
// layouts of the list, its cells, the BT file list and the download
// version choice. Call once before the application launches.
#pragma once

void NBRegisterOfflineScreens();
