// The directory's entries: extensions of the requester's domain, address
// book rows (the requester's own and the domain's shared ones) and the
// contacts synchronised for the requester. How each kind is named (its
// display name, which is also its "cn=" DN), its first and last names, its
// mail address, and the value of each attribute, once as a search returns
// it and once as a filter compares it (the two differ in a few cells).
//
// Control side, under ctrl_run_mutex, reading the tables directly.
#pragma once
#include "core/str.h"

struct connection;

enum ldap_result_kind {
    LDAP_RESULT_EXTENSION = 0,    // id: the account (`users` row)
    LDAP_RESULT_ADDRESS_BOOK = 1, // id: an `adrbook` row
    LDAP_RESULT_SYNCED = 2,       // id: a `syncedcontacts` row
};

// One candidate entry of a search.
struct ldap_result {
    int kind;
    int id;
};

// How first and last names are joined: the `display_format` of the
// requester's domain, else setting `nameformat`.
enum ldap_name_style {
    LDAP_NAME_FIRST_SPACE_LAST = 0, // any other value, empty included
    LDAP_NAME_LAST_SPACE_FIRST = 1, // "l_space_f"
    LDAP_NAME_FIRST_COMMA_LAST = 2, // "f_comma_l"
    LDAP_NAME_LAST_COMMA_FIRST = 3, // "l_comma_f"
};
int ldap_name_style_of(int domain);

// What one search needs of its requester, read once: the domain (which
// chooses name style and number forms), its `show_cell` and `display`, and
// the connection for the log lines. A working record of one request, kept
// on the stack; copies share the text.
struct ldap_requester {
    const connection* c;
    int domain;
    int name_style;
    bool show_cell;
    str company;
};
void ldap_requester_init(ldap_requester& who, const connection& c);

// Display names, with the name style of the domain (the requester's).
// Empty first name: the last; empty last name: the first; an address book
// row with neither shows its `company`.
str extension_display_name(int domain, int extension_row);
str adrbook_display_name(int domain, int row);
str synced_contact_display_name(int domain, int row);
str ldap_display_name(const ldap_requester& who, const ldap_result& r);
// gn and sn: with the last name column empty, sn is the first name and gn
// is empty.
void extension_first_last(int extension_row, str& first, str& last);
void adrbook_first_last(int row, str& first, str& last);
// The bare address of the first ";"-separated entry that parses as a mail
// address; empty when none does.
str first_mail_address(const str& text);

// The attributes the directory knows; names are compared in lower case.
enum ldap_attribute {
    LDAP_ATTRIBUTE_UNKNOWN = -1,
    LDAP_ATTRIBUTE_CN = 0,          // cn, commonname
    LDAP_ATTRIBUTE_SN,              // sn, surname
    LDAP_ATTRIBUTE_GN,              // gn, givenname
    LDAP_ATTRIBUTE_TELEPHONE,       // telephonenumber
    LDAP_ATTRIBUTE_MOBILE,          // mobile, mobiletelephonenumber
    LDAP_ATTRIBUTE_FAX,
    LDAP_ATTRIBUTE_JPEGPHOTO,
    LDAP_ATTRIBUTE_COMPANY,
    LDAP_ATTRIBUTE_CATEGORY,
    LDAP_ATTRIBUTE_MAIL,
    LDAP_ATTRIBUTE_XMPP,
    LDAP_ATTRIBUTE_TITLE,
    LDAP_ATTRIBUTE_DEPARTMENT,
    LDAP_ATTRIBUTE_BUILDING,
    LDAP_ATTRIBUTE_OBJECTCATEGORY,
    LDAP_ATTRIBUTE_OBJECTCLASS,
};
int ldap_attribute_code(const str& name);
// The same for length bytes at name.
int ldap_attribute_code_bytes(const char* name, int length);

// Where a value lives while it is used: in place (a table cell or a
// constant: cell), joined from a first and a last name into joined, or
// computed into text. A filter reads every candidate's values, so it
// compares them there without copying; a cell stays valid until the next
// change of the tables.
constexpr int LDAP_JOINED_MAX = 256;
struct ldap_value {
    const str* cell = nullptr;
    int joined_length = -1; // bytes in joined; -1 none
    str text;
    char joined[LDAP_JOINED_MAX];
};
// The value's bytes (not NUL-terminated) and their number.
const char* ldap_value_bytes(const ldap_value& v, int& length);
str ldap_value_text(const ldap_value& v);

// The value a search returns for the attribute; false when the entry
// leaves it out (an empty value is left out by the caller too).
bool ldap_result_value(const ldap_requester& who, const ldap_result& r, int attribute, str& value);
// The value a filter compares; false for "no match", which makes the
// filter element false whatever its comparison, a presence test included.
// An extension entry whose account is no longer an extension has none.
bool ldap_filter_value(const ldap_requester& who, const ldap_result& r, int attribute, str& value);
bool ldap_filter_value_in(const ldap_requester& who, const ldap_result& r, int attribute, ldap_value& value);
