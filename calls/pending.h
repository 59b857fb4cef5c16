// Call-control services that are still stand-ins (calls/pending.cpp) and
// that other folders call directly.
#pragma once
#include "core/str.h"

