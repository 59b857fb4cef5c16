// The default ring melodies of the ringtone list, which phone provisioning
// keeps: a service that rings an extension writes one into a call's
// "melody" when the call has none. Provisioning fills the entry from its
// install step; until then, and for a list without such a tone, there is
// no default. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct ring_melody_calls {
    // The tone marked "internal" (internal true) or "external"; "" none.
    str (*default_melody)(bool internal) = nullptr;
    // The tone marked "intercom"; "" none.
    str (*intercom_melody)() = nullptr;
};
extern ring_melody_calls ring_melody_hooks;

// The default for a call from an extension (internal) or from outside.
str default_ring_melody(bool internal);
// The intercom tone (click-to-dial for a user); "" without one.
str intercom_ring_melody();
