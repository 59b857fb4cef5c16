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

// A trunk call for the account to the number: 0 when a trunk leg was
// started (its id in new_leg), else non-zero with new_leg 0.
int make_external_call(int& new_leg, int call, int related_leg, int account, const str& number,
                       int preference, bool cell);
// Whether the trunk's policy tries another trunk for the failure code.
bool trunk_failure_mail(int trunk, int code, const str& number);
