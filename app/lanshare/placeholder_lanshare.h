// PLACEHOLDER of the LAN share logic: the logic centre creates it at
// launch; its requests come with the LAN share work, which deletes this file
// and its source.
#pragma once

#include "fnd_object.h"

class NBLogicWirelessShare : public fnd::Object
{
};
