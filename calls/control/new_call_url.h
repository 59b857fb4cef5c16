// The web address that hears of every new incoming call ("acturl_newcall"
// of the calling account and of the domain): the call described as named
// fields, each party number in several dialling forms. Control side,
// under ctrl_run_mutex; no reply is awaited.
#pragma once
#include "core/str.h"

// Nothing for an empty url. Otherwise "id", "callid", "domain", "lang",
// "clip", "trunk" ("lo", the trunk's name, or empty), "extension",
// "source", the "from-" and "to-" forms of the call's parties and the
// "target" forms of the destination go to the action-URL client.
void send_new_call_action_url(int call, int leg, int domain, const str& url,
                              const str& destination, bool loopback, int trunk, int account);
