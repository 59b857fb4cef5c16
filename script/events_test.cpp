// Events to scripts against the real tables: the call record with its four
// lists, the call actions with their call and leg objects, the general
// forms, and what a missing or failing system.emit leaves in the log.
#include "script/events.h"

#include <filesystem>

#include "config/accounts.h"
#include "core/str_literal.h"
#include "duktape.h"
#include "script/engine.h"
#include "script/script_test_util.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace fs = std::filesystem;

namespace {

const char printing_emit[] =
    "system.emit = function (name, o) { console.log(name + ' ' + JSON.stringify(o)); };";

class ScriptEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all("events");
        fs::create_directories("events");
        fs::current_path("events");
        build_tables();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        alice = make({ "40", "alice" });
        bob = make({ "41" });
    }
    void TearDown() override { fs::current_path(".."); }
    int make(std::vector<const char*> names)
    {
        std::vector<str> list;
        for (const char* n : names)
            list.push_back(S(n));
        return to_int(create_user(domain, 0, list, S("extensions"), 1, 1));
    }
    int paged_row(paged_table& t, std::vector<std::pair<const char*, std::string>> values)
    {
        int id = paged_create_row(t, false);
        for (const auto& v : values)
            paged_set(t, id, S(v.first), from_std(v.second), true);
        return id;
    }
    int domain = 0, alice = 0, bob = 0;
};

TEST_F(ScriptEvents, CallRecordCarriesItsListsInFixedOrder)
{
    script_harness h;
    h.run(printing_emit);
    int row = paged_row(cdr, { { "i", "c1" }, { "f", "\"A\" <sip:40@pbx.example>" }, { "t", "sip:41@pbx.example" },
                               { "w", "w9" }, { "r", "5" }, { "t0", "100" }, { "t1", " 105" }, { "t2", "x" } });
    std::string gone = std::to_string(alice + bob + 100);
    // Two states, the first with two missed names split by two blanks and
    // a deleted account; one trunk leg; one extension leg; no recording.
    paged_row(cdri, { { "cid", "c1" }, { "y", "attendant" }, { "im", " 40  41 " }, { "u", gone },
                      { "e", std::to_string(alice) }, { "c", "200" }, { "dt", "12" } });
    paged_row(cdri, { { "cid", "c1" }, { "y", "extension" }, { "u", std::to_string(bob) } });
    paged_row(cdri, { { "cid", "c2" }, { "y", "other call" } });
    paged_row(cdrt, { { "cid", "c1" }, { "o", "out" }, { "x", std::to_string(alice) }, { "k", "486" } });
    paged_row(cdre, { { "cid", "c1" }, { "i", "leg-1" }, { "u", std::to_string(bob) }, { "idle", "3" } });
    clear_script_log();
    js_emit_cdr(domain, row);
    std::vector<std::string> lines = script_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "cdr {\"domain\":\"pbx.example\",\"callid\":\"c1\",\"from\":\"\\\"A\\\" <sip:40@pbx.example>\","
              "\"to\":\"sip:41@pbx.example\",\"wuc\":\"w9\",\"rating\":\"5\",\"start\":100,\"connect\":105,"
              "\"end\":0,\"recordings\":[],"
              "\"states\":[{\"type\":\"attendant\",\"from\":\"\",\"to\":\"\",\"language\":\"\",\"code\":200,"
              "\"start\":0,\"durationivr\":0,\"durationring\":0,\"durationtalk\":12,\"durationhold\":0,"
              "\"durationidle\":0,\"missed\":[\"40\",\"41\"],\"reason\":\"\",\"account\":\"\",\"accountuser\":\"" +
                  gone + "\",\"extension\":\"40\",\"extensionuser\":\"" + std::to_string(alice) +
                  "\"},"
                  "{\"type\":\"extension\",\"from\":\"\",\"to\":\"\",\"language\":\"\",\"code\":0,\"start\":0,"
                  "\"durationivr\":0,\"durationring\":0,\"durationtalk\":0,\"durationhold\":0,\"durationidle\":0,"
                  "\"missed\":[],\"reason\":\"\",\"account\":\"41\",\"accountuser\":\"" +
                  std::to_string(bob) +
                  "\",\"extension\":\"\",\"extensionuser\":\"\"}],"
                  "\"trunklegs\":[{\"direction\":\"out\",\"from\":\"\",\"to\":\"\",\"remoteparty\":\"\","
                  "\"localparty\":\"\",\"trunk\":\"\",\"cost\":\"\",\"start\":0,\"connect\":0,\"end\":0,\"code\":486,"
                  "\"ipadr\":\"\",\"quality\":\"\",\"cmc\":\"\",\"extension\":\"40\",\"codec\":\"\",\"mos\":\"\"}],"
                  "\"extensionlegs\":[{\"callid\":\"leg-1\",\"from\":\"\",\"to\":\"\",\"direction\":\"\","
                  "\"extension\":\"41\",\"redirect\":\"\",\"idle\":3,\"start\":0,\"connect\":0,\"end\":0,"
                  "\"ipadr\":\"\",\"quality\":\"\",\"type\":\"\",\"read\":\"\",\"deleted\":\"\",\"cmc\":\"\","
                  "\"codec\":\"\"}]}");
    EXPECT_EQ(duk_get_top(h.ctx), 0);

    // A record without any list rows still has all four arrays.
    int lone = paged_row(cdr, { { "i", "c3" } });
    paged_row(recs, { { "c", "c3" }, { "t", "7" }, { "f", "r.wav" }, { "a", std::to_string(alice) } });
    clear_script_log();
    js_emit_cdr(domain, lone);
    lines = script_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"recordings\":[{\"time\":7,\"file\":\"r.wav\",\"log\":\"\",\"account\":\"40\","
                            "\"extension\":\"\"}],\"states\":[],\"trunklegs\":[],\"extensionlegs\":[]}"),
              std::string::npos)
        << lines[0];
}

