// The named arguments of a URL query text ("a=1&b=x%20y"), as REST handlers,
// the router and the session restore read them. Pure: no state, no lock.
#pragma once
#include "core/str.h"

// Up to six names at once. Items are split at '&'; an item's key and value
// are its first two fields at runs of '=' (leading ones skipped, a field
// ending at CR or LF), each %XX-decoded with '+' kept as '+'. The first
// slot whose name equals the key exactly takes the item; a later item of
// the same name wins. Every present flag starts false; a value is written
// only for a name that occurs (an item without '=' gives it ""), so the
// caller's value stays otherwise. A slot with an empty name never matches.
// names, values and present hold six slots each.
void parse_query_args(const str& query, const str* names, str* values, bool* present);

// The same for one to six names, each followed by the caller's value; the
// presence flags are not returned.
void query_args1(const str& query, const str& name1, str& value1);
void query_args2(const str& query, const str& name1, str& value1, const str& name2,
                 str& value2);
void query_args3(const str& query, const str& name1, str& value1, const str& name2,
                 str& value2, const str& name3, str& value3);
void query_args4(const str& query, const str& name1, str& value1, const str& name2,
                 str& value2, const str& name3, str& value3, const str& name4, str& value4);
void query_args5(const str& query, const str& name1, str& value1, const str& name2,
                 str& value2, const str& name3, str& value3, const str& name4, str& value4,
                 const str& name5, str& value5);
void query_args6(const str& query, const str& name1, str& value1, const str& name2,
                 str& value2, const str& name3, str& value3, const str& name4, str& value4,
                 const str& name5, str& value5, const str& name6, str& value6);

// The same for one to three names, each followed by the caller's value and
// its presence flag (set true or false by every call).
void query_args1_present(const str& query, const str& name1, str& value1, bool& present1);
void query_args2_present(const str& query, const str& name1, str& value1, bool& present1,
                         const str& name2, str& value2, bool& present2);
void query_args3_present(const str& query, const str& name1, str& value1, bool& present1,
                         const str& name2, str& value2, bool& present2, const str& name3,
                         str& value3, bool& present3);
