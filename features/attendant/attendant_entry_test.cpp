// The attendant's call entry on real call objects and legs: the caller
// checks (SPAM and black list, permission and busy forward, cell phones,
// night service) and the start of the welcome. The other attendant units
// run for real (the destination has a phone registered, so routing rings
// it); a call handed on through dial_number reaches the fake services of
// service_test_util.h, service flags are real "srvflags" rows, permissions
// real "pcall" settings, and the star codes asked are recorded.
#include "features/attendant/attendant_calls.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/incoming_routing.h"
#include "calls/control/service_test_util.h"
#include "core/setting_names.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/extension_checks.h"

namespace {

using namespace control_test;

// What the recorders saw, one line per call, and what they answer.
struct seen {
    std::vector<std::string> lines;
};
seen& rec()
{
    static seen s;
    return s;
}
void line(const std::string& text) { rec().lines.push_back(text); }
std::string N(int v) { return std::to_string(v); }

void record_diversion(int, int, const str& reason) { line("diversion " + to_std(reason)); }

// The level and category of the global log line with that text; "" when none.
std::string logged_as(const std::string& text)
{
    std::string out;
    mutex_lock(log_mutex, "logged_as", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        if (to_std(n->entry.text) == text)
            out = (n->entry.category == LOG_APP ? "APP " : "other ") + N(n->entry.level);
    mutex_unlock(log_mutex, "logged_as", 2);
    return out;
}

std::map<int, std::string> fields_of(const messaging_test::posted& p)
{
    return std::map<int, std::string>(p.values.begin(), p.values.end());
}

class AttendantEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each case starts on fresh tables.
        h.reset();
        h = std::make_unique<harness>();
        rec() = seen();
        dial_service_hooks = dial_service_defaults();
        dial_service_hooks.mailbox_set_diversion = record_diversion;
        clear_table(srvflags);
        service_test::install_fake_services();
        routing_hooks.process_star_code = [](call_view* view, const str& code, bool flag) {
            line("star_code " + service_test::type_of(view) + " " + to_std(code) + " " +
                 (flag ? "true" : "false"));
        };
        clear_table(adrbook);
        clear_table(cells);
        clear_table(mohs);
        clear_table(registrations);
        set_call_callback_handler([](int call, int, const str& type, const str& argument) {
            line("fired " + N(call) + " " + to_std(type) + " [" + to_std(argument) + "]");
        });

        caller_ext = h->add_extension("100");
        destination = h->add_extension("200");
        int phone = create_row(registrations, false);
        set(registrations, phone, registrations_domain, str_from_int(h->domain), false, false);
        set(registrations, phone, registrations_tuser, str_from_int(destination), false, false);
        set(registrations, phone, registrations_fuser, str_from_int(destination), false, false);
        set(registrations, phone, registrations_contact, S("<sip:200@127.0.0.1:5070>"), false, false);
        set(registrations, phone, registrations_callid, S("reg200@phone"), false, false);
        set(registrations, phone, registrations_socket, S("udp:1"), false, false);
        forward_ext = h->add_extension("300");
        attendant = h->add_account("700", "attendants");
        row = to_int(get(users, attendant, users_id));
        call = h->add_call("entry@host", "<sip:+4930111@carrier.example>", "<sip:700@pbx.example>");
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        leg = create_leg(true, S("31"), S("entry@host"), S("<sip:+4930111@carrier.example>"),
                         S("<sip:700@pbx.example>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        h->commands();
        clear_log();
    }
    void TearDown() override
    {
        dial_service_hooks = dial_service_defaults();
        clear_call_services();
        clear_table(registrations);
        routing_hooks.process_star_code = nullptr;
        set_call_callback_handler(nullptr);
        ctrl_write_registry(SETTING_SPAM_THRESHOLD, S("75"), false);
        ctrl_write_registry(SETTING_ANONYMOUS_SPAM_SCORE, S("50"), false);
    }

    // A trunk that answers callers with 180 while they wait.
    void from_trunk()
    {
        int trunk = create_row(trunks, false);
        set(trunks, trunk, trunks_ring180, S("true"), false, false);
        set(legs, leg, legs_trunk, str_from_int(trunk), false, false);
    }
    // The caller's number is a cell phone of this extension.
    void cell_phone_of(int owner)
    {
        int c = create_row(cells, false);
        set(cells, c, cells_user, str_from_int(owner), false, false);
        set(cells, c, cells_number, S("+4930111"), false, false);
    }
    void from_extension() { set(legs, leg, legs_ext, str_from_int(caller_ext), false, false); }
    void att(const table_column& column, const char* value)
    {
        set(attendants, row, column, S(value), false, false);
    }
    // A call to the auto attendant has it as the call's account.
    void to_attendant() { set(cobjs, call, cobjs_iu, str_from_int(attendant), false, false); }

    void dial(int to, bool check_cell, int alias)
    {
        attendant_leg r;
        attendant_leg_create(r, call, 0);
        cell_to(cobjs, call, cobjs_ia, "");
        attendant_on_dial(r, to, check_cell, alias);
        handed_on = r.call == 0;
        attendant_leg_destroy(r);
        // Routing rang the destination.
        if (!cell(cobjs, call, cobjs_ia).empty())
            line("connect target=" + cell(cobjs, call, cobjs_ia));
        sent = h->commands();
    }
    static void cell_to(table& t, int id, const table_column& c, const char* v)
    {
        set(t, id, c, S(v), false, false);
    }
    // The prompt list the caller's leg was last given; "" none.
    std::string played() const
    {
        std::string list;
        for (const auto& p : sent) {
            auto f = fields_of(p);
            if (p.code == 65 && f[19] == "31" && !f[99].empty())
                list = f[99];
        }
        return list;
    }
    void dial_attendant()
    {
        to_attendant();
        dial(0, true, 0);
    }
    std::vector<std::string> dialled() { return service_test::take_lines(); }
    std::string state() { return cell(cobjs, call, cobjs_is); }
    std::string call_state() { return cell(cobjs, call, cobjs_state); }
    // The code and reason of the final answer the caller's leg was given.
    std::string hung_up_with()
    {
        for (const auto& p : sent) {
            auto f = fields_of(p);
            if (p.code == 65 && f[19] == "31" && f[99].empty() && f[136] >= "400")
                return f[136] + " " + f[137];
        }
        return "";
    }

    std::unique_ptr<harness> h;
    int caller_ext = 0, destination = 0, forward_ext = 0, attendant = 0, row = 0;
    int call = 0, leg = 0;
    bool handed_on = false;
    std::vector<messaging_test::posted> sent; // by the last dial
};

TEST_F(AttendantEntry, StartsEveryCallFromAClearSlate)
{
    int other = create_leg(false, S("32"), S("entry@host"), S("<sip:100@pbx.example>"),
                           S("<sip:200@pbx.example>"), call, false);
    set(cobjs, call, cobjs_i2, S("recordings/anonymous3.wav"), false, false);
    set(cobjs, call, cobjs_i3, S("+4917000"), false, false);
    set(cobjs, call, cobjs_i4, S("12"), false, false);
    set(cobjs, call, cobjs_i5, S("150"), false, false);
    set(cobjs, call, cobjs_i6, S("4 5"), false, false);
    set(cobjs, call, cobjs_i7, S("2"), false, false);
    set(cobjs, call, cobjs_state, S("alerting"), false, false);
    schedule_call_callback(call, 5000, S("noanswer"), str(), false);
    from_extension();
    dial(destination, false, 9);

    EXPECT_EQ(rec().lines, (std::vector<std::string>{ "connect target=" + N(destination) }));
    // The record went back with the destination's name and the alias.
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), N(destination) + " 200 9");
    for (const table_column* c : { &cobjs_i2, &cobjs_i3, &cobjs_i4, &cobjs_i5, &cobjs_i6 })
        EXPECT_EQ(cell(cobjs, call, *c), "") << to_std(c->name);
    EXPECT_EQ(cell(cobjs, call, cobjs_i7), "0");
    // Rung afresh by routing.
    EXPECT_EQ(call_state(), "alerting");
    // The other leg is dropped as busy, the old timers are gone.
    EXPECT_EQ(cell(legs, other, legs_state), "terminated");
    EXPECT_EQ(cell(legs, other, legs_code), "486");
    EXPECT_EQ(cell(legs, leg, legs_state), "");
    h->advance_ms(6000);
    EXPECT_EQ(rec().lines.size(), 1u);
}

