// Writes the dictionary file "telsrvd.dat" from content folders:
//   telsrvd-dict OUT FOLDER[=PREFIX] ...
// Every regular file below a folder becomes one entry named by its path
// below that folder, with PREFIX in front ("script/js=js/" names
// script/js/cdr.js "js/cdr.js"). Folders are read in the order given and a
// later folder's file replaces an earlier one of the same name, so the
// built front end can be laid over the hand-written content. Files whose
// names start with "." are left out. OUT is replaced whole or not at all.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/files.h"
#include "formats/deflate.h"

namespace fs = std::filesystem;

namespace {

str from_bytes(const std::string& s)
{
    str out;
    append_bytes(out, s.data(), static_cast<int>(s.size()));
    return out;
}

bool read_whole(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool is_hidden(const fs::path& relative)
{
    for (const fs::path& part : relative)
        if (!part.empty() && part.string()[0] == '.')
            return true;
    return false;
}

// Adds the files below folder to files (name -> path); false with a line on
// standard error when the folder cannot be read.
bool collect(const std::string& folder, const std::string& prefix,
             std::map<std::string, fs::path>& files)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fprintf(stderr, "telsrvd-dict: %s is not a folder\n", folder.c_str());
        return false;
    }
    for (fs::recursive_directory_iterator it(folder, ec), end; it != end && !ec; it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        fs::path relative = fs::relative(it->path(), folder);
        if (is_hidden(relative))
            continue;
        files[prefix + relative.generic_string()] = it->path();
    }
    if (ec) {
        fprintf(stderr, "telsrvd-dict: reading %s: %s\n", folder.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: telsrvd-dict OUT FOLDER[=PREFIX] ...\n");
        return 2;
    }
    std::map<std::string, fs::path> files;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        std::string folder = eq == std::string::npos ? arg : arg.substr(0, eq);
        std::string prefix = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (!collect(folder, prefix, files))
            return 1;
    }
    std::vector<dictionary_entry> entries;
    for (const auto& [name, path] : files) {
        std::string content;
        if (!read_whole(path, content)) {
            fprintf(stderr, "telsrvd-dict: cannot read %s\n", path.c_str());
            return 1;
        }
        entries.push_back({ from_bytes(name), from_bytes(content) });
    }
    str file, error;
    if (!dictionary_write(entries, zlib_compress, file, error)) {
        std::string reason(str_peek(error), string_length(error));
        fprintf(stderr, "telsrvd-dict: %s\n", reason.c_str());
        return 1;
    }
    std::string out = argv[1];
    if (!write_file(file, from_bytes(out))) {
        fprintf(stderr, "telsrvd-dict: cannot write %s\n", out.c_str());
        return 1;
    }
    printf("telsrvd-dict: %zu entries, %d bytes in %s\n", entries.size(), string_length(file), out.c_str());
    return 0;
}
