#pragma once

// Call control's entries in the lower layers' hook records: the settings
// commands to the server side, the presence update and the server side's
// notice when a SIP stream ends, the table catalogue's emptying of the
// pending call callbacks. Start-up calls it.
void calls_install();
