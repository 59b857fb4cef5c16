// The extension checks over real table rows: schedules, service flags and
// permission settings are rows on the virtual clock, and the working hours
// at instants around daylight-saving changes are compared with python3's
// zoneinfo.
#include "features/attendant/extension_checks.h"

#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "features/attendant/attendant_leg.h"
#include "formats/timezone_file.h"

namespace {

using namespace control_test;

// A manual service flag's state, as a user's toggle leaves it.
void set_flag_state(int flag, const char* state)
{
    set(srvflags, to_int(get(users, flag, users_id)), srvflags_state, S(state), false, false);
}

// Gives each test a fresh harness with one extension, "100". ext is its account number and row its
// row in the extensions table; the checks take the first, direct table writes the second. The
// harness is a member, so it exists before SetUp runs and is still there during TearDown.
class ExtensionChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Rows left by an earlier test could otherwise win an address book search or stand in for
        // a service flag.
        clear_table(adrbook);
        clear_table(srvflags);
        ext = h.add_extension("100");
        row = to_int(get(users, ext, users_id));
    }
    void TearDown() override
    {
        clear_table(adrbook);
        // The daylight-saving test moves the wall clock, and other tests count on the start time,
        // so it is put back whatever the test did.
        virtual_clock::wall_base_ms() = WALL_START_MS;
    }
    // Writes through row, not ext, because the column belongs to the extensions table.
    void ext_set(const table_column& c, const char* v) { set(extensions, row, c, S(v), false, false); }
    void domain_set(const table_column& c, const char* v) { set(domains, h.domain, c, S(v), false, false); }

    harness h;
    int ext = 0, row = 0;
};

TEST(MatchAnyPattern, SplitsTheListAtRunsOfBlanks)
{
    static const struct {
        const char *number, *list;
        bool want;
    } rows[] = {
        { "100", "", false },
        { "", "", false },
        { "", "    ", false },
        { "100", "    ", false },
        { "100", "  100   2*  ", true },
        { "200", "  100   2*  ", true },
        { "3", "  100   2*  ", false },
        // No empty entry hides between the blanks (it would match "").
        { "", "  100   2*  ", false },
        { "+4930123", "+49*", true },
        { "101", "10$ 20$", true },
        { "1001", "10$ 20$", false },
    };
    for (const auto& r : rows) {
        // Names the failing row; the brackets make leading and trailing blanks in the list
        // visible.
        SCOPED_TRACE(std::string(r.number) + " in [" + r.list + "]");
        EXPECT_EQ(match_any_pattern(S(r.number), S(r.list)), r.want);
    }
}

TEST_F(ExtensionChecks, CellPhoneForTheCaller)
{
    static const struct {
        const char *disable, *always, *never, *caller;
        bool want;
    } rows[] = {
        { "", "", "", "+4930123", true },
        { "true", "", "", "+4930123", false },
        // Only the exact text switches the cell phone off.
        { "TRUE", "", "", "+4930123", true },
        { "True", "", "", "+4930123", true },
        { "yes", "", "", "+4930123", true },
        { "", "", "+49*", "+4930123", false },
        { "", "", "+49*", "+3312", true },
        // "always" beats "never".
        { "", "+4930*", "+49*", "+4930123", true },
        { "", "+4931*", "+49*", "+4930123", false },
        { "true", "+4930*", "", "+4930123", false },
    };
    // All three columns are rewritten for each row, so no setting carries over from the row
    // before. For "+4931*" in always and "+49*" in never, the caller +4930123 misses the first
    // list, matches the second and is refused.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.disable) + "|" + r.always + "|" + r.never + "|" + r.caller);
        ext_set(extensions_disable_cell, r.disable);
        ext_set(extensions_cell_always, r.always);
        ext_set(extensions_cell_never, r.never);
        EXPECT_EQ(cell_phone_for_caller(ext, S(r.caller)), r.want);
    }
}

