/*
 * Looks up an outside address by key in the standard defaults.
 */
#include "NBServiceAddress.h"

#include "fnd_user_defaults.h"

std::string NBServiceAddress(const char *key)
{
    return fnd::UserDefaults::standard().stringForKey(key);
}
