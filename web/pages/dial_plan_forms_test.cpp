// The dial-plan and trunk edit forms: rows and CSV replacing a plan's
// entries, and every refusal that keeps one tenant out of another's plans
// and trunks.
#include <gtest/gtest.h>

#include "config/web_forms.h"
#include "core/str_literal.h"
#include "runtime/log_test_util.h"
#include "store/table_search.h"
#include "web/pages/pages_test_util.h"

namespace {

using pages_test::fields;

// Sets up two domains with one plan each, and three trunks that cover the cases of trunk_usable:
// the domain's own, another domain's private one and another domain's global one. Tests post forms
// and then read the tables and logs.
class DialPlanForms : public pages_test::PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        other = add_domain("other.example");
        plan = add_plan(domain, "Main");
        foreign_plan = add_plan(other, "Theirs");
        own_trunk = add_trunk_row(domain, "carrier", "");
        foreign_trunk = add_trunk_row(other, "private", "");
        global_trunk = add_trunk_row(other, "shared", "true");
        // refuse logs at level 2, so the domain's own log needs a level that lets LOG_WEBSERVER
        // lines through for in_domain_log to find them.
        set_domain_log_level(domain, LOG_WEBSERVER, S("9"));
        set_domain_log_length(domain, -1);
    }
    static int add_plan(int d, const char* name)
    {
        int p = create_row(dial_plan, false);
        set(dial_plan, p, dial_plan_domain, str_from_int(d), false, false);
        set(dial_plan, p, dial_plan_name, S(name), false, false);
        return p;
    }
    static int add_trunk_row(int d, const char* name, const char* global)
    {
        int t = create_row(trunks, false);
        set(trunks, t, trunks_domain, str_from_int(d), false, false);
        set(trunks, t, trunks_name, S(name), false, false);
        set(trunks, t, trunks_global, S(global), false, false);
        return t;
    }
    // Writes only the plan and three fields; replacement, cmc, sf and dis stay unset and come out
    // of entries() as empty text.
    static int add_entry(int p, const char* preference, const char* trunk, const char* pattern)
    {
        int e = create_row(dial_plan_entry, false);
        set(dial_plan_entry, e, dial_plan_entry_id, str_from_int(p), false, false);
        set(dial_plan_entry, e, dial_plan_entry_preference, S(preference), false, false);
        set(dial_plan_entry, e, dial_plan_entry_trunk, S(trunk), false, false);
        set(dial_plan_entry, e, dial_plan_entry_pattern, S(pattern), false, false);
        return e;
    }
    // "preference trunk pattern replacement cmc sf dis" per entry of the plan.
    static std::vector<std::string> entries(int p)
    {
        std::vector<std::string> out;
        for (int e : find_rows(dial_plan_entry, dial_plan_entry_id.name, str_from_int(p))) {
            // An empty column still adds its space, so "30 * 2*  p  " has no replacement, cmc p,
            // and no sf or dis.
            std::string line;
            for (const table_column* col :
                 { &dial_plan_entry_preference, &dial_plan_entry_trunk, &dial_plan_entry_pattern,
                   &dial_plan_entry_replacement, &dial_plan_entry_cmc, &dial_plan_entry_sf, &dial_plan_entry_dis })
                line += (line.empty() ? "" : " ") + to_std(get(dial_plan_entry, e, *col));
            out.push_back(line);
        }
        return out;
    }
    // Runs "savedial" from a session of the level in the domain whose
    // session plan is session_plan (0: none).
    void post(int level, fields form, int session_plan, int in_domain = -1)
    {
        form.emplace_back("savedial", "Save");
        connection& c = poster(level, form, in_domain);
        // The plan is put into the session after poster has made it; without this step the session
        // has no plan and the entries are left alone.
        if (session_plan != 0)
            find_http_session(c).variables[S("dialplan")] = str_from_int(session_plan);
        bool answered = false;
        // The result is 29 for a refused save too, so a test has to look at the tables and the log
        // to see what happened.
        EXPECT_EQ(run_form_verb(c, answered), 29);
    }
    // clear_log after a line of its own: the log folds a repeat of the
    // last line, also across clear_log.
    static void fresh_log()
    {
        static int round = 0;
        // The counter runs on across tests, so each separating line differs from the one before
        // and is not itself folded.
        log_add_message_global(LOG_GENERAL, 0, 0, from_std("test round " + std::to_string(++round)), empty_str);
        clear_log();
    }
    static bool in_domain_log(int d, const std::string& text)
    {
        bool found = false;
        // The lock is held for the whole walk, since the list is the live log. The loop has no
        // early exit, so a single unlock is enough.
        mutex_lock(log_mutex, "test", 1);
        for (const log_node* n = domain_log(d).entries.head; n != nullptr; n = n->next)
            found = found || to_std(n->entry.text) == text;
        mutex_unlock(log_mutex, "test", 2);
        return found;
    }
    int other = 0, plan = 0, foreign_plan = 0, own_trunk = 0, foreign_trunk = 0, global_trunk = 0;
};

