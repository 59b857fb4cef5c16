// libFuzzer target for the plug-and-play model list loader: the input is
// loaded as the system list and, by its first byte, as a domain's list;
// an include named "inc.xml" reads the same bytes again (the include guard
// stops the circle). Afterwards every declaration has a name-keyed entry
// with non-empty patterns and every user-agent prefix is in lower case.
//   build/fuzz/pnp_models_fuzz -max_total_time=600 -max_len=8192 -detect_leaks=0 build/fuzz/pnp_models fuzz/corpus/pnp_models
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "core/str.h"
#include "fuzz/fuzz_tables.h"
#include "provisioning/pnp_models.h"
#include "provisioning/pnp_records.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/store_install.h"
#include "store/table.h"

namespace {

int include_row = 0;

void fill_tables()
{
    store_install();
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, str_from_cstr("pbx.example"), false, false);
    include_row = create_row(webpages, false);
    set(webpages, include_row, webpages_name, str_from_cstr("inc.xml"), false, false);
    // The rows stay in memory: thousands of runs would only fill the disk.
    set_persist(pnp_parms, false);
    set_persist(webpages, false);
}

void check()
{
    for (const auto& domain : pnp_model_files)
        for (const auto& item : domain.second)
            for (const auto& pattern : item.second.patterns)
                if (string_is_empty(pattern.first))
                    abort();
    for (const str& prefix : pnp_user_agent_prefixes)
        if (!equals(prefix, to_lower(prefix)))
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzz_make_tables("pnp_models_fuzz", fill_tables);
        ready = true;
    }
    if (size < 1 || size > 65536)
        return 0;
    str text = str_from_bytes(data + 1, static_cast<int64_t>(size - 1));
    set(webpages, include_row, webpages_content, text, false, false);
    reload_pnp_models(0, text);
    if (data[0] & 1)
        reload_pnp_models(1, text);
    check();
    return 0;
}
