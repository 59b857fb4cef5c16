// What an IVR node does with a result: dial it, or work through the
// node's answer list of "action:" verbs and web services. The SOAP answer
// and the "url" action's answer come back later through the HTTP client;
// both name the call object and the node, and act only while the call is
// still at that node (a late answer must not steer a call that moved to a
// queue or an attendant).
#include "features/attendant/ivrnode.h"

#include <cstring>

#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/dialling.h"
#include "calls/control/recording_control.h"
#include "calls/control/teardown.h"
#include "calls/feature_services.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/soap_envelope.h"
#include "calls/uri_text.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/phone_number.h"
#include "core/regex.h"
#include "core/str_literal.h"
#include "features/acd/service_leg.h"
#include "formats/xml.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

static const int SOAP_ATTEMPTS = 3;

// Ends the call but leaves r.call set, so the loop in ivr_apply_answer tests row_exists as well as
// r.call before it runs another entry.
void ivrnode_hangup(ivrnode_leg& r)
{
    hangup_call(static_cast<int>(r.call), 486, S("Busy Here"), false);
}

// Copies the row ids and normalises the number while the record is still attached, then clears
// r.call and dials with the copies. Callers must not use r.call as a row afterwards: it is 0,
// which also stops the list loop in ivr_apply_answer.
void ivrnode_goto(ivrnode_leg& r, const str& destination)
{
    int call = static_cast<int>(r.call);
    int node = static_cast<int>(r.account);
    str number = normalize_phone_number(ivrnode_domain(r), destination);
    // The new owner takes the call object over: nothing of ours goes back.
    r.call = 0;
    dial_number(node, account_dial_plan(node), call, number);
}

// --- placeholders ------------------------------------------------------------------

static const str name_space = str_from_cstr(" \t\r\n");

// Works left to right through the decoded text and copies into a separate buffer, which is why
// inserted values are not expanded again. With input "42", "a{input}b" appends "a", then "42",
// moves at from 0 to 8, and the closing step appends "b".
str expand_ivr_placeholders(const str& value, const std::map<str, str>& variables)
{
    // Decoding comes before the insertion, so a "%" in an inserted value is kept as it is, whereas
    // an encoded brace in the template counts as a placeholder brace.
    str text = url_decode_form(value, false);
    str out;
    int at = 0;
    int size = string_length(text);
    while (at < size) {
        // open and close count from at, not from the start of text; that is why at grows by close
        // + 1.
        str rest = substr_from(text, at);
        int open = find_char(rest, '{');
        int close = find_char(rest, '}');
        if (open < 0 || close < 0 || close < open)
            break;
        append(out, substr(rest, 0, open));
        str name = trim(substr(rest, open + 1, close - open - 1), name_space);
        auto found = variables.find(name);
        if (found != variables.end())
            append(out, found->second);
        at += close + 1;
    }
    if (at < size)
        append(out, substr_from(text, at));
    return out;
}

// --- the settable names of "set" ---------------------------------------------------

// What a caller may change through a node's "set" verb, which nothing
// authenticates: forwarding, presence and service-flag switches. Never a
// credential, a PIN or the account's identity.
static const char* const settable_names[] = {
    "cfa",      "cfb",         "cfn",          "cfd",           "cfr",      "cfn_timeout",
    "dnd",      "dnd_reason",  "dnd_cust_reason", "hunt",       "avail",    "loggedout",
    "lang_audio", "lang_web",  "mb_enable",    "cw",            "anonymous", "block_cid",
    "wakeup",   "state",       "night",        "tagline",
};

// Compares exactly and with case, so "CFA" is refused although "cfa" is listed. verb_set asks here
// before it logs or writes the change, so adding a name to the table makes it changeable through a
// node's "set" entry.
bool ivrnode_settable(const str& name)
{
    for (const char* n : settable_names)
        if (equals_cstr(name, n))
            return true;
    return false;
}

// --- the verbs ---------------------------------------------------------------------

