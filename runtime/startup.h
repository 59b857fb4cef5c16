// The command line's option values and the build's version, under the name
// that media/port/call_port_table.cpp still includes. Start-up itself is
// startup/startup.h; include runtime/startup_options.h or runtime/version.h
// directly, and this header goes once nothing includes it.
#pragma once
#include "runtime/startup_options.h"
#include "runtime/version.h"
