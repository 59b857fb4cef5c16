// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): with TELSRVD_TEST_CPU_LOAD=<percent> in the
// environment the CPU limit of new calls reads that load instead of the
// media thread's, so the end-to-end tests can cross the limit at will.
#include "sip/routing/test_cpu_load.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include "sip/routing/load_limits.h"

namespace {

int fixed_load = 0;

int test_load() { return fixed_load; }

} // namespace

void install_test_cpu_load()
{
    const char* load = getenv("TELSRVD_TEST_CPU_LOAD");
    if (load == nullptr || *load == 0)
        return;
    fixed_load = atoi(load);
    cpu_load_percent = test_load;
}
#else
void install_test_cpu_load() {}
#endif
