#pragma once

// The web servers' entries in the lower layers' hook records: the HTTP,
// WebSocket and CSTA stream handlers and their clean-up when a connection
// ends, the session lookup of presence, the translations, and the links to
// the web interface that mails carry. Start-up calls it.
void web_install();
