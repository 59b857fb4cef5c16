// Test builds: routes the end-to-end tests read the daemon through
// (TELSRVD_TEST_ROUTES=1); nothing in other builds.
#pragma once

// Puts its routes in front of the router. After web_install's hooks.
void install_test_routes();
