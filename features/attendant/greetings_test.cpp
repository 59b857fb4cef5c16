// The attendant's greeting files and the music of its callers and of the
// callers an extension holds, over real "mohs" rows.
#include "features/attendant/greetings.h"

#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "config/music_sources.h"
#include "features/attendant/attendant_leg.h"

namespace {

using namespace control_test;

// Runs the columns through attendant_wave_path, then calls the two path builders directly to show
// that they give the same names.
TEST(AttendantGreetings, NameTheFilesOfTheGreetingColumns)
{
    // "wf-1" counts as a number because a sign is accepted, while "wf3x" fails since the whole
    // tail must be numeric. "WF3" fails because the prefix is compared with case.
    static const struct {
        int account;
        const char *column, *want;
    } rows[] = {
        { 17, "wavfile", "recordings/att17.wav" },
        { 5, "wavfile", "recordings/att5.wav" },
        { 17, "wf3", "recordings/att3_17.wav" },
        { 5, "wf2", "recordings/att2_5.wav" },
        { 17, "wf12", "recordings/att12_17.wav" },
        { 17, "wf-1", "recordings/att-1_17.wav" },
        { 17, "wf", "" },
        { 17, "wfx", "" },
        { 17, "wf3x", "" },
        { 17, "WF3", "" },
        { 17, "wc3", "" },
        { 17, "wavfile2", "" },
        { 17, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.column);
        EXPECT_EQ(to_std(attendant_wave_path(r.account, S(r.column))), r.want);
    }
    EXPECT_EQ(to_std(attendant_recording_path(17)), "recordings/att17.wav");
    EXPECT_EQ(to_std(attendant_greeting_path(17, S("3"))), "recordings/att3_17.wav");
}

// Type and file are joined with a colon, except for "wavein", whose file name stands alone. An
// empty type still gets its colon.
TEST(MusicSources, KeyTheSourceByItsType)
{
    static const struct {
        const char *type, *file, *want;
    } rows[] = {
        { "wavein", "line1", "line1" },
        { "rtp", "239.0.0.1:5004", "rtp:239.0.0.1:5004" },
        { "file", "moh.wav", "file:moh.wav" },
        { "http", "radio.example/stream", "http:radio.example/stream" },
        { "", "x.wav", ":x.wav" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(to_std(moh_source_id(S(r.type), S(r.file))), r.want);
    }
}

// Gives each test an extension in the harness domain, a leg that belongs to it and a second domain
// whose music must not be used. The "mohs" table is emptied before and after, or a row left by one
// test could be found as shared music by the next.
class HoldMusic : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_table(mohs);
        other_domain = create_row(domains, false);
        ext = h.add_extension("100");
        leg = create_row(legs, false);
        set(legs, leg, legs_ext, str_from_int(ext), false, false);
    }
    void TearDown() override { clear_table(mohs); }

    // Writes one "mohs" row and returns its id, which the expected strings use. Domain 0 is stored
    // as empty text, which makes the row shared instead of tied to a domain.
    int add_music(const char* type, const char* file, const char* seek, const char* volume,
                  int domain)
    {
        int row = create_row(mohs, false);
        set(mohs, row, mohs_type, S(type), false, false);
        set(mohs, row, mohs_file, S(file), false, false);
        set(mohs, row, mohs_seek, S(seek), false, false);
        set(mohs, row, mohs_volume, S(volume), false, false);
        set(mohs, row, mohs_domain, domain == 0 ? S("") : str_from_int(domain), false, false);
        return row;
    }
    // Packs the four results into "source|seek|volume|row". The presets are volume 100 and row 0,
    // so "moh.wav||100|0" means that no row supplied the music.
    std::string hold(int holding_leg)
    {
        str source, seek;
        int volume = 100, row = 0;
        attendant_hold_music(holding_leg, h.domain, source, seek, volume, row);
        return to_std(source) + "|" + to_std(seek) + "|" + std::to_string(volume) + "|" +
               std::to_string(row);
    }

    harness h;
    int other_domain = 0, ext = 0, leg = 0;
};

