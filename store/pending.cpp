// Stand-ins until the schema, the catalogue and the database load exist:
// the tables that lower layers and start-up already name, as real memory-only
// tables with the columns their callers use, looked up by name; the load
// declares those columns and reads the settings file.
#include "store/table.h"

void init_setting_defaults();

table webpages;
table domains;
table users;
table user_alias;
table cobjs;
table legs;
table certificates;
table mohs;
table macs;
table btmpl;
table accesslist;

namespace {

const struct {
    const char* name;
    table* t;
    const char* columns[6];
} pending_tables[] = {
    { "webpages", &webpages, { "name", "domain", "user", "content", "timestamp" } },
    { "domains", &domains, { "name" } },
    { "users", &users, { "alias" } },
    { "user_alias", &user_alias, { "name" } },
    { "cobjs", &cobjs, { "domain" } },
    { "legs", &legs, { "domain" } },
    { "certificates", &certificates, { "subject", "public", "private", "type" } },
    { "mohs", &mohs, { "name", "type", "file" } },
    { "macs", &macs, { "user", "buttons", "templ" } },
    { "btmpl", &btmpl, { "domain", "buttons", "defaults" } },
    { "accesslist", &accesslist, { "adr", "mask", "type", "comment" } },
};

} // namespace

table* find_table(const str& name)
{
    for (const auto& p : pending_tables)
        if (equals_cstr(name, p.name))
            return p.t;
    return nullptr;
}

// Declaring is idempotent, and the rows stay: the tables are memory-only
// until the schema gives them their directories, and an in-process restart
// must not lose them.
void load_database()
{
    init_setting_defaults();
    for (const auto& p : pending_tables) {
        if (string_is_empty(p.t->dir))
            p.t->dir = str_from_cstr(p.name);
        for (const char* column : p.columns)
            if (column != nullptr)
                add_column(*p.t, str_from_cstr(column), false, false);
    }
}

void upgrade_call_recordings() {}
void normalize_address_book_numbers() {}

// The catalogue builds the disk-resident tables; until then no name finds
// one.
struct paged_table;
paged_table* paged_table_by_name(const str&) { return nullptr; }
