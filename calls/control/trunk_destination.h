// Where a call that arrives on a trunk goes, and who is calling: the
// trunk's destination rules ("dial_extension"), the header that names the
// caller, and callers who are local users (a listed cell phone, a Teams
// user). Control side, under ctrl_run_mutex. Log lines go to TRUNK at
// level 8, in the system log and the trunk domain's log where enabled.
//
// Rules: "!" alone is the default-destination mode (the dialled number,
// else the first hunt group, attendant or extension of the domain); an
// empty list is "!(.*)!\1!u!"; otherwise blank-separated entries tried in
// order, each a literal name or "<sep>ERE<sep>replacement<sep>flags
// [<sep>fallback]" with the flags t (To), f (From), i (Diversion, and
// case-free matching), n (display name, ERE form-decoded), d (URI host),
// c (the trunk's leg count).
#pragma once
#include "core/records.h"
#include "core/str.h"

struct call_request;
struct name_addr;
struct sip_uri;

struct trunk_destination {
    int domain = 0;      // 0 when nothing was found
    int_pair entry;      // account and the alias row it was found by
    str destination;     // empty when nothing was found
};

// Cleared first; an empty destination is no error, only "not found".
void default_destination(int trunk, const sip_uri& request_uri, const name_addr& to,
                         const name_addr& from, const name_addr& diversion,
                         trunk_destination& out);

// The caller as the trunk's "from_source" wants it: P-Asserted-Identity
// ("pai"), P-Preferred-Identity ("ppi"), Remote-Party-ID without its
// header parameters ("rpi"), each only when the request has it; else the
// From header ("from"). label names the choice.
void trunk_caller_identity(int trunk, const call_request& request, name_addr& out, str& label);

// A caller who is a local user: a "cells" number of one of the domain's
// accounts when the domain trusts caller IDs ("trust_callerid"), or a
// Teams extension calling through a Teams trunk. 0 for everyone else.
// The caller then has that extension's rights on the word of the carrier's
// caller ID, which anyone can set: both are opt-ins, off by default.
int trunk_caller_account(int domain, const str& user, int trunk);
