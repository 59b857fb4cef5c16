// Directory entries: display names, first and last names, mail addresses
// and attribute values of extensions, address book rows and synced
// contacts.
#include "integrations/ldap/ldap_entries.h"

#include <cstring>

#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "core/lists.h"
#include "core/mail_address.h"
#include "net/connection.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// --- names -----------------------------------------------------------------------

int ldap_name_style_of(int domain)
{
    // An empty or unknown format falls through to first name, space, last name.
    str style = domain_name_format(domain);
    if (equals_cstr(style, "l_space_f"))
        return LDAP_NAME_LAST_SPACE_FIRST;
    if (equals_cstr(style, "f_comma_l"))
        return LDAP_NAME_FIRST_COMMA_LAST;
    if (equals_cstr(style, "l_comma_f"))
        return LDAP_NAME_LAST_COMMA_FIRST;
    return LDAP_NAME_FIRST_SPACE_LAST;
}

void ldap_requester_init(ldap_requester& who, const connection& c)
{
    // The requester keeps a pointer to the connection and must not outlive it. The domain's
    // settings are read once here, so that building values for many rows need not look them up
    // again.
    who.c = &c;
    who.domain = c.domain_id;
    who.name_style = ldap_name_style_of(c.domain_id);
    // Text other than exactly "true", an empty setting included, hides the mobile numbers.
    who.show_cell = equals_cstr(get_ref(domains, c.domain_id, domains_show_cell), "true");
    who.company = get(domains, c.domain_id, domains_display);
}

// Turns a style number back into the format text that join_first_last takes. A new style needs an
// entry here, a branch in ldap_name_style_of and its order and separator in join_into.
static str joined_name(int style, const str& first, const str& last)
{
    // The names of the styles, by their numbers.
    static const char* const formats[] = { "", "l_space_f", "f_comma_l", "l_comma_f" };
    // A number outside the table gets the empty format, the same as entry 0.
    bool known = style >= 0 && style < static_cast<int>(sizeof formats / sizeof formats[0]);
    return join_first_last(str_from_cstr(known ? formats[style] : ""), first, last);
}

static str adrbook_joined_name(int style, int row)
{
    const str& first = get_ref(adrbook, row, adrbook_first);
    const str& last = get_ref(adrbook, row, adrbook_name);
    // An entry without a person's name goes by its company.
    if (string_is_empty(first) && string_is_empty(last))
        return get(adrbook, row, adrbook_company);
    return joined_name(style, first, last);
}

// Takes a row of extensions, not an account. The display_name column serves as the last name.
str extension_display_name(int domain, int extension_row)
{
    return joined_name(ldap_name_style_of(domain), get_ref(extensions, extension_row, extensions_first_name),
                       get_ref(extensions, extension_row, extensions_display_name));
}

str adrbook_display_name(int domain, int row) { return adrbook_joined_name(ldap_name_style_of(domain), row); }

str synced_contact_display_name(int domain, int row)
{
    return joined_name(ldap_name_style_of(domain), get_ref(syncedcontacts, row, syncedcontacts_first),
                       get_ref(syncedcontacts, row, syncedcontacts_name));
}

// An account is a row of users; its id column holds the number of the matching extensions row as
// text.
static int extension_row_of(int account) { return to_int(get_ref(users, account, users_id)); }

// Joins with the style kept in the requester, where the functions above look it up on each call.
// What r.id means depends on the kind: an account for an extension, else a row of the contact's
// own table.
str ldap_display_name(const ldap_requester& who, const ldap_result& r)
{
    switch (r.kind) {
    case LDAP_RESULT_EXTENSION: {
        int row = extension_row_of(r.id);
        return joined_name(who.name_style, get_ref(extensions, row, extensions_first_name),
                           get_ref(extensions, row, extensions_display_name));
    }
    case LDAP_RESULT_ADDRESS_BOOK:
        return adrbook_joined_name(who.name_style, r.id);
    case LDAP_RESULT_SYNCED:
        return joined_name(who.name_style, get_ref(syncedcontacts, r.id, syncedcontacts_first),
                           get_ref(syncedcontacts, r.id, syncedcontacts_name));
    default:
        return empty_str;
    }
}