// Which row's mode and hours decide. The virtual clock stands on Sunday
// 2026-03-01 12:00 GMT; "open" hours cover it, closed ones do not.
TEST_F(ExtensionChecks, WorkingHoursComeFromTheModesOwner)
{
    // The flag's account number is known only at run time, so the table writes F where it belongs.
    int flag = h.add_account("12", "srvflags");
    std::string id = std::to_string(flag);
    static const struct {
        const char *ext_mode, *domain_mode;
        bool extension_open, domain_open;
        const char *ext_holiday, *flag;
        bool want;
    } rows[] = {
        // The extension's own hours are filled, yet its empty mode hands
        // mode and hours to the domain.
        { "", "specify", true, false, "", "false", false },
        { "", "specify", false, true, "", "false", true },
        { "specify", "", true, false, "", "false", true },
        { "specify", "", false, true, "", "false", false },
        { "specify", "17", true, false, "", "false", true },
        // The extension's holidays go with its hours.
        { "specify", "", true, false, "3/1", "false", false },
        { "", "specify", false, true, "3/1", "false", true },
        { "", "", false, false, "", "false", true },
        { "always", "specify", false, false, "", "false", true },
        { "Specify", "", false, false, "", "false", true },
        // A number names a service flag; a set flag is outside the hours.
        { " F ", "", false, false, "", "true", false },
        { "F", "", true, true, "", "true", false },
        { "F", "", false, false, "", "false", true },
        { "", "F", false, false, "", "true", false },
        // No flag: "false", so within the hours.
        { "", "-5", false, false, "", "true", true },
        { "Fx", "", false, false, "", "true", true },
    };
    // Puts the flag's number in place of the first F and keeps the rest. Were the number 17, " F "
    // would become " 17 ", still a number despite the blanks, and "Fx" would become "17x", which
    // is no number and so always within the hours. A mode without F passes unchanged.
    auto with_flag = [&](const char* mode) {
        std::string m = mode;
        size_t at = m.find('F');
        return at == std::string::npos ? m : m.replace(at, 1, id);
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.ext_mode) + "|" + r.domain_mode + "|" + r.ext_holiday);
        ext_set(extensions_cell_night, with_flag(r.ext_mode).c_str());
        domain_set(domains_cell_night, with_flag(r.domain_mode).c_str());
        // Sunday's columns are the ones that count, as the clock stands on a Sunday. At 12:00 the
        // range 08:00-17:00 is open and 13:00-14:00 is closed; for the domain, empty hours are the
        // closed case.
        ext_set(extensions_hours_sun, r.extension_open ? "08:00-17:00" : "13:00-14:00");
        domain_set(domains_hours_sun, r.domain_open ? "00:00-24:00" : "");
        // "3/1" is the clock's own date, so it closes an extension that uses its own hours. The
        // domain's holiday column is not filled, which shows that the extension's holidays are
        // ignored when the domain decides.
        ext_set(extensions_hours_holiday, r.ext_holiday);
        // Set for every row, including those whose mode names no flag, where "true" must not
        // matter.
        set_flag_state(flag, r.flag);
        EXPECT_EQ(cell_phone_in_hours(ext), r.want);
    }
}

