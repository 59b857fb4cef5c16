// /rest/system/image, /rest/domain/<d>/image and
// /rest/domain/<d>/account/<a>/image: one "images" row per owner, category
// and resolution, with the web server's built-in pictures when none is
// stored; and the web version tag.
#include "web/rest/stored_images.h"

#include "config/accounts.h"
#include "core/dictionary.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "net/connection.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/static_files.h"

namespace {

// The query arguments that rest_image reads for the handlers below. Category and resolution are
// half of a row's key, the owner's domain and account being the other half; type matters when
// storing, ext when reading.
struct image_query {
    str resolution;
    str type;
    str category;
    str ext;
};

// Id 0 becomes the empty text, because store_image leaves the owner column of a new row unset for
// id 0. A lookup for "0" would miss such a row.
str id_text(int id)
{
    return id == 0 ? str() : str_from_int(id);
}

void unsupported_image(connection& c)
{
    rest_unsupported(c, S("REST: Unsupported call for image"));
}

// The built-in picture of an account type without a stored one.
const char* placeholder_file(const str& type)
{
    static const struct {
        const char* type;
        const char* file;
    } files[] = {
        { "attendants", "img/attendant.png" }, { "conferences", "img/conference.png" }, { "acds", "img/acd.png" },
        { "hunts", "img/hunt.png" },           { "orbits", "img/park.png" },             { "ivrnodes", "img/ivrnode.png" },
        { "hoots", "img/paging.png" },
    };
    // A type outside the table, such as "extensions" or the empty text, falls through to
    // nophoto.png.
    for (const auto& f : files)
        if (equals_cstr(type, f.type))
            return f.file;
    return "img/nophoto.png";
}

void send_image(connection& c, int row, const str& since)
{
    str modified = get(images, row, images_modified);
    str head;
    // The dates are compared as text, not as times: a 304 needs exactly the Last-Modified text
    // sent before. A row without a date is sent in full, even when since is empty too.
    if (!string_is_empty(modified) && equals(since, modified)) {
        str_format2(head, "%s 304 Not Modified\r\nDate: %s\r\nContent-Length: 0\r\n",
                    format_arg_string(c.http_version), format_arg_string(modified));
        append(head, server_header());
        append(head, S("\r\n"));
        send_reply_bytes(c, head);
        return;
    }
    str content = get(images, row, images_content);
    str type = image_served_type(get(images, row, images_mime));
    // An uploader's own type (HTML, SVG) would run as the web interface's
    // page in the browser of whoever looks at the picture.
    bool attachment = equals_cstr(type, "application/octet-stream");
    str_format6(head, "%s 200 Ok\r\nLast-Modified: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s%s\r\n",
                format_arg_string(c.http_version), format_arg_string(modified), format_arg_string(type),
                format_arg_int(string_length(content)),
                format_arg_cstr(attachment ? "Content-Disposition: attachment\r\nX-Content-Type-Options: nosniff\r\n"
                                           : "X-Content-Type-Options: nosniff\r\n"),
                format_arg_string(add_cookie_cors_headers(c)));
    // Appended by its length and not passed through the format, so that a picture holding zero
    // bytes goes out whole.
    append(head, content);
    send_reply_bytes(c, head);
}

void get_image(connection& c, int domain, int account, const image_query& q)
{
    // On the system's path the request's host picks the domain, so that a domain's own logo wins
    // over the system's.
    if (domain == 0 && account == 0)
        domain = find_domain(c.request_host);
    // With ext, the account it names in the same domain takes the place of the one in the path.
    int target = string_is_empty(q.ext) ? account : find_account(domain, q.ext);
    str d = str_from_int(domain);
    // The account's row comes first, then the domain's, then the system's. A target of 0 gives the
    // user text "0", which store_image never writes, so the search moves on to the domain.
    const str tries[3][2] = { { d, str_from_int(target) }, { d, str() }, { str(), str() } };
    str since = if_modified_since(c.request_headers);
    for (const auto& t : tries) {
        int row = find_row4(images, images_domain.name, t[0], images_user.name, t[1], images_category.name,
                            q.category, images_resolution.name, q.resolution);
        if (row != 0) {
            send_image(c, row, since);
            return;
        }
    }
    if (equals_cstr(q.category, "logo")) {
        serve_file(c, S("img/logo.svg"), since, domain, account);
        return;
    }
    // Only this size has built-in pictures; another resolution without a row ends in the 404
    // below. The type is looked up for the account in ext, so without ext the answer is
    // nophoto.png.
    if (equals_cstr(q.category, "picture") && equals_cstr(q.resolution, "150x150")) {
        int named = string_is_empty(q.ext) ? 0 : find_account(domain, q.ext);
        str type = named == 0 ? str() : get(users, named, users_type);
        serve_file(c, str_from_cstr(placeholder_file(type)), since, domain, account);
        return;
    }
    unsupported_image(c);
}

void delete_image(connection& c, int domain, int account, const image_query& q)
{
    str d = account != 0 || domain != 0 ? str_from_int(domain) : str();
    str u = account != 0 ? str_from_int(account) : str();
    delete_rows4(images, images_domain.name, d, images_user.name, u, images_category.name, q.category,
                 images_resolution.name, q.resolution);
    // The answer is true whether or not a row matched, and the version tag changes in both cases.
    send_rest_json(c, S("true"));
    str change = q.category;
    append(change, q.resolution);
    update_web_version_tag(change);
}

int owner_rows(const str& d, const str& u)
{
    // The narrowest column given limits the search; the loop then compares both columns. That
    // drops the accounts' rows from a domain's count, since they carry the same domain id.
    resultset rows = !string_is_empty(u)   ? find_rows(images, images_user.name, u)
                     : !string_is_empty(d) ? find_rows(images, images_domain.name, d)
                                           : all_rows(images);
    int n = 0;
    for (int row : rows)
        if (equals(get(images, row, images_domain), d) && equals(get(images, row, images_user), u))
            n++;
    return n;
}

void store_image(connection& c, int domain, int account, const image_query& q, const str& body)
{
    str d = id_text(domain);
    str u = id_text(account);
    int row = find_row4(images, images_domain.name, d, images_user.name, u, images_category.name, q.category,
                        images_resolution.name, q.resolution);
    // The size limit holds for new and replaced images, the row limit only for a new key. An owner
    // with 16 rows can still replace one of them, but a 17th combination gets the 413.
    if (string_length(body) > REST_IMAGE_MAX_BYTES || (row == 0 && owner_rows(d, u) >= REST_IMAGE_MAX_ROWS)) {
        send_rest_response(c, 413, S("Request Entity Too Large"), empty_str, empty_str);
        return;
    }
    if (row == 0) {
        row = create_row(images, false);
        if (row == 0) {
            unsupported_image(c);
            return;
        }
        // An owner column is left empty for id 0, which is what id_text searches for.
        if (domain != 0)
            set(images, row, images_domain, d, false, true);
        if (account != 0)
            set(images, row, images_user, u, false, true);
        set(images, row, images_category, q.category, false, true);
        set(images, row, images_resolution, q.resolution, false, true);
    }
    str mime;
    // Line breaks are dropped and the rest is kept: "image/png", CR, LF, "X" is stored as
    // "image/pngX", a type that image_served_type does not know.
    for (int i = 0; i < string_length(q.type); i++) {
        uint8_t ch = string_char_at(q.type, i);
        if (ch != '\r' && ch != '\n')
            append_char(mime, static_cast<char>(ch));
    }
    // Counts how often the row was stored: 1 after the first time, 2 after a replacement.
    int version = to_int(get(images, row, images_version)) + 1;
    set(images, row, images_modified, http_date(c), false, true);
    set(images, row, images_mime, mime, false, true);
    set(images, row, images_content, body, false, true);
    set(images, row, images_version, str_from_int(version), false, true);
    write_row(images, row, true);
    send_rest_json(c, S("true"));
    update_web_version_tag(body);
}

// False after the 403: the caller answers nothing more.
bool image_allowed(connection& c, int& domain, int& account, const str& method, const image_query& q)
{
    // Reading a logo is not refused. An id the caller has no right to is set to 0 in rest_image's
    // own variables, and with both at 0 get_image goes by the request's host.
    if (equals_cstr(method, "GET") && equals_cstr(q.category, "logo")) {
        if (!rest_can_access_account(c, account))
            account = 0;
        if (!rest_is_domain_admin(c, domain))
            domain = 0;
        return true;
    }
    // A system administrator passes the first test and still meets the second with domain 0, so
    // rest_is_domain_admin has to accept them there.
    bool allowed = true;
    if (domain == 0 && !rest_is_system_admin(c))
        allowed = false;
    else if (account == 0 && !rest_is_domain_admin(c, domain))
        allowed = false;
    // A domain's own images (account 0) need only its administrator.
    else if (account != 0 && !rest_can_access_account(c, account))
        allowed = false;
    if (!allowed)
        rest_deny(c);
    return allowed;
}

} // namespace

