// Test builds: message-waiting NOTIFYs to new bindings for the end-to-end
// REGISTER tests (TELSRVD_TEST_MWI=1); nothing in other builds.
#pragma once
#include "core/str.h"

// Reads the environment; true when on.
bool install_test_mwi();
// After a message has been handled: for a registration (43) the registrar
// answered, the two NOTIFYs.
void test_mwi_after(int type, const str& value);
