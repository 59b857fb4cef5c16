#include "integrations/integrations_install.h"

#include "net/stream_input.h"

// The LDAP server (integrations/pending.cpp until it is built).
void ldap_on_input(connection& c);

void integrations_install()
{
    stream_input_hooks.ldap_on_input = ldap_on_input;
}
