// Working directories for the database load's tests: copies of the fixtures
// under tests/fixtures/, settings put into the copy's "pbx.xml", and a
// digest of the row files to see whether a load wrote any.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/shell_test_util.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"

namespace database_test {

namespace fs = std::filesystem;

// A fresh copy of tests/fixtures/<fixture> at ./<name>; its absolute path.
inline std::string copy_fixture(const std::string& fixture, const std::string& name)
{
    fs::path to = fs::absolute(name);
    fs::remove_all(to);
    fs::copy(source_path("tests/fixtures/" + fixture), to, fs::copy_options::recursive);
    return to.string();
}

// Sets (or adds) one element of dir/pbx.xml.
inline void put_setting(const std::string& dir, const std::string& name, const std::string& value)
{
    std::string path = dir + "/pbx.xml";
    std::string text = read_whole(path);
    std::string open = "<" + name + ">", close = "</" + name + ">";
    size_t at = text.find(open);
    if (at != std::string::npos) {
        size_t end = text.find(close, at);
        text.replace(at, end + close.size() - at, open + value + close);
    } else {
        text.insert(text.find("</pbx-config>"), open + value + close + "\n");
    }
    std::ofstream(path, std::ios::binary) << text;
}

// Every file below dir but the settings file and the recordings' index
// (both rewritten by every load), by name, with its bytes.
inline std::map<std::string, std::string> row_files(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file())
            continue;
        std::string rel = fs::relative(e.path(), dir).string();
        if (rel == "pbx.xml" || rel == "recordings/index.txt" || rel.rfind("log", 0) == 0)
            continue;
        files[rel] = read_whole(e.path().string());
    }
    return files;
}

// The record tables forget what earlier tests of the program left.
inline void forget_record_tables()
{
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++)
        if (schema_catalogue[i].paged != nullptr)
            paged_table_init(*schema_catalogue[i].paged);
}

// Runs in dir, back in the previous folder at the end of the scope.
struct in_directory {
    fs::path previous;
    explicit in_directory(const std::string& dir) : previous(fs::current_path()) { fs::current_path(dir); }
    ~in_directory() { fs::current_path(previous); }
};

} // namespace database_test
