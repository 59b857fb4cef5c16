// The domain archive, written (format in the header).
#include "store/domain_export.h"

#include <set>
#include <vector>

#include "config/accounts.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "formats/tar.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "runtime/version.h"
#include "store/domain_archive_hooks.h"
#include "store/domain_archive_internal.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_row_map.h"
#include "store/table_search.h"

domain_archive_services domain_archive_hooks;

namespace {

const struct {
    const char* name;
    table* t;
} type_tables[] = {
    { "extensions", &extensions }, { "acds", &acds },         { "attendants", &attendants },
    { "callingcards", &callingcards }, { "colines", &colines }, { "conferences", &conferences },
    { "orbits", &orbits },         { "hoots", &hoots },       { "hunts", &hunts },
    { "ivrnodes", &ivrnodes },     { "alerts", &alerts },     { "srvflags", &srvflags },
};

// Chat messages' bodies: Base64 lines of 18 groups.
constexpr int CHAT_BASE64_GROUPS = 18;


struct export_state {
    int domain;
    str domain_id;
    str doc;
    row_map files;
    int counter;
};

void erase(row_map& row, const char* column) { row.erase(S(column)); }

str value_of(const row_map& row, const char* column)
{
    auto it = row.find(S(column));
    return it == row.end() ? str() : it->second;
}

// The referenced row's name; "" when the reference names no row.
void id_to_name(row_map& row, const char* column, const table& t, const table_column& name)
{
    auto it = row.find(S(column));
    if (it == row.end())
        return;
    int id = to_int(it->second);
    it->second = id > 0 ? get(t, id, name) : str();
}

str add_file(export_state& s, const str& content)
{
    str number = str_from_int(s.counter++);
    s.files[number] = content;
    return number;
}

void write_rows(export_state& s, const resultset& rows, const table& t, const char* element,
                std::initializer_list<const char*> removed)
{
    for (int id : ids_of(rows)) {
        row_map row;
        get_row(t, id, row);
        for (const char* c : removed)
            erase(row, c);
        append(s.doc, row_map_to_xml(row, S(element)));
    }
}

str trunk_name(const str& id)
{
    int trunk = to_int(id);
    return trunk > 0 ? get(trunks, trunk, trunks_name) : str();
}

// "@" and an account id becomes "@" and the account's name.
str chat_party(const str& value)
{
    if (string_char_at(value, 0) != '@')
        return value;
    str out = S("@");
    append(out, account_name(to_int(substr_from(value, 1))));
    return out;
}

void write_chat_history(export_state& s, int account)
{
    for (int h : ids_of(paged_find_rows(chist, chist_u.name, str_from_int(account)))) {
        // One row cache per table: take every value of the history row first.
        str n = paged_get(chist, h, chist_n.name);
        str e = paged_get(chist, h, chist_e.name);
        str u = paged_get(chist, h, chist_u.name);
        str l = paged_get(chist, h, chist_l.name);
        str r = paged_get(chist, h, chist_r.name);
        str st = paged_get(chist, h, chist_s.name);
        str messages;
        for (int c : ids_of(paged_find_rows(chat, chat_r.name, str_from_int(h)))) {
            row_map m;
            paged_get_row(chat, c, m);
            str one;
            str_format5(one, "<c><i>%m</i><c>%m</c><t>%s</t><p>%m</p><m>%m</m></c>",
                        format_arg_string(value_of(m, "i")), format_arg_string(value_of(m, "c")),
                        format_arg_string(base64_encode(value_of(m, "t"), CHAT_BASE64_GROUPS)),
                        format_arg_string(value_of(m, "p")), format_arg_string(value_of(m, "m")));
            append(messages, one);
        }
        str element;
        str_format7(element,
                    "<chat><remote>%m</remote><local>%m</local><user>%m</user><last>%m</last>"
                    "<new>%m</new><stamp>%m</stamp>%s</chat>",
                    format_arg_string(chat_party(n)), format_arg_string(chat_party(e)),
                    format_arg_string(account_name(to_int(u))),
                    format_arg_string(account_name(to_int(l))), format_arg_string(r),
                    format_arg_string(st), format_arg_string(messages));
        append(s.doc, element);
    }
}

void prepare_extension(export_state& s, int account, row_map& row)
{
    for (const char* c : { "dial_plan", "email_status", "vm_indicator", "avail", "active_calls" })
        erase(row, c);

    auto name_use = row.find(S("name_use"));
    if (name_use != row.end()) {
        str content;
        if (equals_cstr(name_use->second, "true"))
            content = read_file(name_recording_path(account), true);
        if (string_is_empty(content))
            row.erase(name_use);
        else
            name_use->second = add_file(s, content);
    }

    str personal = get_account_setting(account, S("personal"));
    str numbers;
    str greetings = get_account_setting(account, S("personal_greetings"));
    for (const str& id : archive_words(greetings)) {
        str path = personal_greeting_path(account, id);
        str content = read_file(path, true);
        if (string_is_empty(content))
            continue;
        if (!string_is_empty(numbers))
            append_cstr(numbers, " ");
        append(numbers, add_file(s, content));
        if (equals(personal, path))
            personal = id;
    }
    row[S("personal_greetings")] = numbers;
    row[S("personal")] = personal;

    str picture = get_account_setting(account, S("picture"));
    str marker = S("http://{x-pre-http}/images");
    int at = find(picture, marker);
    if (at >= 0) {
        str path = S("recordings");
        append(path, substr_from(picture, at + string_length(marker)));
        str content = read_file(path, true);
        if (!string_is_empty(content))
            row[S("picture")] = add_file(s, content);
    }
}

void write_extension_lists(export_state& s, int account)
{
    str id = str_from_int(account);
    write_rows(s, find_rows(adrbook, adrbook_user.name, id), adrbook, "adrbook", { "user", "domain" });
    write_rows(s, find_rows(webpages, webpages_user.name, id), webpages, "webpages",
               { "user", "domain" });
    for (int m : ids_of(find_rows(messages, messages_user.name, id))) {
        row_map row;
        get_row(messages, m, row);
        erase(row, "user");
        // Always put in, even empty: the message row needs its entry.
        row[S("filename")] = add_file(s, read_file(value_of(row, "filename"), true));
        str mp3 = value_of(row, "mp3");
        if (!string_is_empty(mp3))
            row[S("mp3")] = add_file(s, read_file(mp3, true));
        append(s.doc, row_map_to_xml(row, S("messages")));
    }
}

void embed(export_state& s, row_map& row, const char* column)
{
    embed_row_file(value_of(row, column), S(column), row, s.files, s.counter);
}

void write_body(export_state& s, int account, const str& type, int type_row)
{
    table* t = account_type_table(type);
    if (t == nullptr) {
        str line;
        str_format1(line, "Cannot serialize type %s", format_arg_string(type));
        archive_log(0, s.domain, line);
        return;
    }
    row_map row;
    bool present = type_row > 0 && row_exists(*t, type_row);
    if (present)
        get_row(*t, type_row, row);
    if (t == &extensions) {
        if (present)
            prepare_extension(s, account, row);
    } else if (t == &acds) {
        erase(row, "last_state");
        erase(row, "usage");
        for (const char* c : { "wavfile0", "wavfile1", "wavfile2", "wavfile3", "wavfile4",
                               "wavfile5", "wavfile6", "wavfile7", "wavfile8", "wavfile9" })
            embed(s, row, c);
        id_to_name(row, "moh", mohs, mohs_name);
    } else if (t == &attendants) {
        for (const char* c : { "wavfile", "wf1", "wf2", "wf3", "wf4", "wf5" })
            embed(s, row, c);
    } else if (t == &colines) {
        erase(row, "user");
        erase(row, "ts");
        erase(row, "leg");
        id_to_name(row, "trunk", trunks, trunks_name);
    } else if (t == &hoots) {
        for (const char* c : { "start_page_audio", "end_page_audio" }) {
            auto it = row.find(S(c));
            if (it == row.end())
                continue;
            int audio = to_int(it->second);
            if (audio > 0 && row_exists(audiofiles, audio))
                it->second = get(audiofiles, audio, audiofiles_desc);
            else
                row.erase(it);
        }
    } else if (t == &ivrnodes) {
        embed(s, row, "wavfile");
    }
    append_cstr(s.doc, "<body>");
    append(s.doc, row_map_to_xml(row, str()));
    if (t == &extensions)
        write_extension_lists(s, account);
    append_cstr(s.doc, "</body>");
}

void write_account(export_state& s, int account)
{
    row_map row;
    get_row(users, account, row);
    str type = value_of(row, "type");
    int type_row = to_int(value_of(row, "id"));
    int primary = to_int(value_of(row, "alias"));
    for (const char* c : { "alias", "domain", "id" })
        erase(row, c);
    id_to_name(row, "dial_plan", dial_plan, dial_plan_name);
    id_to_name(row, "location", locations, locations_name);
    append_cstr(s.doc, "<users>");
    append(s.doc, row_map_to_xml(row, str()));

    for (int a : ids_of(find_rows(user_alias, user_alias_user.name, str_from_int(account)))) {
        row_map alias;
        get_row(user_alias, a, alias);
        erase(alias, "user");
        erase(alias, "domain");
        auto trunk = alias.find(S("trunk"));
        if (trunk != alias.end() && !string_is_empty(trunk->second))
            trunk->second = trunk_name(trunk->second);
        embed(s, alias, "wav");
        append(s.doc, row_map_to_xml(alias, S(a == primary ? "primary-name" : "alias-name")));
    }
    write_chat_history(s, account);
    write_body(s, account, type, type_row);
    append_cstr(s.doc, "</users>");
}

void write_devices(export_state& s)
{
    for (int id : ids_of(find_rows(macs, macs_domain.name, s.domain_id))) {
        row_map row;
        get_row(macs, id, row);
        erase(row, "domain");
        std::set<str> names;
        str list = value_of(row, "user");
        for (const str& word : archive_words(list)) {
            str name = account_name(to_int(word));
            if (!string_is_empty(name))
                names.insert(name);
        }
        str joined;
        for (const str& n : names) {
            if (!string_is_empty(joined))
                append_cstr(joined, " ");
            append(joined, n);
        }
        row[S("user")] = joined;
        id_to_name(row, "templ", btmpl, btmpl_name);
        append(s.doc, row_map_to_xml(row, S("macs")));
    }
}

void write_dial_plans(export_state& s)
{
    for (int plan : ids_of(find_rows(dial_plan, dial_plan_domain.name, s.domain_id))) {
        row_map row;
        get_row(dial_plan, plan, row);
        erase(row, "domain");
        append_cstr(s.doc, "<dial_plan>");
        append(s.doc, row_map_to_xml(row, str()));
        for (int e : ids_of(find_rows(dial_plan_entry, dial_plan_entry_id.name, str_from_int(plan)))) {
            row_map entry;
            get_row(dial_plan_entry, e, entry);
            erase(entry, "id");
            auto trunk = entry.find(S("trunk"));
            if (trunk != entry.end() && to_int(trunk->second) != 0)
                trunk->second = trunk_name(trunk->second);
            append(s.doc, row_map_to_xml(entry, S("dial_plan_entry")));
        }
        append_cstr(s.doc, "</dial_plan>");
    }
}

} // namespace

