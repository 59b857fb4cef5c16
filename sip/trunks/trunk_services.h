// What the trunk table asks of the trunk registration. Server side, under
// srv_run_mutex.
#pragma once
#include "core/str.h"

struct srv_trunk;
struct sip_message;

void send_trunk_registration(const str& key);
// Logs a disabled trunk, else prepares its registration identity and
// registers it.
void trunk_enabled_for_registration(const str& key);
// The address probe of a trunk that does not register.
void send_trunk_discover(const str& key);
void handle_trunk_register_response(srv_trunk& trunk, sip_message& response);
