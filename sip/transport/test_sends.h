#pragma once

// Arms the test builds' request sends (sip/transport/test_sends.cpp);
// nothing in other builds. Start-up, once.
void start_test_sends();
