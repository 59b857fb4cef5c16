// libFuzzer target for the provisioning template engine: the first byte
// picks the encoding, how many of three extensions the request carries
// and the loop index; the rest is the template. Every secret range must
// lie inside the output, and nothing may crash, read out of bounds or run
// away (ASan, UBSan and libFuzzer's time-out). `make fuzz` builds it; run
// it as
//   build/fuzz/pnp_template_fuzz -max_total_time=600 -max_len=4096 -detect_leaks=0 build/fuzz/pnp_template fuzz/corpus/pnp_template
// The tables and pools keep what they allocate, so the leak check would
// only scan them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/str.h"
#include "fuzz/fuzz_tables.h"
#include "provisioning/pnp_records.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

std::vector<int> accounts;

void fill_tables()
{
    // "set" writes account settings: they stay in memory, or thousands of
    // runs would write row files wherever the fuzzer runs.
    for (table* t : { &users, &extensions, &domains, &pnp_parms })
        set_persist(*t, false);
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, str_from_cstr("pbx.example"), false, false);
    for (const char* name : { "40", "41", "42" }) {
        int account = to_int(create_user(domain, 0, { str_from_cstr(name) }, str_from_cstr("extensions"), 1, 1));
        int row = create_row(extensions, false);
        set(users, account, users_id, str_from_int(row), false, false);
        set(extensions, row, extensions_first_name, str_from_cstr("A\"<&"), false, false);
        set(extensions, row, extensions_password, str_from_cstr("pw&\"x"), false, false);
        accounts.push_back(account);
    }
    pnp_parameter_decl d;
    d.default_value = str_from_cstr("7");
    pnp_parameter_decls[str_from_cstr("keys")] = d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzz_make_tables("pnp_template_fuzz", fill_tables);
        ready = true;
    }
    if (size < 1 || size > 16384)
        return 0;
    static const char* const encodings[] = { "xml", "json", "ascii", "" };
    std::vector<int> list(accounts.begin(), accounts.begin() + (data[0] >> 2) % 4);
    pnp_request_parameters parameters;
    parameters[str_from_cstr("mac")] = str_from_cstr("000413A1B2C3");
    parameters[str_from_cstr("model")] = str_from_cstr("Desk-1");
    parameters[str_from_cstr("ip")] = str_from_4chars(127, 0, 0, 1);
    pnp_secret_ranges secrets;
    str text = str_from_bytes(data + 1, static_cast<int64_t>(size - 1));
    str out = pnp_expand_template(0, text, str_from_cstr("fuzz.cfg"), str_from_cstr(encodings[data[0] & 3]), list,
                                  parameters, (data[0] >> 4) & 1, secrets);
    for (const auto& range : secrets)
        if (range.first < 0 || range.second <= 0 || range.first + range.second > string_length(out))
            abort();
    return 0;
}
