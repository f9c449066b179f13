// PLACEHOLDER, removed by the UI framework's widgets work: see the header.
#include "placeholder_qzui.h"

namespace QZCommonKits
{

void killCurrentMessageBox() {}

void MessageBox(const std::optional<std::string> &, const std::string &) {}

} // namespace QZCommonKits
