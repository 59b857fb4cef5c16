#pragma once

// The script host's entries in the lower layers' hook records: the REST
// script runner, the call events and call records, the trunk scripts, the
// check-sync and dialog-state hooks, and the questions provisioning, the
// web server and the features ask of scripts. Start-up calls it.
void script_install();
