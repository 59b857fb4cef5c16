// Plug-and-play over HTTP (see plug_and_play.h).
#include "provisioning/plug_and_play.h"

#include <algorithm>

#include "calls/presence/registration_contacts.h"
#include "calls/provisioning_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/records.h"
#include "core/regex.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/str_literal.h"
#include "crypto/hmac.h"
#include "net/access_list.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Resolves a requested file name to its definition, works out who is asking, and lists the
// accounts the device may be served. pnp_authenticate picks the definition, records a proven
// account in the parameters map and hands back a MAC; pnp_device_accounts then finds that MAC's
// device row and walks its user list. Without credentials the answer hangs on the "pnp_open"
// setting, which window_is_open reads and renew_window moves. The caps map is the only changing
// state kept here between calls.
str pnp_setting(const str& name)
{
    int index = setting_index_by_name(name);
    return index < SETTING_COUNT ? ctrl_read_registry(index) : str();
}

str pnp_setting(const char* name) { return pnp_setting(str_from_cstr(name)); }

bool is_hex_digit(int ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

static int lower_ascii(int ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; }
static int upper_ascii(int ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; }

// Walks both texts in step, one pattern character per name character. After a false result capture
// may still hold the characters taken before the mismatch, so use it only on true.
bool pnp_pattern_match(const str& name, const str& pattern, str& capture)
{
    str_clear(capture);
    int n = string_length(name);
    int p = string_length(pattern);
    int i = 0;
    for (; i < n && i < p; i++) {
        int c = string_char_at(name, i);
        int q = string_char_at(pattern, i);
        if (q == '?')
            append_char(capture, static_cast<uint8_t>(c));
        else if (q == '#') {
            if (!is_hex_digit(c))
                return false;
        } else if (lower_ascii(c) != lower_ascii(q))
            return false;
    }
    // The loop stops at the shorter text, so both lengths must be reached: "cfg.xm" against
    // "cfg.xml" ends with i = 6 = n, but p = 7.
    return i == n && i == p;
}

str pnp_path_tail(const str& path, const str& pattern)
{
    int slashes = 0;
    for (int i = 0; i < string_length(pattern); i++)
        if (string_char_at(pattern, i) == '/')
            slashes++;
    int seen = 0;
    // Counts slashes from the end. Pattern "b/cfg.xml" has one slash, so in "/prov/a/b/cfg.xml"
    // the second slash from the end is the cut and "b/cfg.xml" remains.
    for (int i = string_length(path) - 1; i >= 0; i--)
        if (string_char_at(path, i) == '/' && ++seen == slashes + 1)
            return substr_from(path, i + 1);
    return path;
}

str extract_mac_address(const str& text, char separator)
{
    str digits;
    for (int i = 0; i < string_length(text); i++) {
        int ch = string_char_at(text, i);
        if (is_hex_digit(ch)) {
            append_char(digits, static_cast<uint8_t>(upper_ascii(ch)));
            continue;
        }
        // The test for 0 keeps a NUL byte in the text from counting as a separator.
        if (separator != 0 && ch == static_cast<uint8_t>(separator))
            continue;
        // A run is judged only when it ends, so 13 digits in a row are dropped as a whole and not
        // cut to 12.
        if (string_length(digits) == 12)
            break;
        str_clear(digits);
    }
    return string_length(digits) == 12 ? digits : str();
}

// Unlike extract_mac_address this returns at the twelfth digit, so further hex digits after it do
// no harm; the first other character ends the attempt.
str pnp_mac_at(const str& text)
{
    str digits;
    for (int i = 0; i < string_length(text); i++) {
        int ch = string_char_at(text, i);
        if (ch == '-' || ch == ':')
            continue;
        if (!is_hex_digit(ch))
            break;
        append_char(digits, static_cast<uint8_t>(upper_ascii(ch)));
        if (string_length(digits) == 12)
            return digits;
    }
    return str();
}

bool pnp_user_agent_passes(const pnp_file_entry& entry, const str& user_agent)
{
    return string_is_empty(entry.user_agent) || !string_is_empty(regex_match(user_agent, entry.user_agent, true));
}

bool pnp_entry_matches(const pnp_file_entry& entry, const str& name, const str& user_agent)
{
    str capture;
    // The first pattern that fits the name decides. The user-agent test is the same for each
    // pattern of the entry, so trying the others could not change the answer.
    for (const auto& pattern : entry.patterns)
        if (pnp_pattern_match(name, pattern.first, capture))
            return pnp_user_agent_passes(entry, user_agent);
    return false;
}

namespace {

str parameter(const pnp_request_parameters& parameters, const str& name)
{
    auto it = parameters.find(name);
    return it == parameters.end() ? str() : it->second;
}

// An empty stored password never matches.
bool password_matches(int account, const str& given)
{
    if (account == 0)
        return false;
    str stored = get_account_setting(account, S("web_pass"));
    return !string_is_empty(stored) && secrets_equal(given, stored);
}

void prov_log(int level, int domain, const str& line)
{
    if (log_wanted(LOG_PROV, level, domain))
        log_add_message_both(LOG_PROV, level, domain, line);
}

// A device row for a MAC that came with valid URI credentials.
void create_device(const str& mac, int account, int domain)
{
    int device = create_row(macs, false);
    // Row 0 means no row was created; nothing may be written then.
    if (device == 0)
        return;
    set(macs, device, macs_adr, mac, false, false);
    set(macs, device, macs_pass, random_alnum(16), false, false);
    set(macs, device, macs_user, str_from_int(account), false, false);
    set(macs, device, macs_domain, str_from_int(domain), true, true);
    update_device_index(device, str(), str_from_int(account));
}

} // namespace

bool pnp_authenticate(int domain, const str& file, const str& transport, const str& user_agent,
                      str& template_name, bool& auth_required, str& mac, str& capture, bool& digest,
                      pnp_request_parameters& parameters)
{
    // Only a credentials check below may name the request's account.
    parameters.erase(S("curr_user"));
    const pnp_file_list* list = pnp_files_for_domain(domain);
    if (list == nullptr)
        return false;
    const pnp_file_entry* chosen = nullptr;
    int mac_position = -1;
    // The first definition that passes both name and user agent wins. A name match with the wrong
    // user agent does not end the search, so several definitions can share a name and differ by
    // phone. Each try clears capture, which leaves the winner's text in it.
    for (const auto& item : *list) {
        for (const auto& pattern : item.second.patterns) {
            if (pnp_pattern_match(file, pattern.first, capture) && pnp_user_agent_passes(item.second, user_agent)) {
                chosen = &item.second;
                mac_position = pattern.second;
                break;
            }
        }
        if (chosen != nullptr)
            break;
    }
    if (chosen == nullptr) {
        // A failed try can leave part of a name behind.
        str_clear(capture);
        return false;
    }
    const pnp_file_entry& entry = *chosen;
    // Set before the transport check, so the caller has it even when the transport is refused.
    auth_required = !entry.anonymous;
    if ((equals_cstr(transport, "tftp") && !entry.allow_tftp) ||
        (equals_cstr(transport, "http") && !entry.allow_http) ||
        (equals_cstr(transport, "https") && !entry.allow_https))
        return false;

    str_clear(mac);
    if (entry.uamac != 0) {
        // Plain digits are tried first, then ":" and "-". "Desk/2 00:04:13:aa:bb:cd" yields only
        // two-digit runs without a separator, and 000413AABBCD with ":".
        for (char separator : { '\0', ':', '-' }) {
            mac = extract_mac_address(user_agent, separator);
            if (!string_is_empty(mac))
                break;
        }
        if (string_is_empty(mac))
            mac = extract_mac_address(file, 0);
    }

    static const str curr_user = S("curr_user");
    // At this point a MAC can only come from the uamac step; one found through the pattern's
    // position is read later and does not count here. Once this branch is taken the Basic header
    // is not looked at, even if the URI parameters are absent or wrong.
    if (!string_is_empty(mac) && !string_is_empty(entry.uri_username) && !string_is_empty(entry.uri_password)) {
        auto name = parameters.find(entry.uri_username);
        auto password = parameters.find(entry.uri_password);
        if (name != parameters.end() && password != parameters.end()) {
            int account = find_account(domain, url_decode_form(name->second, false));
            if (password_matches(account, url_decode_form(password->second, false))) {
                parameters[curr_user] = str_from_int(account);
                // A known MAC keeps its row and its users; only a new one gets a device.
                if (find_row(macs, macs_adr.name, mac) == 0)
                    create_device(mac, account, domain);
            }
        }
    } else {
        str authorization = parameter(parameters, S("authorization"));
        if (equals_cstr(to_lower(word_by_set(authorization, 0, space_str)), "basic")) {
            str decoded = base64_decode(word_by_set(authorization, 1, space_str));
            int colon = find_char(decoded, ':');
            // The name must not be empty. The text after the colon is the password, further colons
            // included: "40:secret40:" gives "secret40:".
            if (colon > 0) {
                int account = find_account(domain, str_left(decoded, colon));
                if (password_matches(account, substr_from(decoded, colon + 1)))
                    parameters[curr_user] = str_from_int(account);
            }
        }
    }

    digest = entry.digest;
    // A negative position means the pattern has no MAC in it. For "cfg000413aabbcc.xml" with
    // position 3 the reading starts at the first "0" and gives 000413AABBCC.
    if (string_is_empty(mac) && mac_position >= 0 && mac_position <= string_length(file))
        mac = pnp_mac_at(substr_from(file, mac_position));
    // Checked here as well as in prov_log, so the line is not formatted when nobody wants it.
    if (log_wanted(LOG_PROV, 8, domain)) {
        str line;
        if (string_is_empty(mac))
            str_format1(line, "PnP: Found no MAC for file %s", format_arg_string(file));
        else
            str_format2(line, "PnP: Extracted MAC %s for file %s", format_arg_string(mac), format_arg_string(file));
        prov_log(8, domain, line);
    }
    template_name = entry.name;
    // True does not mean that credentials were valid; the caller has to weigh auth_required
    // against "curr_user".
    return true;
}

// --- windows ------------------------------------------------------------------

int64_t pnp_window_end(const str& text)
{
    return static_cast<int64_t>(hex_to_u64(text));
}

// An empty setting counts as closed before any time is compared.
static bool window_is_open(int account, int64_t now)
{
    str text = get_account_setting(account, S("pnp_open"));
    return !string_is_empty(text) && ns_diff_seconds(pnp_window_end(text), now) >= 0;
}

namespace {

int64_t window_length_ns()
{
    int minutes = to_int(pnp_setting("pnp_after"));
    // Widened to 64 bits before multiplying: 30 minutes are 1.8e12 ns, far beyond 32 bits. A
    // negative setting counts as 0.
    return static_cast<int64_t>(minutes < 0 ? 0 : minutes) * 60 * 1000000000LL;
}

// What this unit last wrote into an account's window, and how far it may
// move that window.
struct window_cap {
    // Compared as text with the stored setting to tell this unit's own writes from others'.
    str written;
    // Latest end, in ns, that renewing may reach.
    int64_t cap = 0;
};
std::map<int, window_cap>& window_caps()
{
    static std::map<int, window_cap> caps;
    return caps;
}

// With "pnp_after" at 30, a window ending in 2 seconds is moved to minute 30, which also becomes
// the cap. A fetch at minute 10 wants minute 40 but is held to 30. A window set to end at minute
// 60 gets the cap 60 and stays there, because the end is never moved back.
void renew_window(int account, int64_t now)
{
    str text = get_account_setting(account, S("pnp_open"));
    int64_t end = pnp_window_end(text);
    int64_t wanted = now + window_length_ns();
    window_cap& cap = window_caps()[account];
    // A window someone else (re)opened starts a new cap.
    if (!equals(cap.written, text))
        cap.cap = std::max(end, wanted);
    int64_t renewed = std::max(end, std::min(wanted, cap.cap));
    cap.written = u64_to_hex(static_cast<uint64_t>(renewed));
    if (!equals(cap.written, text))
        set_account_setting(account, S("pnp_open"), cap.written);
}

} // namespace

// Only looks: unlike pnp_device_accounts it renews no window and trusts no address.
bool pnp_window_open(int device)
{
    int64_t now = clock_now_ns();
    for (const str& piece : split(get(macs, device, macs_user), ' ')) {
        int account = to_int(piece);
        if (account > 0 && is_extension(account) && window_is_open(account, now))
            return true;
    }
    return false;
}

void pnp_trust_address(const socket_address& address, const str& comment)
{
    // An address already listed keeps its entry as it is, so repeated fetches do not prolong the
    // trust.
    if (acl_lookup(address.address, ACL_TRANSPORT_HTTP) != 0)
        return;
    socket_address a;
    a.address = address.address;
    a.port = 0;
    // The width follows the address length: 4 bytes give 8 * 4 + 16 = 48 bits.
    int bits = 8 * string_length(a.address) + 16;
    int64_t seconds = window_length_ns() / 1000000000LL;
    acl_add_address(a, bits, true, ACL_TRANSPORT_HTTP, static_cast<int>(seconds), comment);
}

std::vector<int> pnp_device_accounts(int domain, const str& mac, const str& address, bool authenticated,
                                     const str& user_agent)
{
    std::vector<int> out;
    if (string_is_empty(mac))
        return out;
    int device = find_row(macs, macs_adr.name, mac);
    if (device == 0)
        return out;
    if (!string_is_empty(user_agent) && provisioning_hooks.js_model_http != nullptr) {
        str vendor, model, version;
        provisioning_hooks.js_model_http(mac, user_agent, vendor, model, version);
        // An empty vendor means the hook did not recognise the phone; the stored vendor, model and
        // version then stay.
        if (!string_is_empty(vendor)) {
            set(macs, device, macs_vendor, vendor, false, false);
            set(macs, device, macs_model, model, false, false);
            set(macs, device, macs_version, version, true, true);
        }
    }
    std::vector<int> extensions;
    for (const str& piece : split(get(macs, device, macs_user), ' ')) {
        int account = to_int(piece);
        if (account > 0 && is_extension(account))
            extensions.push_back(account);
    }
    bool open = false;
    if (!authenticated) {
        int64_t now = clock_now_ns();
        // Does not stop at the first open window, because each open one is to be renewed. One open
        // window is enough for all extensions of the device to be returned.
        for (int account : extensions) {
            if (window_is_open(account, now)) {
                renew_window(account, now);
                open = true;
            }
        }
    }
    if (!authenticated && !open)
        return out;
    for (int account : extensions) {
        if (!authenticated) {
            str comment;
            str_format3(comment, "%s@%s (%s)", format_arg_string(account_name(account)),
                        format_arg_string(domain_name(domain)), format_arg_string(mac));
            socket_address peer;
            peer.address = address;
            // Runs once per extension, but after the address is listed the later calls return
            // early, so the comment names the first extension in row order.
            pnp_trust_address(peer, comment);
        }
        out.push_back(account);
    }
    // Sorted by name and not by account number; accounts with equal names keep the order of the
    // device row.
    std::stable_sort(out.begin(), out.end(),
                     [](int a, int b) { return less_than(account_name(a), account_name(b)); });
    return out;
}
