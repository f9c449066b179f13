/*
 * Passes the limit on simultaneous tasks to and from the gqm engine and answers a startDownload
 * call with the not-built error.
 */
#include "placeholder_cloudbox.h"

#include "NBReply.h"
#include "gqm_api.h"

// What the download module answers until it is built.
static fnd::Value not_built()
{
    return NBError::errorWithDomain(kNBGqmErrorDomain, GQM_ERR_NOT_BUILT, "not built");
}

uint32_t NBLogicLocal::getDownloadEngineTaskNum()
{
    return gqm_get_max_tasks();
}

void NBLogicLocal::setDownloadEngineTaskNum(uint32_t count)
{
    // An unchanged count ends here, after the read alone.
    if (gqm_get_max_tasks() != count)
        gqm_set_max_tasks(count);
}

fnd::Value NBModularDownload::startDownload(const NBText &, uint64_t, const NBText &,
                                            const NBText &, const NBText &, const NBText &, bool)
{
    return not_built();
}
