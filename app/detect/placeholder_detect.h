// PLACEHOLDER of the detection logic: the object the launch creates for the
// browser. The detection work deletes this file.
#pragma once

#include "fnd_object.h"

class NBLogicDetect : public fnd::Object
{
};
