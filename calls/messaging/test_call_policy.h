#pragma once

// Test builds only (calls/messaging/test_call_policy.cpp is compiled with
// TELSRVD_TEST_HOOKS in the sanitizer tree): with TELSRVD_TEST_CALL_POLICY=1
// in the environment, a call between two registered extensions of one
// domain is carried by a fixed table of answers, for the new legs call
// control does not make yet; with "watch", call control carries the calls
// and the policy logs what reaches it and answers transfers. Elsewhere it
// does nothing. The policy looks at each message before its handler: the
// test builds' control-side dispatcher (the one dispatch entry wrapped),
// installed when the policy is on or when others is (the other test
// builds' looks, test_mwi.h and test_admin_mail.h). Start-up, once.
void install_test_call_policy(bool others);
