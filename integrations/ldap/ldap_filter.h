// LDAP search filters (RFC 4511 4.5.1.7), evaluated straight from their BER
// form (read in place, without copies) against one candidate entry at every
// call, and written as text for the search's log line. A filter's tag number (low five bits) is its kind:
// 0 and, 1 or, 2 not, 3 equalityMatch, 4 substrings, 5 greaterOrEqual,
// 6 lessOrEqual, 7 present; approxMatch (8), extensibleMatch (9) and the
// rest match nothing. Of a substrings filter only the first component
// counts. A filter whose elements cannot be read (cut short, or a length
// beyond its content) is false, also under a not.
//
// Control side, inside a search, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct ldap_requester;
struct ldap_result;

// Comparison modes. Value and assertion are compared with A-Z lower-cased,
// order over unsigned bytes, a proper prefix being the smaller.
enum ldap_compare_mode {
    LDAP_COMPARE_INITIAL = 0,          // the value begins with the assertion
    LDAP_COMPARE_ANY = 1,              // the value contains it
    LDAP_COMPARE_FINAL = 2,            // the value ends with it
    LDAP_COMPARE_EQUAL = 3,
    LDAP_COMPARE_GREATER_OR_EQUAL = 4,
    LDAP_COMPARE_LESS_OR_EQUAL = 5,
    LDAP_COMPARE_PRESENT = 6,          // the value is not empty
};
bool ldap_compare_value(int mode, const str& value, const str& assertion);

// Whether the entry's filter value of the attribute (any case) compares
// true; false where the entry has no such value.
bool ldap_filter_attribute_value(const ldap_requester& who, int mode, const str& attribute,
                                 const str& assertion, const ldap_result& r);

bool ldap_filter_match(const ldap_requester& who, int tag, const str& content, const ldap_result& r);
// The evaluators of each kind, on the filter element's content.
bool ldap_filter_and(const ldap_requester& who, const str& content, const ldap_result& r);
bool ldap_filter_or(const ldap_requester& who, const str& content, const ldap_result& r);
bool ldap_filter_not(const ldap_requester& who, const str& content, const ldap_result& r);
bool ldap_filter_equal(const ldap_requester& who, const str& content, const ldap_result& r);
bool ldap_filter_substrings(const ldap_requester& who, const str& content, const ldap_result& r);
bool ldap_filter_greater_or_equal(const ldap_requester& who, const str& content, const ldap_result& r);
bool ldap_filter_less_or_equal(const ldap_requester& who, const str& content, const ldap_result& r);
bool ldap_filter_present(const ldap_requester& who, const str& content, const ldap_result& r);

// The text form for logs: "cn=jo*" for a simple filter, "(&(cn=jo*)(mail=*))"
// for a composite one; "???" for a kind it does not know.
str ldap_filter_to_string(int tag, const str& content);