TEST_F(DialPlanForms, RowsCreateUpdateAndDeleteEntries)
{
    int kept = add_entry(plan, "10", "-", "911");
    int dropped = add_entry(plan, "20", "-", "0*");
    int theirs = add_entry(foreign_plan, "30", "-", "1*");
    int account = this->account("41");
    int foreign_account = this->account("42", "extensions", other);
    std::string t = std::to_string(own_trunk);
    // Row 0 updates, row 1 deletes for want of a trunk, rows 2 and 5 create, rows 3 and 4 are
    // refused. A refused row does not stop the loop: row 5 is saved after both.
    post(SESSION_DOMAIN,
         { { "dpz0", std::to_string(kept) }, { "dpa0", "15" }, { "dpb0", t }, { "dpc0", "911" }, { "dpd0", "112" },
           { "dpe0", "on" }, { "dpg0", std::to_string(account) }, { "dph0", "x" },
           // An empty trunk deletes the entry.
           { "dpz1", std::to_string(dropped) }, { "dpa1", "20" }, { "dpb1", "" }, { "dpc1", "0*" },
           // A new entry; "dpf" gives "p", a foreign account no "sf".
           { "dpz2", "0" }, { "dpa2", "30" }, { "dpb2", "*" }, { "dpc2", "2*" }, { "dpf2", "on" },
           { "dpg2", std::to_string(foreign_account) },
           // Another plan's entry is not touched.
           { "dpz3", std::to_string(theirs) }, { "dpa3", "1" }, { "dpb3", "-" }, { "dpc3", "9" },
           // Neither is another tenant's private trunk used.
           { "dpz4", "0" }, { "dpa4", "1" }, { "dpb4", std::to_string(foreign_trunk) }, { "dpc4", "8*" },
           // A shared trunk of another tenant may be.
           { "dpz5", "0" }, { "dpa5", "5" }, { "dpb5", std::to_string(global_trunk) }, { "dpc5", "7*" },
           // Row 7 follows a missing row 6: never read.
           { "dpz7", "0" }, { "dpa7", "1" }, { "dpb7", "-" }, { "dpc7", "5*" } },
         plan);
    // Row 0 keeps its entry and gets dpd0 as replacement, c from dpe0, the account as sf and dph0
    // as dis. The account in row 2 belongs to the other domain, so form_choice_value leaves its sf
    // empty.
    EXPECT_EQ(entries(plan), (std::vector<std::string>{ "15 " + t + " 911 112 c " + std::to_string(account) + " x",
                                                        "30 * 2*  p  ",
                                                        "5 " + std::to_string(global_trunk) + " 7*    " }));
    EXPECT_EQ(entries(foreign_plan), std::vector<std::string>{ "30 - 1*    " });
    EXPECT_TRUE(was_logged("Received inconsistent input for dial plan, not writing it"));
    EXPECT_TRUE(in_domain_log(domain, "Received inconsistent input for dial plan, not writing it"));
}

