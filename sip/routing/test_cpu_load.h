// Test builds: a fixed load for the CPU limit of new calls
// (TELSRVD_TEST_CPU_LOAD=<percent>); nothing in other builds.
#pragma once

void install_test_cpu_load();