namespace {

struct action_entry {
    str verb;
    std::map<str, str> parameters; // expanded values
};

// "action:verb?name=value&..." with the name text before the first ":"
// compared without case.
bool parse_action(const str& entry, const std::map<str, str>& variables, action_entry& out)
{
    int colon = find_char(entry, ':');
    if (colon < 0 || !equals_nocase_cstr(substr(entry, 0, colon), "action"))
        return false;
    str rest = substr_from(entry, colon + 1);
    int question = find_char(rest, '?');
    out.verb = to_lower(question < 0 ? rest : substr(rest, 0, question));
    if (question < 0)
        return true;
    str query = substr_from(rest, question + 1);
    int n = string_length(query);
    int at = 0;
    // The <= lets one last empty part through, as in "a=1&" where at reaches n = 4; its empty name
    // is skipped. at is advanced before that continue, or the loop would not end.
    while (at <= n) {
        int amp = find_char(substr_from(query, at), '&');
        int length = amp < 0 ? n - at : amp;
        str part = substr(query, at, length);
        at += length + 1;
        int eq = find_char(part, '=');
        str name = eq < 0 ? part : substr(part, 0, eq);
        if (string_is_empty(name))
            continue;
        // The query is split at "&" and "=" before the value is decoded, so an encoded "&" stays
        // inside its value. A repeated name keeps its last value, and a name without "=" gets an
        // empty one.
        out.parameters[name] =
            expand_ivr_placeholders(eq < 0 ? str() : substr_from(part, eq + 1), variables);
    }
    return true;
}

str param(const action_entry& a, const char* name)
{
    auto found = a.parameters.find(str_from_cstr(name));
    return found == a.parameters.end() ? str() : found->second;
}

// An "account" parameter wins over the fallback even when the lookup finds nobody. The fallback is
// the account that the input itself names, or 0, and the callers take 0 as not found.
int target_account(const action_entry& a, int domain, int fallback)
{
    str account = param(a, "account");
    return string_is_empty(account) ? fallback : find_account(domain, account);
}

void verb_dialplan(ivrnode_leg& r, const action_entry& a, const str& input, int domain, int fallback)
{
    int target = target_account(a, domain, fallback);
    if (target == 0) {
        ivrnode_log1(r, 3, "IVR Node: User %s not found", input);
        return;
    }
    str plan_name = param(a, "plan");
    // Searched by name and domain together, so a plan of the same name in another domain does not
    // match.
    int plan = find_row2(dial_plan, dial_plan_name.name, plan_name, dial_plan_domain.name,
                         str_from_int(domain));
    if (plan == 0) {
        ivrnode_log1(r, 3, "IVR Node: Dial plan %s not found", plan_name);
        return;
    }
    if (log_wanted(LOG_APP, 8, domain)) {
        str line;
        str_format2(line, "IVR Node: Set dial plan for destination %s to %s", format_arg_string(input),
                    format_arg_string(plan_name));
        log_add_message_both(LOG_APP, 8, domain, line);
    }
    set(users, target, users_dial_plan, str_from_int(plan), true, false);
}

// Checks the target, then the name, then the permission; each failure logs and returns before
// anything is written. Name and value may both carry caller input through "{input}", so the name
// is tested after expansion.
void verb_set(ivrnode_leg& r, const action_entry& a, const str& input, int domain, int fallback)
{
    int target = target_account(a, domain, fallback);
    if (target == 0) {
        ivrnode_log1(r, 3, "IVR Node: User %s not found", input);
        return;
    }
    str name = param(a, "name");
    str value = param(a, "value");
    if (string_is_empty(name)) {
        ivrnode_log(r, 3, "IVR Node: Parameter not set");
        return;
    }
    if (!ivrnode_settable(name)) {
        ivrnode_log1(r, 3, "IVR Node: Parameter %s may not be set, ignored", name);
        return;
    }
    int node = static_cast<int>(r.account);
    str text;
    str_format3(text, "IVR node %s set parameter %s to %s", format_arg_string(account_name(node)),
                format_arg_string(name), format_arg_string(value));
    http_session nobody;
    log_account_change(node, nobody, text);
    set_account_setting(target, name, value);
}

// Works on the leg named by leg_call_id and leaves r.call alone, so later entries of the list
// still run while the call row exists.
void verb_refer(ivrnode_leg& r, const action_entry& a, int domain)
{
    str dest = param(a, "dest");
    if (string_is_empty(dest)) {
        ivrnode_log(r, 3, "IVR Node: Destination missing for refer");
        return;
    }
    str number = normalize_phone_number(domain, dest);
    post_send_refer_to(r.leg_call_id, sip_name_addr_text(number, number, domain_name(domain), false));
}

void send_soap_request(ivrnode_leg& r, const str& address, const str& input, int domain);
void send_url_request(ivrnode_leg& r, const str& input, int domain);

} // namespace

