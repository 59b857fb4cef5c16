// The message store on call control's harness: real "messages" rows, real
// files under recordings/ in the test's own directory, the virtual clock,
// and the file deletions read back from the commands posted to the server
// side.
#include "features/mailbox/message_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include "calls/control/control_test_util.h"
#include "config/accounts.h"
#include "core/files.h"
#include "store/domain_export.h"
#include "features/mailbox/mailbox_leg.h"
#include "runtime/clock.h"
#include "runtime/wire_schema.h"

namespace {

using namespace control_test;

class MessageStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = std::make_unique<harness>();
        clear_table(messages);
        ::mkdir("recordings", 0755);
        remove_directory_tree(S("recordings"));
        owner = h->add_extension("101");
        h->commands();
    }
    void TearDown() override { clear_table(messages); }

    // A row of the account, its start age_s before now, with its file
    // written unless file_missing.
    int row(const char* type, int64_t age_s, bool file_missing = false, int account = 0)
    {
        int id = create_row(messages, false);
        str file = message_file_path(id, S("wav"));
        set(messages, id, messages_user, str_from_int(account != 0 ? account : owner), false, false);
        set(messages, id, messages_start,
            format_sec_ms(virtual_clock::wall() - static_cast<uint64_t>(age_s) * 1000), false, false);
        set(messages, id, messages_filename, file, false, false);
        set(messages, id, messages_new, S("true"), false, false);
        set(messages, id, messages_type, S(type), true, false);
        if (!file_missing)
            write_file(S("RIFF...."), file);
        return id;
    }
    std::vector<std::string> deleted_files()
    {
        std::vector<std::string> out;
        for (const auto& p : h->commands())
            if (p.code == WIRE_DELETE_FILE)
                for (const auto& [code, value] : p.values)
                    if (value.find("recordings/") == 0)
                        out.push_back(value);
        return out;
    }
    std::string list(int counts[6]) { return to_std(list_mailbox_messages(owner, counts)); }

    std::unique_ptr<harness> h;
    int owner = 0;
};

TEST_F(MessageStore, ListsUnheardFirstWithSequenceByRowId)
{
    // Rows 1-4, 6 and 8 are no voicemails; 5, 7, 9 are.
    std::vector<int> ids;
    for (int i = 1; i <= 9; i++)
        ids.push_back(row(i == 5 || i == 7 || i == 9 ? "vmail" : "fax", 60));
    ASSERT_EQ(ids[4], 5);
    set(messages, 7, messages_new, S("false"), false, false);
    add_message_flag(9, S("urgent"));
    add_message_flag(7, S("private"));
    int counts[6];
    EXPECT_EQ(list(counts), "5:1 9:3 7:2");
    EXPECT_EQ(std::vector<int>(counts, counts + 6), (std::vector<int>{ 2, 1, 1, 0, 0, 1 }));

    // A deleted message takes no number; the next one takes its place.
    add_message_flag(5, S("deleted"));
    EXPECT_EQ(list(counts), "9:2 7:1");
    EXPECT_EQ(counts[0], 1);

    mailbox_leg* record = mailbox_leg_create(0, 0);
    record->account = owner;
    EXPECT_EQ(mailbox_new_count(*record), 1);
    EXPECT_EQ(mailbox_saved_count(*record), 1);
    EXPECT_EQ(to_std(record->counts), "1 1 1 0");
    EXPECT_EQ(to_std(record->message_list), "9:2 7:1");
    mailbox_leg_destroy(record);
}

