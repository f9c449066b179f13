// A create record of a URL task as the application fills it.
#pragma once

#include <string>

#include "gqm_api.h"

// The record points into the strings given: they must outlive it. An empty
// folder or name leaves the engine to choose.
GQM_CREATE_TASK url_create(const std::string &url, const std::string &folder = "",
                           const std::string &name = "", bool paused = false);