// Carries out a node's result. Without a list the input is the destination and an empty input a
// hang-up, which the reply handlers use by passing false. With a list the entries run in order;
// web requests only start here, and their answers arrive later through web_callback or
// ivrnode_action_reply.
void ivr_apply_answer(ivrnode_leg& r, const str& input, bool use_list)
{
    str list = use_list ? ivrnode_setting(r, "soap_uri") : str();
    int domain = ivrnode_domain(r);
    if (string_is_empty(trim(list, name_space))) {
        if (string_is_empty(input))
            ivrnode_hangup(r);
        else
            ivrnode_goto(r, input);
        return;
    }
    // An empty input names no account, so "dialplan" and "set" then need an "account" parameter.
    int fallback = string_is_empty(input) ? 0 : find_account(domain, input);
    std::map<str, str> variables;
    // The only placeholder that list entries know; another name such as "{from}" expands to
    // nothing.
    variables[S("input")] = input;
    for (int i = 0;; i++) {
        str entry = service_leg_word(list, i);
        if (string_is_empty(entry))
            break;
        // An entry that handed the call on or hung it up ends the list:
        // the rest would act on a call that is no longer ours.
        if (r.call == 0 || !row_exists(cobjs, static_cast<int>(r.call)))
            break;
        action_entry a;
        // An entry that is not an action is taken as a SOAP address. The loop does not wait for
        // the answer, so the following entries run before it arrives.
        if (!parse_action(entry, variables, a)) {
            send_soap_request(r, entry, input, domain);
            continue;
        }
        if (equals_cstr(a.verb, "dialplan")) {
            verb_dialplan(r, a, input, domain, fallback);
        } else if (equals_cstr(a.verb, "set")) {
            verb_set(r, a, input, domain, fallback);
        } else if (equals_cstr(a.verb, "cmc")) {
            set_client_matter_code(static_cast<int>(r.call), param(a, "value"));
        } else if (equals_cstr(a.verb, "lang")) {
            str value = param(a, "value");
            ivrnode_log1(r, 7, "IVR Node: Set language to %s", value);
            set(cobjs, static_cast<int>(r.call), cobjs_lang, value, false, false);
        } else if (equals_cstr(a.verb, "goto")) {
            str dest = param(a, "dest");
            if (string_is_empty(dest))
                ivrnode_log(r, 3, "IVR Node: Destination missing for goto");
            else
                ivrnode_goto(r, dest);
        } else if (equals_cstr(a.verb, "refer")) {
            verb_refer(r, a, domain);
        } else if (equals_cstr(a.verb, "bye")) {
            ivrnode_hangup(r);
        } else if (equals_cstr(a.verb, "url")) {
            send_url_request(r, input, domain);
        } else {
            ivrnode_log1(r, 3, "IVR Node: Unknown action %s", a.verb);
        }
    }
}

// An empty playlist changes nothing, not even the digits. Only the exact text "false" keeps the
// collected digits; an absent clear or "False" drops them.
void ivrnode_play_answer(ivrnode_leg& r, const str& playlist, const str& clear)
{
    if (string_is_empty(playlist))
        return;
    if (!equals_cstr(clear, "false"))
        r.digits = str();
    r.playlist = playlist;
    ivrnode_play_next(r);
}

// --- the requests ------------------------------------------------------------------

// "call-object-row node-account call-id": the row alone could name a
// later call that reused it.
static str request_context(const ivrnode_leg& r)
{
    // The id goes last because call_at_node reads it back as everything from the third word on,
    // e.g. "12 5 abc" for call 12, node 5 and id "abc".
    str out;
    str_format3(out, "%d %d %s", format_arg_int(static_cast<int32_t>(r.call)),
                format_arg_int(static_cast<int32_t>(r.account)),
                format_arg_string(get(cobjs, static_cast<int>(r.call), cobjs_id)));
    return out;
}

static void soap_reply(const str& tag, const str&, const str&, int code, const str& body,
                       const header_list&)
{
    web_callback(tag, code, body);
}