TEST_F(DialPlanForms, CsvReplacesTheEntriesWithTheUsableTrunks)
{
    // Must be gone afterwards, as save_csv deletes the plan's entries before it reads the list.
    add_entry(plan, "1", "-", "old");
    int account = this->account("41");
    // Names, not row ids, stand in the trunk field. The quotes around 3;* keep the separator
    // inside the pattern, and one record ends in CR LF to show that both line ends are taken.
    std::string csv = "100;carrier;c;1*;+1;" + std::to_string(account) + ";x\n"
                      "110;-;;2*;;;\n"
                      "\"120\";+;p;\"3;*\";;;\r\n"
                      "130;*;;4*;;;\n"
                      "140;nosuch;;5*;;;\n"
                      "150;private;;6*;;;\n"
                      "160;shared;;7*;;;\n"
                      ";carrier;;8*;;;\n";
    post(SESSION_DOMAIN, { { "csv", csv } }, plan);
    std::string t = std::to_string(own_trunk);
    // Five of the eight records survive. 140 names no trunk, 150 a private trunk of the other
    // domain, and the last has no preference; carrier and shared are replaced by their row ids.
    EXPECT_EQ(entries(plan), (std::vector<std::string>{ "100 " + t + " 1* +1 c " + std::to_string(account) + " x",
                                                        "110 - 2*    ", "120 + 3;*  p  ", "130 * 4*    ",
                                                        "160 " + std::to_string(global_trunk) + " 7*    " }));
    // A list of nothing usable leaves the plan empty.
    post(SESSION_DOMAIN, { { "csv", "1;nosuch;;1*;;;\n" } }, plan);
    EXPECT_TRUE(entries(plan).empty());
}

TEST_F(DialPlanForms, ForeignPlansChangeNothing)
{
    // With the other domain's plan in the session this entry would pass save_rows' own check, as
    // it belongs to that plan; only the plan check in save_dial_plan_form keeps it as it is.
    int theirs = add_entry(foreign_plan, "30", "-", "1*");
    static const struct {
        const char* what;
        bool form_names_foreign;
        int session_plan; // 0 none, 1 own, 2 foreign
        const char* line;
    } rows[] = {
        { "the form names another domain's plan", true, 1, "Could not save dial plan because it affects another domain" },
        { "the session edits another domain's plan", false, 2,
          "Could not save dial plan because it affects another domain" },
        { "no plan at all", false, 0,
          "Could not save dial plan because some issue in the session. Please try it later..." },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The first two cases expect the same text, and the log folds a repeat, so each needs a
        // separate line before it.
        fresh_log();
        set(dial_plan, foreign_plan, dial_plan_name, S("Theirs"), false, false);
        set(dial_plan, plan, dial_plan_name, S("Main"), false, false);
        fields form = { { "name", "Renamed" }, { "dpz0", std::to_string(theirs) }, { "dpa0", "1" }, { "dpb0", "-" },
                        { "dpc0", "9" } };
        // In the second case the form names the domain's own plan, which passes the first check,
        // so the refusal has to come from the check of the session's plan. The last case names no
        // plan on either side, and the lookup ends at 0.
        if (r.form_names_foreign)
            form.emplace_back("dialplan", std::to_string(foreign_plan));
        else if (r.session_plan == 2)
            form.emplace_back("dialplan", std::to_string(plan));
        post(SESSION_DOMAIN, form, r.session_plan == 0 ? 0 : r.session_plan == 1 ? plan : foreign_plan);
        EXPECT_EQ(to_std(get(dial_plan, foreign_plan, dial_plan_name)), "Theirs");
        EXPECT_EQ(to_std(get(dial_plan, plan, dial_plan_name)), "Main");
        EXPECT_EQ(entries(foreign_plan), std::vector<std::string>{ "30 - 1*    " });
        EXPECT_EQ(count_logged(r.line), 1);
    }
}

