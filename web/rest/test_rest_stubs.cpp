// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): TELSRVD_TEST_REST_STUBS=1 makes the REST stand-ins
// give their stub answers, so end-to-end tests read the URL space.
#include "web/rest/rest_handlers.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>

void install_test_rest_stubs()
{
    const char* on = getenv("TELSRVD_TEST_REST_STUBS");
    if (on != nullptr && strcmp(on, "1") == 0)
        rest_stub_answers = true;
}
#else
void install_test_rest_stubs() {}
#endif
