// The update client's reading of the main configuration file on arbitrary
// bytes: every reply gives at most one outcome, and the application record
// takes the newest-version fields only from a complete element.
#include <cstdint>
#include <string>

#include "NBUpdateInterface.h"

namespace
{

struct Outcomes : NBUpdateDelegate {
    int count = 0;
    void responseCheckUpdate(const fnd::Value &) override { count++; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    auto appData = std::make_shared<NBAppData>();
    auto outcomes = std::make_shared<Outcomes>();
    auto update = std::make_shared<NBUpdateInterface>();
    update->setAppData(appData);
    update->setDelegate(outcomes);
    update->httpResponseDidReceive(QZHttpResponse(), fnd::Data(data, data + size));
    if (outcomes->count > 1)
        __builtin_trap();
    if (appData->strUpdateVersion && (!appData->strAppstoreURL || !appData->strWhatIsNew))
        __builtin_trap();
    return 0;
}
