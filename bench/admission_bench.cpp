// New call admission of one trunk INVITE: the origin decided twice (the
// authorisation query and the new call), four parties normalised and a
// five-rule destination list walked, in a domain of 200 extensions. And
// the rule walk alone against its peer, glibc's POSIX regexec over the
// same five expressions compiled once with regcomp, run on the same
// subject until the first match and its replacement built, in the same
// run. The walk's own engine is bounded and lazy, and it also brings the
// result into canonical form and looks it up as an account; the ratio
// says what that costs over bare matching.
#include <benchmark/benchmark.h>

#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/call_bench_util.h"
#include "bench/scratch_folder.h"
#include "calls/call_records.h"
#include "calls/control/admission.h"
#include "calls/control/party.h"
#include "calls/control/trunk_destination.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/regex.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "runtime/inbox.h"
#include "sip/message/name_addr.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {


// The rules as the trunk holds them; the last one matches the benchmark's
// number, the others miss it.
const char* const rules[] = {
    "!^\\+1([0-9]{10})$!1\\1!",
    "!^\\+44(20[0-9]{8})$!0\\1!",
    "!^\\+4989([0-9]{4,})$!89\\1!",
    "!^\\+4930555(9[0-9]{2})$!\\1!",
    "!^\\+4930555([1-2][0-9]{2})$!\\1!",
};
const char* const eres[] = {
    "^\\+1([0-9]{10})$",
    "^\\+44(20[0-9]{8})$",
    "^\\+4989([0-9]{4,})$",
    "^\\+4930555(9[0-9]{2})$",
    "^\\+4930555([1-2][0-9]{2})$",
};
const char* const replacements[] = { "1\\1", "0\\1", "89\\1", "\\1", "\\1" };
const char* const SUBJECT = "+4930555142";

int trunk = 0;
int domain = 0;

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!enter_scratch_folder("telsrvd_admission_bench"))
        return;
    build_tables();
    init_setting_defaults();
    inbox_set_dispatchers(drop_inbox, drop_inbox);
    domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    int row = create_row(domain_alias, false);
    set(domain_alias, row, domain_alias_name, S("pbx.example"), false, false);
    set(domain_alias, row, domain_alias_domain, str_from_int(domain), false, false);
    for (int i = 100; i < 300; i++)
        create_user(domain, 0, { str_from_int(i) }, S("extensions"), 1, 1);
    str list;
    for (const char* r : rules) {
        if (!string_is_empty(list))
            append_cstr(list, " ");
        append_cstr(list, r);
    }
    trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    set(trunks, trunk, trunks_aadr, S("192.0.2.1"), false, false);
    set(trunks, trunk, trunks_dial_extension, list, false, false);
    set(trunks, trunk, trunks_from_source, S("pai"), false, false);
}

void fill_request(call_request& r)
{
    call_request_init(r);
    r.leg = S("17");
    r.trunk = str_from_int(trunk);
    sip_uri_set_text(r.request_uri, S("sip:+4930555142@192.0.2.1;user=phone"));
    name_addr_assign_text(r.from, S("\"Carrier\" <sip:+4989123456@192.0.2.1>"));
    name_addr_assign_text(r.to, S("<sip:+4930555142@pbx.example>"));
    r.asserted_identity = S("\"Caller Name\" <sip:+4989123456@192.0.2.1>");
}

void BM_TrunkInviteAdmission(benchmark::State& state)
{
    setup();
    for (auto _ : state) {
        call_request r;
        fill_request(r);
        call_origin first, second;
        call_origin_init(first);
        call_origin_init(second);
        identify_call_origin(r, first);
        identify_call_origin(r, second);
        name_addr target, to, caller, diversion, ruri;
        name_addr_from_uri(ruri, r.request_uri);
        normalize_party(domain, trunk, ruri, target);
        normalize_party(domain, trunk, r.to, to);
        normalize_party(domain, trunk, second.caller, caller);
        normalize_party(domain, trunk, r.diversion, diversion);
        trunk_destination d;
        default_destination(trunk, name_addr_uri_const(target), to, caller, diversion, d);
        benchmark::DoNotOptimize(d.entry.first);
        call_origin_destroy(second);
        call_origin_destroy(first);
        call_request_destroy(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrunkInviteAdmission)->Unit(benchmark::kMicrosecond);

void BM_RuleWalk(benchmark::State& state)
{
    setup();
    sip_uri uri;
    sip_uri_from_text(uri, S("sip:+4930555142@192.0.2.1"));
    name_addr none;
    for (auto _ : state) {
        trunk_destination d;
        default_destination(trunk, uri, none, none, none, d);
        benchmark::DoNotOptimize(d.entry.first);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RuleWalk)->Unit(benchmark::kMicrosecond);

// The system's own expression engine alone over the same rules: what the
// walk costs beyond matching.
void BM_RuleWalkEngineOnly(benchmark::State& state)
{
    std::vector<str> compiled;
    for (const char* r : rules)
        compiled.push_back(S(r));
    str subject = S(SUBJECT);
    for (auto _ : state) {
        str result;
        for (const str& r : compiled) {
            result = regex_substitute(subject, r);
            if (!string_is_empty(result))
                break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RuleWalkEngineOnly)->Unit(benchmark::kMicrosecond);

// The peer: the same expressions, compiled once, tried in order.
void BM_RuleWalkRegexecPeer(benchmark::State& state)
{
    std::vector<regex_t> compiled(5);
    for (int i = 0; i < 5; i++)
        regcomp(&compiled[i], eres[i], REG_EXTENDED);
    std::string subject = SUBJECT;
    for (auto _ : state) {
        std::string result;
        for (int i = 0; i < 5; i++) {
            regmatch_t m[10];
            if (regexec(&compiled[i], subject.c_str(), 10, m, 0) != 0)
                continue;
            for (const char* p = replacements[i]; *p != 0; p++) {
                if (p[0] == '\\' && p[1] >= '1' && p[1] <= '9') {
                    const regmatch_t& g = m[p[1] - '0'];
                    if (g.rm_so >= 0)
                        result.append(subject, g.rm_so, g.rm_eo - g.rm_so);
                    p++;
                } else {
                    result += *p;
                }
            }
            break;
        }
        benchmark::DoNotOptimize(result.data());
    }
    for (regex_t& r : compiled)
        regfree(&r);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RuleWalkRegexecPeer)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
