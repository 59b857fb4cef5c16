/*
 * Holds the shared hook table and answers 0 while the account lookup is not installed.
 */
#include "calls/trunks/trunk_hooks.h"

trunk_service_hooks trunk_hooks;

int trunk_find_account_seven_digits(int domain, const str& number)
{
    return trunk_hooks.find_account_seven_digits != nullptr
               ? trunk_hooks.find_account_seven_digits(domain, number)
               : 0;
}
