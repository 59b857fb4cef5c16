// The domain archive, read back into a domain (format in
// store/domain_export.h). The document is read element by element in
// document order; names become ids only after the whole of it, when every
// trunk, dial plan and audio file of the archive exists.
#include "store/domain_import.h"

#include <set>

#include "config/accounts.h"
#include "core/files.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "formats/tar.h"
#include "formats/xml.h"
#include "store/domain_archive_hooks.h"
#include "store/domain_archive_internal.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_row_map.h"
#include "store/table_search.h"

namespace {


// Carried through one import. files maps the archive's entry names to their bytes and is filled
// before the first element is handled. new_entries and new_colines collect rows whose trunk column
// still holds a name, for resolve_names; chats keeps raw chat histories until the accounts are in.
// domain_id is domain as decimal text, the form the reference columns store.
struct import_state {
    int domain;
    str domain_id;
    row_map files;
    resultset new_entries;
    resultset new_colines;
    std::vector<str> chats;
};

str value_of(const row_map& row, const char* column)
{
    auto it = row.find(S(column));
    return it == row.end() ? str() : it->second;
}

// Children whose names are in names go raw into the matching list.
void split_children(const str& text, row_map& row, const str* const* names,
                    std::vector<str>* const* lists, int count)
{
    row.clear();
    str rest = text;
    while (!string_is_empty(rest)) {
        xml_node node;
        xml_parse(node, xml_next_token(rest), XML_ELEMENT);
        if (string_is_empty(node.name))
            continue;
        bool listed = false;
        for (int i = 0; i < count && !listed; i++) {
            if (equals(node.name, *names[i])) {
                // Kept in raw form, because the caller parses it again as elements; unescaping
                // here would turn an escaped angle bracket inside a value into markup. A listed
                // child stays out of row, so set_row does not meet it as a column.
                lists[i]->push_back(xml_text(node));
                listed = true;
            }
        }
        if (!listed)
            row[node.name] = xml_text_unescaped(node);
    }
}

// A row of a domain-level table: created and written, filled, tied to the
// domain and written again.
int add_domain_row(import_state& s, table& t, const row_map& row, const table_column& domain)
{
    int id = create_row(t, true);
    // The domain is set after the archive's columns, so a domain element in the row cannot
    // override the target.
    set_row(t, id, row, false);
    set(t, id, domain, s.domain_id, false, false);
    write_row(t, id, false);
    return id;
}

// A trunk by name: the domain's own first, then a global one.
int find_trunk_for(const import_state& s, const str& name, bool global_too)
{
    // 0 stands for no match. Example: with carrier both as the domain's trunk 7 and as global
    // trunk 3, the result is 7; without the domain's, it is 3 when global_too is set and 0
    // otherwise.
    int id = find_row2(trunks, trunks_domain.name, s.domain_id, trunks_name.name, name);
    if (id == 0 && global_too)
        id = find_row2(trunks, trunks_global.name, S("true"), trunks_name.name, name);
    return id;
}

int find_dial_plan_for(const import_state& s, const str& name)
{
    int id = find_row2(dial_plan, dial_plan_domain.name, s.domain_id, dial_plan_name.name, name);
    if (id == 0)
        id = find_row2(dial_plan, dial_plan_global.name, S("true"), dial_plan_name.name, name);
    return id;
}

// Looks the column's name up and writes the id found; an empty value or a
// name found nowhere stays as it is.
void resolve(table& t, int row, const table_column& column, int (*lookup)(const import_state&, const str&),
             const import_state& s)
{
    str name = get(t, row, column);
    if (string_is_empty(name))
        return;
    // The column holds a name going in and the id as decimal text coming out: carrier becomes 7 if
    // the lookup gives row 7. A result of 0 leaves the name in place instead of clearing it.
    int id = lookup(s, name);
    if (id > 0)
        set(t, row, column, str_from_int(id), true, false);
}

// Fixes global_too to true to fit the lookup signature of resolve. CO lines bypass it and call
// find_trunk_for with false.
int trunk_any(const import_state& s, const str& name) { return find_trunk_for(s, name, true); }

int location_of(const import_state& s, const str& name)
{
    return find_row2(locations, locations_domain.name, s.domain_id, locations_name.name, name);
}

// Matches on the description, as import_element has replaced the name column with the path of the
// new file by then.
int audio_by_desc(const import_state& s, const str& desc)
{
    return find_row2(audiofiles, audiofiles_domain.name, s.domain_id, audiofiles_desc.name, desc);
}

int moh_by_name(const import_state&, const str& name) { return find_row(mohs, mohs_name.name, name); }

void import_device(import_state& s, const str& text)
{
    row_map row;
    xml_children_to_map(text, row);
    str adr = value_of(row, "adr");
    // A device belongs to one domain: an address known anywhere stays put.
    if (find_row(macs, macs_adr.name, adr) != 0)
        return;
    // A set, because two names in the list can be aliases of one account, whose id should go into
    // the column once.
    std::set<str> ids;
    for (const str& name : archive_words(value_of(row, "user"))) {
        // Looked up at once, not in resolve_names: an account that comes after the device in the
        // document is not found, and its name drops out of the list.
        int account = find_account(s.domain, name);
        if (account > 0)
            ids.insert(str_from_int(account));
    }
    str users;
    for (const str& id : ids) {
        if (!string_is_empty(users))
            append_cstr(users, " ");
        append(users, id);
    }
    row[S("user")] = users;
    row[S("domain")] = s.domain_id;
    str templ = value_of(row, "templ");
    int template_row = 0;
    // When several templates of the domain share the name, the last one listed is taken. With no
    // match template_row stays 0, which leaves the column empty and is also what
    // load_account_buttons gets.
    if (!string_is_empty(templ))
        for (int id : ids_of(find_rows2(btmpl, btmpl_domain.name, s.domain_id, btmpl_name.name, templ)))
            template_row = id;
    row[S("templ")] = template_row > 0 ? str_from_int(template_row) : str();
    int id = create_row(macs, true);
    set_row(macs, id, row, false);
    write_row(macs, id, false);
    // Hooks are optional and run after write_row, with values read back from the table. The device
    // is new, hence the empty string ahead of its users in update_device_index.
    if (domain_archive_hooks.rps_update_macs != nullptr)
        domain_archive_hooks.rps_update_macs(s.domain, get(macs, id, macs_adr), 1);
    if (domain_archive_hooks.load_account_buttons != nullptr)
        domain_archive_hooks.load_account_buttons(id, get(macs, id, macs_buttons), template_row);
    if (domain_archive_hooks.update_device_index != nullptr)
        domain_archive_hooks.update_device_index(id, str(), get(macs, id, macs_user));
}

// Handles one child of the root; a name that matches no branch is passed over. The order of the
// document matters for images and macs, whose account names are looked up right here, while trunk,
// dial plan, location and page audio names wait for resolve_names.
void import_element(import_state& s, const xml_node& node)
{
    const str& name = node.name;
    row_map row;
    if (equals_cstr(name, "domains")) {
        xml_children_to_map(xml_text(node), row);
        // Taken out before set_row, so the target domain keeps the name it has.
        row.erase(S("name"));
        set_row(domains, s.domain, row, false);
        write_row(domains, s.domain, false);
        return;
    }
    // Elements whose columns go in as they stand, plus the tie to the domain. Templates get their
    // hooks afterwards, once the row has an id and its stored columns can be read.
    static const struct {
        const char* element;
        table* t;
        const table_column* domain;
    } plain[] = {
        { "admins", &admins, &admins_domain },       { "adrbook", &adrbook, &adrbook_domain },
        { "webpages", &webpages, &webpages_domain }, { "btmpl", &btmpl, &btmpl_domain },
        { "trunks", &trunks, &trunks_domain },
    };
    for (const auto& p : plain) {
        if (!equals_cstr(name, p.element))
            continue;
        xml_children_to_map(xml_text(node), row);
        int id = add_domain_row(s, *p.t, row, *p.domain);
        if (p.t == &btmpl) {
            if (domain_archive_hooks.load_domain_buttons != nullptr)
                domain_archive_hooks.load_domain_buttons(id, get(btmpl, id, btmpl_buttons));
            if (domain_archive_hooks.set_model_button_defaults != nullptr)
                domain_archive_hooks.set_model_button_defaults(s.domain, id, get(btmpl, id, btmpl_defaults));
        }
        return;
    }
    if (equals_cstr(name, "weblogin")) {
        xml_children_to_map(xml_text(node), row);
        int id = paged_create_row(weblogin, true);
        paged_set_row(weblogin, id, row);
        paged_set(weblogin, id, weblogin_domain.name, s.domain_id, false);
        paged_write_row(weblogin, id);
    } else if (equals_cstr(name, "images")) {
        xml_children_to_map(xml_text(node), row);
        account_name_to_id(s.domain, row, S("user"));
        row[S("domain")] = s.domain_id;
        auto file = s.files.find(value_of(row, "content"));
        if (file != s.files.end())
            row[S("content")] = file->second;
        int id = create_row(images, true);
        set_row(images, id, row, false);
        write_row(images, id, false);
    } else if (equals_cstr(name, "audiofiles")) {
        // The row comes first because its id is part of the path: row 7 gets
        // audio_upload/audio-7.wav.
        int id = create_row(audiofiles, true);
        str path;
        str_format1(path, "audio_upload/audio-%d.wav", format_arg_int(id));
        xml_children_to_map(xml_text(node), row);
        // Read before name is overwritten with the path below: in the archive this column is the
        // key of the entry in files.
        auto file = s.files.find(value_of(row, "name"));
        if (file != s.files.end())
            write_file(file->second, path);
        row[S("domain")] = s.domain_id;
        row[S("name")] = path;
        set_row(audiofiles, id, row, false);
        write_row(audiofiles, id, false);
    } else if (equals_cstr(name, "macs")) {
        import_device(s, xml_text(node));
    } else if (equals_cstr(name, "users")) {
        import_account_element(s.domain, xml_text(node), s.files, s.new_colines, s.chats);
    } else if (equals_cstr(name, "did")) {
        xml_children_to_map(xml_text(node), row);
        // The export leaves both out; an archive that names them must not
        // reach into another domain or account.
        row.erase(S("domain"));
        row.erase(S("user"));
        // With domain gone from row, the order of set and set_row does not matter here, unlike in
        // add_domain_row.
        int id = create_row(user_alias, false);
        set(user_alias, id, user_alias_domain, s.domain_id, false, false);
        if (!string_is_empty(value_of(row, "wav"))) {
            str path;
            str_format1(path, "recordings/alias%d.wav", format_arg_int(id));
            restore_row_file(S("wav"), row, s.files, path);
            // restore_row_file removes the column when the entry is missing; this puts the path
            // back, so a DID whose wav was not empty gets its path with or without a file behind
            // it.
            row[S("wav")] = path;
        }
        set_row(user_alias, id, row, false);
        write_row(user_alias, id, false);
    } else if (equals_cstr(name, "dial_plan")) {
        std::vector<str> entries;
        xml_children_to_map_split(xml_text(node), row, S("dial_plan_entry"), entries);
        // The plan goes in first, since each entry stores its id. The entries' trunks stay names
        // until resolve_names, which finds the rows through new_entries.
        int plan = add_domain_row(s, dial_plan, row, dial_plan_domain);
        for (const str& e : entries) {
            row_map entry;
            xml_children_to_map(e, entry);
            int id = create_row(dial_plan_entry, true);
            set_row(dial_plan_entry, id, entry, false);
            set(dial_plan_entry, id, dial_plan_entry_id, str_from_int(plan), false, false);
            write_row(dial_plan_entry, id, false);
            resultset_insert(s.new_entries, id);
        }
    }
}

void resolve_names(import_state& s)
{
    for (int e : ids_of(s.new_entries))
        resolve(dial_plan_entry, e, dial_plan_entry_trunk, trunk_any, s);
    // Not limited to new rows: DIDs the domain had before the import pass through as well, as do
    // its accounts below. A value that is no trunk name is left alone.
    for (int d : ids_of(find_rows2(user_alias, user_alias_domain.name, s.domain_id,
                                   user_alias_type.name, S("did"))))
        resolve(user_alias, d, user_alias_trunk, trunk_any, s);
    for (int line : ids_of(s.new_colines)) {
        str trunk = get(colines, line, colines_trunk);
        // Own trunks only: a CO line is not bound to a global trunk, and one that names such a
        // trunk is removed below.
        int id = find_trunk_for(s, trunk, false);
        if (id > 0) {
            set(colines, line, colines_trunk, str_from_int(id), true, false);
            continue;
        }
        // The id column of users is a row number in the table of the account's type, so the same
        // number can occur under another type; both are needed to find the right account for the
        // log. The account itself is not deleted.
        int account = find_row2(users, users_id.name, str_from_int(line), users_type.name, S("colines"));
        str text;
        str_format2(text, "Trunk %s not found, removing CO-line %s", format_arg_string(trunk),
                    format_arg_string(account_name(account)));
        archive_log(3, s.domain, text);
        delete_row(colines, line);
    }
    for (int account : ids_of(find_rows(users, users_domain.name, s.domain_id))) {
        resolve(users, account, users_dial_plan, find_dial_plan_for, s);
        resolve(users, account, users_location, location_of, s);
        str type = get(users, account, users_type);
        if (equals_cstr(type, "extensions")) {
            if (domain_archive_hooks.refresh_pickup_group != nullptr)
                domain_archive_hooks.refresh_pickup_group(s.domain, account);
        } else if (equals_cstr(type, "hoots")) {
            // Page audio sits in the hoots row, not in users; the account's id column leads there.
            // The check passes over accounts without such a row.
            int row = to_int(get(users, account, users_id));
            if (row > 0 && row_exists(hoots, row)) {
                resolve(hoots, row, hoots_start_page_audio, audio_by_desc, s);
                resolve(hoots, row, hoots_end_page_audio, audio_by_desc, s);
            }
        }
    }
    resolve(domains, s.domain, domains_default_dialplan, find_dial_plan_for, s);
    resolve(domains, s.domain, domains_moh, moh_by_name, s);
    resolve(domains, s.domain, domains_default_location, location_of, s);
    if (domain_archive_hooks.rebuild_sani_index != nullptr)
        domain_archive_hooks.rebuild_sani_index();
}

} // namespace

