// Integrations that are still stand-ins (integrations/pending.cpp), which
// start-up's keep-alive job and integrations_install() call.
#pragma once

// The ActiveSync accounts' periodic sync, every so many seconds.
void activesync_timer_sync(int seconds);

struct connection;
// The LDAP server: a connection's input.
void ldap_on_input(connection& c);