TEST_F(ScriptEvents, CallActionsCarryLegCallAndUser)
{
    script_harness h;
    h.run("system.emit = function (name, o) { console.log(name + ' ' + o.user + ' ' + o.leg.leg + ' ' +"
          " o.leg.ref + ' ' + o.leg.ext + '|' + o.leg.state + '|' + o.call.id + ' ' + o.call.iu + ' ' +"
          " o.call.domain + ' ' + o.call.leg + ' ' + typeof o.call.sc + ' ' + o.call.tr + ' ' +"
          " Object.keys(o).join() + ' ' + Object.keys(o.leg).length + ' ' + Object.keys(o.call).length); };");
    int call = create_row(cobjs, false);
    set(cobjs, call, cobjs_id, S("call-7"), false, false);
    set(cobjs, call, cobjs_iu, str_from_int(alice), false, false);
    set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
    set(cobjs, call, cobjs_tr, S("missed"), false, false);
    int leg = create_row(legs, false);
    set(legs, leg, legs_ref, str_from_int(call), false, false);
    set(legs, leg, legs_ext, str_from_int(bob), false, false);
    set(legs, leg, legs_state, S("alerting"), false, false);
    set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);

    using action = void (*)(duk_context*, int, int, int);
    static const struct {
        action emit;
        int leg_row; // -1: the real leg
        const char* name;
    } rows[] = {
        { js_call_received, -1, "call-received" },
        { js_call_answered, -1, "call-answered" },
        { js_call_missed, -1, "call-missed" },
        { js_call_dialed_ringing, -1, "call-dialed-ringing" },
        { js_call_dialed_answered, -1, "call-dialed-answered" },
        { js_call_dialed_missed, -1, "call-dialed-missed" },
        { js_call_error_rejected, -1, "call-error-rejected" },
        { js_call_hungup, 0, "call-hungup" },
        { js_call_dialed, 0, "call-dialed" },
        { js_call_error_notavailable, 0, "call-error-notavailable" },
        { js_call_error_invalid, 0, "call-error-invalid" },
    };
    std::string l = std::to_string(leg), c = std::to_string(call), u = std::to_string(bob);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_script_log();
        int leg_row = r.leg_row < 0 ? leg : r.leg_row;
        r.emit(h.ctx, call, leg_row, bob);
        std::string leg_part = leg_row != 0 ? l + " " + c + " 41|alerting|" : "0 0 |" "|";
        EXPECT_EQ(script_lines(), std::vector<std::string>{ std::string(r.name) + " " + u + " " + leg_part +
                                                            "call-7 40 pbx.example " + l +
                                                            " number missed leg,call,user 43 46" });
    }
    // A gone call object reads as empty texts and zero integers.
    clear_script_log();
    js_call_hungup(h.ctx, call + 50, 0, 0);
    EXPECT_EQ(script_lines(),
              std::vector<std::string>{ "call-hungup 0 0 0 ||  " " 0 number  leg,call,user 43 46" });
    EXPECT_EQ(duk_get_top(h.ctx), 0);
}

