// The field tests and the "_dom_admin" rights.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "web/pages/pages_test_util.h"
#include "web/pages/form_helpers.h"

namespace {

class FormHelpers : public pages_test::PagesTest {};

TEST_F(FormHelpers, FieldsWithValuesAndImageButtons)
{
    static const struct {
        pages_test::fields form;
        bool present, exact;
    } rows[] = {
        { { { "save", "1" } }, true, true },
        { { { "save", "" } }, false, false },
        { { { "save.x", "12" } }, true, false },
        { { { "save.x", "" }, { "save.y", "3" } }, false, false },
        { { { "save.y", "3" } }, false, false },
        { { { "Save", "1" } }, false, false },
        { {}, false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.form.empty() ? "none" : r.form[0].first + "=" + r.form[0].second);
        connection& c = poster(SESSION_ADMIN, r.form);
        EXPECT_EQ(form_has_value(c.variables, str_from_cstr("save")), r.present);
        EXPECT_EQ(form_field_set(c, c.variables, str_from_cstr("save")), r.exact);
    }
}

TEST_F(FormHelpers, OnlyAdministratorsGetTheDomainAdminRights)
{
    static const struct {
        int level;        // 4: no session
        const char* value;
        bool allowed;
    } rows[] = {
        { SESSION_ADMINISTRATOR, "false", true }, { SESSION_ADMIN, "false", true },
        { SESSION_DOMAIN, "false", false },        { SESSION_DOMAIN, "", true },
        { SESSION_DOMAIN, "FALSE", true },         { SESSION_DOMAIN, "true", true },
        { SESSION_USER, "true", false },           { SESSION_USER, "", false },
        { SESSION_LOGIN, "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.level) + " " + r.value);
        for (int s : { SETTING_TRUNK_DOM_ADMIN, SETTING_DP_DOM_ADMIN, SETTING_AC_DOM_ADMIN })
            ctrl_write_setting(s, str_from_cstr(r.value));
        connection& c = poster(r.level, {});
        EXPECT_EQ(session_may_edit_trunks(c), r.allowed);
        EXPECT_EQ(session_may_edit_dialplans(c), r.allowed);
        EXPECT_EQ(session_may_edit_accounts(c), r.allowed);
        EXPECT_EQ(post_session_is_system_admin(c), r.level <= SESSION_ADMIN);
    }
}

TEST_F(FormHelpers, AnExpiredSessionIsNoAdministrator)
{
    connection& c = poster(SESSION_ADMINISTRATOR, {});
    http_session_map.clear();
    EXPECT_FALSE(post_session_is_system_admin(c));
    EXPECT_FALSE(session_may_edit_trunks(c));
    EXPECT_FALSE(form_file_write_allowed(c, str_from_cstr("pbx.xml")));
}

} // namespace
