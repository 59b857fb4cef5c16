// Row files and "index.txt": the two row-file forms, loading a table's
// directory, and writing changed rows and the next id.
#include "store/row_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/encoding.h"
#include "core/resultset.h"
#include "core/files.h"
#include "core/format.h"
#include "formats/xml.h"
#include "formats/xml_wellformed.h"
#include "runtime/log.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "store/row_cipher.h"
#include "store/row_format.h"
#include "store/table.h"
#include "store/value_index.h"

store_failover_services store_failover = { nullptr, nullptr };

bool store_is_standby()
{
    return store_failover.failover_configured != nullptr &&
           store_failover.failover_not_taken_over != nullptr &&
           store_failover.failover_configured() && store_failover.failover_not_taken_over();
}

const str& row_tlvb_magic()
{
    static const str s = str_from_cstr("TLVB");
    return s;
}

const str& row_xml_element()
{
    static const str s = str_from_cstr("row");
    return s;
}

bool row_text_is_tlvb(const str& text)
{
    return string_length(text) >= 4 && equals(str_left(text, 4), row_tlvb_magic());
}

uint32_t row_read_be32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void row_append_be16(str& out, int v)
{
    append_char(out, static_cast<uint8_t>(v >> 8));
    append_char(out, static_cast<uint8_t>(v));
}

void row_append_be32(str& out, uint32_t v)
{
    append_char(out, static_cast<uint8_t>(v >> 24));
    append_char(out, static_cast<uint8_t>(v >> 16));
    append_char(out, static_cast<uint8_t>(v >> 8));
    append_char(out, static_cast<uint8_t>(v));
}

namespace {

constexpr int BASE64_GROUPS_PER_LINE = 65536;
constexpr int64_t ID_LIMIT = static_cast<int64_t>(TABLE_MAX_ROW_ID) + 1;

const str& encrypted_attribute()
{
    static const str s = str_from_cstr("encrypted");
    return s;
}

const str& xml_suffix()
{
    static const str s = str_from_cstr(".xml");
    return s;
}

const str& index_file_name()
{
    static const str s = str_from_cstr("index.txt");
    return s;
}

file_sync file_sync_of(const table& t)
{
    switch (t.sync) {
    case TABLE_SYNC_NONE:
        return FILE_SYNC_NONE;
    case TABLE_SYNC_FILE:
        return FILE_SYNC_DATA;
    default:
        return FILE_SYNC_DIRECTORY;
    }
}

str row_path(const table& t, int id)
{
    str path = t.dir;
    append(path, slash_str);
    append(path, str_from_int(id));
    append(path, xml_suffix());
    return path;
}

str index_path(const table& t)
{
    str path = t.dir;
    append(path, slash_str);
    append(path, index_file_name());
    return path;
}

bool all_digits(const char* p, int n)
{
    if (n == 0)
        return false;
    for (int i = 0; i < n; i++)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

// write_file's temporary names: ".<name>.tmp<pid>_<serial>". Only those
// of our own files are taken as stale.
bool is_stale_temporary(const str& name)
{
    int n = string_length(name);
    const char* p = str_peek(name);
    if (n < 2 || p[0] != '.')
        return false;
    int tmp = find_last(name, str_from_cstr(".tmp"));
    if (tmp <= 1)
        return false;
    str base = substr(name, 1, tmp - 1);
    if (!equals(base, index_file_name()) && row_file_id(base) == 0)
        return false;
    str tail = substr_from(name, tmp + 4);
    int underscore = find_char(tail, '_');
    if (underscore < 0)
        return false;
    const char* t = str_peek(tail);
    return all_digits(t, underscore) &&
           all_digits(t + underscore + 1, string_length(tail) - underscore - 1);
}

// row_file_id of a name's bytes.
int row_file_id_of(const char* p, int n)
{
    int dot = 0;
    while (dot < n && p[dot] != '.')
        dot++;
    if (dot == 0 || n - dot != 4 || memcmp(p + dot, ".xml", 4) != 0 || !all_digits(p, dot))
        return 0;
    int64_t id = 0;
    for (int i = 0; i < dot; i++) {
        id = id * 10 + (p[i] - '0');
        if (id > TABLE_MAX_ROW_ID)
            return 0;
    }
    return static_cast<int>(id);
}

// Calls on_field (name, value as stored, encrypted) for each field of a row
// file's text. A TLVB record cut short takes what is left and ends the
// parse; a tail shorter than a header is dropped. False when the record
// was cut short anywhere.
template <class F>
bool parse_tlvb(const str& text, F&& on_field)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_peek(text));
    int64_t n = string_length(text);
    int64_t pos = 4;
    while (pos < n) {
        if (n - pos < 2)
            return false;
        int header = (p[pos] << 8) | p[pos + 1];
        pos += 2;
        bool encrypted = (header & ROW_FIELD_ENCRYPTED) != 0;
        int64_t name_length = header & ROW_NAME_LENGTH_MASK;
        bool cut = n - pos < name_length;
        if (cut)
            name_length = n - pos;
        str name = substr(text, static_cast<int>(pos), static_cast<int>(name_length));
        pos += name_length;
        str value;
        if (!cut) {
            if (n - pos < 4) {
                cut = true;
            } else {
                int64_t length = row_read_be32(p + pos);
                pos += 4;
                if (n - pos < length) {
                    length = n - pos;
                    cut = true;
                }
                value = substr(text, static_cast<int>(pos), static_cast<int>(length));
                pos += length;
            }
        }
        on_field(name, value, encrypted);
        if (cut)
            return false;
    }
    return true;
}

