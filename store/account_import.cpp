// One account of the domain archive, read back (format in
// store/domain_export.h). References stay names here; the domain import
// turns them into ids once the whole document is read.
#include "store/domain_import.h"

#include <set>

#include "config/accounts.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "store/domain_archive_hooks.h"
#include "store/domain_archive_internal.h"
#include "store/domain_export.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_row_map.h"
#include "store/table_search.h"

namespace {


constexpr int DEVICE_ADDRESS_LENGTH = 12;
constexpr int DEVICE_PASSWORD_LENGTH = 16;

str value_in(const row_map& row, const str& column)
{
    auto it = row.find(column);
    return it == row.end() ? str() : it->second;
}

str value_of(const row_map& row, const char* column) { return value_in(row, S(column)); }

// What the `users` element holds, read in document order.
struct account_element {
    std::vector<row_map> aliases; // the front is the primary name
    std::vector<str> names;       // the alternative form's further names
    std::vector<str> displays;
    row_map account;
    str type;
    str body;
    str epid;
    std::vector<str> chats;       // `chat` elements directly under `users`
};

// The alternative form splits at every blank, empty names included.
std::vector<str> split_blanks(const str& text)
{
    std::vector<str> out;
    int n = string_length(text);
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && string_char_at(text, i) != ' ')
            continue;
        out.push_back(substr(text, start, i - start));
        start = i + 1;
    }
    return out;
}

void read_account_element(const str& text, account_element& a)
{
    str rest = text;
    while (!string_is_empty(rest)) {
        xml_node node;
        xml_parse(node, xml_next_token(rest), XML_ELEMENT);
        const str& name = node.name;
        if (string_is_empty(name))
            continue;
        if (equals_cstr(name, "primary-name") || equals_cstr(name, "alias-name")) {
            row_map alias;
            xml_children_to_map(xml_text(node), alias);
            if (equals_cstr(name, "primary-name"))
                a.aliases.insert(a.aliases.begin(), alias);
            else
                a.aliases.push_back(alias);
        } else if (equals_cstr(name, "primary")) {
            row_map alias;
            alias[S("name")] = xml_text_unescaped(node);
            a.aliases.insert(a.aliases.begin(), alias);
        } else if (equals_cstr(name, "pd") && !a.aliases.empty()) {
            a.aliases.front()[S("display")] = xml_text_unescaped(node);
        } else if (equals_cstr(name, "secondary") || equals_cstr(name, "alias")) {
            a.names = split_blanks(xml_text_unescaped(node));
        } else if (equals_cstr(name, "ad")) {
            a.displays = split_blanks(xml_text_unescaped(node));
        } else if (equals_cstr(name, "body")) {
            a.body = xml_text(node);
        } else if (equals_cstr(name, "epid")) {
            a.epid = xml_text_unescaped(node);
        } else if (equals_cstr(name, "chat")) {
            // The export writes chat history here, beside the body.
            a.chats.push_back(xml_text(node));
        } else {
            a.account[name] = xml_text_unescaped(node);
            if (equals_cstr(name, "type"))
                a.type = a.account[name];
        }
    }
}

// "@name" becomes "@id" when the account exists; anything else as read.
str chat_party(int domain, const str& value)
{
    if (string_char_at(value, 0) != '@')
        return value;
    int account = find_account(domain, substr_from(value, 1));
    if (account <= 0)
        return value;
    str out = S("@");
    append(out, str_from_int(account));
    return out;
}

} // namespace

