// The application's message codes: positive numbers grouped by hundreds per
// feature (1xx network, 2xx login, 3xx registration, 4xx cloud box, 5xx
// local downloads, 6xx settings and feedback, 7xx offline download, 8xx
// browser, 9xx cloud play, 1001 and 1101 opening files), each with one
// fixed user text. Screens report an outcome by code through
// showDescriptionByCode, which replaces the message box on screen.
#pragma once

#include <string>

namespace NBMessageDescription
{

// The code's text; "未知错误" for a code that has none, negatives included.
std::string descriptionByCode(int code);
// The title shown for a code with a detail code: "<text>, 错误码为: <detail>".
std::string descriptionByCode(int code, int detailCode);

// Closes the framework message box on screen, then shows the code's text as
// the title of a new one with the single button "确定". Main thread.
void showDescriptionByCode(int code);
void showDescriptionByCode(int code, int detailCode);

} // namespace NBMessageDescription
