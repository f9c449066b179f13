// Between the manager loop and its blocking post. Manager thread only.
#pragma once

// From now on blocking calls are taken.
void em_post_open(void);
// Later calls are refused at once, and the call in flight (whose handler will
// never run) is answered with em_gone_code().
void em_post_close(void);
