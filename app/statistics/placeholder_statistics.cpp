/*
 * Accepts every usage event and drops it, whatever its number.
 */
#include "placeholder_statistics.h"

void NBLogicReport::report(int32_t) {}