void import_chat_history(int domain, const str& text)
{
    int history = paged_create_row(chist, false);
    if (history == 0)
        return;
    str rest = text;
    while (!string_is_empty(rest)) {
        xml_node node;
        xml_parse(node, xml_next_token(rest), XML_ELEMENT);
        const str& name = node.name;
        str value = xml_text_unescaped(node);
        if (equals_cstr(name, "remote") || equals_cstr(name, "local")) {
            paged_set(chist, history, equals_cstr(name, "remote") ? chist_n.name : chist_e.name,
                      chat_party(domain, value), false);
        } else if (equals_cstr(name, "user") || equals_cstr(name, "last")) {
            int account = find_account(domain, value);
            if (account > 0)
                paged_set(chist, history, equals_cstr(name, "user") ? chist_u.name : chist_l.name,
                          str_from_int(account), false);
        } else if (equals_cstr(name, "new")) {
            paged_set(chist, history, chist_r.name, value, false);
        } else if (equals_cstr(name, "stamp")) {
            paged_set(chist, history, chist_s.name, value, false);
        } else if (equals_cstr(name, "c")) {
            row_map m;
            xml_children_to_map(xml_text(node), m);
            int message = paged_create_row(chat, false);
            if (message == 0)
                continue;
            paged_set(chat, message, chat_r.name, str_from_int(history), false);
            for (const char* c : { "i", "c", "p", "m" })
                paged_set(chat, message, S(c), value_of(m, c), false);
            paged_set(chat, message, chat_t.name, base64_decode(value_of(m, "t")), false);
            paged_write_row(chat, message);
        }
    }
    paged_write_row(chist, history);
}