// A single name counts as the last name: first "Reception" with an empty last column gives last
// "Reception" and an empty first. The outputs must not be the column strings themselves, since
// they are written while the columns are still being read.
static void first_last(const str& first_column, const str& last_column, str& first, str& last)
{
    if (string_is_empty(last_column)) {
        last = first_column;
        first = empty_str;
        return;
    }
    first = first_column;
    last = last_column;
}

void extension_first_last(int extension_row, str& first, str& last)
{
    first_last(get_ref(extensions, extension_row, extensions_first_name),
               get_ref(extensions, extension_row, extensions_display_name), first, last);
}

void adrbook_first_last(int row, str& first, str& last)
{
    first_last(get_ref(adrbook, row, adrbook_first), get_ref(adrbook, row, adrbook_name), first, last);
}

// Takes the first entry of a semicolon-separated list that parses both as stored and after
// formatting; the result is the bare address without the name. Unusable entries are skipped, and a
// list with none gives an empty string.
str first_mail_address(const str& text)
{
    for (const str& entry : split_list(text, ';')) {
        str name, address;
        if (!parse_email_address(entry, name, address))
            continue;
        // The canonical form read back, as the mail side would address it.
        str again, bare;
        if (parse_email_address(format_mail_address(name, address), again, bare))
            return bare;
    }
    return empty_str;
}

// --- attributes ------------------------------------------------------------------