namespace {

void send_soap_request(ivrnode_leg& r, const str& address, const str& input, int domain)
{
    // Without the hook the entry is passed over without a log line, and no answer will come to
    // steer the call.
    if (feature_hooks.soap_ivr_input_request == nullptr)
        return;
    int call = static_cast<int>(r.call);
    int leg = static_cast<int>(r.leg);
    str body = feature_hooks.soap_ivr_input_request(get(legs, leg, legs_cid), input,
                                                    get(cobjs, call, cobjs_from),
                                                    get(cobjs, call, cobjs_to),
                                                    get(legs, leg, legs_source));
    str scheme, host, path;
    parse_url(address, scheme, host, path);
    header_list headers;
    split_headers(headers, S("SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n"));
    http_client_request(domain, request_context(r), scheme, host, path, S("POST"), body, headers,
                        soap_reply, SOAP_ATTEMPTS);
}

void url_reply(const str& argument, int status, const str& body)
{
    ivrnode_action_reply(argument, status, body);
}

void send_url_request(ivrnode_leg& r, const str& input, int domain)
{
    str settings = ivrnode_setting(r, "acturl_settings");
    if (string_is_empty(settings))
        return;
    if (feature_hooks.http_request_with_auth == nullptr) {
        // Static, so the line is logged once for the whole process and not at each "url" entry.
        static bool told = false;
        if (!told) {
            told = true;
            ivrnode_log(r, 5, "IVR Node: No action URL client, \"url\" action not sent");
        }
        return;
    }
    int call = static_cast<int>(r.call);
    int node = static_cast<int>(r.account);
    str from = get(cobjs, call, cobjs_from);
    std::map<str, str> variables;
    variables[S("cnam")] = name_addr_display_part(from);
    variables[S("from")] = name_addr_user_part(from);
    variables[S("to")] = name_addr_user_part(get(cobjs, call, cobjs_to));
    variables[S("account")] = account_name(node);
    variables[S("domain")] = domain_name(domain);
    variables[S("input")] = input;
    str context;
    // This context ends after the node, so ivrnode_action_reply has to call call_at_node with
    // with_id false; asking for the id would compare it with words that are not there.
    str_format2(context, "%d %d", format_arg_int(call), format_arg_int(node));
    feature_hooks.http_request_with_auth(domain, settings, variables, url_reply, context);
}

// The call of a reply's context while it is still at the node that asked;
// 0 otherwise. The SOAP context also names the call's "id".
int call_at_node(const str& context, bool with_id)
{
    int call = to_int(field(context, 0, ' '));
    int node = to_int(field(context, 1, ' '));
    if (call <= 0 || !row_exists(cobjs, call) || !is_ivrnode(node))
        return 0;
    if (!is_call_type(get(cobjs, call, cobjs_type), CALL_TYPE_IVRNODE) ||
        to_int(get(cobjs, call, cobjs_iu)) != node)
        return 0;
    if (with_id && !equals(get(cobjs, call, cobjs_id), words_from(context, 2, ' ')))
        return 0;
    return call;
}

// --- reading the SOAP answer -----------------------------------------------------------

void append_utf8(str& out, uint32_t c)
{
    // The lead byte carries the top bits and each further byte six. 0xE9 takes the second branch:
    // 0xC0 | 3 and 0x80 | 0x29 give C3 A9. The caller has to keep c at or below 0x10FFFF, since
    // the last branch does not test it.
    if (c < 0x80) {
        append_char(out, static_cast<uint8_t>(c));
    } else if (c < 0x800) {
        append_char(out, static_cast<uint8_t>(0xC0 | (c >> 6)));
        append_char(out, static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        append_char(out, static_cast<uint8_t>(0xE0 | (c >> 12)));
        append_char(out, static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        append_char(out, static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else {
        append_char(out, static_cast<uint8_t>(0xF0 | (c >> 18)));
        append_char(out, static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
        append_char(out, static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        append_char(out, static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
}

// The five predefined entities and numeric references, in one pass; any
// other "&" stays as written (the answer may declare no entities).
str decode_text(const str& raw)
{
    static const struct {
        const char* name;
        char c;
    } named[] = { { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' } };
    // Output goes to a separate buffer and is not read again, so "&amp;lt;" becomes "&lt;" and not
    // "<".
    str out;
    int n = string_length(raw);
    const char* p = str_peek(raw);
    for (int i = 0; i < n; i++) {
        if (p[i] != '&') {
            append_char(out, static_cast<uint8_t>(p[i]));
            continue;
        }
        bool done = false;
        for (const auto& e : named) {
            int len = static_cast<int>(strlen(e.name));
            if (i + 1 + len <= n && memcmp(p + i + 1, e.name, static_cast<size_t>(len)) == 0) {
                append_char(out, static_cast<uint8_t>(e.c));
                i += len;
                done = true;
                break;
            }
        }
        if (!done && i + 2 < n && p[i + 1] == '#') {
            bool hex = p[i + 2] == 'x' || p[i + 2] == 'X';
            int j = i + (hex ? 3 : 2);
            uint32_t c = 0;
            int digits = 0;
            // At most eight digits, so even hexadecimal FFFFFFFF fits the 32 bits of c. "&#x41;"
            // reads 4 and 1 to 65. With a ninth digit p[j] is no ";" and the reference stays text.
            for (; j < n && digits < 8; j++, digits++) {
                int d = p[j];
                int v = d >= '0' && d <= '9' ? d - '0'
                        : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                        : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                      : -1;
                if (v < 0)
                    break;
                c = c * (hex ? 16 : 10) + static_cast<uint32_t>(v);
            }
            // Nothing is consumed unless the reference is complete and in range. Otherwise i still
            // points at the "&", which is copied alone, and the rest follows as plain characters.
            if (digits > 0 && j < n && p[j] == ';' && c > 0 && c <= 0x10FFFF) {
                append_utf8(out, c);
                i = j;
                done = true;
            }
        }
        if (!done)
            append_char(out, '&');
    }
    return out;
}

// Calls f(child) for each element directly inside node.
template <class F> void each_child(const xml_node& node, F f)
{
    // Works on its own copy of the node's text, from which xml_next_token takes one token at a
    // time; nodes without a name are passed over. The child is destroyed right after f returns, so
    // f must copy what it wants to keep.
    str buffer = xml_text(node);
    while (!string_is_empty(buffer)) {
        str token = xml_next_token(buffer);
        xml_node child;
        xml_parse(child, token, XML_DOCUMENT);
        if (!string_is_empty(child.name))
            f(child);
        xml_node_destroy(child);
    }
}

// Ignores the namespace prefix and the case, so "soap:Body" and "body" both match "Body".
bool name_is(const xml_node& node, const char* name)
{
    return equals_nocase_cstr(xml_local_name(node.name), name);
}

struct soap_answer {
    str wavfile, clear, destination;
};

// False when the body is no answer we read: too large, or carrying a
// document type (no entity of the answer's own is ever expanded).
bool read_soap_answer(const str& body, soap_answer& out)
{
    if (string_length(body) > IVRNODE_MAX_ANSWER)
        return false;
    // The whole lower-cased body is searched, so the marker is found in any case, and an answer
    // that has it anywhere, even inside text, is refused.
    if (find(to_lower(body), S("<!doctype")) >= 0 || find(to_lower(body), S("<!entity")) >= 0)
        return false;
    xml_node root;
    xml_parse(root, body, XML_DOCUMENT);
    // Another structure leaves out empty and still returns true, so web_callback ends in a hang-up
    // through the empty destination. A repeated element overwrites the earlier one.
    if (name_is(root, "Envelope")) {
        each_child(root, [&](const xml_node& b) {
            if (!name_is(b, "Body"))
                return;
            each_child(b, [&](const xml_node& o) {
                if (!name_is(o, "IVROutput"))
                    return;
                each_child(o, [&](const xml_node& e) {
                    if (name_is(e, "WavFile"))
                        out.wavfile = decode_text(xml_text(e));
                    else if (name_is(e, "Clear"))
                        out.clear = decode_text(xml_text(e));
                    else if (name_is(e, "Destination"))
                        out.destination = decode_text(xml_text(e));
                });
            });
        });
    }
    xml_node_destroy(root);
    return true;
}

void log_status(int domain, int level, const char* format, int status, const str* text)
{
    if (!log_wanted(LOG_APP, level, domain))
        return;
    str line;
    if (text != nullptr)
        str_format2(line, format, format_arg_int(status), format_arg_string(*text));
    else
        str_format1(line, format, format_arg_int(status));
    log_add_message_both(LOG_APP, level, domain, line);
}

} // namespace

// For a call still at its node, an unreadable or non-2xx answer hangs up, a wav file is played,
// and otherwise the destination is dialled. ctrl_run_mutex must be held, since the handler reads
// and changes call rows.
void web_callback(const str& context, int status, const str& body)
{
    mutex_must_own(ctrl_run_mutex, "web_callback", 1);
    int call = call_at_node(context, true);
    if (call == 0) {
        int row = to_int(field(context, 0, ' '));
        int domain = row > 0 && row_exists(cobjs, row) ? to_int(get(cobjs, row, cobjs_domain)) : 0;
        if (domain != 0 && log_wanted(LOG_APP, 7, domain))
            log_add_message_both(LOG_APP, 7, domain, S("IVR Node: Answer for a call that left the node, ignored"));
        return;
    }
    ivrnode_leg r;
    ivrnode_leg_create(r, call, 0);
    // Taken before anything can hang up or hand on the call, because the log lines below still
    // need it.
    int domain = ivrnode_domain(r);
    soap_answer answer;
    // A status outside 200 to 299 skips the parsing. A 200 with a refused body logs both lines
    // below, a 500 only the second.
    bool readable = status >= 200 && status <= 299 && read_soap_answer(body, answer);
    if (!readable) {
        ivr_apply_answer(r, str(), false);
        if (status >= 200 && status <= 299)
            log_status(domain, 3, "IVR Node: Unreadable answer with code %d, hanging up", status,
                       nullptr);
        log_status(domain, 3, "IVR Node: Received http code %d", status, nullptr);
        ivrnode_leg_destroy(r);
        return;
    }
    // A wav file takes precedence; a destination in the same answer is then ignored.
    if (!string_is_empty(answer.wavfile)) {
        log_status(domain, 8, "IVR Node: Received response code %d with wav %s", status, &answer.wavfile);
        ivrnode_play_answer(r, answer.wavfile, answer.clear);
        ivrnode_leg_destroy(r);
        return;
    }
    log_status(domain, 8, "IVR Node: Received response code %d with destination %s", status,
               &answer.destination);
    // The first record is finished before a second is built from the same call row, so two records
    // are not open on one call. The second then dials or, with an empty destination, hangs up.
    ivrnode_leg_destroy(r);
    ivrnode_leg second;
    ivrnode_leg_create(second, call, 0);
    ivr_apply_answer(second, answer.destination, false);
    ivrnode_leg_destroy(second);
}

// "acturl_regex": each pattern starts at a non-blank (its delimiter) and
// runs to its second delimiter, then to the next blank or tab; blanks may
// stand in the expression only.
static void split_reply_patterns(const str& text, std::vector<str>& out)
{
    // "!a b!x! !c!d!" gives "!a b!x!" and "!c!d!": the blank before the second delimiter belongs
    // to the expression, the first one after it ends the pattern.
    int n = string_length(text);
    const char* p = str_peek(text);
    int i = 0;
    while (i < n) {
        while (i < n && (p[i] == ' ' || p[i] == '\t'))
            i++;
        if (i >= n)
            break;
        int start = i;
        char delimiter = p[i++];
        while (i < n && p[i] != delimiter)
            i++;
        if (i >= n)
            break; // no second delimiter: ignored
        i++;
        while (i < n && p[i] != ' ' && p[i] != '\t')
            i++;
        out.push_back(substr(text, start, i - start));
    }
}

// An error status returns without touching the call, unlike web_callback, which hangs up. With a
// good status the first pattern that yields text decides the destination, so the order in
// "acturl_regex" matters; when none does, the empty input hangs the call up.
void ivrnode_action_reply(const str& context, int status, const str& body)
{
    if (status < 200 || status > 299)
        return;
    int call = call_at_node(context, false);
    if (call == 0)
        return;
    ivrnode_leg r;
    ivrnode_leg_create(r, call, 0);
    int domain = ivrnode_domain(r);
    std::vector<str> patterns;
    split_reply_patterns(ivrnode_setting(r, "acturl_regex"), patterns);
    for (const str& pattern : patterns) {
        if (log_wanted(LOG_APP, 9, domain)) {
            str line;
            str_format2(line, "IVR Node: Trying to match pattern %s against %s", format_arg_string(pattern),
                        format_arg_string(body));
            log_add_message_both(LOG_APP, 9, domain, line);
        }
        str result = regex_substitute(body, pattern);
        if (string_is_empty(result))
            continue;
        log_status(domain, 8, "IVR Node: Received response code %d with destination %s", status, &result);
        ivr_apply_answer(r, result, false);
        // ivr_apply_answer cleared r.call when it dialled, so this destroy writes nothing over the
        // new owner's state.
        ivrnode_leg_destroy(r);
        return;
    }
    ivr_apply_answer(r, str(), false);
    log_status(domain, 3, "IVR Node: Received http code %d", status, nullptr);
    ivrnode_leg_destroy(r);
}