TEST_F(MessageStore, MissingFileDropsTheMessageOnlyAfterAnHour)
{
    static const struct {
        int64_t age_s;
        bool listed;
    } cases[] = { { 30 * 60, true }, { 3600, true }, { 61 * 60, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age_s);
        clear_table(messages);
        remove_directory_tree(S("recordings"));
        clear_log();
        int id = row("vmail", c.age_s, true);
        int counts[6];
        std::string got = list(counts);
        EXPECT_EQ(got, c.listed ? std::to_string(id) + ":1" : "");
        EXPECT_EQ(row_exists(messages, id), c.listed);
        std::string line = "Message file recordings/msg" + std::to_string(id) +
                           ".wav was removed (age=" + std::to_string(c.age_s) +
                           "), removing associated message";
        EXPECT_EQ(was_logged(line), !c.listed);
    }
    // An empty file counts as missing.
    clear_table(messages);
    int id = row("vmail", 2 * 3600, true);
    write_file(str(), get(messages, id, messages_filename));
    int counts[6];
    EXPECT_EQ(list(counts), "");
}

TEST_F(MessageStore, PoliciesDeleteByAgeOrToMakeRoom)
{
    static const struct {
        const char* policy;
        int room;
        std::vector<int64_t> ages_days;
        std::vector<bool> kept;
    } cases[] = {
        // Every type counts, not only voicemails.
        { "30", 0, { 31, 31, 29 }, { false, false, true } },
        { " 30 ", 0, { 31, 29 }, { false, true } },
        { "0", 0, { 0, 1 }, { true, false } },
        { "room", 2, { 5, 9, 7, 1 }, { true, false, false, true } },
        { "room", 0, { 5, 9 }, { true, true } },
        { "", 0, { 400 }, { true } },
        { "never", 3, { 400 }, { true } },
    };
    const char* types[] = { "fax", "rec", "vmail", "page" };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " room " + std::to_string(c.room));
        clear_table(messages);
        set_account_setting(owner, S("mb_policy"), S(c.policy));
        std::vector<int> ids;
        for (size_t i = 0; i < c.ages_days.size(); i++)
            ids.push_back(row(types[i % 4], c.ages_days[i] * 86400 + (c.ages_days[i] == 0 ? 0 : 1)));
        apply_account_policy(owner, c.room);
        for (size_t i = 0; i < ids.size(); i++)
            EXPECT_EQ(row_exists(messages, ids[i]), c.kept[i]) << "row " << i;
    }
    // The domain's policy when the account has none.
    clear_table(messages);
    set_account_setting(owner, S("mb_policy"), str());
    set(domains, h->domain, domains_mb_policy, S("1"), false, false);
    int old = row("vmail", 2 * 86400);
    apply_account_policy(owner, 0);
    EXPECT_FALSE(row_exists(messages, old));
}

TEST_F(MessageStore, SharedFileGoesWithTheLastRowOnly)
{
    int first = row("vmail", 10);
    str file = get(messages, first, messages_filename);
    int copy = row("vmail", 10, true);
    set(messages, copy, messages_filename, file, false, false);
    h->commands();

    delete_message(first);
    EXPECT_TRUE(deleted_files().empty());
    delete_message(copy);
    EXPECT_EQ(deleted_files(), std::vector<std::string>{ to_std(file) });

    // A permanent page announcement keeps its file; a row without a file
    // asks for nothing.
    int page = row("page", 10);
    set(messages, page, messages_new, S("permanent"), false, false);
    int bare = row("msg", 10, true);
    set(messages, bare, messages_filename, str(), false, false);
    delete_message(page);
    delete_message(bare);
    EXPECT_TRUE(deleted_files().empty());
    EXPECT_FALSE(row_exists(messages, page));
}

TEST_F(MessageStore, PurgesDeletedAndTemporaryAndUnfinishedRows)
{
    int kept = row("vmail", 10);
    int flagged = row("fax", 10);
    add_message_flag(flagged, S("deleted"));
    int temporary = row("msg", 10);
    int recording = row("com", 10);
    int other = row("msg", 10, false, h->add_extension("102"));
    purge_deleted_messages(owner);
    delete_temporary_messages(owner);
    EXPECT_TRUE(row_exists(messages, kept));
    EXPECT_FALSE(row_exists(messages, flagged));
    EXPECT_FALSE(row_exists(messages, temporary));
    EXPECT_TRUE(row_exists(messages, other));
    EXPECT_TRUE(row_exists(messages, recording));
    remove_unfinished_recordings();
    EXPECT_FALSE(row_exists(messages, recording));
    EXPECT_TRUE(row_exists(messages, kept));
}

