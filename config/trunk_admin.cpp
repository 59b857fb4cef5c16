// Whole-trunk writes and removals for administrators' requests.
#include "config/trunk_admin.h"

#include <vector>

#include "config/account_removal.h"
#include "config/web_forms.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "core/uuid.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// The columns a request sets; an absent one is cleared.
const char* const taken_columns[] = {
    "type",          "reg_pass",       "dir",              "dis",         "global",
    "reg_display",   "code",           "ani_regular",      "ani_emergency", "reg_account",
    "reg_registrar", "wrtc_dest_name", "wrtc_dest_number", "reg_keep",    "reg_user",
    "icid",          "require",        "other_headers",    "outbound_proxy", "remote_party",
    "dial_extension", "prefix",        "trusted",          "redirect",    "rfcrtp",
    "behind_nat",    "rtcpxr",         "analog",           "rtp_begin",   "rtp_end",
    "sip_port",      "prack",          "ice",              "send_email",  "use_uuid",
    "pidflo",        "reregister_dns", "use_history",      "ring180",     "t38_enabled",
    "earlymedia",    "failover",       "hru",              "hf",          "ht",
    "hpai",          "hppi",           "hrpi",             "hpr",         "hcv",
    "bcp",           "glob",           "country_code",     "area_code",   "request_timeout",
    "codecs",        "codec_lock",     "codec_count",      "pcap",        "dtmf_mode",
    "expires",       "fraction",       "minimum",          "from_user",   "from_source",
    "tel",           "dtmf",           "use_sdes",         "aadr",        "interoffice",
    "dialplan",      "cid_update",     "ignore_18x_sdp",   "user_defined_hdr", "hd",
    "cobusy",        "codest",
};

// Addresses and accounts: a second word would reach the registration and
// the request line as it is.
bool takes_first_word(const str& column)
{
    // Of the taken columns only these eight are cut to one word; a text column such as
    // "other_headers" keeps its blanks.
    static const char* const names[] = { "reg_account", "reg_registrar", "wrtc_dest_name", "wrtc_dest_number",
                                         "reg_keep",    "reg_user",      "icid",           "outbound_proxy" };
    for (const char* n : names)
        if (equals_cstr(column, n))
            return true;
    return false;
}

bool is_trim_char(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The two indexes close in from both ends, and the second loop stops at begin, so a text of blanks
// alone gives an empty string, which trunk_name_is_valid refuses. " a b " narrows from 0..5 to
// 1..4 and keeps its inner blank.
str trimmed(const str& text)
{
    int begin = 0, end = string_length(text);
    while (begin < end && is_trim_char(string_char_at(text, begin)))
        begin++;
    while (end > begin && is_trim_char(string_char_at(text, end - 1)))
        end--;
    return substr(text, begin, end - begin);
}

// The ranges are spelled out in ASCII, so the result does not depend on a locale and an accented
// letter is refused. Blanks at the ends pass here; create_trunk trims them before it asks.
bool trunk_name_is_valid(const str& name)
{
    if (string_is_empty(name))
        return false;
    for (int i = 0; i < string_length(name); i++) {
        int c = string_char_at(name, i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                  c == '&' || c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// An absent name reads the same as one given empty, which is how create_trunk clears columns. find
// leaves the map as it was, where operator[] would add the missing key.
str setting(const std::map<str, str>& settings, const str& name)
{
    auto it = settings.find(name);
    return it == settings.end() ? str() : it->second;
}

} // namespace

// The checks come before the first write to an existing row, so a refused rewrite leaves it as it
// was. A bad name and a duplicate are told apart by their attributes; the other refusals return 0
// without one.
int create_trunk(http_session& session, std::map<str, str>& settings)
{
    static const str yes = S("true");
    // A flag left by an earlier call in this session would otherwise be read as the result of this
    // one.
    session.variables.erase(S("dom_exists"));
    session.variables.erase(S("dom_name"));
    int domain = to_int(session_variable(session, S("domain")));
    str name = trimmed(setting(settings, S("name")));
    if (!trunk_name_is_valid(name)) {
        session.variables[S("dom_name")] = yes;
        return 0;
    }
    str domain_text = str_from_int(domain);
    // The search is within the domain, so two domains may each have a trunk of the same name.
    int existing = find_row2(trunks, trunks_domain.name, domain_text, trunks_name.name, name);
    // The presence of the key decides, not its value: "trunk" given as "0" takes the rewrite
    // branch and is refused there, it does not make a new trunk.
    auto given = settings.find(S("trunk"));
    int trunk = 0;
    if (given == settings.end()) {
        if (existing > 0) {
            session.variables[S("dom_exists")] = yes;
            return 0;
        }
        trunk = create_row(trunks, false);
        if (trunk == 0)
            return 0;
        // The row id is all that the default plan's entry needs, so this can run before the trunk
        // has its name and domain.
        ensure_default_dial_plan(domain, trunk);
        settings[S("trunk")] = str_from_int(trunk);
        set(trunks, trunk, trunks_uuid, random_uuid4(), false, false);
    } else {
        trunk = to_int(given->second);
        // A trunk that keeps its name finds itself: existing 7 with trunk 7 goes on, existing 7
        // with trunk 9 is refused.
        if (existing > 0 && existing != trunk) {
            session.variables[S("dom_exists")] = yes;
            return 0;
        }
        // Only a trunk of this domain may be rewritten: an id of another
        // tenant's trunk would move it here.
        if (trunk <= 0 || !row_exists(trunks, trunk) || !equals(get(trunks, trunk, trunks_domain), domain_text))
            return 0;
    }
    set(trunks, trunk, trunks_name, name, false, false);
    set(trunks, trunk, trunks_domain, domain_text, false, false);
    // A rewrite must carry the whole trunk, because a column left out is emptied and does not keep
    // its old value. "uuid" is not in the list and so survives a rewrite.
    for (const char* column : taken_columns) {
        str key = str_from_cstr(column);
        str value = setting(settings, key);
        if (takes_first_word(key))
            value = field(value, 0, ' ');
        set(trunks, trunk, key, value, false, false);
    }
    // The columns above are set with both flags false; the row is written once, after the last of
    // them.
    write_row(trunks, trunk, true);
    return trunk;
}

// Rows that refer to the trunk are found by its id as text. CO lines and dial-plan entries go
// before the trunk's own row, the aliases after it.
bool delete_trunk(const http_session&, int trunk)
{
    if (trunk <= 0)
        return true;
    str id = str_from_int(trunk);
    // The ids are copied first, so that the removals below do not change the table while it is
    // being searched.
    std::vector<int> lines;
    for (int line : find_rows(colines, colines_trunk.name, id))
        lines.push_back(line);
    for (int line : lines) {
        // The account of a line is the user of type "colines" whose id column holds the line's row
        // number.
        int account = find_row2(users, users_type.name, S("colines"), users_id.name, str_from_int(line));
        if (account > 0)
            delete_user(account);
        // Asked only after delete_user, since the line may be gone by then.
        if (row_exists(colines, line))
            delete_row(colines, line);
    }
    delete_rows(dial_plan_entry, dial_plan_entry_trunk.name, id);
    // The change hook in config/trunk_loader.cpp finds the row missing and passes the removal on.
    delete_row(trunks, trunk);
    std::vector<int> aliases;
    for (int alias : find_rows(user_alias, user_alias_trunk.name, id))
        aliases.push_back(alias);
    // Each id is checked again because removing one alias can take an account with it, and rows
    // collected above may have gone too.
    for (int alias : aliases)
        if (row_exists(user_alias, alias))
            delete_alias(alias);
    return true;
}
