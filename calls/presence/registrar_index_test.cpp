// The registrar's in-memory answers against the table walks they replace,
// over tables built by seeded runs of changes: new rows (some left empty),
// changed tusers, packages, contacts, dates, domains and fusers, deletions,
// and the entries dropped midway.
#include "calls/presence/registrar_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "calls/control/call_clock.h"
#include "calls/presence/presence_test_util.h"
#include "calls/presence/registrar.h"
#include "calls/presence/registration_contacts.h"
#include "runtime/clock.h"
#include "store/table_search.h"
#include "store/table_walk.h"

using namespace presence_test;

namespace {

// Runs reproducible random edits on the registrations table and holds the index to what plain
// table searches give. The build method makes the edits from a seed and expect_lookups_agree
// compares the answers, after each step or once at the end. The fixed clock makes a seed yield the
// same dates each time, which lets one test build the same table twice and compare two ways of
// counting. Entries and hook outlive a single test, so the fixture drops them before and after.
int64_t mono_now = 5000000000000LL;
int64_t fake_mono() { return mono_now; }
uint64_t fake_wall() { return 1700000000000ULL; }

// build draws an index with rng() % 6, so the number of values here and that divisor have to
// change together. The same holds for event_values and % 3.
const char* const contact_values[] = {
    "<sip:101@192.0.2.9:5060>",
    "<sip:101@192.0.2.9:5061>",
    "<sip:x@h;transport=ws;wrtc=true>",
    "<sip:p@h;wrtc=true>,<sip:x@h>", // the route carries it, not the contact
    "<sip:a@h>;WRTC=true",           // mentions it, as a header parameter
    "",
};
// The empty event stands twice so that two draws in three make a binding and one a subscription.
const char* const event_values[] = { "", "", "dialog" };

class RegistrarIndex : public PresenceTest {
protected:
    void SetUp() override
    {
        PresenceTest::SetUp();
        set_call_clocks(fake_wall, fake_mono);
        forget_registration_index();
        clear_table(fcmregs);
        e101 = account("101", "extensions");
        e102 = account("102", "extensions");
        e103 = account("103", "extensions");
    }
    void TearDown() override
    {
        forget_registration_index();
        set_call_clocks(nullptr, nullptr);
        PresenceTest::TearDown();
    }

    // Three account ids and a star code, which is a tuser that is no account id. New rows take
    // their fuser from the first three only; a later change may draw the star code as well.
    std::vector<str> keys() const
    {
        return { str_from_int(e101), str_from_int(e102), str_from_int(e103), S("*87") };
    }

    // Empty, live, long gone, and the pair either side of the 1.5 s grace.
    str date_value(std::mt19937& rng)
    {
        static const int64_t offsets[] = { 60000000000LL, -2000000000LL, -1500000000LL,
                                           -1499999999LL, -1500000001LL };
        // Draws 0 to 4 pick an offset and 5 gives an empty date. With the clock at 5000000000000,
        // offset -1500000000 gives 4998500000000, which is just expired; one nanosecond later is
        // still alive.
        int k = static_cast<int>(rng() % 6);
        if (k == 5)
            return str();
        return u64_to_hex(static_cast<uint64_t>(mono_now + offsets[k]));
    }

    std::vector<int> rows() const
    {
        std::vector<int> out;
        for (int id = first(registrations); id != 0; id = next_row(registrations, id))
            out.push_back(id);
        return out;
    }

    void expect_lookups_agree(const std::string& where)
    {
        // Four keys, six contacts and two events make 48 lookups a call, hits and misses alike. An
        // ASSERT that fails leaves this helper only, and the calling test goes on.
        for (const str& key : keys())
            for (const char* contact : contact_values)
                for (const char* event : { "", "dialog" })
                    ASSERT_EQ(registration_by_contact(key, S(contact), S(event)),
                              find_row3(registrations, registrations_tuser.name, key,
                                        registrations_contact.name, S(contact),
                                        registrations_event.name, S(event)))
                        << where << " key " << to_std(key) << " contact " << contact
                        << " event " << event;
        ASSERT_EQ(binding_count(), count(registrations, registrations_event.name, str())) << where;
        // The index keeps no count for an empty domain and answers 0, while a search would find
        // the rows that build leaves without values. So the empty one is compared with 0.
        for (const str& d : { str_from_int(domain), str_from_int(domain + 1), str() })
            ASSERT_EQ(domain_binding_count(d),
                      string_is_empty(d) ? 0
                                 : count_matching2(registrations, registrations_domain.name, d,
                                                   registrations_event.name, str()))
                << where << " domain " << to_std(d);
        for (const str& key : keys())
            ASSERT_EQ(fuser_binding_count(key),
                      count_matching2(registrations, registrations_fuser.name, key,
                                      registrations_event.name, str()))
                << where << " fuser " << to_std(key);
    }

