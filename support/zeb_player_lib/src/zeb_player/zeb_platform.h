// Values and services of the platform the player runs on. Each value is
// worked out on first use and kept, so later calls return the same text.
#pragma once

// The host names the application's home folder (its sandbox) once, before
// the player starts; without it the process's working directory serves.
void zeb_set_app_home(const char *path);

// The application's home folder followed by "/".
const char *zeb_getcwd(void);
// The documents folder followed by "/.config/".
const char *zeb_get_home_path(void);
// The system's version text.
const char *zeb_get_os_version(void);
// The screen's larger side in pixels, scale applied.
int zeb_get_screen_width(void);

// Ends the mixing background audio of the host before a player starts.
void zeb_ios_stop_background_play(void);
// Diagnostics are not written anywhere.
void zeb_char_nslog(const char *text);