bool is_name_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '_';
}

const char XML_ROW_HEAD[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>";
const char XML_ENCRYPTED_TAIL[] = " encrypted=\"true\">";

// The form xml_row_text writes, read without the general reader's nodes
// and token splits: the head line and "<row>", then only fields
// "<name>text</name>" or "<name encrypted="true">text</name>" back to back,
// with no "<" or ">" in the text and a name not ending in "-" (the general
// reader counts "->" as a close), then "</row>"; whatever follows is
// ignored, as the general reader ignores it. With emit false it only checks
// the form; the fields go to on_field only on a second pass, so a text
// that fails the check has handed out nothing and goes to the general
// reader, which gives the same fields for every text this one accepts.
template <class F>
bool scan_plain_xml_row(const str& text, bool emit, F&& on_field)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_peek(text));
    int n = string_length(text);
    int head = static_cast<int>(sizeof(XML_ROW_HEAD) - 1);
    int tail = static_cast<int>(sizeof(XML_ENCRYPTED_TAIL) - 1);
    if (n < head || memcmp(p, XML_ROW_HEAD, static_cast<size_t>(head)) != 0)
        return false;
    int i = head;
    for (;;) {
        if (n - i < 2 || p[i] != '<')
            return false;
        if (p[i + 1] == '/')
            return n - i >= 6 && memcmp(p + i, "</row>", 6) == 0;
        int name_begin = ++i;
        while (i < n && is_name_byte(p[i]))
            i++;
        int name_length = i - name_begin;
        if (name_length == 0 || p[i - 1] == '-' || i >= n)
            return false;
        bool encrypted = false;
        if (p[i] == ' ') {
            if (n - i < tail || memcmp(p + i, XML_ENCRYPTED_TAIL, static_cast<size_t>(tail)) != 0)
                return false;
            encrypted = true;
            i += tail;
        } else if (p[i] == '>') {
            i++;
        } else {
            return false;
        }
        int value_begin = i;
        bool entity = false;
        while (i < n && p[i] != '<' && p[i] != '>') {
            entity = entity || p[i] == '&';
            i++;
        }
        int value_length = i - value_begin;
        if (n - i < name_length + 3 || p[i] != '<' || p[i + 1] != '/' ||
            memcmp(p + i + 2, p + name_begin, static_cast<size_t>(name_length)) != 0 ||
            p[i + 2 + name_length] != '>')
            return false;
        i += name_length + 3;
        if (emit) {
            str value = substr(text, value_begin, value_length);
            if (entity)
                value = xml_unescape(value);
            if (encrypted)
                value = base64_decode(value);
            on_field(substr(text, name_begin, name_length), value, encrypted);
        }
    }
}

