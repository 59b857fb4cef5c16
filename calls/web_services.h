// What web/ asks of the features (web/ includes no features/ header), put
// in by features_install(). An entry left null answers no account, false.
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct web_services {
    // The account an e-mail address (exact bytes) belongs to, over all
    // domains; 0 when none, or when more than one account lists it.
    int (*find_account_by_email)(const str& address) = nullptr;
    // The same among the accounts of one domain.
    int (*find_account_by_email_in_domain)(int domain, const str& address) = nullptr;
    // True when at least one address is indexed.
    bool (*email_index_in_use)() = nullptr;
};
extern web_services web_hooks;