namespace {

str join_set(const std::set<str>& items)
{
    str out;
    for (const str& i : items) {
        if (!string_is_empty(out))
            append_cstr(out, " ");
        append(out, i);
    }
    return out;
}

void update_device_index(int device, const str& old_list, const str& new_list)
{
    if (domain_archive_hooks.update_device_index != nullptr)
        domain_archive_hooks.update_device_index(device, old_list, new_list);
}

void add_devices(int domain, int account, const str& list)
{
    str id = str_from_int(account);
    for (const str& adr : archive_words(list)) {
        if (string_length(adr) != DEVICE_ADDRESS_LENGTH)
            continue;
        int device = find_row(macs, macs_adr.name, adr);
        if (device > 0) {
            if (to_int(get(macs, device, macs_domain)) != domain)
                continue;
            str old_list = get(macs, device, macs_user);
            std::set<str> users;
            for (const str& u : archive_words(old_list))
                users.insert(u);
            users.insert(id);
            set(macs, device, macs_user, join_set(users), true, false);
            update_device_index(device, old_list, get(macs, device, macs_user));
            continue;
        }
        device = create_row(macs, false);
        set(macs, device, macs_adr, adr, false, false);
        set(macs, device, macs_pass, random_alnum(DEVICE_PASSWORD_LENGTH), false, false);
        set(macs, device, macs_user, id, false, false);
        set(macs, device, macs_domain, str_from_int(domain), false, false);
        write_row(macs, device, false);
        update_device_index(device, str(), id);
    }
}

void add_account_rows(table& t, const table_column& user, const table_column& domain_column,
                      int domain, int account, const std::vector<str>& elements)
{
    for (const str& e : elements) {
        row_map row;
        xml_children_to_map(e, row);
        int id = create_row(t, false);
        row[user.name] = str_from_int(account);
        row[domain_column.name] = str_from_int(domain);
        set_row(t, id, row, true);
        write_row(t, id, false);
    }
}

// The extension's files, devices, messages and side effects.
void import_extension(int domain, int account, int row, row_map& values, const row_map& files,
                      const std::vector<str>& message_elements, const std::vector<str>& adrbook_elements,
                      const std::vector<str>& webpage_elements)
{
    auto entry = [&files](const str& name) -> str {
        auto it = files.find(name);
        return it == files.end() ? str() : it->second;
    };

    auto name_use = values.find(S("name_use"));
    if (name_use != values.end() && !string_is_empty(name_use->second)) {
        str content = entry(name_use->second);
        if (!string_is_empty(content)) {
            write_file(content, name_recording_path(account));
            name_use->second = S("true");
        } else {
            // A file number without its file means nothing here.
            values.erase(name_use);
        }
    }

    auto greetings = values.find(S("personal_greetings"));
    if (greetings != values.end()) {
        str kept;
        std::vector<str> words = archive_words(greetings->second);
        for (size_t k = 0; k < words.size(); k++) {
            str content = entry(words[k]);
            if (string_is_empty(content))
                continue;
            str index = str_from_int(static_cast<int>(k + 1));
            write_file(content, personal_greeting_path(account, index));
            if (!string_is_empty(kept))
                append_cstr(kept, " ");
            append(kept, index);
        }
        greetings->second = kept;
    }

    auto picture = values.find(S("picture"));
    if (picture != values.end() && !string_is_empty(picture->second)) {
        str file;
        str_format1(file, "extensions%d.bmp", format_arg_int(account));
        str content = entry(picture->second);
        if (!string_is_empty(content)) {
            str path = S("recordings/");
            append(path, file);
            write_file(content, path);
            str url = S("http://{x-pre-http}/images/");
            append(url, file);
            picture->second = url;
        } else if (is_decimal_number(picture->second)) {
            values.erase(picture);
        }
        // Any other value is a picture the export did not embed (a URL
        // elsewhere): it stays.
    }

    str mac = value_of(values, "mac");
    values.erase(S("mac"));
    values.erase(S("pnp_open"));
    set_row(extensions, row, values, true);
    write_row(extensions, row, false);

    for (const str& e : message_elements) {
        row_map m;
        xml_children_to_map(e, m);
        int id = create_row(messages, false);
        str path;
        str_format1(path, "recordings/msg%d.wav", format_arg_int(id));
        restore_row_file(S("filename"), m, files, path);
        str_format1(path, "recordings/msg%d.mp3", format_arg_int(id));
        restore_row_file(S("mp3"), m, files, path);
        m[S("user")] = str_from_int(account);
        set_row(messages, id, m, true);
        write_row(messages, id, false);
    }

    if (domain_archive_hooks.list_mailbox_messages != nullptr) {
        int counts[6] = { 0, 0, 0, 0, 0, 0 };
        domain_archive_hooks.list_mailbox_messages(account, counts);
        str indicator;
        str_format4(indicator, "%d/%d (%d/%d)", format_arg_int(counts[0]), format_arg_int(counts[1]),
                    format_arg_int(counts[2]), format_arg_int(counts[3]));
        set_account_setting(account, S("vm_indicator"), indicator);
    }
    // Set again so that their side effects run: the cell phone rows, the
    // wake-up call.
    for (const table_column* c : { &extensions_cell_dis, &extensions_cell_in, &extensions_wakeup })
        set_account_setting(account, c->name, get(extensions, row, *c));

    add_devices(domain, account, mac);
    add_account_rows(adrbook, adrbook_user, adrbook_domain, domain, account, adrbook_elements);
    add_account_rows(webpages, webpages_user, webpages_domain, domain, account, webpage_elements);
}

void restore_numbered(row_map& values, const row_map& files, const char* column, const char* format,
                      int account)
{
    str path;
    str_format1(path, format, format_arg_int(account));
    restore_row_file(S(column), values, files, path);
}

} // namespace

void import_account_xml(int domain, const str& text, const row_map& files, resultset& colines_set)
{
    std::vector<str> chats;
    import_account_element(domain, text, files, colines_set, chats);
    for (const str& chat_text : chats)
        import_chat_history(domain, chat_text);
}

