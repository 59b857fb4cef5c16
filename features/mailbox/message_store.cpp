#include "features/mailbox/message_store.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "calls/control/call_clock.h"
#include "calls/control/call_phases.h"
#include "calls/messaging/sip_action_commands.h"
#include "config/accounts.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/mailbox/mailbox_leg.h"
#include "runtime/clock.h"
#include "runtime/trace_mutex.h"
#include "store/domain_export.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"


// A file older than this may be gone for good; a younger one may still be
// on its way from the server side.
static const int MISSING_FILE_GRACE_S = 3600;

str message_file_path(int row, const str& extension)
{
    str out;
    str_format4(out, "%s/%s%d.%s", format_arg_cstr("recordings"), format_arg_cstr("msg"),
                format_arg_int(row), format_arg_string(extension));
    return out;
}

str message_comment_path(int row)
{
    str out;
    str_format2(out, "%s/comment%d.wav", format_arg_cstr("recordings"), format_arg_int(row));
    return out;
}

static str file_with_dot_extension(int row, const str& extension)
{
    str out;
    str_format4(out, "%s/%s%d%s", format_arg_cstr("recordings"), format_arg_cstr("msg"),
                format_arg_int(row), format_arg_string(extension));
    return out;
}

static void fill_new_row(int row, int account, const str& from, const str& to, const str& did,
                         const str& file)
{
    str id = str_from_int(account);
    set(messages, row, messages_user, id, false, false);
    set(messages, row, messages_from, from, false, false);
    set(messages, row, messages_to, to, false, false);
    set(messages, row, messages_dest, id, false, false);
    set(messages, row, messages_did, did, false, false);
    set(messages, row, messages_start, format_sec_ms(call_time_now()), false, false);
    set(messages, row, messages_filename, file, false, false);
    set(messages, row, messages_new, S("true"), false, false);
}

int new_recording_message(int call, int account, const str& type, const str& extension)
{
    int row = create_row(messages, false);
    str file = contains_char(extension, '/') ? extension : message_file_path(row, extension);
    fill_new_row(row, account, get(cobjs, call, cobjs_from), get(cobjs, call, cobjs_to),
                 name_addr_user_part(get(cobjs, call, cobjs_oto)), file);
    set(messages, row, messages_type, type, true, false);
    return row;
}

int new_file_message(int account, const str& type, const str& file, const str& from,
                     const str& to, const str& callid)
{
    int row = create_row(messages, false);
    str path = string_length(file) > 0 && str_peek_nonempty(file)[0] == '.'
                   ? file_with_dot_extension(row, file)
                   : file;
    fill_new_row(row, account, from, to, name_addr_user_part(to), path);
    set(messages, row, messages_callid, callid, false, false);
    set(messages, row, messages_type, type, true, false);
    return row;
}

static void remove_mp3(const str& mp3)
{
    if (!string_is_empty(mp3))
        remove_file(mp3, false);
}

void check_references(const str& file, const str& mp3)
{
    mutex_must_own(ctrl_run_mutex, "check_references", 1);
    if (find_row(messages, messages_filename.name, file) != 0)
        return;
    post_delete_file(file, false);
    remove_mp3(mp3);
}

void delete_message(int row)
{
    if (!row_exists(messages, row))
        return;
    str file = get(messages, row, messages_filename);
    str mp3 = get(messages, row, messages_mp3);
    // A permanent page announcement's file is shared with the paging
    // group, which still plays it.
    bool keep_file = equals_cstr(get(messages, row, messages_new), "permanent");
    delete_row(messages, row);
    if (!string_is_empty(file) && !keep_file)
        check_references(file, mp3);
}

static resultset account_rows(int account)
{
    return find_rows(messages, messages_user.name, str_from_int(account));
}

void purge_deleted_messages(int account)
{
    resultset rows = account_rows(account);
    for (int row : rows)
        if (has_message_flag(row, S("deleted")))
            delete_message(row);
}

void delete_temporary_messages(int account)
{
    resultset rows = account_rows(account);
    for (int row : rows)
        if (equals_cstr(get(messages, row, messages_type), "msg"))
            delete_message(row);
}

int count_account_messages(int account)
{
    return count(messages, messages_user.name, str_from_int(account));
}

static int64_t age_seconds(int row, uint64_t now_ms)
{
    uint64_t start = parse_sec_ms(get(messages, row, messages_start));
    return now_ms > start ? static_cast<int64_t>((now_ms - start) / 1000) : 0;
}