template <class F>
void parse_general_xml_row(const str& text, F&& on_field)
{
    xml_node root;
    xml_parse(root, text, XML_DOCUMENT);
    if (!equals(root.name, row_xml_element()))
        return;
    str rest = xml_text(root);
    while (!string_is_empty(rest)) {
        str item = xml_next_token(rest);
        xml_node field;
        xml_parse(field, item, XML_ELEMENT);
        if (string_is_empty(field.name))
            continue;
        str value = xml_text_unescaped(field);
        bool encrypted = equals_cstr(xml_attribute(field, encrypted_attribute()), "true");
        if (encrypted)
            value = base64_decode(value);
        on_field(field.name, value, encrypted);
    }
}

template <class F>
void parse_xml_row(const str& text, F&& on_field)
{
    auto nothing = [](const str&, const str&, bool) {};
    if (scan_plain_xml_row(text, false, nothing))
        scan_plain_xml_row(text, true, on_field);
    else
        parse_general_xml_row(text, on_field);
}

template <class F>
void parse_fields(const str& text, F&& on_field)
{
    if (row_text_is_tlvb(text))
        parse_tlvb(text, on_field);
    else
        parse_xml_row(text, on_field);
}

void fill_row(table& t, int id, const str& text);

// False when a TLVB text is cut short anywhere: the lenient reader would
// take what is left and the row would come back with values missing.
bool tlvb_is_whole(const str& text)
{
    return parse_tlvb(text, [](const str&, const str&, bool) {});
}

// Whether a row file's text reads whole; otherwise why, for the log line.
bool row_text_is_whole(const str& text, str& why)
{
    if (string_is_empty(text)) {
        why = str_from_cstr("the file is empty");
        return false;
    }
    if (row_text_is_tlvb(text)) {
        if (tlvb_is_whole(text))
            return true;
        why = str_from_cstr("the record is cut short");
        return false;
    }
    auto nothing = [](const str&, const str&, bool) {};
    if (scan_plain_xml_row(text, false, nothing))
        return true;
    xml_check_error err;
    if (!xml_check_document(text, err)) {
        str_format3(why, "line %d column %d: %s", format_arg_int(err.line), format_arg_int(err.column),
                    format_arg_cstr(err.reason));
        return false;
    }
    if (!equals(xml_root_name(text), row_xml_element())) {
        why = str_from_cstr("the root element is not row");
        return false;
    }
    return true;
}

// Row files that did not read whole at the last load, per table: the row
// is not loaded and the file stays as it is until the operator mends or
// removes it. Control side only, like everything here.
std::map<const table*, std::set<int>>& unreadable_rows()
{
    static std::map<const table*, std::set<int>>& rows = *new std::map<const table*, std::set<int>>;
    return rows;
}

void log_unreadable_row(const table& t, int id, const str& why)
{
    if (!log_enabled(LOG_GENERAL, 0))
        return;
    str line;
    str_format3(line, "Table %s: row %d not loaded, its file does not read (%s); the file is kept as it is",
                format_arg_string(t.dir), format_arg_int(id), format_arg_string(why));
    log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

// Fills the row when the text reads whole; otherwise logs it, keeps the
// file and remembers the id.
void take_row_text(table& t, int id, const str& text)
{
    str why;
    if (row_text_is_whole(text, why)) {
        fill_row(t, id, text);
        unreadable_rows()[&t].erase(id);
        return;
    }
    unreadable_rows()[&t].insert(id);
    log_unreadable_row(t, id, why);
}

// What the row file holds for a column: the value, or IV and ciphertext.
str stored_value(const table& t, int column, const str& value)
{
    size_t k = static_cast<size_t>(column);
    if (k < t.encrypted_columns.size() && t.encrypted_columns[k])
        return encrypt_value(value);
    return value;
}

bool column_encrypted(const table& t, int column)
{
    size_t k = static_cast<size_t>(column);
    return k < t.encrypted_columns.size() && t.encrypted_columns[k];
}

str tlvb_text(const table& t, const table_row& row)
{
    str out = str_copy(row_tlvb_magic());
    for (const table_column_ref& c : t.columns) {
        str stored = stored_value(t, c.index, row.values[static_cast<size_t>(c.index)]);
        if (string_is_empty(stored))
            continue;
        int header = string_length(c.name);
        if (column_encrypted(t, c.index))
            header |= ROW_FIELD_ENCRYPTED;
        row_append_be16(out, header);
        append(out, c.name);
        row_append_be32(out, static_cast<uint32_t>(string_length(stored)));
        append(out, stored);
    }
    return out;
}

str xml_row_text(const table& t, const table_row& row)
{
    xml_node root;
    xml_node_init_indent(root, false);
    root.name = row_xml_element();
    for (const table_column_ref& c : t.columns) {
        const str& value = row.values[static_cast<size_t>(c.index)];
        bool encrypted = column_encrypted(t, c.index);
        str text = encrypted ? base64_encode(encrypt_value(value), BASE64_GROUPS_PER_LINE) : value;
        if (string_is_empty(text))
            continue;
        xml_node field;
        xml_node_init(field, c.name, text);
        if (encrypted)
            xml_set_attribute(field, encrypted_attribute(), true_str);
        xml_add_child(root, field);
    }
    return xml_write_document(root, true);
}

} // namespace

