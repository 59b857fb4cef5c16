#pragma once

// Test builds only (compiled with TELSRVD_TEST_HOOKS in the sanitizer
// tree): with TELSRVD_TEST_PRESENCE=1 beside TELSRVD_TEST_CALL_POLICY=1, a
// call that the test call policy carries to an extension is also written
// into "cobjs" and "legs" as an auto attendant's call ringing that
// extension, so that its busy lamps and pickup groups follow the call before
// call control places such calls itself. Elsewhere it does nothing.
// Start-up, once, after the test call policy.
void install_test_presence_calls();
