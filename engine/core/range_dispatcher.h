// The range dispatcher: which ranges each pipe of a task fetches next.
#pragma once

int init_dispatcher_module(void);
int uninit_dispatcher_module(void);
