// Reading the service's JSON replies, as every feature's server client does.
#pragma once

#include "fnd_value.h"

// A JSON reply body as a dictionary, or the error that says why it is none
// ("NBInterfaceErrorDomain", -1, the parser's text).
fnd::Value NBParseJsonReply(const fnd::Data &body, fnd::Value *error);
