// Test builds: message-waiting NOTIFYs to new bindings for the end-to-end
// REGISTER tests (TELSRVD_TEST_MWI=1); nothing in other builds.
#pragma once

void install_test_mwi();
