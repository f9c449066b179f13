// PLACEHOLDER of the offline-download logic: the logic centre creates it at
// launch; its requests come with the offline work, which deletes this file
// and its source.
#pragma once

#include "fnd_object.h"

class NBLogicVaveri : public fnd::Object
{
};
