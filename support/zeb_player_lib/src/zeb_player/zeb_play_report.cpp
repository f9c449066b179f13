/*
 * Defines the shared play report, all zeroes until something fills it.
 */
#include "zeb_play_report.h"

zeb_play_report g_zeb_play_report;
