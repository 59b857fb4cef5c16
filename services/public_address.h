// Public address discovery: with ip_public_ip_service_url set and an
// interval above 5 s, the load sampler's 3-second runs pace a GET of that
// URL, and a valid address in the answer becomes the system's public
// address. Control side (ctrl_run_mutex).
#pragma once
#include "core/str.h"

#include "net/header_list.h"

// One 3-second step: the first run after the URL is set polls, later ones
// every ip_public_ip_interval seconds (the remainder carries over).
void public_ip_pacing_step();
// The answer: a 2xx body holding one address (plain, or JSON with "ip")
// goes to set_public_ip; anything else is logged and changes nothing.
void on_public_ip_reply(const str& tag, const str& host, const str& upload_file, int code,
                        const str& body, const header_list& headers);
// The raw address in an answer's body; empty when it holds no single
// usable address (the any-addresses included).
str public_ip_from_body(const str& body);
// Back to the start state (tests).
void public_ip_reset();