void apply_account_policy(int account, int room)
{
    str policy = get_account_setting(account, S("mb_policy"));
    if (string_is_empty(policy))
        policy = get(domains, account_domain(account), domains_mb_policy);
    uint64_t now = call_time_now();
    if (is_number(policy)) {
        int64_t days = to_long(trim(policy, S(" \t")));
        resultset rows = account_rows(account);
        for (int row : rows)
            if (age_seconds(row, now) > days * 86400)
                delete_message(row);
        return;
    }
    if (!equals_cstr(policy, "room") || room <= 0)
        return;
    std::vector<std::pair<uint64_t, int>> by_age;
    resultset rows = account_rows(account);
    for (int row : rows)
        by_age.emplace_back(parse_sec_ms(get(messages, row, messages_start)), row);
    std::sort(by_age.begin(), by_age.end());
    for (int i = 0; i < room && i < static_cast<int>(by_age.size()); i++)
        delete_message(by_age[static_cast<size_t>(i)].second);
}

void apply_mailbox_policy(mailbox_leg& record, int room) { apply_account_policy(record.account, room); }

// --- flags -------------------------------------------------------------------

static void write_flags(int row, const std::set<str>& words)
{
    set(messages, row, messages_urgent, join_set_space(words), true, false);
}

void add_message_flag(int row, const str& word)
{
    if (!row_exists(messages, row) || string_is_empty(word))
        return;
    std::set<str> words = split_set(get(messages, row, messages_urgent), ' ');
    words.insert(word);
    write_flags(row, words);
}

void remove_message_flag(int row, const str& word)
{
    if (!row_exists(messages, row))
        return;
    std::set<str> words = split_set(get(messages, row, messages_urgent), ' ');
    words.erase(word);
    write_flags(row, words);
}

bool has_message_flag(int row, const str& word)
{
    return list_contains(get(messages, row, messages_urgent), word, ' ');
}

// --- listing -----------------------------------------------------------------

static void log_removed_file(int account, const str& file, int64_t age)
{
    int domain = account_domain(account);
    if (!mailbox_log_wanted(domain, 5))
        return;
    str line;
    str_format2(line, "Message file %s was removed (age=%d), removing associated message",
                format_arg_string(file), format_arg_long_as_int(age));
    mailbox_log(domain, 5, line);
}

str list_mailbox_messages(int account, int counts[6])
{
    for (int i = 0; i < 6; i++)
        counts[i] = 0;
    str unheard, heard;
    int sequence = 1;
    uint64_t now = call_time_now();
    resultset rows = find_rows2(messages, messages_user.name, str_from_int(account),
                                messages_type.name, S("vmail"));
    for (int row : rows) {
        str file = get(messages, row, messages_filename);
        if (!file_exists(file)) {
            int64_t age = age_seconds(row, now);
            if (age > MISSING_FILE_GRACE_S) {
                log_removed_file(account, file, age);
                remove_mp3(get(messages, row, messages_mp3));
                delete_row(messages, row);
                continue;
            }
        }
        std::set<str> flags = split_set(get(messages, row, messages_urgent), ' ');
        if (flags.count(S("deleted")) != 0)
            continue;
        bool is_heard = equals_cstr(get(messages, row, messages_new), "false");
        str& group = is_heard ? heard : unheard;
        if (!string_is_empty(group))
            append_char(group, ' ');
        append(group, str_from_int(row));
        append_char(group, ':');
        append(group, str_from_int(sequence++));
        int base = is_heard ? 1 : 0;
        counts[base]++;
        if (flags.count(S("urgent")) != 0)
            counts[2 + base]++;
        if (flags.count(S("private")) != 0)
            counts[4 + base]++;
    }
    if (string_is_empty(unheard))
        return heard;
    if (!string_is_empty(heard)) {
        append_char(unheard, ' ');
        append(unheard, heard);
    }
    return unheard;
}

void load_mailbox_counts(mailbox_leg& record)
{
    int counts[6];
    record.message_list = list_mailbox_messages(record.account, counts);
    str text;
    str_format4(text, "%d %d %d %d", format_arg_int(counts[0]), format_arg_int(counts[1]),
                format_arg_int(counts[2]), format_arg_int(counts[3]));
    record.counts = text;
    record.counts_loaded = true;
}

int mailbox_new_count(mailbox_leg& record)
{
    if (!record.counts_loaded)
        load_mailbox_counts(record);
    return to_int(field(record.counts, 0, ' '));
}

int mailbox_saved_count(mailbox_leg& record)
{
    if (!record.counts_loaded)
        load_mailbox_counts(record);
    return to_int(field(record.counts, 1, ' '));
}

void remove_unfinished_recordings()
{
    resultset rows = find_rows(messages, messages_type.name, S("com"));
    for (int row : rows)
        delete_message(row);
}

void delete_all_account_messages(int account)
{
    if (account <= 0)
        return;
    for (int row : account_rows(account))
        delete_message(row);
    update_mwi_state(account);
}

void reset_mailbox(int account)
{
    if (account <= 0)
        return;
    post_delete_file(name_recording_path(account), false);
    for (const str& greeting : split_set(get_account_setting(account, S("personal_greetings")), ' '))
        if (!string_is_empty(greeting))
            post_delete_file(personal_greeting_path(account, greeting), false);
    delete_all_account_messages(account);
}
