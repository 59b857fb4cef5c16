#pragma once

// The web servers' entries in the lower layers' hook records: the HTTP,
// WebSocket and CSTA stream handlers and their clean-up when a connection
// ends, the session lookup of presence, the translations, and the links to
// the web interface that mails carry. Start-up calls it.
void web_install();
// After every folder's install: the test build's recorders that replace
// entries of other folders (web/rest/test_rest_stubs.cpp); nothing in
// other builds.
void web_install_test_recorders();