table* account_type_table(const str& type)
{
    for (const auto& t : type_tables)
        if (equals_cstr(type, t.name))
            return t.t;
    return nullptr;
}

void archive_log(int level, int domain, const str& line)
{
    if (log_enabled(LOG_GENERAL, level))
        log_add_message_global(LOG_GENERAL, level, domain, line, empty_str);
    if (domain > 0 && log_enabled_domain(LOG_GENERAL, level, domain))
        log_add_message_domain(LOG_GENERAL, level, domain, line, empty_str);
}

std::vector<int> ids_of(const resultset& set)
{
    std::vector<int> out;
    for (resultset_const_iterator it = resultset_begin_const(set); it.value >= 0;
         resultset_const_iterator_next(it))
        out.push_back(it.value);
    return out;
}

std::vector<str> archive_words(const str& text)
{
    std::vector<str> out;
    int n = string_length(text);
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && string_char_at(text, i) != ' ')
            continue;
        if (i > start)
            out.push_back(substr(text, start, i - start));
        start = i + 1;
    }
    return out;
}

str name_recording_path(int account)
{
    str out;
    str_format1(out, "recordings/name%d.wav", format_arg_int(account));
    return out;
}

str ringback_recording_path(int account)
{
    str out;
    str_format1(out, "recordings/ringback%d.wav", format_arg_int(account));
    return out;
}

