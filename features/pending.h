// Feature services that are still stand-ins (features/pending.cpp), which
// start-up's keep-alive job and the attendant call.
#pragma once
#include <map>
#include "core/str.h"

