// What typed digits and names mean: the keypad, dial by name with its
// settings, the classification of a typed number (name trigger, menu keys,
// lists, mailbox prefix, completion) and one menu key on its own.
#include "features/attendant/attendant_keys_test_util.h"

namespace {

using namespace keys_test;

class AttendantDigitEntry : public keypad {
protected:
    // A record of the call with the typed number.
    attendant_leg& typed(const char* number)
    {
        // Released without writing: the tests read what the record holds.
        r.call = 0;
        attendant_leg_destroy(r);
        attendant_leg_create(r, call, 0);
        r.target_name = S(number);
        return r;
    }
    void name(int account, const char* first, const char* display)
    {
        int row = to_int(get(users, account, users_id));
        set(extensions, row, extensions_first_name, S(first), false, false);
        set(extensions, row, extensions_display_name, S(display), false, false);
    }
    std::string classify(const char* number, char key)
    {
        return to_std(attendant_classify_digits(typed(number), key));
    }
    void TearDown() override
    {
        r.call = 0;
        attendant_leg_destroy(r);
        keypad::TearDown();
    }
    attendant_leg r;
};

TEST_F(AttendantDigitEntry, KeypadDigitsFollowE161InBothCases)
{
    const std::string lower = "abcdefghijklmnopqrstuvwxyz";
    const std::string want = "22233344455566677778889999";
    std::string upper;
    for (char c : lower)
        upper += static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(to_std(attendant_keypad_digits(from_std(lower))), want);
    EXPECT_EQ(to_std(attendant_keypad_digits(from_std(upper))), want);
    static const struct {
        const char* word;
        const char* want;
    } rows[] = {
        { "0123456789", "0123456789" }, // digits stay, "1" included
        { "O'Neil", "616345" },         // punctuation is "1"
        { "Zoë", "9611" },              // every byte of a UTF-8 letter
        { "\xff\x80", "11" },
        { "", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(to_std(attendant_keypad_digits(S(row.word))), row.want) << row.word;
}

TEST_F(AttendantDigitEntry, DialByNameFindsWordsByTheirFirstKeys)
{
    name(ext[1], "Anne", "");
    name(ext[2], "", "Cone");
    name(ext[3], "Bob", "Annex");
    set(users, ext[0], users_visible, S("false"), false, false);
    name(ext[0], "Anne", "Hidden");
    static const struct {
        const char* excluded;
        const char* limited;
        const char* keys;
        const char* want; // ids by extension index
    } rows[] = {
        { "", "", "266", "1 2 3" },
        { "", "", "2663", "1 2 3" },
        { "", "", "26639", "3" },  // Annex
        { "", "", "262", "3" },    // Bob
        { "", "", "7", "" },
        { "102", "", "266", "1 3" }, // excluded by name
        { "", "101 103", "266", "1 3" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.keys) + " " + row.excluded + "/" + row.limited);
        put(attendants_excluded, row.excluded);
        put(attendants_limited, row.limited);
        std::map<int, str> found;
        attendant_find_names(attendant_row(), h.domain, found, S(row.keys));
        std::string ids;
        for (const auto& [account, digits] : found)
            for (size_t i = 0; i < ext.size(); i++)
                if (ext[i] == account)
                    ids += (ids.empty() ? "" : " ") + std::to_string(i);
        EXPECT_EQ(ids, row.want);
    }
}

TEST_F(AttendantDigitEntry, NameKeysClassifyByMatchCountAndSettings)
{
    name(ext[1], "Anne", "");
    name(ext[2], "Cone", "");
    name(ext[3], "Bob", "");
    start("search_name");
    std::string both = std::to_string(ext[1]) + " " + std::to_string(ext[2]);
    static const struct {
        const char* min_digits;
        const char* confirm;
        const char* digits;
        const char* want;
        int want_target; // extension index, -1 none
        bool want_matches;
    } rows[] = {
        // Anne and Cone are both 2663: more keys cannot tell them apart.
        { "", "", "266", "s", -1, true },
        { "", "", "26", "", -1, false },  // 26 then differs (Anne 2663, Cone 2663, Bob 262)
        { "", "", "262", "c", 3, false }, // one match
        { "", "true", "262", "s", -1, false },
        { "4", "", "266", "", -1, false }, // fewer keys than "min_digits"
        { "", "", "7", "c", -1, false },   // nobody: complete without a target
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.digits);
        put(attendants_min_digits, row.min_digits);
        put(attendants_name_confirm, row.confirm);
        attendant_leg& rec = typed("");
        rec.digits = S(row.digits);
        rec.target = 77;
        str_clear(rec.name_matches);
        std::string result = to_std(attendant_classify_name_digits(rec, row.digits[0]));
        EXPECT_EQ(result, row.want);
        if (result == "c") {
            EXPECT_EQ(rec.target, row.want_target < 0 ? 0 : ext[static_cast<size_t>(row.want_target)]);
        }
        if (row.want_matches) {
            EXPECT_EQ(to_std(rec.name_matches), both);
        }
        if (std::string(row.want) == "s" && !row.want_matches) {
            EXPECT_EQ(to_std(rec.name_matches), std::to_string(ext[3]));
        }
    }
}

TEST_F(AttendantDigitEntry, DialByNameOnTheKeypadOffersTheChoice)
{
    name(ext[1], "Anne", "");
    name(ext[2], "Cone", "");
    start("search_name");
    keys("266");
    EXPECT_EQ(state(), "select_name");
    EXPECT_EQ(column(cobjs_i6), std::to_string(ext[1]) + " " + std::to_string(ext[2]));
    key("2");
    EXPECT_EQ(state(), "say_name");
    EXPECT_EQ(column(cobjs_i1), std::to_string(ext[2]) + " 102 0");
}

TEST_F(AttendantDigitEntry, ATypedNumberIsClassifiedInOrder)
{
    static const struct {
        std::vector<std::pair<const table_column*, const char*>> settings;
        std::vector<std::pair<const table_column*, const char*>> domain;
        const char* number;
        char key;
        const char* want;
        int want_target;            // extension index; -1 for 0
        const char* want_name;      // null: unchanged
    } rows[] = {
        // The name trigger first, even where a menu input is the same.
        { { { &attendants_name_trigger, "9" }, { &attendants_input_9, "9" }, { &attendants_code_9, "102" } },
          {}, "9", '9', "n", -1, nullptr },
        { { { &attendants_input_1, "1" }, { &attendants_code_1, "102" } }, {}, "1", '1', "r", -1, "102" },
        // The mailbox prefix at the fourth key with completion 3.
        { { { &attendants_completion, "3" } }, { { &domains_mb_prefix, "8" } }, "8101", '1', "m", 1, nullptr },
        { { { &attendants_completion, "3" } }, { { &domains_mb_prefix, "8" }, { &domains_voicemail, "x" } },
          "8101", '1', "c", -1, nullptr },
        // A prefix of a menu input is not complete yet; the input fires.
        { { { &attendants_completion, "3" }, { &attendants_input_2, "100" }, { &attendants_code_2, "103" } },
          {}, "10", '0', "", -1, nullptr },
        { { { &attendants_completion, "3" }, { &attendants_input_2, "100" }, { &attendants_code_2, "103" } },
          {}, "100", '0', "r", -1, "103" },
        { { { &attendants_completion, "3" } }, {}, "101", '1', "c", 1, nullptr },
        // Completion empty: an account, or nothing any alias starts with.
        { {}, {}, "103", '3', "c", 3, nullptr },
        { {}, {}, "10", '0', "", -1, nullptr },
        { {}, {}, "7", '7', "c", -1, nullptr },
        // "pound": complete on "#" only, with or without a target.
        { { { &attendants_completion, "pound" } }, {}, "103", '3', "", -1, nullptr },
        { { { &attendants_completion, "pound" } }, {}, "103", '#', "c", 3, nullptr },
        { { { &attendants_completion, "pound" } }, {}, "77", '#', "c", -1, nullptr },
        // "5#" with code 200: "#" after 5 dials 200.
        { { { &attendants_input_3, "5#" }, { &attendants_code_3, "200" } }, {}, "5", '#', "r", -1, "200" },
        // A pattern input: the matched number goes through the code.
        { { { &attendants_input_4, "6xx" }, { &attendants_code_4, "+4930*" } }, {}, "612", '2', "r", -1,
          "+4930612" },
        // Lists: excluded unless "excldirect", limited. A refused number
        // that an alias still names waits for the end of the entry.
        { { { &attendants_excluded, "103" } }, {}, "103", '3', "", -1, nullptr },
        { { { &attendants_excluded, "103" }, { &attendants_excldirect, "true" } }, {}, "103", '3', "c", 3,
          nullptr },
        { { { &attendants_limited, "101 102" } }, {}, "103", '3', "", -1, nullptr },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.number) + " " + row.key);
        clear_row(attendants, attendant_row());
        for (const table_column* c : { &domains_mb_prefix, &domains_voicemail })
            put_domain(*c, "");
        for (const auto& [c, v] : row.settings)
            put(*c, v);
        for (const auto& [c, v] : row.domain)
            put_domain(*c, v);
        start("wait_digits");
        std::string got = classify(row.number, row.key);
        EXPECT_EQ(got, row.want);
        EXPECT_EQ(r.target, row.want_target < 0 ? 0 : ext[static_cast<size_t>(row.want_target)]);
        if (row.want_name != nullptr) {
            EXPECT_EQ(to_std(r.target_name), row.want_name);
        }
        // An external voicemail service disables the prefix, with a line.
        bool external = row.domain.size() == 2;
        EXPECT_EQ(logged("Mailbox prefix ignored because external voicemail in use"), external);
    }
}

TEST_F(AttendantDigitEntry, TheLanguageKeySwitchesBetweenTheTwo)
{
    put(attendants_input_7, "7");
    put(attendants_prompt_7, "lang");
    put(attendants_first_lang, "en");
    put(attendants_second_lang, "de");
    static const struct {
        const char* now;
        const char* want;
    } rows[] = { { "fr", "de" }, { "de", "en" }, { "en", "de" }, { "", "de" } };
    for (const auto& row : rows) {
        start("ask_extension");
        set(cobjs, call, cobjs_lang, S(row.now), false, false);
        EXPECT_EQ(classify("7", '7'), "l");
        EXPECT_EQ(column(cobjs_lang), row.want) << row.now;
        EXPECT_EQ(to_std(r.target_name), "");
    }
    // On the keypad the menu plays again in the new language.
    start("ask_extension");
    key("7");
    EXPECT_EQ(state(), "ask_extension");
    EXPECT_EQ(column(cobjs_lang), "de");
}

} // namespace
