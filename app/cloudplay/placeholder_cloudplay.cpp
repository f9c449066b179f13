/*
 * Answers a subtitle request with a connection error, posted from a task on the main thread rather
 * than inside the call.
 */
#include "placeholder_cloudplay.h"

#include "NBReply.h"
#include "fnd_dispatch.h"
#include "fnd_url.h"

void NBLogicVod::reqGetSubTitle()
{
    fnd::dispatchMainAsync([] {
        NBNotificationCenter::postNotificationName(
            "rspVodGetSubTitle:",
            NBError::errorWithDomain(kNBInterfaceErrorDomain, fnd::URL_ERR_CANNOT_CONNECT,
                                     "cloud-play API not available"),
            nullptr);
    });
}