// The working hours at instants around the DST changes, in the extension's
// zone (else its domain's), against python3's zoneinfo.
TEST_F(ExtensionChecks, WorkingHoursFollowTheLocalTimeOfTheExtension)
{
    std::string text = read_whole(source_path("core/testdata/timezones.xml"));
    ASSERT_FALSE(text.empty());
    // The zones must be loaded before the checks below convert any time.
    load_timezones_text(from_std(text));
    ext_set(extensions_cell_night, "specify");
    // One range lies around the hours when clocks change, the other two touch midnight from both
    // sides. Their ends fall on half hours, which the offsets below probe to the second.
    const char* hours = "02:30-03:30 00:00-00:30 23:30-24:00";
    // All seven weekdays get the same hours, so the expected answer depends on the time of day
    // alone and the script need not know the weekday.
    for (const table_column* c : { &extensions_hours_sun, &extensions_hours_mon,
                                   &extensions_hours_tue, &extensions_hours_wed,
                                   &extensions_hours_thu, &extensions_hours_fri,
                                   &extensions_hours_sat })
        ext_set(*c, hours);
    std::vector<int64_t> instants;
    // Five base instants with five offsets make 25 instants. The offsets 1799 and 1800 stand on
    // the last second before a half-hour boundary and on the boundary itself; -1801 and -1 stand
    // on the last second before the earlier half hour and before the base instant.
    for (int64_t t : { 1774746000, 1792890000, 1772953200, 1793512800, 1767225600 })
        for (int64_t d : { -1801, -1, 0, 1799, 1800 })
            instants.push_back(t + d);
    // The ranges are the hours above in seconds after midnight: 9000 is 02:30, 12600 is 03:30,
    // 1800 is 00:30, 84600 is 23:30 and 86400 is 24:00. The zones stand in the same order as in
    // the loop below, because the answers are matched by position.
    std::string script = "import datetime, zoneinfo\n"
                         "ranges = ((9000, 12600), (0, 1800), (84600, 86400))\n"
                         "for zone in ('Europe/Berlin', 'America/New_York'):\n"
                         "    for t in (";
    for (int64_t t : instants)
        script += std::to_string(t) + ",";
    // The start of a range counts as inside and its end as outside: 9000 gives True, 12600 gives
    // False.
    script += "):\n"
              "        d = datetime.datetime.fromtimestamp(t, zoneinfo.ZoneInfo(zone))\n"
              "        s = d.hour * 3600 + d.minute * 60 + d.second\n"
              "        print(any(a <= s < b for a, b in ranges))\n";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely written before python3 reads it.
    std::ofstream("local_times.py") << script;
    std::vector<std::string> want = lines_of(run_checked("python3 local_times.py"));
    // One line for each zone and instant, 50 in all. The test stops here on a mismatch, since
    // want[i] below would otherwise run past the end.
    ASSERT_EQ(want.size(), 2 * instants.size());

    size_t i = 0;
    for (const char* zone : { "Europe/Berlin", "America/New_York" }) {
        // In the first round the extension has no zone, so the domain's must be used. In the
        // second the two differ, so taking the domain's zone by mistake would give wrong answers.
        if (std::string(zone) == "Europe/Berlin") {
            ext_set(extensions_tz, "");
            domain_set(domains_tz, zone);
        } else {
            ext_set(extensions_tz, zone);
            domain_set(domains_tz, "Europe/Berlin");
        }
        for (int64_t t : instants) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(t));
            // The wall time is this base plus the virtual time already elapsed, so the elapsed
            // part is subtracted to land on t. The extra 250 ms must be dropped when the check
            // turns milliseconds into seconds.
            virtual_clock::wall_base_ms() =
                static_cast<uint64_t>(t) * 1000 + 250 - static_cast<uint64_t>(virtual_clock::now_ns() / 1000000);
            // The answer is spelled as python3 prints it, so the two can be compared as text.
            EXPECT_EQ(cell_phone_in_hours(ext) ? "True" : "False", want[i]);
            i++;
        }
    }
}

TEST_F(ExtensionChecks, VoicemailOnlyForExtensionsThatTakeVoice)
{
    int attendant = h.add_account("700", "attendants");
    static const struct {
        const char* setting;
        bool want;
    } rows[] = {
        { "", true }, { "true", true }, { "false", false }, { "fax", false },
        { "FALSE", true }, { "Fax", true },
    };
    // Only the exact lower-case "false" and "fax" switch the mailbox off; "FALSE" and "Fax" leave
    // it on.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        ext_set(extensions_mb_enable, r.setting);
        EXPECT_EQ(voicemail_enabled(ext), r.want);
    }
    // An attendant account and the number 0 are both turned away before any setting is read.
    EXPECT_FALSE(voicemail_enabled(attendant));
    EXPECT_FALSE(voicemail_enabled(0));
}