// --- names ------------------------------------------------------------------

int row_file_id(const str& name)
{
    return row_file_id_of(str_peek(name), string_length(name));
}

void list_row_ids(const str& directory, std::vector<int>& ids)
{
    std::vector<file_entry> entries;
    list_directory(entries, directory);
    for (const file_entry& e : entries) {
        int id = row_file_id(e.name);
        if (id > 0)
            ids.push_back(id);
    }
}

// --- reading ----------------------------------------------------------------

void parse_row_text(const str& text, std::map<str, str>& out)
{
    out.clear();
    parse_fields(text, [&](const str& name, const str& value, bool encrypted) {
        if (!string_is_empty(name))
            out[name] = encrypted ? decrypt_value(value) : value;
    });
}

void parse_row_text_general(const str& text, std::map<str, str>& out)
{
    out.clear();
    auto keep = [&](const str& name, const str& value, bool encrypted) {
        if (!string_is_empty(name))
            out[name] = encrypted ? decrypt_value(value) : value;
    };
    if (row_text_is_tlvb(text))
        parse_tlvb(text, keep);
    else
        parse_general_xml_row(text, keep);
}

bool is_plain_xml_row(const str& text)
{
    return scan_plain_xml_row(text, false, [](const str&, const str&, bool) {});
}

void read_next_id(table& t)
{
    str text = read_file(index_path(t), true);
    const char* p = str_peek(text);
    int n = string_length(text);
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        i++;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        i++;
    }
    // Saturates at "every id handed out" rather than wrapping round.
    int64_t value = 0;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        any = true;
        value = value * 10 + (p[i] - '0');
        if (value > ID_LIMIT)
            value = ID_LIMIT;
    }
    t.next_id = !any || negative || value < 1 ? 1 : value;
}

