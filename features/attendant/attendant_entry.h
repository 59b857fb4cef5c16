// What the attendant's call entry (attendant_entry.cpp) calls outside its
// own unit: the other attendant units and the services of features/
// pending.cpp. One table, so that tests put recorders in; the defaults are
// the real functions. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct attendant_leg;

struct attendant_entry_calls {
    void (*connect_destination)(attendant_leg& record);
    void (*redirect)(attendant_leg& record, const str& number, const str& reason);
    bool (*forward_condition_met)(int domain, int account, const str& rule, int caller_leg,
                                  const str& caller_class);
    bool (*number_is_caller)(attendant_leg& record, const str& number);
    void (*set_state)(attendant_leg& record, const str& state);
    str (*state_prompt)(attendant_leg& record);
    bool (*play_prompt)(attendant_leg& record, const str& list);
    int (*ringing_response_code)(int leg);
    int (*find_account_seven_digits)(int domain, const str& number);
    void (*announce_caller)(int call, const str& paging_group);
    void (*schedule_call)(uint64_t due_ms, int account, const str& kind, const str& destination,
                          const str& argument);
    void (*email_blacklisted_call)(int account, int call, const str& caller);
    void (*email_domain_blacklisted_call)(int call, const str& number, int domain);
    str (*account_web_language)(int account);
};

extern attendant_entry_calls attendant_entry_hooks;
attendant_entry_calls attendant_entry_defaults();
