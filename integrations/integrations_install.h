#pragma once

// The LDAP server's entry in the network layer's hook records. Start-up
// calls it.
void integrations_install();
