// console.log and console.trace, JSON.stringify and JSON.parse, and the
// random natives of system.
#include <cstring>

#include "config/accounts.h"
#include "core/lists.h"
#include "runtime/log.h"
#include "script/natives.h"
#include "script/values.h"

duk_ret_t js_natives::log(duk_context* ctx)
{
    int level = 5;
    int n = duk_get_top(ctx);
    str line;
    bool first_text = true;
    for (int i = 0; i < n; i++) {
        if (i == 0 && duk_is_number(ctx, 0)) {
            level = duk_get_int(ctx, 0);
            continue;
        }
        if (!duk_is_string(ctx, i)) {
            duk_push_string(ctx, "console.log without string argument");
            return duk_throw(ctx);
        }
        if (!first_text)
            append_char(line, ' ');
        append(line, js_get_string(ctx, i));
        first_text = false;
    }
    if (log_enabled(LOG_SCRIPT, level))
        log_add_message_global(LOG_SCRIPT, level, 0, line, empty_str);
    return 0;
}

// The category names scripts give, matched exactly; any other is SCRIPT.
static const struct {
    const char* name;
    int category;
} trace_categories[] = {
    { "GENERAL", 0 }, { "SIP", 1 }, { "MEDIA", 2 }, { "APP", 3 }, { "EMAIL", 4 },
    { "WEBSERVER", 5 }, { "REGISTER", 6 }, { "SNMP", 7 }, { "TRUNK", 8 }, { "SOAP", 9 },
    { "TFTP", 10 }, { "WEBCLIENT", 11 }, { "PSTN", 12 }, { "TLS", 13 }, { "LDAP", 14 },
    { "PACKETS", 15 }, { "CONFIG", 16 }, { "ACME", 17 }, { "DNS", 18 }, { "BILLING", 19 },
    { "CSTA", 21 }, { "CRM", 22 }, { "RPS", 23 },
};

static int trace_category(const str& name)
{
    for (const auto& c : trace_categories)
        if (equals_cstr(name, c.name))
            return c.category;
    return LOG_SCRIPT;
}

duk_ret_t js_natives::trace(duk_context* ctx)
{
    int n = duk_get_top(ctx);
    if (n <= 3)
        return 0;
    int category = trace_category(js_get_string(ctx, 0));
    int level = duk_get_int(ctx, 1);
    int domain = find_domain(js_get_string(ctx, 2));
    str message = js_get_string(ctx, 3);
    str detail = n > 4 ? js_get_string(ctx, 4) : str();
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, message, detail);
    if (domain >= 1 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, message, detail);
    return 0;
}

duk_ret_t js_natives::stringify(duk_context* ctx)
{
    duk_dup(ctx, 0);
    duk_json_encode(ctx, -1);
    return 1;
}

duk_ret_t js_natives::parse(duk_context* ctx)
{
    duk_dup(ctx, 0);
    duk_json_decode(ctx, -1);
    return 1;
}

// random_number is the kernel's secure generator, so tokens and OAuth
// states that scripts draw here cannot be guessed.
duk_ret_t js_natives::randomBytes(duk_context* ctx)
{
    int count = duk_require_int(ctx, 0);
    if (duk_get_top(ctx) < 2) {
        if (count < 0)
            return duk_range_error(ctx, "invalid buffer size %d", count);
        uint8_t* out = js_push_new_buffer(ctx, static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
            out[i] = static_cast<uint8_t>(random_number());
        return 1;
    }
    duk_size_t alphabet_length = 0;
    const char* alphabet = duk_require_lstring(ctx, 1, &alphabet_length);
    // An empty alphabet has nothing to draw from: the empty string.
    if (count <= 0 || alphabet_length == 0) {
        duk_push_string(ctx, "");
        return 1;
    }
    str out;
    char* p = writable(out, count);
    for (int i = 0; i < count; i++)
        p[i] = alphabet[static_cast<uint32_t>(random_number()) % alphabet_length];
    js_push_str(ctx, out);
    return 1;
}

duk_ret_t js_natives::random(duk_context* ctx)
{
    int32_t low = duk_require_int(ctx, 0);
    int32_t high = duk_require_int(ctx, 1);
    uint32_t range = static_cast<uint32_t>(high) - static_cast<uint32_t>(low);
    if (range == 0) {
        duk_push_int(ctx, 0);
        return 1;
    }
    uint32_t u = 0;
    for (int i = 0; i < 4; i++)
        u |= (static_cast<uint32_t>(random_number()) & 0xff) << (8 * i);
    duk_push_int(ctx, static_cast<int32_t>(u % range + static_cast<uint32_t>(low)));
    return 1;
}
