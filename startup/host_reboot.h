// The host's reboot for the maintenance actions (web/pages/maintenance.h).
#pragma once

// Installs the real reboot; the daemon's start-up alone calls it.
void install_host_reboot();
