// PLACEHOLDER of the usage statistics: only what the application core
// calls. Until the statistics land no usage report is built or sent; the
// callers still set the report record's fields that an event reads. The
// statistics work deletes this file and its source.
#pragma once

#include <cstdint>

#include "fnd_object.h"

class NBLogicReport : public fnd::Object
{
  public:
    // Records usage event n from the report record; nothing yet.
    void report(int32_t event);
};
