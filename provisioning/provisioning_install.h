#pragma once

// The FTP and TFTP servers' entries in the network layer's hook records.
// Start-up calls it.
void provisioning_install();
