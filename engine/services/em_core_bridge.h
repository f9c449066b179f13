// The engine manager's road into the core download engine: the bridge calls
// that the link utilities use.
#pragma once

// The core engine's version text; empty when no core engine is built.
const char *igq_get_version(void);
