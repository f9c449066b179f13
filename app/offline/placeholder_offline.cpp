#include "placeholder_offline.h"
