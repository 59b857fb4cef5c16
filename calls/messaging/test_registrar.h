#pragma once

// Test builds only (calls/messaging/test_registrar.cpp is compiled with
// TELSRVD_TEST_HOOKS in the sanitizer tree): with TELSRVD_TEST_REGISTRAR=1
// in the environment, messages 33 and 43 are answered by a minimal
// registrar so the end-to-end tests can register phones before the real
// registrar exists. Elsewhere it does nothing. Start-up, once.
void install_test_registrar();
