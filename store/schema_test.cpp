// The catalogue: the census of the built schema against the design text
// (python3), lookups by name and their predicates, close_tables, the
// settings that persist cobjs and legs, and what a first start leaves on
// disk.
#include "store/schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "runtime/log_test_util.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table_search.h"
#include "store/table_test_util.h"

namespace fs = std::filesystem;

namespace {

const char* kind_name(schema_kind k)
{
    return k == SCHEMA_PERSISTED ? "persisted" : k == SCHEMA_MEMORY_ONLY ? "memory-only" : "disk-resident";
}

std::vector<std::string> closed_order;

void record_close(table& t, int) { closed_order.push_back(to_std(t.dir)); }
void record_callbacks() { closed_order.push_back("clear_call_callbacks"); }

class Schema : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all("schema");
        fs::create_directories("schema");
        fs::current_path("schema");
        // A first start: the record tables hold nothing from earlier tests.
        for (int i = 0; i < SCHEMA_TABLE_COUNT; i++)
            if (schema_catalogue[i].paged != nullptr)
                paged_table_init(*schema_catalogue[i].paged);
        ctrl_write_setting(SETTING_WRITE_COBJS_TO_FS, str_from_cstr("false"));
        ctrl_write_setting(SETTING_WRITE_LEGS_TO_FS, str_from_cstr("false"));
        build_tables();
    }
    void TearDown() override
    {
        ctrl_write_setting(SETTING_WRITE_COBJS_TO_FS, str_from_cstr("false"));
        ctrl_write_setting(SETTING_WRITE_LEGS_TO_FS, str_from_cstr("false"));
        set_persist(cobjs, false);
        set_persist(legs, false);
        fs::current_path("..");
    }
};

TEST_F(Schema, CensusAgainstTheDesignText)
{
    const char* source = getenv("TELSRVD_SOURCE");
    if (source == nullptr || system("command -v python3 >/dev/null") != 0)
        GTEST_SKIP() << "needs the source tree and python3";
    std::ofstream out("schema_dump.txt");
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++) {
        const schema_table& s = schema_catalogue[i];
        if (s.memory != nullptr) {
            const table& t = *s.memory;
            ASSERT_EQ(to_std(t.dir), s.name);
            const char* form = !t.persist ? "none" : t.binary_rows ? "TLVB" : "XML";
            schema_kind kind = t.persist ? SCHEMA_PERSISTED : SCHEMA_MEMORY_ONLY;
            out << "table " << s.name << " " << kind_name(kind) << " " << form << " "
                << column_count(t) << "\n";
            for (int k = 0; k < column_count(t); k++) {
                const str& name = t.column_names[static_cast<size_t>(k)];
                bool encrypted = static_cast<size_t>(k) < t.encrypted_columns.size() &&
                                 t.encrypted_columns[static_cast<size_t>(k)];
                out << "column " << k << " " << to_std(name) << " "
                    << (t.value_indexes[static_cast<size_t>(k)] != nullptr) << " " << encrypted
                    << "\n";
                EXPECT_TRUE(column_matches(t, *s.columns[k].constant)) << s.name << " " << k;
            }
        } else {
            const paged_table& t = *s.paged;
            ASSERT_EQ(to_std(t.dir), s.name);
            out << "table " << s.name << " disk-resident TLVB " << paged_column_count(t) << "\n";
            std::vector<std::string> by_index(static_cast<size_t>(paged_column_count(t)));
            for (const auto& c : t.columns)
                by_index[static_cast<size_t>(c.second)] = to_std(c.first);
            for (size_t k = 0; k < by_index.size(); k++) {
                out << "column " << k << " " << by_index[k] << " "
                    << (t.value_indexes.count(static_cast<int>(k)) != 0) << " 0\n";
                EXPECT_EQ(s.columns[k].constant->index, static_cast<int>(k)) << s.name;
            }
        }
        str name = str_from_cstr(s.name);
        if (is_config_table(name)) {
            EXPECT_EQ(&table_by_name(name), s.memory) << s.name;
            out << "by_name " << s.name << "\n";
        }
        if (is_log_table(name)) {
            EXPECT_EQ(&paged_table_by_name(name), s.paged) << s.name;
            out << "paged_by_name " << s.name << "\n";
        }
    }

    // One row in every table, then see which close_tables empties, and in
    // which order the persisted ones and the callback list go.
    closed_order.clear();
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++) {
        const schema_table& s = schema_catalogue[i];
        if (s.memory != nullptr) {
            int id = create_row(*s.memory, true);
            if (id == 0) { // cobjs and legs create no row by a write; this one they do
                id = create_row(*s.memory, false);
            }
            set_change_hook(*s.memory, record_close);
        } else {
            paged_create_row(*s.paged, true);
        }
    }
    store_call_services saved = store_calls;
    store_calls.clear_call_callbacks = record_callbacks;
    close_tables();
    store_calls = saved;
    for (const std::string& n : closed_order)
        out << "closed_in_order " << n << "\n";
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++) {
        const schema_table& s = schema_catalogue[i];
        int rows = s.memory != nullptr ? row_count(*s.memory) : paged_row_count(*s.paged);
        if (s.memory != nullptr)
            set_change_hook(*s.memory, nullptr);
        if (rows == 0)
            out << "closed " << s.name << "\n";
    }
    out.close();
    std::string command = "python3 " + std::string(source) +
                          "/store/schema_census_test.py schema_dump.txt";
    int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "the design text is not beside the checkout";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the differences above";
}

