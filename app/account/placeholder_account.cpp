#include "placeholder_account.h"
