// Test builds: the administrator mails the server side asks for (message
// 1) are logged (TELSRVD_TEST_ADMIN_MAIL=1); nothing in other builds.
#pragma once
#include "core/str.h"

// Reads the environment; true when on.
bool install_test_admin_mail();
// Before a message is handled: WIRE_ADMIN_EMAIL's line.
void test_admin_mail_before(int type, const str& value);
