// Call-control services that are still stand-ins (calls/pending.cpp) and
// that other folders call directly.
#pragma once
#include "core/str.h"

struct refer_request;
struct str_pair;

// Call control's answers to a hold (leg, direction) and to a REFER: nothing
// until call control carries them out.
void on_hold(const str_pair& event);
void on_refer(const refer_request& request);
