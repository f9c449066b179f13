// PLACEHOLDER of the account logic: the logic centre creates these objects
// at launch; their requests come with the account work, which deletes this
// file and its source.
#pragma once

#include "fnd_object.h"

class NBLogicLogin : public fnd::Object
{
};

class NBLogicRegister : public fnd::Object
{
};

class NBLogicAuthority : public fnd::Object
{
};