TEST_F(Schema, PredicatesOfNames)
{
    static const struct {
        const char* name;
        bool config;
        bool log;
    } rows[] = {
        { "domains", true, false },    { "login", false, true },   { "outbounds", false, false },
        { "admins", false, false },    { "cdr", false, false },    { "legs", true, false },
        { "syncedcontacts", true, false }, { "emails", false, true }, { "Domains", false, false },
        { "", false, false },          { "domains ", false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(is_config_table(str_from_cstr(r.name)), r.config);
        EXPECT_EQ(is_log_table(str_from_cstr(r.name)), r.log);
    }
    EXPECT_EQ(&paged_table_by_name(str_from_cstr("login")), &login);
    EXPECT_EQ(&paged_table_by_name(str_from_cstr("cdr")), &missing_paged_table);
}

TEST_F(Schema, UnknownNamesGetTheFallbackAndALine)
{
    log_capture_all();
    for (const char* name : { "Domains", "" }) {
        SCOPED_TRACE(name);
        clear_log();
        table& t = table_by_name(str_from_cstr(name));
        EXPECT_EQ(&t, &missing_table);
        EXPECT_TRUE(was_logged(std::string("Table ") + name + " not found"));
        int id = create_row(t, true);
        set(t, id, str_from_cstr("name"), str_from_cstr("x"), true, false);
        EXPECT_EQ(to_std(get(t, id, str_from_cstr("name"))), "");
        EXPECT_EQ(column_count(t), 0);
    }
    clear_log();
    paged_table_by_name(str_from_cstr("nothing"));
    EXPECT_TRUE(logged_lines().empty());
    EXPECT_FALSE(fs::exists("1.xml"));
}

TEST_F(Schema, CloseTablesKeepsTheTablesOutsideItsList)
{
    int d = create_row(domains, true);
    set(domains, d, domains_name, str_from_cstr("a.example"), true, false);
    int tr = create_row(trunks, true);
    int a = create_row(admins, true);
    int m = create_row(macs, true);
    int im = create_row(images, true);
    ASSERT_TRUE(fs::exists("domains/" + std::to_string(d) + ".xml"));
    close_tables();
    EXPECT_EQ(row_count(domains), 0);
    EXPECT_EQ(row_count(trunks), 0);
    EXPECT_FALSE(fs::exists("domains/" + std::to_string(d) + ".xml"));
    EXPECT_FALSE(fs::exists("trunks/" + std::to_string(tr) + ".xml"));
    EXPECT_TRUE(row_exists(admins, a));
    EXPECT_TRUE(row_exists(macs, m));
    EXPECT_TRUE(row_exists(images, im));
    EXPECT_TRUE(fs::exists("images/" + std::to_string(im) + ".xml"));
}

TEST_F(Schema, CobjsPersistOnlyForExactlyTrue)
{
    static const struct {
        const char* value;
        bool persisted;
    } rows[] = { { "TRUE", false }, { "1", false }, { "true ", false }, { "true", true } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        set_persist(cobjs, false);
        ctrl_write_setting(SETTING_WRITE_COBJS_TO_FS, str_from_cstr(r.value));
        build_tables();
        EXPECT_EQ(cobjs.persist, r.persisted);
        EXPECT_FALSE(legs.persist);
        int id = create_row(cobjs, true);
        set(cobjs, id, cobjs_state, str_from_cstr("ringing"), true, false);
        EXPECT_EQ(fs::exists("cobjs/" + std::to_string(id) + ".xml"), r.persisted);
        if (r.persisted) {
            build_tables(); // the next load reads the row back
            EXPECT_EQ(to_std(get(cobjs, id, cobjs_state)), "ringing");
        }
        clear_table(cobjs);
    }
}

TEST_F(Schema, WritesToMissingCallRowsCreateNothing)
{
    set(legs, 5, legs_state, str_from_cstr("x"), false, false);
    set(cobjs, 5, cobjs_state, str_from_cstr("x"), false, false);
    EXPECT_FALSE(row_exists(legs, 5));
    EXPECT_FALSE(row_exists(cobjs, 5));
    set(extensions, 5, extensions_dnd, str_from_cstr("true"), false, false);
    EXPECT_TRUE(row_exists(extensions, 5));
    EXPECT_EQ(to_std(get(extensions, 5, str_from_cstr("dnd"))), "true");
}

TEST_F(Schema, FirstStartMakesTheDirectoriesButNoIndexFolder)
{
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++) {
        const schema_table& s = schema_catalogue[i];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(fs::is_directory(s.name), s.kind != SCHEMA_MEMORY_ONLY);
        if (s.paged != nullptr) {
            EXPECT_FALSE(fs::exists(std::string(s.name) + "/index"));
        }
    }
    // The first row of a record table brings its index block.
    int id = paged_create_row(cdr, true);
    paged_set(cdr, id, cdr_i.name, str_from_cstr("abc"), true);
    EXPECT_TRUE(fs::exists("cdr/index/0.bin"));
}

