// Test builds: the scripts of phone resynchronisation stand in as fixed
// answers for the end-to-end tests (TELSRVD_TEST_CHECK_SYNC=<event>): the
// check-sync event of every user agent is that text, ";reboot=true" added
// for a reboot, and the redirect service's device changes are logged
// "Test: rps <domain> <macs> add|sub" (WEBSERVER 1). Nothing in other
// builds.
#pragma once

// Reads the environment and, when set, replaces the script host's entries.
void install_test_check_sync();