str personal_greeting_path(int account, const str& greeting)
{
    str out;
    str_format2(out, "recordings/personal%d-%s.wav", format_arg_int(account),
                format_arg_string(greeting));
    return out;
}

str user_picture_path(int account)
{
    static const char prefix[] = "http://{x-pre-http}/images/";
    str link = get_account_setting(account, S("picture"));
    int at = find(link, S(prefix));
    if (at < 0)
        return str();
    str name = substr_from(link, at + static_cast<int>(sizeof prefix) - 1);
    // The setting is free text a user can send; only a plain file name in
    // the folder is ours to remove.
    if (string_is_empty(name) || contains_char(name, '/') || contains_char(name, '\\') ||
        contains_char(name, 0) || find(name, S("..")) >= 0)
        return str();
    return S("recordings/") + name;
}

str recording_path_by_kind(int account, const str& kind)
{
    if (!is_extension(account))
        return str();
    static const char personal[] = "personal";
    const int personal_length = static_cast<int>(sizeof personal) - 1;
    if (string_length(kind) > personal_length &&
        equals_cstr(str_left(kind, personal_length), personal)) {
        str rest = substr_from(kind, personal_length);
        if (is_number(rest))
            return personal_greeting_path(account, rest);
    }
    if (equals_cstr(kind, "name"))
        return name_recording_path(account);
    if (equals_cstr(kind, "ringback"))
        return ringback_recording_path(account);
    return str();
}

