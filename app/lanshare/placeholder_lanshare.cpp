#include "placeholder_lanshare.h"
