// Dialling: the one road by which a dialled string goes somewhere within
// an existing call object (redirection limit, an extension's feature
// numbers, the domain's accounts, the mailbox prefix, the trunk side), and
// the small operations that dialling and the services share. Control
// side, under ctrl_run_mutex; commands for the server side are only
// queued.
//
// A call goes to its service through the dial handlers of the registry's
// slot (on_dial; the attendant's on_dial_intercom/on_dial_cell_phone, the
// mailbox's on_dial_fax); a type without one is hung up with 404 "Not
// Found". External numbers go to the "extcall" slot, filled by
// extcall_install() (calls/trunks/). What the services above answer that is
// no per-call handler (permissions, the mailbox prefix, agents' log-in,
// park, pickup) goes through dial_service_hooks, whose defaults answer as a
// domain without those services.
#pragma once
#include "core/str.h"

// caller: the calling account, 0 for none (a call from a trunk); dial_plan:
// a "dial_plan" row, normally account_dial_plan(caller). Every outcome is
// an effect on the call: a service took it, or it was hung up.
void dial_number(int caller, int dial_plan, int call, const str& number);
// True when the call was redirected more often than setting max_loop
// allows (logged); otherwise counts one more pass in "loop" and is false.
bool check_redirection_limit(int call);
// A "*" first, one of the domain's feature prefixes, or an emergency
// number of the domain (then, and only then, emergency_index is written).
bool is_feature_number(int domain, const str& number, int& emergency_index);
// The dial plan for calls from the account: an agent group's for an agent
// using it, a hotel room's, else the account's own; a plan that is no
// "dial_plan" row gives the domain's default.
int account_dial_plan(int account);
// Tells the call's trunks that take agent events which agent now has the
// call (an INFO); nothing when "ia" already names the agent.
void send_agent_connect_info(int call, int agent);
// The name-addr to present for a call from the account: for an extension
// the user part in the national form and the address book's name.
str add_caller_display_name(int domain, int account, const str& name_address);
// True when the call's "score" makes it SPAM for the account.
bool check_caller_lists(int call, int account, int domain);
// The last live leg of the leg's call that belongs to the account (other
// 0) or does not (other 1); 0 when none.
int find_leg_of_account(int account, int leg, int other);
// False for an empty prefix, so a feature code left empty never matches.
bool string_starts_with(const str& text, const str& prefix);

// Hands the call to the dial handler of its "type" (see call_service);
// a type whose service has no such handler is hung up with 404 "Not
// Found", as an account type that no service takes.
enum dial_handler_kind { DIAL_PLAIN, DIAL_INTERCOM, DIAL_CELL_PHONE, DIAL_FAX };
void run_dial_handler(int call, int kind, int account, int flag, int alias, const str& number);

// What dialling asks of the services above call control that are not
// per-call handlers. The defaults answer as a domain without those
// services would; the owners replace them from their install steps.
struct dial_service_calls {
    // Whether the account's permission setting admits the other account.
    bool (*has_call_permission)(int account, int other, const str& permission, bool default_value);
    // The mailbox a number with the domain's "mb_prefix" reaches (option:
    // the number after a "*"), else 0.
    int (*dial_mailbox_prefix)(int domain, const str& number, int& option, int caller);
    // The call's "diversion" as an unconditional diversion from the account.
    void (*mailbox_set_diversion)(int call, int account, const str& reason);
    bool (*acd_agent_logged_in)(int agent, int group);
    // Park and pickup: the parked call object, the leg to take; 0 for none.
    int (*find_parked_call)(int caller, int caller_leg, const str& orbit);
    int (*directed_pickup)(int account, int leg, const str& target, int flag);
    int (*undirected_pickup)(int account, int leg);
};

extern dial_service_calls dial_service_hooks;
dial_service_calls dial_service_defaults();