str row_map_to_xml(const row_map& row, const str& wrapper)
{
    str out;
    bool wrapped = !string_is_empty(wrapper);
    if (wrapped) {
        append_cstr(out, "<");
        append(out, wrapper);
        append_cstr(out, ">");
    }
    for (const auto& c : row) {
        if (string_is_empty(c.second))
            continue;
        append_cstr(out, "<");
        append(out, c.first);
        append_cstr(out, ">");
        append(out, xml_escape(c.second));
        append_cstr(out, "</");
        append(out, c.first);
        append_cstr(out, ">");
    }
    if (wrapped) {
        append_cstr(out, "</");
        append(out, wrapper);
        append_cstr(out, ">");
    }
    return out;
}

void embed_row_file(const str& path, const str& column, row_map& row, row_map& files,
                    int& counter)
{
    str content = string_is_empty(path) ? str() : read_file(path, true);
    if (string_is_empty(content)) {
        row.erase(column);
        return;
    }
    str number = str_from_int(counter++);
    files[number] = content;
    row[column] = number;
}

void account_id_to_name(row_map& row, const str& column)
{
    auto it = row.find(column);
    if (it == row.end())
        return;
    int account = to_int(it->second);
    if (account > 0 && row_exists(users, account))
        it->second = account_name(account);
    else
        row.erase(it);
}