    // Replays the seed's changes on an empty table (ids from 1 again), the
    // entries kept all along unless forgotten midway; with check, every
    // lookup is compared with the walk after each change.
    void build(unsigned seed, int steps, bool check)
    {
        forget_registration_index();
        clear_table(registrations);
        std::mt19937 rng(seed);
        std::vector<str> k = keys();
        // The tuser must not be empty, or the lookup would return before it installs the hook. The
        // table is empty at this point, so the entries come from hook calls and not from a walk.
        registration_by_contact(k[0], S(""), S("")); // the hook from here on
        for (int i = 0; i < steps; i++) {
            std::vector<int> ids = rows();
            // Of twenty draws, 0 to 8 create a row, 9 to 16 change one column, 17 and 18 delete,
            // and 19 drops the entries if the seed is divisible by three, else does nothing. An
            // empty table always gets a new row.
            int kind = static_cast<int>(rng() % 20);
            if (kind < 9 || ids.empty()) {
                int r = create_row(registrations, false);
                // Such a row has had no value set, yet must count as a binding. The continue also
                // skips this step's comparison; the next step that compares covers it.
                if (rng() % 8 == 0) // a row as create_or_match_row counts it, values to come
                    continue;
                set(registrations, r, registrations_domain,
                    rng() % 4 == 0 ? str_from_int(domain + 1) : str_from_int(domain), false, false);
                set(registrations, r, registrations_tuser, k[rng() % k.size()], false, false);
                set(registrations, r, registrations_fuser, k[rng() % 3], false, false);
                set(registrations, r, registrations_event, S(event_values[rng() % 3]), false, false);
                set(registrations, r, registrations_callid, S(("c" + std::to_string(i)).c_str()),
                    false, false);
                set(registrations, r, registrations_contact, S(contact_values[rng() % 6]), false,
                    false);
                set(registrations, r, registrations_date, date_value(rng), false, false);
            } else if (kind < 17) {
                int r = ids[rng() % ids.size()];
                switch (rng() % 6) {
                case 4: set(registrations, r, registrations_fuser, k[rng() % k.size()], false, false); break;
                case 5: set(registrations, r, registrations_domain, str_from_int(domain + 1), false, false); break;
                case 0: set(registrations, r, registrations_tuser, k[rng() % k.size()], false, false); break;
                case 1: set(registrations, r, registrations_event, S(event_values[rng() % 3]), false, false); break;
                case 2: set(registrations, r, registrations_contact, S(contact_values[rng() % 6]), false, false); break;
                default: set(registrations, r, registrations_date, date_value(rng), false, false); break;
                }
            } else if (kind < 19) {
                delete_row(registrations, ids[rng() % ids.size()]);
            } else if (seed % 3 == 0) {
                forget_registration_index(); // rebuilt from a walk at the next question
            }
            if (check)
                expect_lookups_agree("seed " + std::to_string(seed) + " step " + std::to_string(i));
        }
    }

    int e101 = 0, e102 = 0, e103 = 0;
};

TEST_F(RegistrarIndex, LookupByContactAgreesWithTheWalk)
{
    // Seeds 3, 6, 9 and 12 are the ones that may also drop the entries midway.
    for (unsigned seed = 1; seed <= 12; seed++) {
        build(seed, 120, true);
        // The entries follow a table emptied at once.
        clear_table(registrations);
        expect_lookups_agree("cleared, seed " + std::to_string(seed));
    }
}

TEST_F(RegistrarIndex, LiveContactCountAgreesWithTheContactSets)
{
    // The same table twice: once counted, once walked by account_contacts;
    // the counts and the rows left (expired ones deleted) must agree, for a
    // plain account and one whose registrations go to another's phones.
    int token = create_row(fcmregs, false);
    set(fcmregs, token, fcmregs_token, S("c7"), false, false);
    set(fcmregs, token, fcmregs_user, str_from_int(e101), false, false);
    static const struct {
        const char* cfr;
    } cases[] = { { "" }, { "102" }, { "103" }, { "999" } };
    // The empty setting leaves account 101 plain, "102" and "103" name other accounts of the
    // fixture, and "999" names none that it makes.
    for (const auto& c : cases) {
        setting(e101, "cfr", c.cfr);
        for (unsigned seed = 1; seed <= 25; seed++) {
            for (int account : { e101, e102 }) {
                std::string where = std::string("cfr '") + c.cfr + "' seed " + std::to_string(seed) +
                                    " account " + std::to_string(account);
                // Counting deletes expired rows, so the walk needs the table built anew. The same
                // seed gives the same ids, which makes the two lists of remaining rows comparable.
                build(seed, 60, false);
                int counted = account_contact_count(account);
                std::vector<int> counted_left = rows();
                // The deletions made while counting have to reach the index too.
                expect_lookups_agree(where);
                build(seed, 60, false);
                int walked = static_cast<int>(resultset_size(account_contacts(account).sip));
                EXPECT_EQ(counted, walked) << where;
                EXPECT_EQ(counted_left, rows()) << where;
                // Asked again, with nothing expired left to drop.
                EXPECT_EQ(account_contact_count(account), walked) << where;
            }
        }
    }
}

TEST_F(RegistrarIndex, ExpiryAndWebRtcReadings)
{
    static const struct {
        int64_t offset_ns;
        bool expired;
    } dates[] = {
        { 0, false }, { -1499999999LL, false }, { -1500000000LL, true }, { -1500000001LL, true },
        { -60000000000LL, true }, { 60000000000LL, false },
    };
    for (const auto& d : dates)
        EXPECT_EQ(registration_expired(u64_to_hex(static_cast<uint64_t>(mono_now + d.offset_ns)),
                                       mono_now),
                  d.expired)
            << d.offset_ns;
    EXPECT_FALSE(registration_expired(str(), mono_now)) << "an empty date never expires";

    // The parameter counts only inside the URI of the last address and only with the value "true":
    // after the bracket, on an earlier address or as "false" it does not.
    static const struct {
        const char* contact;
        bool webrtc;
    } contacts[] = {
        { "<sip:x@h;transport=ws;wrtc=true>", true },   { "<sip:x@h;wrtc=false>", false },              { "<sip:a@h>;wrtc=true", false },
        { "<sip:p@h;wrtc=true>,<sip:x@h>", false },     { "<sip:p@h>, <sip:x@h;wrtc=true>", true },
        { "", false },
    };
    for (const auto& c : contacts)
        EXPECT_EQ(webrtc_contact(S(c.contact)), c.webrtc) << c.contact;
}

} // namespace
