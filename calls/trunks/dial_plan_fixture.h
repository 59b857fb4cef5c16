// The tables of tests/fixtures/dial-plans (its README.md lists the rows)
// loaded over those of the call-control harness: copied into the test's
// working directory first, so that rows the test writes stay there. The trunk
// tests read the mails through a recorder in
// trunk_status_hooks.send_notification, and the outbound call's
// WIRE_START_DIALOG_SET from the inbox recorder.
#pragma once
#include <filesystem>
#include <string>
#include "calls/control/control_test_util.h"
#include "store/row_file.h"

namespace control_test {

inline void load_dial_plan_fixture()
{
    namespace fs = std::filesystem;
    fs::remove_all("dial-plans");
    fs::copy(source_path("tests/fixtures/dial-plans"), "dial-plans", fs::copy_options::recursive);
    const struct {
        table* t;
        const char* name;
    } tables[] = {
        { &domains, "domains" },     { &domain_alias, "domain_alias" },
        { &users, "users" },         { &user_alias, "user_alias" },
        { &extensions, "extensions" }, { &acds, "acds" },
        { &srvflags, "srvflags" },   { &trunks, "trunks" },
        { &colines, "colines" },     { &dial_plan, "dial_plan" },
        { &dial_plan_entry, "dial_plan_entry" }, { &adrbook, "adrbook" },
    };
    for (const auto& entry : tables)
        load_table(*entry.t, str_from_cstr(("dial-plans/" + std::string(entry.name)).c_str()));
}

} // namespace control_test
