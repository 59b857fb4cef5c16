// What the trunk side asks of the call services above calls/, filled by
// features_install(); a null entry answers as a system without them.
#pragma once
#include "core/str.h"

struct trunk_service_hooks {
    // The account a dialled number names, retried with its last seven
    // digits where the domain asks for that ("seven_digits"); 0 for none.
    int (*find_account_seven_digits)(int domain, const str& number) = nullptr;
};
extern trunk_service_hooks trunk_hooks;

// find_account_seven_digits through the hook: 0 while it is not installed.
int trunk_find_account_seven_digits(int domain, const str& number);
