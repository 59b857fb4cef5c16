#pragma once

// The LDAP server's entry in the network layer's hook records, the CRM
// and CardDAV clients' entries in call control's and the web's, and the
// ActiveSync client's in the web's. Start-up calls it.
void integrations_install();
