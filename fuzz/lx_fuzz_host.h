// The offline client's host for its fuzz targets: the scratch folder as the
// system folder, no settings and no transfers, and an empty task store.
#pragma once

#include "fuzz_scratch.h"
#include "ov_os.h"
#include "vaveri_host.h"
#include "vaveri_state.h"

inline bool lx_fuzz_init(void)
{
    static const VAVERI_HOST host = {[] { return static_cast<const char *>(fuzz_scratch_dir()); },
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     [](const char *, char *) { return 0; },
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
    gq_os_init(nullptr);
    lx_set_host(&host);
    lx_store_init(&g_lx.store);
    return true;
}
