#pragma once

// The web servers' entries in the network layer's hook records: the HTTP,
// WebSocket and CSTA stream handlers and their clean-up when a connection
// ends. Start-up calls it.
void web_install();