str image_served_type(const str& stored)
{
    // Parameters, blanks and case do not count: "IMAGE/JPEG; x=1" becomes "image/jpeg".
    str media = to_lower(trim(field(stored, 0, ';'), S(" \t")));
    static const char* const shown[] = { "image/png", "image/jpeg", "image/gif", "image/webp" };
    for (const char* s : shown)
        if (equals_cstr(media, s))
            return media;
    return S("application/octet-stream");
}

void update_web_version_tag(const str& text)
{
    // The old tag is part of the input, so storing the same image again still moves the tag on.
    str input = web_version_tag;
    append(input, text);
    web_version_tag = hex_encode(str_left(md5(input), 4), false);
}

void rest_image(connection& c, int domain, int account, const str& method, const str& body, const str& query)
{
    image_query q;
    query_args4(query, S("resolution"), q.resolution, S("type"), q.type, S("category"), q.category, S("ext"), q.ext);
    // This must run before the handlers, as it may change domain and account. It also comes before
    // the method check: a caller without rights gets 403 for PATCH, one with rights 404.
    if (!image_allowed(c, domain, account, method, q))
        return;
    if (equals_cstr(method, "GET"))
        get_image(c, domain, account, q);
    else if (equals_cstr(method, "DELETE"))
        delete_image(c, domain, account, q);
    else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))
        store_image(c, domain, account, q, body);
    else
        unsupported_image(c);
}
