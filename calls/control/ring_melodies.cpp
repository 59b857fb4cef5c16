/*
 * Passes requests for default ring tones to hooks installed at run time, answering with an empty
 * text until then.
 */
#include "calls/control/ring_melodies.h"

ring_melody_calls ring_melody_hooks;

str default_ring_melody(bool internal)
{
    if (ring_melody_hooks.default_melody == nullptr)
        return str();
    return ring_melody_hooks.default_melody(internal);
}

str intercom_ring_melody()
{
    if (ring_melody_hooks.intercom_melody == nullptr)
        return str();
    return ring_melody_hooks.intercom_melody();
}
