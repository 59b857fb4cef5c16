// Media-engine services that are still stand-ins (media/pending.cpp) and
// that the call legs call directly.
#pragma once
#include "core/str.h"

// The RTCP BYE of a port with the reason text.
void send_rtcp_bye(int port, const str& reason);
