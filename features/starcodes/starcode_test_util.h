// The star-code tests' fixture: one domain with the default codes, the
// caller's extension 100 on a connected leg of a star-code call, events
// run as call control runs them (a fresh view around each), what the leg
// was told read from the posted commands, and the extension-status mails
// counted in the mail table (a one-line template in a scratch folder).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "config/domain_admin.h"
#include "config/settings.h"
#include "core/file_layer.h"
#include "core/setting_names.h"
#include "features/email/mail_queue.h"
#include "features/starcodes/star_code_match.h"
#include "features/starcodes/starcode_call.h"
#include "features/starcodes/starcode_leg.h"
#include "store/paged_search.h"

namespace starcode_test {

using namespace control_test;
using said = std::vector<std::string>;

class fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        started_ns = virtual_clock::now_ns();
        std::filesystem::create_directories("sc_templates");
        std::ofstream("sc_templates/email_extstatus.htm")
            << "{ssi header sms}dnd {ssi variable dnd}{ssi header}"
               "<html><title>Status of {ssi variable name}</title></html>";
        set_email_dir(S("sc_templates"));
        ctrl_write_registry(SETTING_EMAIL_SMTP, S("mail.example.com"), false);
        ctrl_write_registry(SETTING_EMAIL_FROM, S("PBX <pbx@example.com>"), false);
        paged_delete_all_rows(emails);
        smtp_connections_clear();
        // A dialogue under way: mails wait in the table, countable.
        smtp_connection_for(S("mail.example.com")).state = SMTP_DNS;
        paged_delete_all_rows(extlog);
        paged_delete_all_rows(recs);
        clear_table(adrbook);
        write_star_code_defaults(h.domain);
        caller = h.add_extension("100");
        other = h.add_extension("101");
        set_account_setting(caller, S("email_address"), S("jo@example.com"));
        set_account_setting(caller, S("email_status"), S("email"));
        call = h.add_call("sc@host");
        set(cobjs, call, cobjs_type, S("starcode"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(caller), false, false);
        leg = create_leg(true, S("31"), S("sc@host"), S("<sip:100@pbx.example>"),
                         S("<sip:*7@pbx.example>"), call, false);
        set(legs, leg, legs_source, S("udp:127.0.0.1:5062"), false, false);
        set(legs, leg, legs_state, S("connected"), false, false);
        set(legs, leg, legs_ext, str_from_int(caller), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        h.commands();
        clear_log();
    }
    void TearDown() override
    {
        // Later suites of the program expect the clock where it was.
        virtual_clock::now_ns() = started_ns;
        set_email_dir(str());
        smtp_connections_clear();
        std::filesystem::remove_all("sc_templates");
    }

    template <class F> void event(F f)
    {
        starcode_leg v;
        starcode_leg_create(v, call);
        f(v);
        starcode_leg_destroy(v);
    }
    void process(const std::string& code, bool trusted = true)
    {
        event([&](starcode_leg& v) { process_star_code(v, S(code.c_str()), trusted); });
    }
    // The keyword of the matcher alone, with the view's i1 kept.
    std::string match(const std::string& code)
    {
        starcode_leg v;
        starcode_leg_create(v, call);
        std::string keyword = to_std(match_star_code(v, S(code.c_str()), true));
        i1 = to_std(v.i1);
        v.call = 0;
        starcode_leg_destroy(v);
        return keyword;
    }
    void key(const std::string& keys)
    {
        for (char k : keys) {
            std::string one(1, k);
            event([&](starcode_leg& v) { starcode_on_dtmf(v, S(one.c_str())); });
        }
    }
    void played_out() { event([](starcode_leg& v) { starcode_on_play_end(v); }); }

    // The prompt items the caller's leg was told to play since the last
    // look ("stop" for a stop, "486" for the hang-up, "rec <file>" for a
    // recording started, "rec-stop", "delete <file>").
    said heard()
    {
        said out;
        for (const auto& p : h.commands()) {
            std::string d = messaging_test::describe(p);
            bool file = false;
            for (const auto& [c, value] : p.values) {
                bool prompt = value.find(".wav") != std::string::npos || value.rfind("space", 0) == 0;
                if (prompt && d.find("prompt") == std::string::npos) {
                    std::string item = value;
                    if (item.rfind("audio_en/", 0) == 0)
                        item = "$a/" + item.substr(9);
                    else if (item.rfind("audio_moh/", 0) == 0)
                        item = "$m/" + item.substr(10);
                    out.push_back(item);
                    file = true;
                }
            }
            if (d.find("prompt") != std::string::npos)
                out.push_back(d.find(".wav") != std::string::npos ? "rec" : "rec-stop");
            else if (!file && d.find("Ok") != std::string::npos)
                out.push_back("stop");
            if (d.find("Busy Here") != std::string::npos)
                out.push_back("486");
        }
        return out;
    }
    std::string column(const table_column& c) { return cell(cobjs, call, c); }
    std::string setting(int account, const char* name)
    {
        return to_std(get_account_setting(account, S(name)));
    }
    // The last change-log text of the account, "" when none.
    std::string last_change(int account)
    {
        int row = paged_last_match(extlog, extlog_u.name, str_from_int(account));
        return row == 0 ? "" : to_std(paged_get(extlog, row, extlog_m.name));
    }
    int mails()
    {
        smtp_connection* c = find_smtp_connection(S("mail.example.com"));
        return c == nullptr ? 0 : pending_mail_count(*c);
    }

    harness h;
    int caller = 0, other = 0, call = 0, leg = 0;
    std::string i1;
    int64_t started_ns = 0;
};

} // namespace starcode_test