void xml_children_to_map(const str& text, row_map& row)
{
    split_children(text, row, nullptr, nullptr, 0);
}

void xml_children_to_map_split(const str& text, row_map& row, const str& name,
                               std::vector<str>& list)
{
    const str* names[] = { &name };
    std::vector<str>* lists[] = { &list };
    split_children(text, row, names, lists, 1);
}

void xml_children_to_map_split5(const str& text, row_map& row, const str& name1,
                                std::vector<str>& list1, const str& name2,
                                std::vector<str>& list2, const str& name3,
                                std::vector<str>& list3, const str& name4,
                                std::vector<str>& list4, const str& name5,
                                std::vector<str>& list5)
{
    const str* names[] = { &name1, &name2, &name3, &name4, &name5 };
    std::vector<str>* lists[] = { &list1, &list2, &list3, &list4, &list5 };
    split_children(text, row, names, lists, 5);
}

void account_name_to_id(int domain, row_map& row, const str& column)
{
    auto it = row.find(column);
    if (it == row.end())
        return;
    int account = find_account(domain, it->second);
    if (account > 0)
        it->second = str_from_int(account);
    else
        row.erase(it);
}

bool restore_row_file(const str& column, row_map& row, const row_map& files, const str& path)
{
    auto it = row.find(column);
    if (it == row.end())
        return false;
    // An empty name is not looked up, and an empty entry counts as missing, so no empty file is
    // written.
    auto file = string_is_empty(it->second) ? files.end() : files.find(it->second);
    if (file == files.end() || string_is_empty(file->second)) {
        row.erase(it);
        return false;
    }
    write_file(file->second, path);
    it->second = path;
    return true;
}

void domain_import_xml(int domain, const str& archive)
{
    import_state s;
    s.domain = domain;
    s.domain_id = str_from_int(domain);
    tar_read_entries(archive, s.files);
    auto doc = s.files.find(S("domain.xml"));
    xml_node root;
    // No domain.xml means an empty document, whose root does not match: nothing is imported, yet
    // resolve_names below still runs over the domain.
    xml_parse(root, doc == s.files.end() ? str() : doc->second, XML_DOCUMENT);
    if (equals_cstr(root.name, "domain")) {
        str rest = xml_text(root);
        while (!string_is_empty(rest)) {
            xml_node node;
            xml_parse(node, xml_next_token(rest), XML_ELEMENT);
            import_element(s, node);
        }
    }
    // Chat parties can be accounts that come later in the document, so histories wait until the
    // loop is done.
    for (const str& chat_text : s.chats)
        import_chat_history(domain, chat_text);
    resolve_names(s);
}
