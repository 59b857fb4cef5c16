// Test builds: phone discovery stands in as a fixed list of MACs for the
// end-to-end tests of phones without an account (TELSRVD_TEST_DEVICES,
// 12-hex-digit MACs separated by blanks or commas); nothing in other builds.
#pragma once

// Reads the environment and, when set, installs registrar_hooks.device_known.
void install_test_devices();
