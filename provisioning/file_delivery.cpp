// Provisioning file delivery (see file_delivery.h).
#include "provisioning/file_delivery.h"
#include "provisioning/pnp_match.h"

#include "config/accounts.h"
#include "config/settings.h"
#include <iterator>

#include "core/dates.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/tar.h"
#include "provisioning/pnp_history.h"
#include "provisioning/plug_and_play.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Produces the file a phone asked for and keeps a trail of what was delivered. pnp_load_file picks
// the fitting declaration, takes the content from the images table, a tar archive around a
// picture, a raw file or the template filter, and returns it unmasked. Copies on disk and history
// records get generated content only after pnp_mask_secrets has put stars over its secrets. The
// accounts list and the parameter map are outputs as well as inputs: rendering sets the content
// type and may add accounts, and these decide who gets a copy and a record, so rendering has to
// come first.
constexpr int COPY_LIMIT = 262143;
constexpr int HISTORY_CONTENT_LIMIT = 1048575;
// Compared before a line is appended, so history.txt may end up one line longer than this and then
// stops growing.
constexpr int HISTORY_FILE_LIMIT = 16383;
// A fixed time for the archive member, so the same picture does not yield a different archive just
// because it was requested later.
constexpr uint32_t ARCHIVE_TIME = 1261440000; // 2009-12-22 00:00:00 UTC

// One counter for all domains and accounts; each history record takes the next number.
int32_t next_record_id = 1;

// Searches with find, as operator[] would insert the missing name. Callers cannot tell a missing
// parameter from an empty one.
str parameter(const pnp_request_parameters& parameters, const char* name)
{
    auto it = parameters.find(str_from_cstr(name));
    return it == parameters.end() ? str() : it->second;
}

void prov_log(int level, int domain, const str& line)
{
    if (log_wanted(LOG_PROV, level, domain))
        log_add_message_both(LOG_PROV, level, domain, line);
}

str stars(int n) { return str_fill_byte('*', n); }

// All four columns must match. An empty user asks for the picture of a whole domain, an empty
// domain as well for the system's; callers take row 0 as not found.
int find_image(const str& domain, const str& user, const pnp_file_entry& entry)
{
    return find_row4(images, images_domain.name, domain, images_user.name, user, images_category.name,
                     entry.category, images_resolution.name, entry.resolution);
}

// The "image" encoding: the account's picture, else the domain's, else the
// system's.
int image_row(int domain, int account, const pnp_file_entry& entry)
{
    int row = 0;
    // The account's picture is searched by user without the domain column, whereas pnp_image_tar
    // wants domain and user to match. Account 0 means no account and skips this step.
    if (account != 0)
        row = find_row3(images, images_user.name, str_from_int(account), images_category.name, entry.category,
                        images_resolution.name, entry.resolution);
    if (row == 0)
        row = find_image(str_from_int(domain), str(), entry);
    if (row == 0)
        row = find_image(str(), str(), entry);
    return row;
}

// Domain 0 is tested first, so an account passed along with it is not named in the line. The early
// return spares the name lookups when the level is not wanted.
void log_loading(int domain, int account, const str& template_name, size_t count)
{
    if (!log_wanted(LOG_PROV, 7, domain))
        return;
    str line;
    if (domain == 0)
        str_format2(line, "PnP: Loading file %s for %d authenticated users", format_arg_string(template_name),
                    format_arg_int(static_cast<int>(count)));
    else if (account != 0)
        str_format4(line, "PnP: Loading file %s for %s@%s for %d authenticated users",
                    format_arg_string(template_name), format_arg_string(account_name(account)),
                    format_arg_string(domain_name(domain)), format_arg_int(static_cast<int>(count)));
    else
        str_format3(line, "PnP: Loading file %s in domain %s for %d authenticated users",
                    format_arg_string(template_name), format_arg_string(domain_name(domain)),
                    format_arg_int(static_cast<int>(count)));
    prov_log(7, domain, line);
}