// An extension caller needs the destination's "pcall" permission; without
// it the destination's busy forward applies, unless it leads back to the
// destination or to the caller, or its rule says no.
TEST_F(AttendantEntry, PermissionOrBusyForwardOrRefusal)
{
    // numbers: the forward's "cfb_numbers"; the caller is an extension
    // (100), so "external" makes the rule say no.
    static const struct {
        const char* name;
        bool extension_caller, permitted;
        const char *cfb, *numbers;
        const char* want; // what happened to the call after the permission check
    } rows[] = {
        { "outside caller", false, false, "300", "+49*", "connect" },
        { "permitted", true, true, "300", "+49*", "connect" },
        { "forwarded", true, false, "300", "+49*", "redirect 300" },
        { "no forward number", true, false, "", "+49*", "403" },
        { "forward to itself", true, false, "200", "+49*", "403" },
        { "forward to the caller", true, false, "100", "+49*", "403" },
        { "rule says no", true, false, "300", "external", "403" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        if (r.extension_caller)
            from_extension();
        else
            from_trunk();
        // The destination's "pcall" list names whom it takes calls from.
        set_account_setting(destination, S("pcall"), S(r.permitted ? "*" : "999"));
        set_account_setting(destination, S("cfb"), S(r.cfb));
        set_account_setting(destination, S("cfb_times"), S("weekdays"));
        set_account_setting(destination, S("cfb_numbers"), S(r.numbers));
        dial(destination, false, 0);

        std::string want = r.want;
        std::vector<std::string> got;
        for (const std::string& l : rec().lines)
            got.push_back(l);
        std::string answer = hung_up_with();
        if (want == "connect") {
            EXPECT_EQ(got, (std::vector<std::string>{ "connect target=" + N(destination) }));
        } else if (want == "redirect 300") {
            // A forward on behalf of the destination, to what 300 is.
            EXPECT_EQ(got, (std::vector<std::string>{ "diversion user-busy" }));
            int alias = find_row(user_alias, user_alias_name.name, S("300"));
            EXPECT_EQ(dialled(), (std::vector<std::string>{ "attendant dial " + N(forward_ext) + " 0 " +
                                                            N(alias) + " " }));
            EXPECT_TRUE(handed_on);
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(answer, "403 Forbidden");
            EXPECT_EQ(call_state(), "idle");
            EXPECT_EQ(cell(cobjs, call, cobjs_i1), "0 200 0");
        }
        if (want != "403") {
            EXPECT_EQ(answer, "");
        }
        TearDown();
    }
}

// The SPAM verdict of an outside caller: the call is dropped with the
// extension's or the domain's mail, sent to the attendant's
// "anonymous_dest", or goes on.
TEST_F(AttendantEntry, SpamScoresDropRedirectOrPass)
{
    static const struct {
        const char* name;
        const char* score;
        const char* threshold;       // the domain's; empty: system 75
        const char* anonymous_score; // the domain's; empty: system 50
        bool to_extension;
        const char* anonymous_dest;
        bool extension_caller;
        const char* want; // "ext mail", "domain mail", "redirect", "on"
    } rows[] = {
        { "black to an extension", "black", "", "", true, "", false, "ext mail" },
        { "black to the attendant", "black", "", "", false, "", false, "domain mail" },
        { "black with a SPAM destination", "black", "", "", false, "300", false, "redirect" },
        // The SPAM destination is the auto attendant's: an extension has none.
        { "extension ignores anonymous_dest", "black", "", "", true, "300", false, "ext mail" },
        { "white", "white", "0", "", false, "", false, "on" },
        { "address book", "adrbook", "0", "", false, "", false, "on" },
        { "anonymous below 75", "anonymous", "", "", false, "", false, "on" },
        { "anonymous at a lower threshold", "anonymous", "50", "", false, "", false, "domain mail" },
        { "anonymous scored higher", "anonymous", "", "80", false, "", false, "domain mail" },
        { "74 passes", "74", "", "", false, "", false, "on" },
        { "75 reaches", "75", "", "", true, "", false, "ext mail" },
        { "60 against 50", "60", "50", "", false, "300", false, "redirect" },
        { "an extension caller is never checked", "black", "", "", true, "", true, "on" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        if (r.extension_caller)
            from_extension();
        else
            from_trunk();
        set(cobjs, call, cobjs_score, S(r.score), false, false);
        set(domains, h->domain, domains_spam_threshold, S(r.threshold), false, false);
        set(domains, h->domain, domains_anonymous_spam_score, S(r.anonymous_score), false, false);
        att(attendants_anonymous_dest, r.anonymous_dest);
        if (r.to_extension)
            dial(destination, false, 0);
        else
            dial_attendant();

        std::string want = r.want;
        std::string drop = "Attendant: Caller +4930111 is on black list, dropping the call";
        std::string redirect =
            "Attendant: Call being redirected to 300 because of suspected SPAM detection";
        std::string answer = hung_up_with();
        if (want == "ext mail" || want == "domain mail") {
            // The mails themselves are not sent yet.
            EXPECT_TRUE(rec().lines.empty());
            EXPECT_EQ(logged_as(drop), "APP 5");
            EXPECT_EQ(answer, "486 Number Blacklisted");
            EXPECT_EQ(call_state(), "idle");
            EXPECT_TRUE(dialled().empty());
        } else if (want == "redirect") {
            EXPECT_TRUE(rec().lines.empty());
            EXPECT_EQ(logged_as(redirect), "APP 7");
            // Dialled as the attendant's account; this record writes nothing.
            auto d = dialled();
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d[0].rfind("attendant dial " + N(forward_ext) + " 0 ", 0), 0u) << d[0];
            EXPECT_TRUE(handed_on);
            EXPECT_EQ(cell(cobjs, call, cobjs_i1), "");
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_EQ(logged_as(drop), "");
            EXPECT_EQ(logged_as(redirect), "");
            EXPECT_EQ(answer, "");
            if (r.to_extension) {
                ASSERT_FALSE(rec().lines.empty());
                EXPECT_EQ(rec().lines.back(), "connect target=" + N(destination));
            } else {
                EXPECT_EQ(state(), "welcome");
                EXPECT_NE(played(), "");
            }
        }
        TearDown();
    }
}

// "flag" and "night" pair up by index, up to the shorter list; an empty
// element keeps its index and its pair is skipped.
TEST_F(AttendantEntry, NightServicePairs)
{
    int service_flag = h->add_account("night", "srvflags");
    static const struct {
        const char* name;
        const char* flag;
        const char* night;
        bool flag_set, in_address_book;
        const char* to;  // the number dialled; empty: the welcome
        const char* log; // a line expected at that level
        const char* level;
    } rows[] = {
        { "all calls", "#t", "300", false, false, "300", "Attendant: Redirect all calls to 300", "APP 7" },
        { "keywords in any case", "#T", "300", false, false, "300", "Attendant: Redirect all calls to 300", "APP 7" },
        { "address book", "#a", "300", false, true, "300",
          "Attendant: Redirect call because it is in the address book to 300", "APP 7" },
        { "not in the address book", "#a", "300", false, false, "", "", "" },
        { "service flag set", "Night", "300", true, false, "300", "Attendant: Goto night service 300", "APP 7" },
        { "service flag not set", "night", "300", false, false, "", "", "" },
        { "no service flag, next pair", "200 #t", "300 100", false, false, "100",
          "Attendant: Account 200 is not a Service Flag", "APP 3" },
        { "double blank keeps the index", "x  #t", "300 200 100", false, false, "100",
          "Attendant: Account x is not a Service Flag", "APP 3" },
        { "empty number skipped", "#t #t", " 100", false, false, "100", "", "" },
        { "shorter list ends the walk", "#a #t", "300", false, false, "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        service_flag = h->add_account("night", "srvflags");
        from_trunk();
        att(attendants_flag, r.flag);
        att(attendants_night, r.night);
        if (r.flag_set)
            set(srvflags, to_int(get(users, service_flag, users_id)), srvflags_state, S("true"),
                false, false);
        if (r.in_address_book) {
            int entry = create_row(adrbook, false);
            set(adrbook, entry, adrbook_number, S("+4930111"), false, false);
            set(adrbook, entry, adrbook_domain, str_from_int(h->domain), false, false);
        }
        dial_attendant();
        auto d = dialled();
        if (std::string(r.to).empty()) {
            EXPECT_TRUE(d.empty());
            EXPECT_FALSE(handed_on);
            EXPECT_EQ(state(), "welcome");
        } else {
            int target = find_account(h->domain, S(r.to));
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d[0].rfind("attendant dial " + N(target) + " 0 ", 0), 0u) << d[0];
            EXPECT_TRUE(handed_on);
            EXPECT_TRUE(rec().lines.empty());
        }
        if (*r.log) {
            EXPECT_EQ(logged_as(r.log), r.level);
        }
        TearDown();
    }
}

// The welcome: the call is answered at once, or a trunk caller first hears
// ringback when the attendant asks for it; music fades in at the
// attendant's volume; fax detection, the dialogue time-out and the
// announcement come with it.
TEST_F(AttendantEntry, WelcomeOrRingbackFirst)
{
    static const struct {
        const char* name;
        bool trunk;
        const char* answer_wait;
        const char* want;
    } rows[] = {
        { "trunk caller waits", true, "3", "wait" },
        { "extension caller is answered", false, "3", "welcome" },
        { "no answer_wait", true, "", "welcome" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        if (r.trunk)
            from_trunk();
        else
            from_extension();
        att(attendants_answer_wait, r.answer_wait);
        att(attendants_announce, "sales");
        att(attendants_hangup, "30");
        att(attendants_input_3, "F");
        int music = create_row(mohs, false);
        set(mohs, music, mohs_type, S("file"), false, false);
        set(mohs, music, mohs_file, S("moh.wav"), false, false);
        set(mohs, music, mohs_volume, S("80"), false, false);
        att(attendants_moh, std::to_string(music).c_str());
        dial_attendant();

        EXPECT_EQ(state(), r.want);
        EXPECT_EQ(call_state(), "connected");
        EXPECT_TRUE(rec().lines.empty());
        // Fax detection, the music, then the state's prompt.
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[2].code, 65);
        EXPECT_NE(played(), "");
        EXPECT_EQ(sent[0].code, 66); // fax detection for the "F" input
        EXPECT_EQ(fields_of(sent[0])[19], "31");
        auto music_fields = fields_of(sent[1]);
        EXPECT_EQ(sent[1].code, 69);
        EXPECT_EQ(music_fields[19], "31");
        EXPECT_EQ(music_fields[81], N(80 * 65536 / 100));
        EXPECT_EQ(music_fields[80], "4");
        // The talk bucket runs.
        EXPECT_EQ(cell(cobjs, call, cobjs_st), "dt");
        // A waiting trunk caller is answered after "answer_wait".
        h->advance_ms(29999);
        EXPECT_EQ(rec().lines, std::string(r.want) == "wait"
                                   ? std::vector<std::string>{ "fired " + N(call) + " wait []" }
                                   : std::vector<std::string>{});
        h->advance_ms(1);
        EXPECT_EQ(rec().lines.back(), "fired " + N(call) + " timeout []");
        TearDown();
    }
}

TEST_F(AttendantEntry, WithoutMusicTheMusicStops)
{
    from_trunk();
    dial_attendant();
    // The music stops before the welcome prompt plays.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(messaging_test::describe(sent[0]), "69 19=31 82= 81=65536 80=4 165=");
    EXPECT_EQ(sent[1].code, 65);
}

TEST_F(AttendantEntry, NameTriggerStartGoesStraightToTheSearch)
{
    from_trunk();
    att(attendants_name_trigger, "START");
    att(attendants_announce, "sales");
    att(attendants_answer_wait, "3");
    att(attendants_hangup, "10");
    set(cobjs, call, cobjs_i4, S("55"), false, false);
    dial_attendant();
    EXPECT_TRUE(rec().lines.empty());
    EXPECT_EQ(state(), "search_name");
    EXPECT_EQ(cell(cobjs, call, cobjs_i4), "");
    // No music, no welcome: only the search's prompt; the time-out still
    // runs.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 65);
    EXPECT_NE(played().find("aa_enter_first_name.wav"), std::string::npos) << played();
    h->advance_ms(10000);
    EXPECT_EQ(rec().lines.back(), "fired " + N(call) + " timeout []");
}

// A trunk caller whose number is an extension's cell phone: the callback,
// the star-code dialogue, or the normal welcome.
TEST_F(AttendantEntry, CellPhoneCallers)
{
    static const struct {
        const char* name;
        bool owner_found, pin, callback, no_vpa, att_vpa_off;
        const char* code_cm;
        const char* want; // "welcome", "wait", "callback", "menu"
        const char* log;
    } rows[] = {
        { "no owner", false, true, false, false, false, "*88", "wait", "" },
        { "owner without PIN", true, false, false, false, false, "*88", "wait",
          "Received call from user 150@pbx.example from cell phone without PIN code" },
        { "callback", true, true, true, false, false, "*88", "callback", "" },
        { "VPA off at the extension", true, true, false, true, false, "*88", "wait",
          "Received call from cell phone +4930111, but VPA is turned off for extension 150@pbx.example" },
        { "VPA off at the attendant", true, true, false, false, true, "*88", "wait",
          "Received call from cell phone +4930111, but VPA is turned off for extension 150@pbx.example" },
        { "star-code dialogue", true, true, false, false, false, "*88", "menu",
          "Received call from cell phone +4930111, extension 150@pbx.example" },
        // Caller ID alone does not make the caller the extension.
        { "no cell-phone code", true, true, false, false, false, "", "wait",
          "Received call from cell phone +4930111 of extension 150@pbx.example, but without a "
          "cell-phone code it stays an outside call" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        int owner = h->add_extension("150");
        from_trunk();
        att(attendants_answer_wait, "2");
        att(attendants_hangup, "20");
        if (r.owner_found)
            cell_phone_of(owner);
        set_account_setting(owner, S("lang_web"), S("fr"));
        set_account_setting(owner, S("mb_pin"), S(r.pin ? "4711" : ""));
        set_account_setting(owner, S("cell_callback"), S(r.callback ? "true" : ""));
        set_account_setting(owner, S("no_vpa"), S(r.no_vpa ? "true" : ""));
        att(attendants_att_vpa, r.att_vpa_off ? "false" : "");
        set(domains, h->domain, domains_code_cm, S(r.code_cm), false, false);
        dial_attendant();

        std::string want = r.want;
        if (*r.log) {
            bool pin_line = std::string(r.log).rfind("Received call from user", 0) == 0;
            EXPECT_EQ(logged_as(r.log), pin_line ? "APP 5" : "APP 7");
        }
        EXPECT_EQ(logged_as("Received call from cell phone +4930111, extension 150@pbx.example"),
                  want == "menu" ? "APP 7" : "");
        bool marked = want == "menu";
        EXPECT_EQ(cell(legs, leg, legs_ext), marked ? N(owner) : "");
        EXPECT_EQ(cell(legs, leg, legs_cell_leg), marked ? "confirmed" : "");
        bool counted = false;
        for (const std::string& u : upcalls())
            counted = counted || u == "stats_record_extension_calls " + N(owner);
        EXPECT_EQ(counted, marked);
        // The owner's web language, once a PIN is known.
        EXPECT_EQ(cell(cobjs, call, cobjs_lang), r.owner_found && r.pin ? "fr" : "");

        if (want == "wait") {
            EXPECT_EQ(state(), "wait");
            EXPECT_TRUE(rec().lines.empty());
            EXPECT_NE(played(), "");
            EXPECT_EQ(cell(cobjs, call, cobjs_i1),
                      (r.owner_found ? N(owner) : std::string("0")) + "  0");
        } else if (want == "callback") {
            // The callback itself waits for scheduled calls to be built.
            EXPECT_TRUE(rec().lines.empty());
            EXPECT_EQ(call_state(), "alerting");
            ASSERT_EQ(sent.size(), 1u);
            auto f = fields_of(sent[0]);
            EXPECT_EQ(sent[0].code, 65);
            EXPECT_EQ(f[19], "31");
            EXPECT_NE(f[99].find("ex_hangup.wav"), std::string::npos) << f[99];
            EXPECT_NE(f[99].find("mb_callback_number.wav"), std::string::npos) << f[99];
            EXPECT_EQ(f[100], "true");  // loops
            EXPECT_EQ(f[98], "false"); // no end report
            EXPECT_EQ(f[136], "180");
            EXPECT_EQ(f[137], "Ringing");
            EXPECT_EQ(state(), "");
        } else {
            EXPECT_EQ(rec().lines, (std::vector<std::string>{ "star_code starcode *88 true" }));
            EXPECT_TRUE(handed_on);
            EXPECT_EQ(call_state(), "connected");
            EXPECT_EQ(cell(cobjs, call, cobjs_type), "starcode");
            EXPECT_EQ(cell(cobjs, call, cobjs_iu), N(owner));
            EXPECT_EQ(cell(cobjs, call, cobjs_i3), N(attendant));
            EXPECT_EQ(state(), "");
            h->advance_ms(20000);
            EXPECT_EQ(rec().lines.back(), "fired " + N(call) + " timeout []");
        }
        TearDown();
    }
}

TEST_F(AttendantEntry, ExtensionsAndCallsToExtensionsSkipTheCellPhoneCheck)
{
    from_extension();
    cell_phone_of(destination);
    set(cobjs, call, cobjs_from, S("<sip:+4930111@carrier.example>"), false, false);
    dial_attendant();
    EXPECT_EQ(state(), "welcome");
    EXPECT_EQ(cell(legs, leg, legs_cell_leg), "");
    SetUp();
    from_trunk();
    dial(destination, false, 0);
    EXPECT_EQ(rec().lines, (std::vector<std::string>{ "connect target=" + N(destination) }));
}

TEST_F(AttendantEntry, FirstLanguage)
{
    att(attendants_first_lang, "de");
    set(cobjs, call, cobjs_lang, S("en"), false, false);
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    attendant_set_first_language(r);
    EXPECT_EQ(cell(cobjs, call, cobjs_lang), "en"); // no attendant on this call
    to_attendant();
    attendant_leg_create(r, call, 0);
    attendant_set_first_language(r);
    attendant_leg_destroy(r);
    EXPECT_EQ(cell(cobjs, call, cobjs_lang), "de");
    EXPECT_EQ(logged_as("Attendant: Set language to first language de"), "APP 7");
}

TEST_F(AttendantEntry, FaxDetectionOnlyForAFaxInput)
{
    to_attendant();
    static const struct {
        const char* input_0;
        const char* input_9;
        bool on;
    } rows[] = { { "", "", false }, { "1", "12#", false }, { "", "9f", true }, { "F", "", true } };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.input_0) + "|" + r.input_9);
        att(attendants_input_0, r.input_0);
        att(attendants_input_9, r.input_9);
        attendant_leg rec_leg;
        attendant_leg_create(rec_leg, call, 0);
        attendant_enable_fax_detection(rec_leg);
        attendant_leg_destroy(rec_leg);
        auto sent = h->commands();
        ASSERT_EQ(sent.size(), r.on ? 1u : 0u);
        if (r.on) {
            EXPECT_EQ(messaging_test::describe(sent[0]), "66 19=31 52=true");
        }
    }
}