void import_account_element(int domain, const str& text, const row_map& files, resultset& colines_set,
                            std::vector<str>& chats)
{
    account_element a;
    read_account_element(text, a);
    for (size_t i = 0; i < a.names.size(); i++) {
        if (string_is_empty(a.names[i]))
            continue;
        row_map alias;
        alias[S("name")] = a.names[i];
        if (i < a.displays.size())
            alias[S("display")] = a.displays[i];
        else if (domain_archive_hooks.format_number_national != nullptr)
            alias[S("display")] = domain_archive_hooks.format_number_national(domain, a.names[i]);
        else
            alias[S("display")] = a.names[i];
        a.aliases.push_back(alias);
    }

    std::vector<str> names;
    for (const row_map& alias : a.aliases)
        names.push_back(value_of(alias, "name"));
    str result = create_user(domain, 0, names, a.type, 1, 1);
    if (!is_decimal_number(result))
        return;
    int account = to_int(result);
    str account_id = str_from_int(account);
    for (const char* c : { "alias", "domain", "id" })
        a.account.erase(S(c));
    set_row(users, account, a.account, false);

    for (row_map& alias : a.aliases) {
        int row = find_row2(user_alias, user_alias_user.name, account_id, user_alias_name.name,
                            value_of(alias, "name"));
        // create_user may have stored the name in another form: that alias
        // keeps what create_user gave it.
        if (row == 0)
            continue;
        for (const table_column* c : { &user_alias_display, &user_alias_text, &user_alias_comment,
                                       &user_alias_type })
            set(user_alias, row, *c, value_in(alias, c->name), false, false);
        if (!string_is_empty(value_of(alias, "wav"))) {
            str path;
            str_format1(path, "recordings/alias%d.wav", format_arg_int(row));
            restore_row_file(S("wav"), alias, files, path);
            set(user_alias, row, user_alias_wav, path, false, false);
        }
        set(user_alias, row, user_alias_trunk, value_of(alias, "trunk"), false, false);
        write_row(user_alias, row, false);
    }

    if (!string_is_empty(a.epid) && find_row(users, users_epid.name, a.epid) == 0)
        set(users, account, users_epid, a.epid, false, false);

    row_map values;
    std::vector<str> message_elements, adrbook_elements, webpage_elements, device_elements;
    xml_children_to_map_split5(a.body, values, S("messages"), message_elements, S("adrbook"),
                               adrbook_elements, S("webpages"), webpage_elements, S("macs"),
                               device_elements, S("chat"), a.chats);

    table* t = account_type_table(a.type);
    if (t != nullptr) {
        int row = create_row(*t, false);
        set(users, account, users_id, str_from_int(row), false, false);
        write_row(users, account, false);
        if (t == &extensions) {
            import_extension(domain, account, row, values, files, message_elements,
                             adrbook_elements, webpage_elements);
        } else {
            if (t == &acds) {
                static const char* const waves[] = {
                    "wavfile0", "wavfile1", "wavfile2", "wavfile3", "wavfile4",
                    "wavfile5", "wavfile6", "wavfile7", "wavfile8", "wavfile9",
                };
                for (int i = 0; i < 10; i++) {
                    str path;
                    str_format2(path, "recordings/acd%d_%d.wav", format_arg_int(i),
                                format_arg_int(account));
                    restore_row_file(S(waves[i]), values, files, path);
                }
                str moh = value_of(values, "moh");
                if (!string_is_empty(moh)) {
                    int id = find_row(mohs, mohs_name.name, moh);
                    if (id > 0)
                        values[S("moh")] = str_from_int(id);
                }
            } else if (t == &attendants) {
                restore_numbered(values, files, "wavfile", "recordings/att%d.wav", account);
                static const char* const prompts[][2] = {
                    { "wf1", "recordings/att1_%d.wav" }, { "wf2", "recordings/att2_%d.wav" },
                    { "wf3", "recordings/att3_%d.wav" }, { "wf4", "recordings/att4_%d.wav" },
                    { "wf5", "recordings/att5_%d.wav" },
                };
                for (const auto& p : prompts)
                    restore_numbered(values, files, p[0], p[1], account);
            } else if (t == &ivrnodes) {
                restore_numbered(values, files, "wavfile", "recordings/ivr%d.wav", account);
            }
            set_row(*t, row, values, true);
            write_row(*t, row, false);
            if (t == &colines)
                resultset_insert(colines_set, row);
        }
    } else {
        write_row(users, account, false);
    }

    chats.insert(chats.end(), a.chats.begin(), a.chats.end());
}