TEST_F(MessageStore, FlagsAreASortedSetWrittenAtOnce)
{
    int id = row("vmail", 1);
    static const struct {
        bool add;
        const char* word;
        const char* want;
    } steps[] = {
        { true, "private", "private" },   { true, "urgent", "private urgent" },
        { true, "private", "private urgent" }, { true, "deleted", "deleted private urgent" },
        { false, "private", "deleted urgent" }, { false, "absent", "deleted urgent" },
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.word);
        if (s.add)
            add_message_flag(id, S(s.word));
        else
            remove_message_flag(id, S(s.word));
        EXPECT_EQ(cell(messages, id, messages_urgent), s.want);
    }
    EXPECT_TRUE(has_message_flag(id, S("urgent")));
    EXPECT_FALSE(has_message_flag(id, S("urg")));
}

TEST_F(MessageStore, NewRowsNameTheirFiles)
{
    int call = h->add_call("c1@host", "\"Bob\" <sip:+4930555@carrier.example>",
                           "<sip:101@pbx.example>");
    set(cobjs, call, cobjs_oto, S("<sip:8101@pbx.example>"), false, false);
    int pdf = new_recording_message(call, owner, S("fax"), S("pdf"));
    EXPECT_EQ(cell(messages, pdf, messages_filename), "recordings/msg" + std::to_string(pdf) + ".pdf");
    EXPECT_EQ(cell(messages, pdf, messages_did), "8101");
    EXPECT_EQ(cell(messages, pdf, messages_dest), std::to_string(owner));
    EXPECT_EQ(cell(messages, pdf, messages_from), "\"Bob\" <sip:+4930555@carrier.example>");
    EXPECT_EQ(cell(messages, pdf, messages_new), "true");
    EXPECT_EQ(parse_sec_ms(get(messages, pdf, messages_start)), virtual_clock::wall());

    int path = new_recording_message(call, owner, S("rec"), S("recordings/call-7.wav"));
    EXPECT_EQ(cell(messages, path, messages_filename), "recordings/call-7.wav");

    int page = new_file_message(owner, S("page"), S(".mp3"), S("<sip:a@x>"), S("<sip:77@x>"), S("cid"));
    EXPECT_EQ(cell(messages, page, messages_filename), "recordings/msg" + std::to_string(page) + ".mp3");
    EXPECT_EQ(cell(messages, page, messages_did), "77");
    EXPECT_EQ(cell(messages, page, messages_callid), "cid");
    EXPECT_EQ(to_std(message_comment_path(42)), "recordings/comment42.wav");
}

} // namespace

namespace {

TEST_F(MessageStore, AResetMailboxTakesGreetingsNameAndEveryMessage)
{
    int other = h->add_extension("102");
    h->commands();
    int mine = row("vm", 10);
    int theirs = row("vm", 10, false, other);
    set_account_setting(owner, S("personal_greetings"), S("1 3"));
    reset_mailbox(owner);
    EXPECT_FALSE(row_exists(messages, mine));
    EXPECT_TRUE(row_exists(messages, theirs));
    std::vector<std::string> files = deleted_files();
    for (const std::string& want : { to_std(name_recording_path(owner)), to_std(personal_greeting_path(owner, S("1"))),
                                     to_std(personal_greeting_path(owner, S("3"))),
                                     to_std(message_file_path(mine, S("wav"))) })
        EXPECT_NE(std::find(files.begin(), files.end(), want), files.end()) << want;
    delete_all_account_messages(other);
    EXPECT_FALSE(row_exists(messages, theirs));
}

} // namespace