TEST_F(AttendantEntry, DialogueTimeoutFromTheHangupSetting)
{
    to_attendant();
    static const struct {
        const char* hangup;
        bool armed;
        int fires_after_ms; // 0: not within the test
    } rows[] = { { "", false, 0 },       { "0", false, 0 },    { "-5", false, 0 },
                 { "x", false, 0 },      { "15", true, 15000 }, { " 15 ", true, 15000 },
                 // Far off, but never wrapped into a time-out that fires at once.
                 { "3000000", true, 0 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.hangup);
        rec().lines.clear();
        att(attendants_hangup, r.hangup);
        schedule_call_callback(call, 500, S("timeout"), S("old"), false);
        attendant_leg rl;
        attendant_leg_create(rl, call, 0);
        attendant_arm_timeout(rl);
        attendant_leg_destroy(rl);
        if (!r.armed) {
            // Nothing new: the pending one is left alone.
            h->advance_ms(500);
            EXPECT_EQ(rec().lines, (std::vector<std::string>{ "fired " + N(call) + " timeout [old]" }));
            continue;
        }
        // The new one replaces the pending one.
        h->advance_ms(r.fires_after_ms == 0 ? 100000 : r.fires_after_ms - 1);
        EXPECT_TRUE(rec().lines.empty());
        cancel_call_callbacks(call, true);
        if (r.fires_after_ms == 0)
            continue;
        schedule_call_callback(call, 500, S("timeout"), S("old"), false);
        attendant_leg_create(rl, call, 0);
        attendant_arm_timeout(rl);
        attendant_leg_destroy(rl);
        h->advance_ms(r.fires_after_ms);
        EXPECT_EQ(rec().lines, (std::vector<std::string>{ "fired " + N(call) + " timeout []" }));
    }
}

} // namespace