namespace {

// The names must be in lower case, as the lookup folds the asked name and not these; a capital
// here would never match. Two names may share one code.
const struct {
    const char* name;
    int code;
} attribute_names[] = {
    { "cn", LDAP_ATTRIBUTE_CN },
    { "commonname", LDAP_ATTRIBUTE_CN },
    { "sn", LDAP_ATTRIBUTE_SN },
    { "surname", LDAP_ATTRIBUTE_SN },
    { "gn", LDAP_ATTRIBUTE_GN },
    { "givenname", LDAP_ATTRIBUTE_GN },
    { "telephonenumber", LDAP_ATTRIBUTE_TELEPHONE },
    { "mobile", LDAP_ATTRIBUTE_MOBILE },
    { "mobiletelephonenumber", LDAP_ATTRIBUTE_MOBILE },
    { "fax", LDAP_ATTRIBUTE_FAX },
    { "jpegphoto", LDAP_ATTRIBUTE_JPEGPHOTO },
    { "company", LDAP_ATTRIBUTE_COMPANY },
    { "category", LDAP_ATTRIBUTE_CATEGORY },
    { "mail", LDAP_ATTRIBUTE_MAIL },
    { "xmpp", LDAP_ATTRIBUTE_XMPP },
    { "title", LDAP_ATTRIBUTE_TITLE },
    { "department", LDAP_ATTRIBUTE_DEPARTMENT },
    { "building", LDAP_ATTRIBUTE_BUILDING },
    { "objectcategory", LDAP_ATTRIBUTE_OBJECTCATEGORY },
    { "objectclass", LDAP_ATTRIBUTE_OBJECTCLASS },
};

// Whether a value is compared by a filter or returned by a search.
enum value_use { FOR_FILTER, FOR_RESULT };

// An ldap_value can point at a string instead of holding one, so these fixed answers need storage
// that outlives the call.
const str user_text = str_from_cstr("user");
const str contact_text = str_from_cstr("contact");
const str person_text = str_from_cstr("person");

str national(const ldap_requester& who, const str& number)
{
    // An empty number stays empty and is not put through the display form.
    if (string_is_empty(number))
        return number;
    return national_number_display(who.domain, number);
}

// A joined name in place: one of the parts when the other is empty, else
// both with the style's separator in the value's own bytes.
void join_into(ldap_value& v, int style, const str& first, const str& last)
{
    // Expects a fresh value, as a cell left from before would win over the joined bytes. With both
    // names empty the cell points at the empty last name, so the value is empty without a
    // separator.
    if (string_is_empty(first)) {
        v.cell = &last;
        return;
    }
    if (string_is_empty(last)) {
        v.cell = &first;
        return;
    }
    // The style is split into an order and a separator. An unknown style makes both false, which
    // gives first name, space, last name as in joined_name.
    bool last_first = style == LDAP_NAME_LAST_SPACE_FIRST || style == LDAP_NAME_LAST_COMMA_FIRST;
    bool comma = style == LDAP_NAME_FIRST_COMMA_LAST || style == LDAP_NAME_LAST_COMMA_FIRST;
    const str& a = last_first ? last : first;
    const str& b = last_first ? first : last;
    const char* separator = comma ? ", " : " ";
    int na = string_length(a), nb = string_length(b), ns = comma ? 2 : 1;
    // A name too long for the fixed buffer is built as a string of its own; cell and joined_length
    // stay unset, so the readers go on to text.
    if (na + ns + nb > LDAP_JOINED_MAX) {
        v.text = joined_name(style, first, last);
        return;
    }
    // Both parts are known to be non-empty here. Ann and Lee with a comma fill bytes 0-2, 3-4 and
    // 5-7, eight in all. No closing zero is written, so the bytes must be used with their length.
    memcpy(v.joined, str_peek_nonempty(a), static_cast<size_t>(na));
    memcpy(v.joined + na, separator, static_cast<size_t>(ns));
    memcpy(v.joined + na + ns, str_peek_nonempty(b), static_cast<size_t>(nb));
    // Setting the length is what marks the joined bytes as the value.
    v.joined_length = na + ns + nb;
}

void adrbook_join_into(ldap_value& v, int style, int row)
{
    // Follows the same company rule as adrbook_joined_name; keep the two alike, or a filter on cn
    // would compare another name than the one displayed.
    const str& first = get_ref(adrbook, row, adrbook_first);
    const str& last = get_ref(adrbook, row, adrbook_name);
    if (string_is_empty(first) && string_is_empty(last))
        v.cell = &get_ref(adrbook, row, adrbook_company);
    else
        join_into(v, style, first, last);
}

// gn and sn in place (extension_first_last without copies).
void first_last_into(ldap_value& v, const str& first_column, const str& last_column, bool want_last)
{
    // Ann with an empty last column gives Ann for sn and an empty gn, the rule of first_last. The
    // value borrows the column's string and is good only as long as that string.
    bool no_last = string_is_empty(last_column);
    if (want_last)
        v.cell = no_last ? &first_column : &last_column;
    else
        v.cell = no_last ? &empty_str : &first_column;
}

// The account's first mobile number, in the requester's national form.
str cell_number(const ldap_requester& who, int account)
{
    // Row 0 means not found, here and in the photo search below.
    int row = find_row(cells, cells_user.name, str_from_int(account));
    return row == 0 ? empty_str : national(who, get_ref(cells, row, cells_number));
}

// Looks for the account's image of category picture in exactly 150x150; other sizes do not count.
// Without one it returns false and leaves the value unset.
bool extension_photo(int account, ldap_value& v)
{
    static const str picture = str_from_cstr("picture");
    static const str resolution = str_from_cstr("150x150");
    int row = find_row3(images, images_user.name, str_from_int(account), images_category.name, picture,
                        images_resolution.name, resolution);
    if (row == 0)
        return false;
    v.cell = &get_ref(images, row, images_content);
    return true;
}

// Fills the value of one attribute, or returns false when the extension has none to give. An
// attribute with an empty column still returns true, so the caller gets an empty value and not a
// missing one.
bool extension_value(const ldap_requester& who, int account, int attribute, value_use use, ldap_value& v)
{
    // Names, mail, xmpp and title come from this extensions row; department and building come from
    // the account's users row.
    int row = extension_row_of(account);
    switch (attribute) {
    case LDAP_ATTRIBUTE_CN:
        join_into(v, who.name_style, get_ref(extensions, row, extensions_first_name),
                  get_ref(extensions, row, extensions_display_name));
        return true;
    case LDAP_ATTRIBUTE_SN:
    case LDAP_ATTRIBUTE_GN:
        first_last_into(v, get_ref(extensions, row, extensions_first_name),
                        get_ref(extensions, row, extensions_display_name), attribute == LDAP_ATTRIBUTE_SN);
        return true;
    case LDAP_ATTRIBUTE_TELEPHONE:
        // The account name is given as it is, without the national form used for outside numbers.
        v.text = account_name(account);
        return true;
    case LDAP_ATTRIBUTE_MOBILE:
        if (!who.show_cell) {
            // A filter compares an empty value; a search leaves it out.
            v.cell = &empty_str;
            return use == FOR_FILTER;
        }
        // An account without a cell gives an empty value and true, unlike the hidden case above.
        v.text = cell_number(who, account);
        return true;
    case LDAP_ATTRIBUTE_JPEGPHOTO:
        // Photos are returned by a search but never compared by a filter, which also spares the
        // image lookup there.
        return use == FOR_RESULT && extension_photo(account, v);
    case LDAP_ATTRIBUTE_COMPANY:
        // Points into the requester, so the requester must live as long as the value.
        v.cell = &who.company;
        return true;
    case LDAP_ATTRIBUTE_MAIL:
        // Gives one checked address, while the address book below gives its column as stored.
        v.text = first_mail_address(get_ref(extensions, row, extensions_email_address));
        return true;
    case LDAP_ATTRIBUTE_XMPP:
        v.cell = &get_ref(extensions, row, extensions_xmpp_adr);
        return true;
    case LDAP_ATTRIBUTE_TITLE:
        v.cell = &get_ref(extensions, row, extensions_position);
        return true;
    case LDAP_ATTRIBUTE_DEPARTMENT:
        v.cell = &get_ref(users, account, users_department);
        return true;
    case LDAP_ATTRIBUTE_BUILDING:
        v.cell = &get_ref(users, account, users_building);
        return true;
    case LDAP_ATTRIBUTE_OBJECTCLASS:
        v.cell = &user_text;
        return true;
    default:
        return false; // fax, category and unknown names
    }
}

// Works like extension_value, but row is the address book row itself. All three numbers take the
// requester's national form, for filters and results alike.
bool adrbook_value(const ldap_requester& who, int row, int attribute, value_use use, ldap_value& v)
{
    switch (attribute) {
    case LDAP_ATTRIBUTE_CN:
        adrbook_join_into(v, who.name_style, row);
        return true;
    case LDAP_ATTRIBUTE_SN:
    case LDAP_ATTRIBUTE_GN:
        first_last_into(v, get_ref(adrbook, row, adrbook_first), get_ref(adrbook, row, adrbook_name),
                        attribute == LDAP_ATTRIBUTE_SN);
        return true;
    case LDAP_ATTRIBUTE_TELEPHONE:
        v.text = national(who, get_ref(adrbook, row, adrbook_number));
        return true;
    case LDAP_ATTRIBUTE_MOBILE:
        v.text = national(who, get_ref(adrbook, row, adrbook_mobile));
        return true;
    case LDAP_ATTRIBUTE_FAX:
        v.text = national(who, get_ref(adrbook, row, adrbook_fax));
        return true;
    case LDAP_ATTRIBUTE_COMPANY:
        v.cell = &get_ref(adrbook, row, adrbook_company);
        return true;
    case LDAP_ATTRIBUTE_CATEGORY:
        v.cell = &get_ref(adrbook, row, adrbook_category);
        return true;
    case LDAP_ATTRIBUTE_MAIL:
        v.cell = &get_ref(adrbook, row, adrbook_email);
        return true;
    case LDAP_ATTRIBUTE_TITLE:
        // Searchable, but phones are not shown an address book title.
        if (use == FOR_RESULT)
            return false;
        v.cell = &get_ref(adrbook, row, adrbook_position);
        return true;
    case LDAP_ATTRIBUTE_OBJECTCLASS:
        v.cell = &contact_text;
        return true;
    default:
        return false;
    }
}

// Synced contacts answer fewer attributes: company, mail and title, among others, return false
// here.
bool synced_value(const ldap_requester& who, int row, int attribute, value_use use, ldap_value& v)
{
    const str& first = get_ref(syncedcontacts, row, syncedcontacts_first);
    const str& name = get_ref(syncedcontacts, row, syncedcontacts_name);
    switch (attribute) {
    case LDAP_ATTRIBUTE_CN:
        join_into(v, who.name_style, first, name);
        return true;
    case LDAP_ATTRIBUTE_SN:
        // A filter on sn also finds a contact with a lone first name: Ann with an empty name
        // compares as Ann. The result still returns the empty name, and gn is Ann in both uses.
        v.cell = use == FOR_FILTER && string_is_empty(name) ? &first : &name;
        return true;
    case LDAP_ATTRIBUTE_GN:
        v.cell = &first;
        return true;
    case LDAP_ATTRIBUTE_TELEPHONE: {
        const str& number = get_ref(syncedcontacts, row, syncedcontacts_number);
        // A filter compares the national form, while a search returns the number as stored.
        if (use == FOR_FILTER)
            v.text = national(who, number);
        else
            v.cell = &number;
        return true;
    }
    case LDAP_ATTRIBUTE_MOBILE:
        v.text = national(who, get_ref(syncedcontacts, row, syncedcontacts_mobile));
        return true;
    case LDAP_ATTRIBUTE_OBJECTCLASS:
        v.cell = &contact_text;
        return true;
    default:
        return false;
    }
}

bool attribute_value(const ldap_requester& who, const ldap_result& r, int attribute, value_use use,
                     ldap_value& v)
{
    // Answered before the split by kind, since it is the same for all three. The value is set even
    // when the kind is unknown, so callers must go by the return value.
    if (attribute == LDAP_ATTRIBUTE_OBJECTCATEGORY) {
        v.cell = &person_text;
        // The range test relies on the three kinds having consecutive numbers, with the synced
        // kind last.
        return r.kind >= LDAP_RESULT_EXTENSION && r.kind <= LDAP_RESULT_SYNCED;
    }
    switch (r.kind) {
    case LDAP_RESULT_EXTENSION: return extension_value(who, r.id, attribute, use, v);
    case LDAP_RESULT_ADDRESS_BOOK: return adrbook_value(who, r.id, attribute, use, v);
    case LDAP_RESULT_SYNCED: return synced_value(who, r.id, attribute, use, v);
    default: return false;
    }
}

} // namespace

