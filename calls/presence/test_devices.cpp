/*
 * Fills a set of MACs from an environment variable and answers the registrar's device lookup from
 * it; without the variable the hook stays untouched.
 */
#include "calls/presence/test_devices.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <set>

#include "calls/presence/registrar.h"
#include "core/encoding.h"
#include "core/str.h"

namespace {

std::set<str>& known_macs()
{
    static std::set<str> macs;
    return macs;
}

bool device_in_list(const str& mac) { return known_macs().count(mac) != 0; }

} // namespace

void install_test_devices()
{
    const char* value = getenv("TELSRVD_TEST_DEVICES");
    if (value == nullptr || *value == 0)
        return;
    str list = str_from_cstr(value);
    str current;
    // Runs one step past the end, where a made-up blank flushes the last MAC.
    for (int i = 0; i <= string_length(list); i++) {
        int c = i < string_length(list) ? string_char_at(list, i) : ' ';
        if (c == ' ' || c == ',') {
            // Entries of another length, including the empty ones between adjacent separators, are
            // dropped.
            if (string_length(current) == 12)
                known_macs().insert(hex_decode(current));
            str_clear(current);
        } else {
            append_char(current, (uint8_t)c);
        }
    }
    registrar_hooks.device_known = device_in_list;
}
#else
void install_test_devices() {}
#endif
