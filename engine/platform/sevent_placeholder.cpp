// Placeholder for the simple-event module until it is built: the start and
// stop of its creation lock. Both succeed and do nothing, since no simple
// event can be created yet. The module's own sources replace this file.

int init_event_module(void)
{
    return 0;
}

int uninit_event_module(void)
{
    return 0;
}
