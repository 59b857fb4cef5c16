// Test builds: the administrator mails the server side asks for (message
// 1) are logged (TELSRVD_TEST_ADMIN_MAIL=1); nothing in other builds.
#pragma once

void install_test_admin_mail();