TEST_F(HoldMusic, AnExtensionHoldsWithItsOwnUsableMusic)
{
    int global = add_music("file", "global.wav", "", "", 0);
    int own = add_music("file", "own.wav", "3", "80", h.domain);
    int foreign = add_music("rtp", "239.1.1.1:5004", "", "50", other_domain);
    int domain_music = add_music("wavein", "line2", "7", "", h.domain);
    set(domains, h.domain, domains_moh, str_from_int(domain_music), false, false);
    // The "moh" setting is in the extensions table, so the account's users row has to be followed
    // through users_id to its row there.
    int account_row = to_int(get(users, ext, users_id));
    auto pick = [&](int row) { set(extensions, account_row, extensions_moh, str_from_int(row), false, false); };

    pick(own);
    EXPECT_EQ(hold(leg), "file:own.wav|3|80|" + std::to_string(own));
    pick(global);
    EXPECT_EQ(hold(leg), "file:global.wav||100|" + std::to_string(global));
    // Another domain's row is ignored: the domain's own music plays.
    pick(foreign);
    EXPECT_EQ(hold(leg), "line2|7|100|" + std::to_string(domain_music));
    // 999 stands for a row id that does not exist; it must lead to the domain's music just as a
    // foreign row does.
    pick(999);
    EXPECT_EQ(hold(leg), "line2|7|100|" + std::to_string(domain_music));
    // A holding leg without an extension gets the domain's music too.
    pick(own);
    // This leg has no legs_ext. The extension's usable row is picked again first, so a lookup that
    // wrongly reached the extension would show own.wav.
    int trunk_leg = create_row(legs, false);
    EXPECT_EQ(hold(trunk_leg), "line2|7|100|" + std::to_string(domain_music));
}

TEST_F(HoldMusic, TheDomainFallsBackToSharedMusicThenTheDefaultFile)
{
    // Nothing configured anywhere.
    EXPECT_EQ(hold(leg), "moh.wav||100|0");
    // The domain itself now names a row of another domain, and the default file must still be the
    // answer.
    int foreign = add_music("file", "theirs.wav", "", "", other_domain);
    set(domains, h.domain, domains_moh, str_from_int(foreign), false, false);
    EXPECT_EQ(hold(leg), "moh.wav||100|0");
    // The domain's setting still names the foreign row, so the shared row is found without being
    // named by it.
    int shared = add_music("file", "shared.wav", "1", "60", 0);
    EXPECT_EQ(hold(leg), "file:shared.wav|1|60|" + std::to_string(shared));
}

TEST_F(HoldMusic, AnAttendantPlaysOnlyItsOwnUsableMusic)
{
    int attendant = h.add_account("700", "attendants");
    int row = to_int(get(users, attendant, users_id));
    int call = h.add_call("att@host");
    set(cobjs, call, cobjs_iu, str_from_int(attendant), false, false);
    int own = add_music("file", "att.wav", "2", "", h.domain);
    int loud = add_music("file", "loud.wav", "", "150", 0);
    int foreign = add_music("file", "theirs.wav", "", "40", other_domain);
    // The domain has usable music throughout this test, so the empty sources expected below show
    // that an attendant does not fall back to it, unlike a holding extension.
    int domain_music = add_music("file", "domain.wav", "", "", h.domain);
    set(domains, h.domain, domains_moh, str_from_int(domain_music), false, false);

    static const struct {
        int which; // 0 own, 1 loud, 2 foreign, 3 none
        const char* want;
    } rows[] = {
        { 0, "file:att.wav|2|100" }, // an empty volume keeps the preset
        { 1, "file:loud.wav||150" },
        { 2, "||100" },              // another domain's row: no music of its own
        { 3, "||100" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.which);
        // Indexed by which; case 3 writes an empty setting instead of the id 0.
        int ids[] = { own, loud, foreign, 0 };
        set(attendants, row, attendants_moh, r.which == 3 ? S("") : str_from_int(ids[r.which]),
            false, false);
        attendant_leg record;
        attendant_leg_create(record, call, 0);
        str source, seek;
        int volume = 100;
        attendant_music_source(record, source, seek, volume);
        // The same call row serves all the cases, so the record gives up its call id before it is
        // destroyed.
        record.call = 0;
        attendant_leg_destroy(record);
        EXPECT_EQ(to_std(source) + "|" + to_std(seek) + "|" + std::to_string(volume), r.want);
    }

    // On a call to an extension there is no attendant and no music of its own.
    set(attendants, row, attendants_moh, str_from_int(own), false, false);
    set(cobjs, call, cobjs_iu, S(""), false, false);
    // The attendant's setting names usable music here, so the empty source comes from the call no
    // longer naming the attendant in cobjs_iu.
    attendant_leg record;
    attendant_leg_create(record, call, 0);
    str source, seek;
    int volume = 100;
    attendant_music_source(record, source, seek, volume);
    record.call = 0;
    attendant_leg_destroy(record);
    EXPECT_EQ(to_std(source), "");
}

} // namespace
