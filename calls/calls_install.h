#pragma once

// Call control's entries in the lower layers' hook records: the settings
// commands to the server side, the presence update and the server side's
// notice when a SIP stream ends. Start-up calls it.
void calls_install();
