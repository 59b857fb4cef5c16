#pragma once

// The FTP server's entries in the network layer's hook records. Start-up
// calls it.
void provisioning_install();