namespace {

// Fills row id from a row file's text, replacing what the row held.
void fill_row(table& t, int id, const str& text)
{
    table_row* row = find_row_record(t, id);
    if (row != nullptr) {
        // A second file of the id ("017.xml" beside "17.xml"): it replaces
        // the row, which must leave its index entries first.
        if (t.value_hook != nullptr)
            t.value_hook(t, id, -1, nullptr);
        for (size_t k = 0; k < t.value_indexes.size(); k++)
            if (t.value_indexes[k] != nullptr)
                index_remove(*t.value_indexes[k], id, row->values[k]);
        for (int k = 0; k < row->count; k++)
            row->values[k] = str();
    }
    row = ensure_row(t, id);
    parse_fields(text, [&](const str& name, const str& value, bool encrypted) {
        int k = string_is_empty(name) ? -1 : column_index(t, name);
        if (k < 0)
            return;
        str& slot = row->values[static_cast<size_t>(k)];
        str read = encrypted ? decrypt_value(value) : value;
        // Caches of what rows say hear of loaded values as of set ones.
        if (t.value_hook != nullptr && !equals(slot, read))
            t.value_hook(t, id, k, &read);
        slot = read;
    });
    for (size_t k = 0; k < t.value_indexes.size(); k++)
        if (t.value_indexes[k] != nullptr)
            index_add(*t.value_indexes[k], id, row->values[k]);
    row->dirty = false;
}

void check_read_mutexes()
{
    mutex_must_own(ctrl_run_mutex, "read_row", 1);
    mutex_must_not_own(srv_run_mutex, "read_row", 2);
}

void read_row_file(table& t, int id, const str& path)
{
    check_read_mutexes();
    if (id < 1)
        return;
    // A missing file reads empty too, and an empty one is no row.
    str text = read_file(path, false);
    if (!string_is_empty(text))
        take_row_text(t, id, text);
}

// A row file of the directory listing: its id, and its name when that is
// not the one write_row uses ("007.xml").
struct listed_row {
    int id;
    int32_t order; // position in the listing, which breaks ties
    str other_name;
};

struct file_to_read {
    int id;
    bool renamed; // "007.xml", which becomes "7.xml" once read
    std::string name;
};

// Nearly all of a load is opening and reading small files, so a few helper
// threads read them ahead. The helpers make only system calls and malloc:
// no string, pool block, lock or log line, because while the process
// starts every lock is a no-op. The loading thread takes the files in
// order and alone touches the table; a file a helper did not read whole as
// a regular file (gone, empty, a directory, large, an error) it reads
// itself, which gives read_file_at's content and lines exactly.
class file_prefetch {
public:
    file_prefetch(int dir_fd, const std::vector<file_to_read>& plan)
        : dir_fd_(dir_fd), plan_(plan), slots_(new slot[plan.size()])
    {
        unsigned cores = std::thread::hardware_concurrency();
        unsigned wanted = cores <= 1 || plan.size() < PARALLEL_FROM ? 0 : std::min(cores - 1, MAX_HELPERS);
        for (unsigned k = 0; k < wanted; k++) {
            pthread_t thread;
            if (pthread_create(&thread, nullptr, &file_prefetch::helper_main, this) != 0)
                break; // the loading thread reads what no helper takes
            helpers_.push_back(thread);
        }
    }
    ~file_prefetch()
    {
        next_.store(plan_.size(), std::memory_order_relaxed);
        for (pthread_t thread : helpers_)
            pthread_join(thread, nullptr);
        for (size_t i = 0; i < plan_.size(); i++)
            free(slots_[i].bytes);
    }
    file_prefetch(const file_prefetch&) = delete;
    file_prefetch& operator=(const file_prefetch&) = delete;

    // The text of plan entry i; entries are taken in ascending order.
    str take(size_t i, const str& dir)
    {
        if (!helpers_.empty()) {
            // Every entry below i is taken, so next_ is i or above. At i no
            // helper has it yet: read it here rather than wait.
            size_t claimed = i;
            if (!next_.compare_exchange_strong(claimed, i + 1, std::memory_order_relaxed)) {
                slot& s = slots_[i];
                s.state.wait(PENDING, std::memory_order_acquire);
                if (s.state.load(std::memory_order_acquire) == READ) {
                    str text = str_from_bytes(s.bytes, s.length);
                    free(s.bytes);
                    s.bytes = nullptr;
                    return text;
                }
            }
        }
        return read_file_at(dir_fd_, dir, plan_[i].name.c_str(), false);
    }

private:
    static constexpr size_t PARALLEL_FROM = 64;
    static constexpr unsigned MAX_HELPERS = 4;
    static constexpr int64_t LARGEST = 1 << 20;
    enum : int32_t { PENDING = 0, READ = 1, LEFT = 2 };

    struct slot {
        char* bytes = nullptr;
        int64_t length = 0;
        std::atomic<int32_t> state{ PENDING };
    };

    static void* helper_main(void* self)
    {
        static_cast<file_prefetch*>(self)->read_ahead();
        return nullptr;
    }

    void read_ahead()
    {
        for (;;) {
            size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= plan_.size())
                return;
            slot& s = slots_[i];
            int32_t state = read_whole(plan_[i].name.c_str(), s) ? READ : LEFT;
            s.state.store(state, std::memory_order_release);
            s.state.notify_one();
        }
    }