TEST_F(ExtensionChecks, DoNotDisturbAgainstTheCaller)
{
    int caller = h.add_extension("101");
    // The disturb list is written to the caller's own row, not to the row of the extension being
    // called.
    int crow = to_int(get(users, caller, users_id));
    static const struct {
        const char* dnd;
        bool with_caller, permitted;
        const char *classroom, *euse;
        bool want, permission_asked;
    } rows[] = {
        { "", true, false, "", "", false, false },
        { "false", true, true, "", "", false, false },
        { "TRUE", true, false, "", "", false, false },
        { "true", false, false, "", "", true, false },
        // A caller without an account is refused even in a classroom.
        { "true", false, false, "true", "class", true, false },
        { "true", true, false, "", "", true, true },
        { "true", true, true, "", "", false, true },
        // The classroom rule needs both the domain and the extension.
        { "true", true, false, "true", "class", false, true },
        { "true", true, false, "true", "", true, true },
        { "true", true, false, "false", "class", true, true },
        { "true", true, false, "TRUE", "class", true, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.dnd) + "|" + (r.with_caller ? "caller" : "none") + "|" +
                     r.classroom + "|" + r.euse);
        // The settings are rewritten for each row. With dnd "true" and the permission missing, the
        // call is still let through when the domain has "true" and the extension "class"; changing
        // either one, even to "TRUE", brings the refusal back.
        ext_set(extensions_dnd, r.dnd);
        ext_set(extensions_euse, r.euse);
        domain_set(domains_callclassroom, r.classroom);
        // The caller's own "disturb" list names whom it may disturb.
        set(extensions, crow, extensions_disturb, S(r.permitted ? "100" : "200"), false, false);
        // 0 stands for a caller without an account, for whom the disturb list written above plays
        // no part.
        EXPECT_EQ(extension_dnd_active(ext, r.with_caller ? caller : 0), r.want);
    }
}

TEST_F(ExtensionChecks, AddressBookSearchesInOrder)
{
    int other_user = h.add_extension("102");
    int other_domain = create_row(domains, false);
    // Creates an entry with the same number in the chosen column, so that column, owner and domain
    // alone decide which one is found. User 0 is stored as an empty text, which marks a shared
    // entry, and not as "0".
    auto entry = [&](const table_column& column, int user, int domain, const char* type) {
        int id = create_row(adrbook, false);
        set(adrbook, id, column, S("+4930123"), false, false);
        set(adrbook, id, adrbook_user, user == 0 ? S("") : str_from_int(user), false, false);
        set(adrbook, id, adrbook_domain, str_from_int(domain), false, false);
        set(adrbook, id, adrbook_type, S(type), false, false);
        return id;
    };
    // Entries that never win: another user's, another domain's.
    entry(adrbook_number, other_user, h.domain, "other user");
    entry(adrbook_number, 0, other_domain, "other domain");
    // One entry for each search, created in reverse order so that row ids
    // do not decide.
    int rows[6];
    // The index in rows is the rank in the search, 0 being found first. The entries are therefore
    // listed from last to first.
    rows[5] = entry(adrbook_fax, 0, h.domain, "domain fax");
    rows[4] = entry(adrbook_mobile, 0, h.domain, "domain mobile");
    rows[3] = entry(adrbook_number, 0, h.domain, "domain number");
    rows[2] = entry(adrbook_fax, ext, h.domain, "own fax");
    rows[1] = entry(adrbook_mobile, ext, h.domain, "own mobile");
    rows[0] = entry(adrbook_number, ext, h.domain, "own number");
    const char* types[] = { "own number", "own mobile", "own fax",
                            "domain number", "domain mobile", "domain fax" };
    // Each round expects the best entry left and then deletes it, which uncovers the next. After
    // "own number" is gone "own mobile" must be found, and so on down to "domain fax".
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(types[k]);
        EXPECT_EQ(find_address_book_entry(h.domain, ext, S("+4930123")), rows[k]);
        EXPECT_EQ(to_std(address_book_type(ext, S("+4930123"))), types[k]);
        // Without a user only the domain's entries count.
        EXPECT_EQ(find_address_book_entry(h.domain, 0, S("+4930123")), rows[k < 3 ? 3 : k]);
        delete_row(adrbook, rows[k]);
    }
    // The entries of the other user and the other domain are still in the table, so 0 here shows
    // that they are never taken.
    EXPECT_EQ(find_address_book_entry(h.domain, ext, S("+4930123")), 0);
    EXPECT_EQ(to_std(address_book_type(ext, S("+4930123"))), "");
    // Compared exactly as passed.
    entry(adrbook_number, ext, h.domain, "black");
    EXPECT_EQ(to_std(address_book_type(ext, S("+4930123"))), "black");
    // The spelling with 00 is not treated as equal to the one with +.
    EXPECT_EQ(find_address_book_entry(h.domain, ext, S("004930123")), 0);
    // An entry with empty mobile and fax is no match for an empty number.
    EXPECT_EQ(find_address_book_entry(h.domain, ext, S("")), 0);
}