TEST_F(ScriptEvents, GeneralFormsAndFailuresOfEmit)
{
    script_harness h;
    h.run(printing_emit);
    clear_script_log();
    js_emit(S("probe"), { { S("b"), S("2") }, { S("a"), S("1") } });
    js_emit_calls(h.ctx, S("calls"), 3);
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "probe {\"a\":\"1\",\"b\":\"2\"}", "calls {\"calls\":3}" }));

    int row = paged_row(cdr, { { "i", "c9" } });
    static const struct {
        const char* script;
        std::vector<std::string> lines;
    } rows[] = {
        { "delete system.emit;",
          { "Script error CDR", "Script error Action call-received", "Script error Emit probe",
            "Script error Calls calls" } },
        { "system.emit = function () { throw new Error('no'); };",
          { "Script error CDR (script:1)", "Script error Action call-received (script:1)",
            "Script error Emit probe (script:1)", "Script error Calls calls (script:1)" } },
        { "var kept = system; system = 5;",
          { "Script error CDR", "Script error Action call-received", "Script error Emit probe",
            "Script error Calls calls" } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        h.run(r.script);
        clear_script_log();
        js_emit_cdr(domain, row);
        js_call_received(h.ctx, 0, 0, 0);
        js_emit(S("probe"), {});
        js_emit_calls(h.ctx, S("calls"), 1);
        std::vector<std::string> lines = script_lines();
        ASSERT_EQ(lines.size(), r.lines.size());
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_EQ(lines[i].substr(0, r.lines[i].size()), r.lines[i]) << lines[i];
        EXPECT_EQ(duk_get_top(h.ctx), 0);
    }
    // The context still works afterwards.
    h.run("system = kept;");
    h.run(printing_emit);
    clear_script_log();
    js_emit_calls(h.ctx, S("calls"), 2);
    EXPECT_EQ(script_lines(), std::vector<std::string>{ "calls {\"calls\":2}" });
}

// A system.emit that cannot be called logs, for every event, the line a
// property call of it logs, whether the engine made that error for this
// event or the line was known from an earlier one; an error hook or a
// script frame shapes it each time, and an emit defined again runs.
TEST_F(ScriptEvents, MissingEmitLogsWhatItsCallWouldLog)
{
    script_harness h;
    auto call_received = [&] {
        clear_script_log();
        js_call_received(h.ctx, 0, 0, 0);
        return script_lines();
    };
    // The property call, made here as it would be, for its line.
    auto property_call = [&] {
        clear_script_log();
        duk_get_global_string(h.ctx, "system");
        duk_push_string(h.ctx, "emit");
        duk_push_string(h.ctx, "call-received");
        duk_push_undefined(h.ctx);
        if (duk_pcall_prop(h.ctx, -4, 2) != DUK_EXEC_SUCCESS)
            js_report_error(h.ctx, S("Action call-received"));
        duk_set_top(h.ctx, 0);
        return script_lines();
    };
    static const struct {
        const char* script;
        const char* seen; // in the line
    } rows[] = {
        { "delete system.emit;", "Script error Action call-received (" },
        { "system.emit = 5;", "Script error Action call-received (" },
        { "system.emit = undefined;", "Script error Action call-received (" },
        { "delete system.emit; Duktape.errCreate = function (e) { e.lineNumber = 77; return e; };",
          ":77)" },
        { "Duktape.errCreate = undefined; Object.defineProperty(system, 'emit', "
          "{ get: function () { throw new Error('getter'); }, configurable: true });",
          "Script error Action call-received (" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        h.run(std::string("delete system.emit; ") + r.script);
        std::vector<std::string> expected = property_call();
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_NE(expected[0].find(r.seen), std::string::npos) << expected[0];
        for (int round = 0; round < 3; round++)
            EXPECT_EQ(call_received(), expected) << round;
        EXPECT_EQ(duk_get_top(h.ctx), 0);
    }
    // From inside a script (whose frame the engine may blame) the line is
    // the property call's there too.
    static duk_c_function emit_inside = [](duk_context* ctx) -> duk_ret_t {
        js_call_received(ctx, 0, 0, 0);
        return 0;
    };
    static duk_c_function call_inside = [](duk_context* ctx) -> duk_ret_t {
        duk_get_global_string(ctx, "system");
        duk_push_string(ctx, "emit");
        duk_push_string(ctx, "call-received");
        duk_push_undefined(ctx);
        if (duk_pcall_prop(ctx, -4, 2) != DUK_EXEC_SUCCESS)
            js_report_error(ctx, S("Action call-received"));
        return 0;
    };
    duk_push_c_function(h.ctx, emit_inside, 0);
    duk_put_global_string(h.ctx, "emitInside");
    duk_push_c_function(h.ctx, call_inside, 0);
    duk_put_global_string(h.ctx, "callInside");
    h.run("delete system.emit;");
    std::vector<std::string> inside = h.run("emitInside();");
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside, h.run("callInside();"));
    // Defined again, it runs.
    h.run(printing_emit);
    std::vector<std::string> lines = call_received();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("call-received {", 0), 0u) << lines[0];
}

} // namespace