TEST_F(Schema, ReadLinesForPersistedTablesInOrder)
{
    log_capture_all();
    build_tables();
    std::vector<std::string> want;
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++)
        if (schema_catalogue[i].kind == SCHEMA_PERSISTED)
            want.push_back("Read table " + std::string(schema_catalogue[i].name) + " (0 entries)");
    std::vector<std::string> got;
    for (const std::string& line : logged_lines())
        if (line.rfind("Read table ", 0) == 0)
            got.push_back(line);
    EXPECT_EQ(got, want);
}

TEST_F(Schema, ColumnIndexesAndCaseDistinctColumns)
{
    EXPECT_EQ(domains_name.index, 0);
    EXPECT_EQ(domains_hours_holiday.index, 264);
    EXPECT_EQ(extensions_password.index, 0);
    EXPECT_EQ(extensions_appcalls.index, 184);
    EXPECT_EQ(to_std(macs_check_sync.name), "check-sync");
    EXPECT_EQ(to_std(domains_record_annoucement.name), "record_annoucement");
    int id = paged_create_row(recs, false);
    paged_set(recs, id, recs_c.name, str_from_cstr("lower"), false);
    paged_set(recs, id, recs_C.name, str_from_cstr("upper"), true);
    EXPECT_EQ(to_std(paged_get(recs, id, recs_c.name)), "lower");
    EXPECT_EQ(to_std(paged_get(recs, id, recs_C.name)), "upper");
    EXPECT_NE(recs_c.index, recs_C.index);
}

TEST_F(Schema, EncryptedIndexedPinsFoundInClearStoredEnciphered)
{
    int room = create_row(conferences, true);
    set(conferences, room, conferences_pin, str_from_cstr("4711"), true, false);
    EXPECT_EQ(find_row(conferences, conferences_pin.name, str_from_cstr("4711")), room);
    std::ifstream in("conferences/" + std::to_string(room) + ".xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("4711"), std::string::npos);
    EXPECT_NE(text.find("<pin encrypted=\"true\">"), std::string::npos);
    build_tables();
    EXPECT_EQ(find_row(conferences, conferences_pin.name, str_from_cstr("4711")), room);
}

} // namespace