TEST(AttendantStateTests, TellRingingAndConnected)
{
    static const struct {
        const char* state;
        bool ringing, connected;
    } rows[] = {
        { "noise", true, false },     { "findapp", true, false },   { "ringing", true, false },
        { "redirecting", true, false }, { "busy", false, false },   { "ring_redirect", false, false },
        { "connected", false, true }, { "Connected", false, false }, { "", false, false },
        { "ringing ", false, false },
    };
    // Rows such as "busy" and "ring_redirect" belong to neither group, and a trailing blank or a
    // capital letter is enough to miss both.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        EXPECT_EQ(attendant_is_ringing(S(r.state)), r.ringing);
        EXPECT_EQ(attendant_is_connected(S(r.state)), r.connected);
    }
}

TEST_F(ExtensionChecks, StopsThePromptOnALeg)
{
    int call = h.add_call("att@host");
    int caller = create_row(legs, false);
    set(legs, caller, legs_id, S("31"), false, false);
    set(legs, caller, legs_ref, str_from_int(call), false, false);
    set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
    // A second leg of the same call that the record does not point to, so the two functions can be
    // told apart by the leg they address.
    int other = create_row(legs, false);
    set(legs, other, legs_id, S("32"), false, false);
    set(legs, other, legs_ref, str_from_int(call), false, false);
    // Takes out whatever the setup has posted, so that the count below covers just what follows.
    h.commands();
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    attendant_stop_prompt(r);
    stop_prompt_on_leg(r, other);
    r.call = 0;
    attendant_leg_destroy(r);
    // Read after the record is destroyed, so the count of two also shows that destroying it posts
    // nothing more.
    auto sent = h.commands();
    // Stops the test on a wrong count, as the loop below indexes both commands.
    ASSERT_EQ(sent.size(), 2u);
    const char* ports[] = { "31", "32" };
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(ports[i]);
        EXPECT_EQ(sent[i].code, 65);
        // Looked up by field number, so the order of the fields within the command does not
        // matter.
        std::map<int, std::string> f(sent[i].values.begin(), sent[i].values.end());
        // The first id comes from the record and the second from the leg's row; both must be the
        // legs_id text, not the row number.
        EXPECT_EQ(f[19], ports[i]);
        EXPECT_EQ(f[99], "");
        EXPECT_EQ(f[100], "false");
        EXPECT_EQ(f[98], "false");
        EXPECT_EQ(f[136], "200");
        EXPECT_EQ(f[137], "Ok");
    }
    // Both legs are answered by it.
    EXPECT_EQ(cell(legs, caller, legs_code), "200");
    EXPECT_EQ(cell(legs, other, legs_code), "200");
}

} // namespace