    bool read_whole(const char* name, slot& s)
    {
        int fd = openat(dir_fd_, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat st;
        bool whole = false;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= LARGEST) {
            char* bytes = static_cast<char*>(malloc(static_cast<size_t>(st.st_size)));
            int64_t got = 0;
            while (bytes != nullptr && got < st.st_size) {
                ssize_t n = read(fd, bytes + got, static_cast<size_t>(st.st_size - got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += n;
            }
            if (bytes != nullptr && got == st.st_size) {
                s.bytes = bytes;
                s.length = got;
                whole = true;
            } else {
                free(bytes);
            }
        }
        close(fd);
        return whole;
    }

    int dir_fd_;
    const std::vector<file_to_read>& plan_;
    std::unique_ptr<slot[]> slots_;
    std::atomic<size_t> next_{ 0 };
    std::vector<pthread_t> helpers_;
};

} // namespace

bool row_file_is_unreadable(const table& t, int id)
{
    auto it = unreadable_rows().find(&t);
    return it != unreadable_rows().end() && it->second.count(id) != 0;
}

void forget_unreadable_rows(const table& t)
{
    unreadable_rows().erase(&t);
}

bool row_files_unreadable()
{
    for (const auto& entry : unreadable_rows())
        if (!entry.second.empty())
            return true;
    return false;
}

void read_row(table& t, int id)
{
    read_row_file(t, id, row_path(t, id));
}

void reset_table(table& t, const str& name)
{
    unreadable_rows().erase(&t);
    forget_reserved_next_id(t);
    drop_all_rows(t);
    t.next_id = 1;
    t.dir = name;
    read_next_id(t);
}

void load_table(table& t, const str& name)
{
    reset_table(t, name);
    if (!t.persist || store_is_standby())
        return;
    // One descriptor for the directory: its entries are listed by name only
    // and opened relative to it, so no file costs a status call or a walk
    // of the directory's path.
    str dir = normalize_path(t.dir);
    str terminated_dir = dir;
    append(terminated_dir, nul_byte_str);
    int dir_fd = open(c_str(terminated_dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = dir_fd < 0 ? nullptr : fdopendir(dup(dir_fd));
    std::vector<listed_row> rows;
    while (listing != nullptr) {
        struct dirent* e = readdir(listing);
        if (e == nullptr)
            break;
        const char* entry = e->d_name;
        int length = static_cast<int>(strlen(entry));
        int id = row_file_id_of(entry, length);
        if (id > 0) {
            listed_row r;
            r.id = id;
            r.order = static_cast<int32_t>(rows.size());
            // Without a leading zero the name is "<id>.xml" itself.
            if (entry[0] == '0')
                r.other_name = str_from_bytes(entry, length);
            rows.push_back(std::move(r));
        } else if (entry[0] == '.' && is_stale_temporary(str_from_bytes(entry, length))) {
            // Left by a write that a crash cut short; the file it was to
            // replace is still whole.
            str path = t.dir;
            append(path, slash_str);
            append_cstr(path, entry);
            remove_file(path, true);
        }
    }
    if (listing != nullptr)
        closedir(listing);
    if (log_enabled(LOG_GENERAL, 8)) {
        str line;
        str_format2(line, "Read table %s (%d entries)", format_arg_string(t.dir),
                    format_arg_int(static_cast<int32_t>(rows.size())));
        log_add_message_global(LOG_GENERAL, 8, 0, line, empty_str);
    }
    // Ascending ids fill each page and each index set at its end.
    std::sort(rows.begin(), rows.end(), [](const listed_row& a, const listed_row& b) {
        return a.id != b.id ? a.id < b.id : a.order < b.order;
    });
    // The files to read, in order: for an id with a "7.xml" that one only;
    // otherwise each "007.xml", in listing order, each renamed after it.
    std::vector<file_to_read> plan;
    plan.reserve(rows.size());
    for (size_t i = 0; i < rows.size();) {
        size_t end = i;
        bool canonical = false;
        while (end < rows.size() && rows[end].id == rows[i].id) {
            canonical = canonical || string_is_empty(rows[end].other_name);
            end++;
        }
        for (; i < end; i++) {
            const listed_row& r = rows[i];
            if (canonical != string_is_empty(r.other_name))
                continue; // "7.xml" is there too and holds the row: write_row keeps that one
            file_to_read f;
            f.id = r.id;
            f.renamed = !canonical;
            f.name = canonical ? std::to_string(r.id) + ".xml"
                               : std::string(str_peek(r.other_name), static_cast<size_t>(string_length(r.other_name)));
            plan.push_back(std::move(f));
        }
    }
    file_prefetch prefetch(dir_fd, plan);
    for (size_t i = 0; i < plan.size(); i++) {
        check_read_mutexes();
        str text = prefetch.take(i, t.dir);
        take_row_text(t, plan[i].id, text);
        if (plan[i].renamed && row_exists(t, plan[i].id)) {
            // "007.xml": read it, and give it the name write_row replaces,
            // so that a later change of row 7 cannot leave it behind.
            str path = t.dir;
            append(path, slash_str);
            append_cstr(path, plan[i].name.c_str());
            rename_file(path, row_path(t, plan[i].id));
        }
    }
    if (dir_fd >= 0)
        close(dir_fd);
}

// --- writing ----------------------------------------------------------------

str row_file_text(const table& t, int id)
{
    const table_row* row = find_row_record(t, id);
    if (row == nullptr)
        return str();
    return t.binary_rows ? tlvb_text(t, *row) : xml_row_text(t, *row);
}

namespace {

// The open batch: its synced tables' waiting rows and next ids.
struct row_batch {
    bool open = false;
    std::map<table*, std::set<int>> rows;
    std::set<table*> next_ids;
};
row_batch batch;

bool batched(const table& t, file_sync sync)
{
    return batch.open && sync != FILE_SYNC_NONE && !string_is_empty(t.dir);
}

bool save_next_id(table& t, int64_t value)
{
    if (!t.persist || store_is_standby() || value == t.saved_next_id || string_is_empty(t.dir))
        return false;
    if (batched(t, file_sync_of(t))) {
        batch.next_ids.insert(&t);
        return false;
    }
    // saved_next_id moves only with a successful write, so a failed one is
    // tried again at the next change.
    if (!write_file_synced(str_from_long(value), index_path(t), file_sync_of(t)))
        return false;
    t.saved_next_id = value;
    return true;
}

// Tables whose "index.txt" holds a reservation, with its length. Never
// destroyed: tables of other files leave it from their destructors at exit.
std::map<table*, int>& reserved_tables = *new std::map<table*, int>;
timeout reservation_timer;

void reservation_fired() { flush_reserved_next_ids(); }

} // namespace

void write_next_id(table& t) { save_next_id(t, t.next_id); }

void reserve_next_ids(table& t)
{
    // A synced table (configuration) keeps its exact next id: its rows come
    // one by one from an administrator, and each costs fsyncs anyway.
    if (file_sync_of(t) != FILE_SYNC_NONE) {
        write_next_id(t);
        return;
    }
    if (t.next_id <= t.saved_next_id)
        return;
    // A reservation used up before its flush: the table makes rows fast
    // (a registration burst), so the next one is twice as long.
    auto held = reserved_tables.find(&t);
    int length = held == reserved_tables.end() ? TABLE_ID_RESERVE
                                               : std::min(2 * held->second, TABLE_ID_RESERVE_MAX);
    int64_t ahead = t.next_id + length - 1;
    if (!save_next_id(t, ahead > ID_LIMIT ? ID_LIMIT : ahead))
        return;
    reserved_tables[&t] = length;
    if (!timer_is_armed(reservation_timer))
        callback(reservation_timer, ctrl_timer_queue, ms_to_ns(TABLE_NEXT_ID_DELAY_MS),
                 callback_argument_void(reservation_fired));
}

int flush_reserved_next_ids()
{
    clear(reservation_timer);
    std::map<table*, int> tables;
    tables.swap(reserved_tables);
    for (const auto& held : tables)
        write_next_id(*held.first);
    return static_cast<int>(tables.size());
}

void forget_reserved_next_id(table& t) { reserved_tables.erase(&t); }

namespace {

// A row of that id is written after all: the file it would replace goes to
// "<id>.xml.unreadable" first, so nothing the operator may still mend is
// lost.
void keep_unreadable_file(table& t, int id, const str& path)
{
    str kept = path;
    append_cstr(kept, ".unreadable");
    rename_file(path, kept);
    if (file_exists(path))
        return; // the rename failed (logged): the row stays unwritten rather than lose the file
    unreadable_rows()[&t].erase(id);
    if (log_enabled(LOG_GENERAL, 0)) {
        str line;
        str_format3(line, "Table %s: row %d is written anew, its unreadable file is kept as %s",
                    format_arg_string(t.dir), format_arg_int(id), format_arg_string(kept));
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
    }
}

void write_row_as(table& t, int id, bool notify, file_sync sync)
{
    if (id < 1 || !t.persist || store_is_standby())
        return;
    // A table that was never loaded has no directory: "/<id>.xml" would
    // land in the root, so nothing is written and the row stays dirty.
    if (!string_is_empty(t.dir)) {
        str path = row_path(t, id);
        table_row* row = find_row_record(t, id);
        bool unreadable = row_file_is_unreadable(t, id);
        if (row != nullptr && unreadable && row->dirty) {
            keep_unreadable_file(t, id, path);
            unreadable = row_file_is_unreadable(t, id);
        }
        if (unreadable) {
            // Never ours to remove or overwrite: the row did not load from it.
        } else if (row != nullptr && row->dirty && batched(t, sync)) {
            batch.rows[&t].insert(id);
        } else if (row != nullptr) {
            // A failed write keeps the row dirty: its next write_row tries
            // again instead of leaving the old file for good.
            // A row's first file has no old version to keep: it gets its
            // name only once whole, without a temporary name and a rename.
            if (row->dirty && (row->fresh ? write_created_file_synced(row_file_text(t, id), path, sync)
                                          : write_file_synced(row_file_text(t, id), path, sync))) {
                row->dirty = false;
                row->fresh = false;
            }
        } else if (remove_file(path, true) && sync == FILE_SYNC_DIRECTORY) {
            sync_directory_of(path);
        }
    }
    if (notify && t.change_hook != nullptr)
        t.change_hook(t, id);
}

} // namespace

void write_row(table& t, int id, bool notify) { write_row_as(t, id, notify, file_sync_of(t)); }

void write_row_unsynced(table& t, int id, bool notify)
{
    write_row_as(t, id, notify, FILE_SYNC_NONE);
}

namespace {

// Ordered, so that a row waits once however often it changes.
std::set<std::pair<table*, int>> deferred_rows;
timeout deferred_timer;

void deferred_fired() { flush_deferred_rows(); }

} // namespace

void write_row_deferred(table& t, int id)
{
    if (id < 1 || !t.persist || store_is_standby())
        return;
    deferred_rows.emplace(&t, id);
    if (!timer_is_armed(deferred_timer))
        callback(deferred_timer, ctrl_timer_queue, ms_to_ns(DEFERRED_ROW_DELAY_MS),
                 callback_argument_void(deferred_fired));
}

int flush_deferred_rows()
{
    clear(deferred_timer);
    std::set<std::pair<table*, int>> rows;
    rows.swap(deferred_rows);
    for (const auto& [t, id] : rows)
        write_row_unsynced(*t, id, false);
    return static_cast<int>(rows.size());
}

void begin_row_batch() { batch.open = true; }

int flush_row_batch()
{
    row_batch held;
    std::swap(held, batch);
    // Closed while it writes, so its own writes go straight to the disk.
    // The next ids first, each synced as its table is: no row file that
    // the renames below bring in has an id a start could hand out again.
    for (table* t : held.next_ids)
        write_next_id(*t);
    int written = 0;
    for (auto& [t, ids] : held.rows) {
        std::vector<std::pair<int, staged_file>> staged;
        for (int id : ids) {
            table_row* row = find_row_record(*t, id);
            if (row == nullptr || !row->dirty || row_file_is_unreadable(*t, id))
                continue; // deleted meanwhile (its file went then), or written already
            staged_file f;
            if (stage_file(row_file_text(*t, id), row_path(*t, id), f))
                staged.emplace_back(id, f);
        }
        if (staged.empty())
            continue;
        // Every temporary on the disk before any takes its name, so a power
        // loss leaves each file old or new; the directory's sync then keeps
        // the names.
        sync_file_system_of(t->dir);
        for (const auto& [id, f] : staged) {
            if (!finish_staged_file(f))
                continue; // stays dirty: its next write_row tries again
            table_row* row = find_row_record(*t, id);
            row->dirty = false;
            row->fresh = false;
            written++;
        }
        sync_directory_of(row_path(*t, staged.front().first));
    }
    batch.open = held.open;
    return written;
}

int end_row_batch()
{
    int written = flush_row_batch();
    batch.open = false;
    return written;
}
