// Test builds: mails queued at start (TELSRVD_TEST_MAIL); nothing in other
// builds.
#pragma once

void install_test_mail();
