// What the trunk side asks of the services above calls/, filled by their
// owners' install steps; a null entry answers as a system without them.
#pragma once
#include <vector>
#include "core/str.h"

struct amount;

struct trunk_service_hooks {
    // The account a dialled number names, retried with its last seven
    // digits where the domain asks for that ("seven_digits"); 0 for none.
    int (*find_account_seven_digits)(int domain, const str& number) = nullptr;
    // The rate of a canonical number in the domain's billing plan, outbound
    // or inbound table: the longest prefix, else "*". False (null: always)
    // when there is none.
    bool (*find_rate)(int domain, bool outbound, const str& number, amount& connect,
                      int& interval_s, amount& price, str& name) = nullptr;
    // The History-Info entries of the call's first leg and one for the
    // target (with a "Reason" when given); null sends none.
    void (*history_info_add_target)(int call, const str& uri, const str& reason,
                                    std::vector<str>& list) = nullptr;
    // The ringtone the ringtone list marks "internal"; null or empty: none.
    str (*internal_ringtone)() = nullptr;
};
extern trunk_service_hooks trunk_hooks;

// find_account_seven_digits through the hook: 0 while it is not installed.
int trunk_find_account_seven_digits(int domain, const str& number);
