// The feedback sender: hands the user's text, a whole report URL of the
// feedback host, to the engine's report channel on a worker thread and
// gives the engine's answer on the main thread: nil when the report was
// taken (sent or queued), else an error with the engine's status.
#pragma once

#include <functional>
#include <string>

#include "fnd_value.h"

namespace NBFeedbackInterface
{

// done runs on the main thread with nil or the error.
void requestFeedback(const std::string &url, std::function<void(const fnd::Value &)> done);

} // namespace NBFeedbackInterface