TEST_F(DialPlanForms, NameAlwaysGlobalOnlyFromSystemAdministrators)
{
    // Both levels post the same form. At the domain level the name is saved and the global value
    // is ignored without a refusal.
    for (int level : { SESSION_DOMAIN, SESSION_ADMIN }) {
        SCOPED_TRACE(level);
        set(dial_plan, plan, dial_plan_global, S("false"), false, false);
        // Without a session plan the entries stay as they are.
        post(level, { { "dialplan", std::to_string(plan) }, { "name", "New" }, { "global", "true" } }, 0);
        EXPECT_EQ(to_std(get(dial_plan, plan, dial_plan_name)), "New");
        EXPECT_EQ(to_std(get(dial_plan, plan, dial_plan_global)), level == SESSION_ADMIN ? "true" : "false");
    }
}

TEST_F(DialPlanForms, TrunkFormAppliesTheTextToTheDomainsOwnTrunk)
{
    // The text of the first case also sets global and domain, which must not get through at the
    // domain level. In the two cases with unusable text even the name stays, so nothing of such a
    // text is applied.
    static const struct {
        const char* what;
        int level;
        int trunk;         // 1 own, 2 foreign, 3 none
        const char* text;
        const char* name;  // trunk name afterwards
        const char* global;
        const char* domain_column;
        bool refused;
    } rows[] = {
        { "own trunk", SESSION_DOMAIN, 1, "{\"name\":\"renamed\",\"global\":\"true\",\"domain\":\"9\"}", "renamed", "",
          nullptr, false },
        { "system administrator may share it", SESSION_ADMIN, 1, "{\"global\":\"true\"}", "carrier", "true", nullptr,
          false },
        { "a number erases nothing", SESSION_DOMAIN, 1, "{\"name\":\"x\",\"outbound_proxy\":5}", "carrier", "", nullptr,
          false },
        { "not JSON", SESSION_DOMAIN, 1, "name=x", "carrier", "", nullptr, false },
        { "another domain's trunk", SESSION_DOMAIN, 2, "{\"name\":\"mine\"}", "private", "", nullptr, true },
        { "no such trunk", SESSION_DOMAIN, 3, "{\"name\":\"mine\"}", nullptr, nullptr, nullptr, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_log();
        set(trunks, own_trunk, trunks_name, S("carrier"), false, false);
        set(trunks, own_trunk, trunks_global, str(), false, false);
        // 999 is taken as an id without a row; its case has nullptr as name, which skips the
        // column reads below.
        int t = r.trunk == 1 ? own_trunk : r.trunk == 2 ? foreign_trunk : 999;
        connection& c = poster(r.level, { { "savetrunk", "1" }, { "trunk", std::to_string(t) }, { "text", r.text } });
        bool answered = false;
        EXPECT_EQ(run_form_verb(c, answered), 30);
        if (r.name != nullptr) {
            EXPECT_EQ(to_std(get(trunks, t, trunks_name)), r.name);
            EXPECT_EQ(to_std(get(trunks, t, trunks_global)), r.global);
            // A posted domain must not move the trunk: the first case sends "9" and the column
            // keeps the domain's id.
            EXPECT_EQ(to_int(get(trunks, t, trunks_domain)), r.trunk == 1 ? domain : other);
        }
        // Unusable text gives no such line; only a trunk that is foreign or missing counts as
        // refused.
        EXPECT_EQ(count_logged("Could not save trunk because it affects another domain"), r.refused ? 1 : 0);
    }
}

TEST_F(DialPlanForms, NewTrunkFromTheForm)
{
    // add_trunk is called directly, with a session made by hand that carries just the level and
    // the domain.
    http_session s;
    s.level = SESSION_DOMAIN;
    s.variables[S("domain")] = str_from_int(domain);
    std::map<str, str> form = { { S("name"), S("sip-carrier") }, { S("type"), S("gateway") },
                                { S("outbound_proxy"), S("192.0.2.1") }, { S("global"), S("true") },
                                { S("domain"), str_from_int(other) }, { S("no_such_column"), S("x") } };
    add_trunk(s, form);
    // Looking the trunk up by the session's domain shows that the posted domain field was not
    // followed.
    int t = find_row2(trunks, trunks_domain.name, str_from_int(domain), trunks_name.name, S("sip-carrier"));
    ASSERT_GT(t, 0);
    EXPECT_EQ(to_std(get(trunks, t, trunks_outbound_proxy)), "192.0.2.1");
    EXPECT_EQ(to_std(get(trunks, t, trunks_global)), "");
    EXPECT_FALSE(string_is_empty(get(trunks, t, trunks_uuid)));
    EXPECT_EQ(count_logged("Adding new trunk sip-carrier (id=" + std::to_string(t) + ", type=gateway) in domain " +
                           to_std(domain_name(domain))),
              1);
    // The same name again, and a name the pages cannot show.
    add_trunk(s, form);
    // A failed add reports through session variables: dom_exists for a taken name, dom_name for a
    // refused one, with tname keeping the text posted.
    EXPECT_EQ(to_std(session_variable(s, S("dom_exists"))), "true");
    EXPECT_EQ(count_logged("Trunk sip-carrier in domain " + to_std(domain_name(domain)) + " already exists"), 1);
    form[S("name")] = S("a<b");
    add_trunk(s, form);
    EXPECT_EQ(to_std(session_variable(s, S("dom_name"))), "true");
    EXPECT_EQ(to_std(session_variable(s, S("tname"))), "a<b");
    EXPECT_EQ(find_row(trunks, trunks_name.name, S("a<b")), 0);
}

// The new-trunk form posted with a trunk id stores its fields into that
// trunk of the domain, by add_trunk's column rule, and never into
// another domain's.
TEST_F(DialPlanForms, TrunkFormFieldsIntoTheNamedTrunk)
{
    // Hides the fixture's post, which sends savedial; this one sends addtrunk together with a
    // trunk id.
    auto post = [&](int level, int t, const char* name) {
        connection& c = poster(level, { { "addtrunk", "Save" }, { "trunk", std::to_string(t) }, { "name", name },
                                        { "outbound_proxy", "192.0.2.9" }, { "global", "true" },
                                        { "domain", std::to_string(other) }, { "no_such_column", "x" } });
        bool answered = false;
        EXPECT_EQ(run_form_verb(c, answered), 17);
    };
    int before = row_count(trunks);
    post(SESSION_DOMAIN, own_trunk, "carrier");
    EXPECT_EQ(row_count(trunks), before) << "the name is taken: no new trunk";
    EXPECT_EQ(to_std(get(trunks, own_trunk, trunks_outbound_proxy)), "192.0.2.9");
    EXPECT_EQ(to_std(get(trunks, own_trunk, trunks_global)), "") << "a domain administrator makes no trunk global";
    EXPECT_EQ(to_int(get(trunks, own_trunk, trunks_domain)), domain);
    EXPECT_EQ(count_logged("Could not save trunk because it affects another domain"), 0);

    // The same form as before, now from an administrator's session: global is stored this time.
    post(SESSION_ADMINISTRATOR, own_trunk, "carrier");
    EXPECT_EQ(to_std(get(trunks, own_trunk, trunks_global)), "true");

    // Another name: add_trunk makes that trunk, the named one keeps its own.
    post(SESSION_DOMAIN, own_trunk, "backup");
    // The posted name decides: "backup" is not taken, so a row is added, and the trunk id in the
    // form does not rename its trunk.
    EXPECT_EQ(row_count(trunks), before + 1);
    EXPECT_EQ(to_std(get(trunks, own_trunk, trunks_name)), "carrier");

    // Another domain's trunk and a missing one stay as they are.
    post(SESSION_DOMAIN, foreign_trunk, "carrier");
    post(SESSION_DOMAIN, 999, "carrier");
    EXPECT_EQ(to_std(get(trunks, foreign_trunk, trunks_outbound_proxy)), "");
    EXPECT_EQ(to_int(get(trunks, foreign_trunk, trunks_domain)), other);
    // One line for the foreign trunk and one for the missing id 999; the count covers the whole
    // test, so the earlier posts added none.
    EXPECT_EQ(count_logged("Could not save trunk because it affects another domain"), 2);
}

} // namespace