// Expects text that the caller has already masked, since it stays on disk. A file phone.xml for
// account 40 of example.com goes to generated/example.com/40/phone.xml, with a line added to
// history.txt beside it. The name is the one the phone asked for, else that of the template.
void write_copies(const str& masked, const str& template_name, const std::vector<int>& accounts,
                  pnp_request_parameters& parameters)
{
    str file = parameter(parameters, "filename");
    if (string_is_empty(file))
        file = template_name;
    std::vector<str> date = split(format_local_time(static_cast<int64_t>(time_now() / 1000),
                                                    ctrl_read_registry(SETTING_TIMEZONE)),
                                  ' ');
    // The history line reads date[0] to date[3], so a time text with fewer parts is padded with
    // empty ones instead of being read past its end.
    while (date.size() < 4)
        date.push_back(str());
    for (int account : accounts) {
        str d = domain_name(account_domain(account));
        str a = account_name(account);
        // Each of the three names becomes a path component.
        if (!is_safe_file_name(d) || !is_safe_file_name(a))
            continue;
        str folder;
        str_format2(folder, "generated/%s/%s", format_arg_string(d), format_arg_string(a));
        // A requested name that is unfit as a path component only costs the copy. The history line
        // is still written, as its path is made of the domain and account alone.
        if (is_safe_file_name(file)) {
            str path;
            str_format2(path, "%s/%s", format_arg_string(folder), format_arg_string(file));
            write_file(masked, path);
        }
        str history;
        str_format1(history, "%s/history.txt", format_arg_string(folder));
        if (file_size(history) <= HISTORY_FILE_LIMIT) {
            str line;
            str_format7(line, "%s-%s-%s %s: %s %s %s\r\n", format_arg_string(date[0]), format_arg_string(date[1]),
                        format_arg_string(date[2]), format_arg_string(date[3]),
                        format_arg_string(format_ip_address(parameter(parameters, "ip"), true)),
                        format_arg_string(template_name), format_arg_string(file));
            append_file(line, history);
        }
    }
}

} // namespace

// Numbering starts again at 1, so record ids are unique only between two resets.
void pnp_reset_record_counter() { next_record_id = 1; }

// Each range is an offset and a length. Stars replace bytes one for one, so the length stays the
// same and the remaining ranges still fit. Parts outside the text are ignored: offset 8 with
// length 5 in a text of ten bytes masks bytes 8 and 9.
str pnp_mask_secrets(const str& text, const pnp_secret_ranges& secrets)
{
    str out = text;
    int n = string_length(out);
    for (const auto& range : secrets)
        for (int i = range.first; i < range.first + range.second && i < n; i++)
            if (i >= 0)
                set_char_at(out, i, '*');
    return out;
}

// Works in two passes: first the values of the Authorization and Cookie lines are starred, then
// each occurrence of the secret in the whole header, wherever it stands.
str pnp_mask_header(const str& header, const str& secret)
{
    str out;
    str rest = header;
    while (!string_is_empty(rest)) {
        int end = find_char(rest, '\n');
        // The line keeps its newline, and the last one may lack it. Every pass takes at least one
        // byte off rest, so the loop ends.
        str line = end < 0 ? rest : str_left(rest, end + 1);
        rest = end < 0 ? str() : substr_from(rest, end + 1);
        int colon = find_char(line, ':');
        // Header names are case-insensitive in HTTP, hence the lower case. A line without a colon
        // gets an empty name and passes through unchanged.
        str name = colon < 0 ? str() : to_lower(trim(str_left(line, colon), blank_chars));
        if (equals_cstr(name, "authorization") || equals_cstr(name, "cookie")) {
            // Blanks after the colon and the line end stay outside the stars: "Cookie: a=1\r\n"
            // becomes "Cookie: ***\r\n".
            int start = colon + 1;
            while (start < string_length(line) && string_char_at(line, start) == ' ')
                start++;
            int stop = string_length(line);
            while (stop > start && (string_char_at(line, stop - 1) == '\n' || string_char_at(line, stop - 1) == '\r'))
                stop--;
            append(out, str_left(line, start));
            append(out, stars(stop - start));
            append(out, substr_from(line, stop));
        } else {
            append(out, line);
        }
    }
    if (!string_is_empty(secret)) {
        out = replace_all(out, secret, stars(string_length(secret)));
        // In a URL the secret may appear in encoded form, which the plain search would miss. A
        // second replacement is needed only when encoding changes it.
        str encoded = url_encode(secret);
        if (!equals(encoded, secret))
            out = replace_all(out, encoded, stars(string_length(encoded)));
    }
    return out;
}