void domain_export_xml(int domain, str& out)
{
    export_state s;
    s.domain = domain;
    s.domain_id = str_from_int(domain);
    s.counter = 1;
    s.doc = S("<?xml version=\"1.0\"?>\r\n");
    str open;
    str_format1(open, "<domain version=\"%m\">", format_arg_string(S(telsrvd_version)));
    append(s.doc, open);

    row_map row;
    get_row(domains, domain, row);
    id_to_name(row, "default_dialplan", dial_plan, dial_plan_name);
    id_to_name(row, "moh", mohs, mohs_name);
    id_to_name(row, "default_location", locations, locations_name);
    append(s.doc, row_map_to_xml(row, S("domains")));

    for (int a : ids_of(find_rows(domain_alias, domain_alias_domain.name, s.domain_id))) {
        str element;
        str_format1(element, "<alias>%m</alias>", format_arg_string(get(domain_alias, a, domain_alias_name)));
        append(s.doc, element);
    }
    write_rows(s, find_rows(admins, admins_domain.name, s.domain_id), admins, "admins", { "domain" });
    for (int w : ids_of(paged_find_rows(weblogin, weblogin_domain.name, s.domain_id))) {
        row_map login;
        paged_get_row(weblogin, w, login);
        erase(login, "domain");
        append(s.doc, row_map_to_xml(login, S("weblogin")));
    }
    write_rows(s, find_rows2(adrbook, adrbook_domain.name, s.domain_id, adrbook_user.name, str()),
               adrbook, "adrbook", { "user", "domain" });
    write_rows(s, find_rows2(webpages, webpages_domain.name, s.domain_id, webpages_user.name, str()),
               webpages, "webpages", { "domain", "user" });
    write_rows(s, find_rows(btmpl, btmpl_domain.name, s.domain_id), btmpl, "btmpl", { "domain" });
    for (int d : ids_of(find_rows2(user_alias, user_alias_type.name, S("did"), user_alias_domain.name,
                                   s.domain_id))) {
        // Assigned DIDs go with their accounts.
        if (!string_is_empty(get(user_alias, d, user_alias_user)))
            continue;
        row_map did;
        get_row(user_alias, d, did);
        erase(did, "user");
        erase(did, "domain");
        id_to_name(did, "trunk", trunks, trunks_name);
        embed(s, did, "wav");
        append(s.doc, row_map_to_xml(did, S("did")));
    }

    for (int account : ids_of(find_rows(users, users_domain.name, s.domain_id)))
        write_account(s, account);

    write_devices(s);
    for (int id : ids_of(find_rows(images, images_domain.name, s.domain_id))) {
        row_map image;
        get_row(images, id, image);
        erase(image, "domain");
        account_id_to_name(image, S("user"));
        image[S("content")] = add_file(s, value_of(image, "content"));
        append(s.doc, row_map_to_xml(image, S("images")));
    }
    for (int id : ids_of(find_rows(audiofiles, audiofiles_domain.name, s.domain_id))) {
        row_map audio;
        get_row(audiofiles, id, audio);
        erase(audio, "domain");
        str path = value_of(audio, "name");
        if (string_is_empty(path))
            str_format1(path, "audio_upload/audio-%d.wav", format_arg_int(id));
        audio[S("name")] = add_file(s, read_file(path, true));
        append(s.doc, row_map_to_xml(audio, S("audiofiles")));
    }
    write_rows(s, find_rows(trunks, trunks_domain.name, s.domain_id), trunks, "trunks",
               { "domain", "uuid", "status", "minor" });
    write_dial_plans(s);
    append_cstr(s.doc, "</domain>");

    tar_writer w;
    tar_writer_init(w);
    tar_add_file(w, S("domain.xml"), s.doc);
    for (const auto& f : s.files)
        tar_add_file(w, f.first, f.second);
    std::vector<str> chunks;
    tar_finish(w, chunks);
    str archive;
    int64_t total = 0;
    for (const str& c : chunks)
        total += string_length(c);
    if (total < INT32_MAX)
        reserve(archive, static_cast<int>(total));
    for (const str& c : chunks)
        append(archive, c);
    out = archive;
}
