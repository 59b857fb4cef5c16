// The verb table of the form posts: order, field tests, gates that fall
// through, inside checks that stop, the account form's arguments and the
// page that answers.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "web/pages/pages_test_util.h"

namespace {

using pages_test::fields;

// Drives the dispatcher over fake connections that poster fills with a session and form fields.
// The first test hands many small posts to run_form_verb and compares the row number it returns;
// the second calls post_file and reads the recorded reply. A row number tells which verb was
// chosen, not that it had an effect, so verbs refused by their inside check are expected with
// their number and not with 0. Settings outlast a single post, so the loop clears them before each
// one.
class PostFile : public pages_test::PagesTest {};

// Expected numbers are places in verb_rows, so a row inserted before "addacc" would turn its 27
// into 28 and shift all later ones. A 0 means that no field matched or that each matching row's
// gate refused.
TEST_F(PostFile, RunsTheFirstMatchingRowItsGateAdmits)
{
    static const struct {
        const char* what;
        int level;                // 4: no session
        fields form;
        const char* setting;      // a "_dom_admin" setting to set, or null
        const char* value;
        int row;                  // 0: none ran
        // Placed last with a default, so that only the case of another domain's administrator has
        // to give it.
        int session_domain = 0;   // 0: the request's domain
    } rows[] = {
        { "save wins over savetar", SESSION_ADMINISTRATOR, { { "save", "1" }, { "savetar", "1" } }, nullptr, "", 1 },
        { "savetar from a domain admin falls through", SESSION_DOMAIN, { { "savetar", "1" } }, nullptr, "", 0 },
        { "savetar falls through to a later verb", SESSION_DOMAIN, { { "savetar", "1" }, { "setloc", "2" } }, nullptr,
          "", 77 },
        { "image button matches present", SESSION_ADMIN, { { "restart.x", "12" }, { "restart.y", "7" } }, nullptr, "",
          10 },
        { "image button does not match exact", SESSION_ADMINISTRATOR, { { "clearlog.x", "3" } }, nullptr, "", 0 },
        { "exact field", SESSION_ADMINISTRATOR, { { "clearlog", "1" } }, nullptr, "", 33 },
        { "empty value is no verb", SESSION_ADMINISTRATOR, { { "restart", "" } }, nullptr, "", 0 },
        { "user cannot delete accounts", SESSION_USER, { { "delete_selected", "1" } }, nullptr, "", 0 },
        { "user cannot reboot phones", SESSION_USER, { { "reboot_selected", "1" } }, nullptr, "", 0 },
        { "user cannot add trunks", SESSION_USER, { { "addtrunk", "1" } }, nullptr, "", 0 },
        { "user cannot reset accounts", SESSION_USER, { { "acc_action", "reset" } }, nullptr, "", 0 },
        { "no session runs nothing", SESSION_LOGIN, { { "setloc", "1" } }, nullptr, "", 0 },
        { "domain admin reboots phones", SESSION_DOMAIN, { { "reboot_selected", "1" } }, nullptr, "", 55 },
        { "ac_dom_admin false keeps it for system admins", SESSION_DOMAIN, { { "reboot_selected", "1" } },
          "ac_dom_admin", "false", 0 },
        { "system admin despite ac_dom_admin false", SESSION_ADMIN, { { "reboot_selected", "1" } }, "ac_dom_admin",
          "false", 55 },
        { "trunk_dom_admin false", SESSION_DOMAIN, { { "disable_trunks", "1" } }, "trunk_dom_admin", "false", 0 },
        { "trunk_dom_admin False is not false", SESSION_DOMAIN, { { "savetrunk", "1" } }, "trunk_dom_admin",
          "False", 30 },
        { "dp_dom_admin false", SESSION_DOMAIN, { { "dialplandel", "4" } }, "dp_dom_admin", "false", 0 },
        { "dial plan right", SESSION_DOMAIN, { { "dialplandel", "4" } }, nullptr, "", 43 },
        { "editaccount stops the search", SESSION_ADMINISTRATOR, { { "editaccount", "1" }, { "delete_selected", "1" } },
          nullptr, "", 26 },
        { "addacc inside check stops", SESSION_USER, { { "addacc", "1" }, { "setloc", "1" } }, nullptr, "", 27 },
        { "addacc with ac_dom_admin false", SESSION_DOMAIN, { { "addacc", "1" } }, "ac_dom_admin", "false", 27 },
        { "translation only for system admins", SESSION_DOMAIN, { { "translation", "1" } }, nullptr, "", 15 },
        { "templates for a domain admin", SESSION_DOMAIN, { { "templates", "1" } }, nullptr, "", 14 },
        { "templates not for a user", SESSION_USER, { { "templates", "1" } }, nullptr, "", 14 },
        { "trunkreg checks the trunk right inside", SESSION_DOMAIN, { { "trunkreg", "1" }, { "setloc", "1" } },
          "trunk_dom_admin", "false", 38 },
        { "pagedel needs an account", SESSION_DOMAIN, { { "pagedel", "3" } }, nullptr, "", 49 },
        { "addob for a user stops", SESSION_USER, { { "addob", "1" } }, nullptr, "", 76 },
        { "write_file writes nothing", SESSION_ADMINISTRATOR, { { "write_file", "1" }, { "file:pbx.xml", "x" } }, nullptr,
          "", 24 },
        { "list action of a domain admin", SESSION_DOMAIN, { { "remove_mac", "1" } }, nullptr, "", 65 },
        { "list actions are not a user's", SESSION_USER,
          { { "white_list", "1" }, { "black_list", "1" }, { "clear_reg", "1" }, { "remove_cellphone", "1" },
            { "remove_email", "1" }, { "remove_mac", "1" } },
          nullptr, "", 0 },
        { "nor for another domain's administrator", SESSION_DOMAIN, { { "remove_email", "1" } }, nullptr, "", 0,
          2 },
        { "call port", SESSION_ADMIN, { { "clear_callport", "1" }, { "port", "17" } }, nullptr, "", 23 },
        { "account bulk action", SESSION_DOMAIN, { { "acc_action", "reboot_selected" }, { "accounts", "41 42" } },
          nullptr, "", 75 },
        { "unknown account action", SESSION_DOMAIN, { { "acc_action", "reset" } }, nullptr, "", 75 },
        { "music on hold upload", SESSION_ADMINISTRATOR, { { "savemoh", "1" } }, nullptr, "", 6 },
    };
    for (const auto& r : rows) {
        // All cases share the same two checks, so the label is what tells a failing one apart.
        SCOPED_TRACE(r.what);
        // Clears what an earlier case wrote. Otherwise "ac_dom_admin" set to "false" would still
        // refuse the later bulk action case, which expects 75. Cleared settings leave the domain
        // administrator's rights in place.
        for (int s : { SETTING_TRUNK_DOM_ADMIN, SETTING_DP_DOM_ADMIN, SETTING_AC_DOM_ADMIN })
            ctrl_write_setting(s, str());
        if (r.setting != nullptr)
            ctrl_write_setting(setting_index_by_name(str_from_cstr(r.setting)), str_from_cstr(r.value));
        // The value 0 becomes -1, which poster takes as the bench's own domain. A level of
        // SESSION_LOGIN makes poster bind no session at all.
        connection& c = poster(r.level, r.form, r.session_domain == 0 ? -1 : r.session_domain);
        // poster sets the request's domain to the session's. Putting it back lets a session of
        // domain 2 post to the bench's domain, where the gate of "remove_email" must refuse it.
        c.domain_id = domain;
        // Starts as true so that the check below proves run_form_verb resets it, also when it
        // returns early without a session.
        bool answered = true;
        EXPECT_EQ(run_form_verb(c, answered), r.row);
        // None of these verbs sends its own answer, not even those that pass through user_post, so
        // the page would still be served.
        EXPECT_FALSE(answered);
    }
}

// Covers both sources of the page: the one given to post_file, and the session's variable when
// that is empty.
TEST_F(PostFile, AnswersWithThePageElseTheSessionsRegLink)
{
    // No such pages exist: the heading of the answer names the page served.
    connection& c = poster(SESSION_ADMIN, { { "setloc", "1" } });
    // The verb runs first and leaves the answer open, so exactly one reply is expected, from
    // serving the page.
    post_file(c, str_from_cstr("form_done.htm"));
    std::vector<rest_test::rest_reply> a = replies(c);
    // An ASSERT, because a[0] below must not be read when no reply was recorded.
    ASSERT_EQ(a.size(), 1u);
    EXPECT_NE(a[0].body.find("File form_done.htm not found."), std::string::npos) << a[0].body;

    // A fresh connection, so the reply counted next is not mixed with the first one.
    connection& d = poster(SESSION_ADMIN, { { "setloc", "1" } });
    // Written straight into the session before the post, as post_file reads it only after the verb
    // has run.
    find_http_session(d).variables[str_from_cstr("reg_link")] = str_from_cstr("reg_page.htm");
    post_file(d, str());
    a = replies(d);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_NE(a[0].body.find("File reg_page.htm not found."), std::string::npos) << a[0].body;
}

} // namespace
