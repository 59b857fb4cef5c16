// Test builds: the recorders of TELSRVD_TEST_BUTTONS and TELSRVD_TEST_BILLING
// (web/rest/test_rest_stubs.cpp), installed after every folder's own entries
// so that they replace them; nothing in other builds.
#pragma once

void install_test_rest_recorders();