// Takes a name by pointer and length, so it can lie inside a larger buffer without a closing zero.
// Letters are folded by adding 32 to A-Z alone, whatever the locale: Mail becomes mail and finds
// its entry.
int ldap_attribute_code_bytes(const char* name, int length)
{
    for (const auto& a : attribute_names) {
        int n = static_cast<int>(strlen(a.name));
        // Equal lengths are required first, so mobile cannot match the start of
        // mobiletelephonenumber, and name is not read past its end.
        if (n != length)
            continue;
        int i = 0;
        while (i < n && (name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]) == a.name[i])
            i++;
        if (i == n)
            return a.code;
    }
    return LDAP_ATTRIBUTE_UNKNOWN;
}

int ldap_attribute_code(const str& name) { return ldap_attribute_code_bytes(str_peek(name), string_length(name)); }

// A set cell wins, then joined bytes, then text. The pointer leads into the value or the string it
// borrows, so it must not be used after either is gone.
const char* ldap_value_bytes(const ldap_value& v, int& length)
{
    if (v.cell != nullptr) {
        length = string_length(*v.cell);
        return str_peek(*v.cell);
    }
    if (v.joined_length >= 0) {
        length = v.joined_length;
        return v.joined;
    }
    length = string_length(v.text);
    return str_peek(v.text);
}

