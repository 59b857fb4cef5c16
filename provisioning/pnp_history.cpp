// The provisioning history (see pnp_history.h).
#include "provisioning/pnp_history.h"

#include "config/accounts.h"
#include "core/format.h"
#include "core/ip_address.h"

// Keeps a bounded list of provisioning records per domain and account in memory and renders it as
// JSON. pnp_history_add files a record under the domain its caller passes, while the readers and
// the reset work out the domain from the account through account_domain, so a record filed under a
// different domain is not found by them. Lookups go through find, so asking about an unknown
// account creates no entry. The pointers that find_list and find_record return point into this map
// and must not be kept across a later add or reset.
std::map<int, std::map<int, pnp_history_list>> pnp_history;

namespace {

constexpr size_t HISTORY_RECORDS = 20;

// Seconds, a point and exactly three digits of milliseconds: 12005 ms is
// 12.005 (the stored-column form would write 12.5, which reads as half a
// second).
str seconds_text(uint64_t ms)
{
    str out = str_from_ulong(ms / 1000);
    append_char(out, '.');
    append(out, str_from_ulong(ms % 1000, 3));
    return out;
}

const pnp_history_list* find_list(int account)
{
    auto domain = pnp_history.find(account_domain(account));
    if (domain == pnp_history.end())
        return nullptr;
    auto list = domain->second.find(account);
    return list == domain->second.end() ? nullptr : &list->second;
}

const pnp_history_record* find_record(int account, int id)
{
    const pnp_history_list* list = find_list(account);
    if (list == nullptr)
        return nullptr;
    for (const pnp_history_record& r : list->records)
        if (r.id == id)
            return &r;
    return nullptr;
}

} // namespace

void pnp_history_add(int domain, int account, const pnp_history_record& record)
{
    pnp_history_list& list = pnp_history[domain][account];
    // Dropping old records does not lower the count: after 25 additions it is 25 while 20 records
    // remain.
    list.count++;
    // Trims to 19 before the push, so the new record makes 20 at most; with 20 stored, the oldest
    // one goes.
    while (list.records.size() > HISTORY_RECORDS - 1)
        list.records.pop_front();
    list.records.push_back(record);
}

str pnp_history_json(int account)
{
    const pnp_history_list* list = find_list(account);
    str items;
    if (list != nullptr) {
        for (const pnp_history_record& r : list->records) {
            if (!string_is_empty(items))
                append_char(items, ',');
            str item;
            str_format9(item,
                        "{\"id\":%d,\"from\":%j,\"header\":%j,\"when\":%j,\"filename\":%j,\"transport\":%j,"
                        "\"template\":%j,\"encoding\":%j,\"size\":%d}",
                        format_arg_int(r.id), format_arg_string(format_ip_address(r.address, true)),
                        format_arg_string(r.header), format_arg_string(seconds_text(r.when)),
                        format_arg_string(r.file_name), format_arg_string(r.transport),
                        format_arg_string(r.template_name), format_arg_string(r.encoding), format_arg_int(r.size));
            append(items, item);
        }
    }
    str out;
    // An account without a list gives {"count":0,"history":[]}, not an error.
    str_format2(out, "{\"count\":%d,\"history\":[%s]}", format_arg_int(list != nullptr ? list->count : 0),
                format_arg_string(items));
    return out;
}

void pnp_history_reset(int account)
{
    auto domain = pnp_history.find(account_domain(account));
    // Erasing the whole list drops the count together with the records, so counting starts again
    // at 1 with the next add.
    if (domain != pnp_history.end())
        domain->second.erase(account);
}

str pnp_history_entry(int account, int id)
{
    const pnp_history_record* r = find_record(account, id);
    return r == nullptr ? str() : r->content;
}

str pnp_history_content_type(int account, int id)
{
    const pnp_history_record* r = find_record(account, id);
    if (r == nullptr || !equals_cstr(r->encoding, "image"))
        return str_from_cstr("text/plain");
    int n = string_length(r->file_name);
    // The length test keeps the start index from going negative; a shorter name is compared whole.
    // The comparison is exact, so "a.JPG" (tail ".JPG") and "a.jpeg" (tail "jpeg") both fall
    // through to image/png.
    str tail = n >= 4 ? substr_from(r->file_name, n - 4) : r->file_name;
    static const struct { const char* suffix; const char* type; } types[] = {
        { ".bmp", "image/bmp" }, { ".gif", "image/gif" }, { ".tif", "image/tiff" }, { ".jpg", "image/jpeg" },
    };
    for (const auto& t : types)
        if (equals_cstr(tail, t.suffix))
            return str_from_cstr(t.type);
    return str_from_cstr("image/png");
}