// Packs the picture as the single member template_name, looking for the account's first, then the
// domain's, then the system's. Without a picture the result is empty and the content type is left
// as it was.
str pnp_image_tar(int domain, int account, const str& template_name, const pnp_file_entry& entry,
                  pnp_request_parameters& parameters)
{
    int row = find_image(str_from_int(domain), str_from_int(account), entry);
    if (row == 0)
        row = find_image(str_from_int(domain), str(), entry);
    if (row == 0)
        row = find_image(str(), str(), entry);
    if (row == 0)
        return str();
    parameters[S("content-type")] = S("application/tar");
    tar_writer w;
    tar_writer_init(w);
    tar_writer_fixed_mtime(w, ARCHIVE_TIME);
    tar_add_file(w, template_name, get(images, row, images_content));
    std::vector<str> chunks;
    tar_finish(w, chunks);
    str out;
    for (const str& c : chunks)
        append(out, c);
    return out;
}

// The result is empty when the domain has no file list, no declaration fits or no picture is
// found. The first two cases return early and leave neither copy nor history.
str pnp_load_file(int domain, int account, std::vector<int>& accounts, const str& template_name,
                  pnp_request_parameters& parameters)
{
    const pnp_file_list* list = pnp_files_for_domain(domain);
    if (list == nullptr)
        return str();
    log_loading(domain, account, template_name, accounts.size());
    auto range = list->equal_range(template_name);
    const pnp_file_entry* entry = nullptr;
    // A lone declaration is taken without a look at its patterns or user agent. The test for an
    // empty range must come first, because std::next may not step past the end.
    if (range.first != range.second && std::next(range.first) == range.second) {
        entry = &range.first->second;
    } else {
        // Declarations of one name differ in their patterns and user
        // agents: they are told apart by the name the phone asked for.
        str user_agent = parameter(parameters, "user-agent");
        str requested = parameter(parameters, "filename");
        if (string_is_empty(requested))
            requested = template_name;
        // The first match in list order wins. With an empty range the loop does nothing and entry
        // stays null.
        for (auto it = range.first; it != range.second && entry == nullptr; ++it)
            if (pnp_entry_matches(it->second, requested, user_agent))
                entry = &it->second;
    }
    if (entry == nullptr)
        return str();
    // The first authenticated account replaces the caller's account and domain for rendering and
    // logging. The declaration stays the one found in the list of the caller's domain.
    if (!accounts.empty()) {
        account = accounts[0];
        domain = account_domain(account);
        if (log_wanted(LOG_PROV, 9, domain)) {
            str line;
            str_format3(line, "PnP: Using the credentials of %s@%s for file %s",
                        format_arg_string(account_name(account)), format_arg_string(domain_name(domain)),
                        format_arg_string(template_name));
            prov_log(9, domain, line);
        }
    }

    str content;
    pnp_secret_ranges secrets;
    // A log declaration renders nothing: the answer stays empty, and the body the phone sent goes
    // into the history further down.
    if (!entry->log) {
        const str& encoding = entry->encoding;
        if (equals_cstr(encoding, "tar")) {
            content = pnp_image_tar(domain, account, template_name, *entry, parameters);
        } else if (equals_cstr(encoding, "image")) {
            // An anonymous picture arrives without an authenticated account. Adding the one it was
            // requested for gives the copies and the history an owner, even if no picture turns
            // up.
            if (entry->anonymous && accounts.empty() && account != 0)
                accounts.push_back(account);
            int row = image_row(domain, account, *entry);
            if (row != 0) {
                content = get(images, row, images_content);
                parameters[S("content-type")] = S("image/jpeg");
            }
        } else if (equals_cstr(encoding, "binary")) {
            parameters[S("content-type")] = S("application/octet-stream");
            str timestamp;
            // Binary files bypass pnp_filter_file, so nothing is expanded in them and secrets
            // stays empty.
            content = find_file(template_name, timestamp, domain, account);
        } else {
            parameters[S("content-type")] = str_from_cstr(equals_cstr(encoding, "xml") ? "text/xml" : "text/plain");
            str timestamp;
            str text = find_file(template_name, timestamp, domain, account);
            // Only the engine's require-credentials names the device's
            // accounts here, never the request.
            parameters.erase(S("device_accounts"));
            // The ranges collected in secrets are offsets into the returned content, so content
            // must not be altered before the last pnp_mask_secrets call below.
            content = pnp_filter_file(domain, text, template_name, encoding, accounts, parameters, 1, secrets);
            auto device = parameters.find(S("device_accounts"));
            if (device != parameters.end()) {
                // Ids are separated by blanks, and those that are not positive are skipped: "12 0
                // 15" adds 12 and 15. Accounts that are already listed take precedence over the
                // device's.
                if (accounts.empty())
                    for (const str& id : split(device->second, ' '))
                        if (to_int(id) > 0)
                            accounts.push_back(to_int(id));
                parameters.erase(device);
            }
        }
    }

    // Despite its name the setting is not tied to TFTP: no transport is checked here, so files
    // fetched over HTTP are copied too.
    if (equals_cstr(pnp_setting("tftp_log"), "true")) {
        // Content of 262143 bytes is still copied, one byte more is not. The phone gets the file
        // either way.
        if (string_length(content) > COPY_LIMIT) {
            if (log_wanted(LOG_PROV, 5, domain)) {
                str line;
                str_format2(line, "Did not write file %s because size %d is too big:", format_arg_string(template_name),
                            format_arg_int(string_length(content)));
                prov_log(5, domain, line);
            }
        } else if (!accounts.empty()) {
            write_copies(pnp_mask_secrets(content, secrets), template_name, accounts, parameters);
        } else if (log_wanted(LOG_PROV, 7, domain)) {
            str line;
            str_format1(line, "File %s was rendered without a user", format_arg_string(template_name));
            prov_log(7, domain, line);
        }
    }
    if (log_wanted(LOG_PROV, 5, domain)) {
        str line;
        str_format2(line, "Generated file %s with size %d", format_arg_string(template_name),
                    format_arg_int(string_length(content)));
        prov_log(5, domain, line);
    }

    str recorded = entry->log ? parameter(parameters, "body") : pnp_mask_secrets(content, secrets);
    if (!string_is_empty(recorded)) {
        str password;
        // uri_password holds the name of a request parameter, not the password. The parameter's
        // value is what pnp_mask_header stars out in the stored header.
        auto named = string_is_empty(entry->uri_password) ? parameters.end() : parameters.find(entry->uri_password);
        if (named != parameters.end())
            password = named->second;
        bool http = equals_cstr(parameter(parameters, "http"), "true");
        bool https = equals_cstr(parameter(parameters, "https"), "true");
        for (int a : accounts) {
            pnp_history_record r;
            r.when = time_now();
            r.header = pnp_mask_header(parameter(parameters, "header"), password);
            r.address = parameter(parameters, "ip");
            r.file_name = parameter(parameters, "filename");
            r.template_name = template_name;
            r.size = string_length(recorded);
            r.encoding = entry->encoding;
            // "https" needs both flags; without http the record says "tftp", even if https is set.
            r.transport = str_from_cstr(http && https ? "https" : (http ? "http" : "tftp"));
            r.id = next_record_id++;
            // Oversized text is left out, but the record stays, and its size still tells the full
            // length.
            if (string_length(recorded) <= HISTORY_CONTENT_LIMIT)
                r.content = recorded;
            pnp_history_add(account_domain(a), a, r);
        }
    }
    return content;
}