// Gives the value as a str, testing the three forms in the same order as ldap_value_bytes; a
// change to one belongs in both.
str ldap_value_text(const ldap_value& v)
{
    if (v.cell != nullptr)
        return *v.cell;
    if (v.joined_length >= 0)
        return str_from_bytes(v.joined, v.joined_length);
    return v.text;
}

bool ldap_result_value(const ldap_requester& who, const ldap_result& r, int attribute, str& value)
{
    ldap_value v;
    // On false the caller's value is left as it was.
    if (!attribute_value(who, r, attribute, FOR_RESULT, v))
        return false;
    value = ldap_value_text(v);
    return true;
}

// Gives the value without making a str of it, for comparing many entries; it may point into tables
// or the requester. An extension result whose account is not an extension gives no value, so no
// attribute of it can be compared.
bool ldap_filter_value_in(const ldap_requester& who, const ldap_result& r, int attribute, ldap_value& value)
{
    if (r.kind == LDAP_RESULT_EXTENSION && !is_extension(r.id))
        return false;
    return attribute_value(who, r, attribute, FOR_FILTER, value);
}

// The same lookup for callers that want a str, which does not depend on the local value once this
// returns.
bool ldap_filter_value(const ldap_requester& who, const ldap_result& r, int attribute, str& value)
{
    ldap_value v;
    if (!ldap_filter_value_in(who, r, attribute, v))
        return false;
    value = ldap_value_text(v);
    return true;
}
