// SIP messages: life cycle, making requests and responses, header access,
// body parts and the repeated-message test.
#include "sip/message/sip_message.h"

#include "core/constants.h"
#include "runtime/log.h"
#include "sip/message/sip_quoting.h"

// Built before every ordinary static object, after the string constants.
#define SIP_CONSTANT __attribute__((init_priority(103)))

// Builds, reads and edits one sip_message record passed in by the caller. Text comes in through
// sip_message_from_text or parse_text_into, which store it and hand it to parse_sip_message, while
// make_request and make_response fill a fresh record field by field. Header access has two layers:
// get_header, get_headers and the editing functions work on extra_headers alone, whereas
// header_value and header_values first map the name to a typed field or list and then fall back to
// those extra headers. same_message compares two records by the fields that identify them, and the
// body_part functions fill single parts.
const str sip_method_invite SIP_CONSTANT = str_from_cstr("INVITE");
const str sip_method_ack SIP_CONSTANT = str_from_cstr("ACK");
const str sip_method_cancel SIP_CONSTANT = str_from_cstr("CANCEL");
const str sip_method_bye SIP_CONSTANT = str_from_cstr("BYE");
const str sip_method_prack SIP_CONSTANT = str_from_cstr("PRACK");
const str sip_method_update SIP_CONSTANT = str_from_cstr("UPDATE");
const str sip_method_refer SIP_CONSTANT = str_from_cstr("REFER");
const str sip_method_info SIP_CONSTANT = str_from_cstr("INFO");
const str sip_method_message SIP_CONSTANT = str_from_cstr("MESSAGE");
const str sip_method_publish SIP_CONSTANT = str_from_cstr("PUBLISH");
const str sip_method_subscribe SIP_CONSTANT = str_from_cstr("SUBSCRIBE");
const str sip_method_notify SIP_CONSTANT = str_from_cstr("NOTIFY");
const str sip_method_register SIP_CONSTANT = str_from_cstr("REGISTER");
const str sip_method_options SIP_CONSTANT = str_from_cstr("OPTIONS");
const str sip_method_discover SIP_CONSTANT = str_from_cstr("DISCOVER");
const str sip_method_ping SIP_CONSTANT = str_from_cstr("PING");
const str sip_version_text SIP_CONSTANT = str_from_cstr("SIP/2.0");

// --- life cycle ------------------------------------------------------------------
// The record has some fifty fields; the compiler's member-wise copy and a
// fresh value for init cover every one of them, which a hand-written list
// could silently miss when a field is added.

void sip_message_init(sip_message& m) { m = sip_message(); }

// text must live outside m: the reset empties m's own strings before text is read.
void sip_message_from_text(sip_message& m, const str& text)
{
    sip_message_init(m);
    m.text = text;
    parse_sip_message(m);
}

// Clears nothing itself before the parse, unlike sip_message_from_text, so values set beforehand,
// such as connection, are still there when parsing starts.
void parse_text_into(sip_message& m, const str& text)
{
    m.text = text;
    parse_sip_message(m);
}

void make_request(sip_message& m, const str& method, const name_addr& from, const name_addr& to,
                  const str& call_id, const str& cseq_method)
{
    // The arguments may be parts of m itself.
    name_addr f(from), t(to);
    // Taken before the reset, which would otherwise empty arguments that refer to m's own fields.
    str me(method), id(call_id), cm(cseq_method);
    sip_message_init(m);
    m.is_request = true;
    m.method = me;
    m.from = f;
    m.to = t;
    m.call_id = id;
    // An ACK made with an empty cseq_method gets "ACK" here, while a CANCEL given "X" keeps "X".
    m.cseq_method = string_is_empty(cm) ? me : cm;
    m.cseq = 0;
    m.max_forwards = 70;
}

void make_response(sip_message& m, int status, const str& reason, const sip_message& request)
{
    // Answering in place: the reset below would wipe the request before its fields are read. The
    // nested call gets a separate copy, so it takes the other path and the recursion ends after
    // one level.
    if (&m == &request) {
        sip_message copy(request);
        make_response(m, status, reason, copy);
        return;
    }
    // reason may be m's own reason text, which the reset would empty.
    str why(reason);
    sip_message_init(m);
    m.is_request = false;
    m.method = sip_version_text;
    // Keeps the rule that status is not negative: -5 becomes 0, and sip_message_is_empty then
    // reports the response as empty.
    m.status = status < 0 ? 0 : status;
    m.reason = why;
    m.from = request.from;
    m.to = request.to;
    m.call_id = request.call_id;
    m.cseq = request.cseq;
    m.cseq_method = request.cseq_method;
    m.connection = request.connection;
    m.websocket = request.websocket;
    m.port_number = request.port_number;
    m.domain = request.domain;
    m.logged = request.logged;
    // The hop list is taken whole and in order, so the response has the request's Via count and
    // top branch, both of which same_message compares for responses.
    m.via = request.via;
    m.record_route = request.record_route;
    m.path = request.path;
    m.history_info = request.history_info;
    // Replaces the 70 that the reset has just set.
    m.max_forwards = 0;
}

void sip_message_copy(sip_message& dst, const sip_message& src)
{
    if (&dst != &src)
        dst = src;
}

// Returns dst itself, also for self-assignment, so calls can be chained.
sip_message& sip_message_assign(sip_message& dst, const sip_message& src)
{
    if (&dst != &src)
        dst = src;
    return dst;
}

// is_request stays as it was, yet sip_message_is_empty is true afterwards for both kinds, because
// method is emptied and status set to 0. Use sip_message_init when the transport and routing
// fields must go as well.
void clear_sip_message(sip_message& m)
{
    str_clear(m.text);
    str_clear(m.body);
    str_clear(m.method);
    name_addr_default_init(m.from);
    name_addr_default_init(m.to);
    str_clear(m.call_id);
    str_clear(m.cseq_method);
    str_clear(m.expires);
    str_clear(m.reason);
    sip_uri_init(m.request_uri);
    str_clear(m.request_version);
    m.via.clear();
    m.route.clear();
    m.record_route.clear();
    m.path.clear();
    m.history_info.clear();
    m.contact.clear();
    str_clear(m.content_type);
    m.body_parts.clear();
    m.extra_headers.clear();
    str_clear(m.boundary);
    m.cseq = 0;
    m.status = 0;
}

// Releases what the fields hold by putting a fresh value in their place; m stays a usable, empty
// message.
void sip_message_destroy(sip_message& m) { m = sip_message(); }

// A freshly initialised message counts as a response with status 0 and is therefore empty too.
bool sip_message_is_empty(const sip_message& m)
{
    return m.is_request ? string_is_empty(m.method) : m.status == 0;
}

// --- headers -------------------------------------------------------------------

static bool named(const sip_header& h, const str& name, const str& alt_name)
{
    // The test for an empty alt_name comes first so that leaving it out cannot match an entry
    // whose own name is empty.
    return same_nocase(h.name, name) ||
           (!string_is_empty(alt_name) && same_nocase(h.name, alt_name));
}

// Looks in extra_headers only: a Call-ID that the parser put into call_id is not found here, but
// header_value finds it.
str get_header(const sip_message& m, const str& name, const str& alt_name)
{
    for (const sip_header& h : m.extra_headers)
        if (named(h, name, alt_name))
            return h.value;
    return str();
}

// alt_name is read at once, so it must not be null; pass "" when there is no second name.
str get_header(const sip_message& m, const char* name, const char* alt_name)
{
    for (const sip_header& h : m.extra_headers)
        if (same_nocase(h.name, name) || (*alt_name != 0 && same_nocase(h.name, alt_name)))
            return h.value;
    return str();
}

std::vector<str> get_headers(const sip_message& m, const str& name, const str& alt_name,
                             bool split, uint8_t separator)
{
    std::vector<str> out;
    for (const sip_header& h : m.extra_headers) {
        if (!named(h, name, alt_name))
            continue;
        if (!split) {
            out.push_back(h.value);
            continue;
        }
        // An empty piece is the only way out of this loop. "INVITE, ACK" cut at ',' gives "INVITE"
        // and then " ACK" with its blank kept; the next index gives an empty piece and ends the
        // walk.
        for (int k = 0;; k++) {
            str piece = field(h.value, k, separator);
            if (string_is_empty(piece))
                break;
            out.push_back(piece);
        }
    }
    return out;
}

// Returns whole entries, so the caller also sees each name as it was written and can tell which of
// the two names matched.
std::vector<sip_header> get_header_records(const sip_message& m, const str& name,
                                           const str& alt_name)
{
    std::vector<sip_header> out;
    for (const sip_header& h : m.extra_headers)
        if (named(h, name, alt_name))
            out.push_back(h);
    return out;
}

// compact is null for headers looked up by their full name alone.
static bool is_either(const str& name, const char* full, const char* compact)
{
    return same_nocase(name, full) || (compact != nullptr && same_nocase(name, compact));
}

// Compares the name with each typed header in turn; the first match decides, and the extra headers
// are searched only when none matches.
str header_value(const sip_message& m, const str& name)
{
    if (is_either(name, "From", "f"))
        return name_addr_text(m.from);
    if (is_either(name, "To", "t"))
        return name_addr_text(m.to);
    if (is_either(name, "Call-Id", "i"))
        return m.call_id;
    // Rebuilt from its two fields: cseq 7 and cseq_method "INVITE" give "7 INVITE".
    if (is_either(name, "CSeq", nullptr)) {
        str out = str_from_unsigned(m.cseq);
        append_char(out, ' ');
        append(out, m.cseq_method);
        return out;
    }
    if (is_either(name, "Content-Type", "c"))
        return m.content_type;
    if (is_either(name, "Expires", nullptr))
        return m.expires;
    if (is_either(name, "Max-Forwards", nullptr))
        return str_from_unsigned(m.max_forwards);
    if (is_either(name, "Content-Length", "l") || is_either(name, "Contact", "m") ||
        is_either(name, "Route", nullptr) || is_either(name, "Record-Route", nullptr) ||
        is_either(name, "Via", "v"))
        return str();
    // No second name is passed on, so asking for "Subject" does not find an entry stored as "s".
    return get_header(m, name, empty_str);
}

// Keeps only the URI of each entry: "<sip:bob@h>;expires=60" gives "sip:bob@h", without the
// display name or the parameters after the bracket.
static void add_uri_texts(std::vector<str>& out, const std::vector<name_addr>& list)
{
    for (const name_addr& na : list)
        out.push_back(print_uri(name_addr_uri_const(na)));
}

std::vector<str> header_values(const sip_message& m, const str& name)
{
    std::vector<str> out;
    if (is_either(name, "From", "f") || is_either(name, "To", "t") ||
        is_either(name, "Call-Id", "i") || is_either(name, "CSeq", nullptr) ||
        is_either(name, "Content-Type", "c") || is_either(name, "Content-Length", "l") ||
        is_either(name, "Expires", nullptr) || is_either(name, "Max-Forwards", nullptr)) {
        // Adds exactly one element even when the value is empty, so the size of the result does
        // not tell whether such a header was present.
        out.push_back(header_value(m, name));
    } else if (is_either(name, "Contact", "m")) {
        add_uri_texts(out, m.contact);
    } else if (is_either(name, "Route", nullptr)) {
        add_uri_texts(out, m.route);
    } else if (is_either(name, "Record-Route", nullptr)) {
        add_uri_texts(out, m.record_route);
    } else if (is_either(name, "Path", nullptr)) {
        add_uri_texts(out, m.path);
    } else if (is_either(name, "History-Info", nullptr)) {
        add_uri_texts(out, m.history_info);
    } else if (is_either(name, "Via", "v")) {
        out = m.via;
    } else if (is_either(name, "Authorization", nullptr) ||
               is_either(name, "Proxy-Authorization", nullptr)) {
        // Digest values hold commas of their own.
        out = get_headers(m, name, empty_str, false, ',');
    } else {
        // Any comma cuts here, including one in free text: a Subject of "a, b" comes back as "a"
        // and " b".
        out = get_headers(m, name, empty_str, true, ',');
    }
    return out;
}

// Closes the gaps in one pass and keeps the order of the survivors. With entries A, X, B and name
// X, A stays, B moves to index 1 and the list shrinks to two. name and alt_name must not refer to
// entries of this list, because the moves change entries while later ones are still being
// compared.
void remove_header(sip_message& m, const str& name, const str& alt_name)
{
    std::vector<sip_header>& list = m.extra_headers;
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); i++) {
        if (named(list[i], name, alt_name))
            continue;
        // Avoids moving an entry onto itself, which could lose its text.
        if (kept != i)
            list[kept] = std::move(list[i]);
        kept++;
    }
    list.resize(kept);
}

// name and value must not refer to entries of extra_headers, since emplace_back may move the
// storage before they are read.
void append_header(sip_message& m, const str& name, const str&, const str& value)
{
    m.extra_headers.emplace_back();
    m.extra_headers.back().name = name;
    m.extra_headers.back().value = value;
}

void add_header(sip_message& m, const str& name, const str& value)
{
    append_header(m, name, empty_str, value);
}

// The new entry goes to the end of the list, not to the place of the old one.
void set_header(sip_message& m, const str& name, const str& alt_name, const str& value)
{
    // The arguments may be views of a header about to be removed.
    str n(name), v(value);
    remove_header(m, n, alt_name);
    append_header(m, n, empty_str, v);
}

void set_header(sip_message& m, const str& name, const str& value)
{
    set_header(m, name, empty_str, value);
}

// Stores one entry per value without joining them; an empty list of values just removes the
// header.
void set_header_values(sip_message& m, const str& name, const str& alt_name,
                       const std::vector<str>& values)
{
    str n(name);
    std::vector<str> copies(values);
    remove_header(m, n, alt_name);
    append_header_values(m, n, copies);
}

void append_header_values(sip_message& m, const str& name, const std::vector<str>& values)
{
    for (const str& v : values)
        append_header(m, name, empty_str, v);
}

// --- the repeated-message test -----------------------------------------------------

static str top_via_branch(const sip_message& m)
{
    // Needs at least one Via entry, since front() on an empty vector is undefined; same_message
    // checks both messages before it calls this.
    return find_parameter_value(m.via.front(), "branch", ';');
}

bool same_message(const sip_message& a, const sip_message& b)
{
    if (a.is_request != b.is_request)
        return false;
    // The Via lists of requests are compared by length alone, so two requests that differ only in
    // their branch are still the same here.
    if (a.is_request) {
        return sip_uri_compare(a.request_uri, b.request_uri) && a.via.size() == b.via.size() &&
               a.route.size() == b.route.size() && equals(a.call_id, b.call_id) &&
               equals(name_addr_tag(a.from), name_addr_tag(b.from)) &&
               equals(name_addr_tag(a.to), name_addr_tag(b.to)) && a.cseq == b.cseq &&
               equals(a.cseq_method, b.cseq_method) && equals(a.method, b.method);
    }
    if (a.via.empty() || b.via.empty()) {
        if (log_enabled(LOG_SIP, 2))
            log_add_message_global(LOG_SIP, 2, 0, str_from_cstr("Message without via!"),
                                   empty_str);
        return false;
    }
    // The reason text is left out, so "183 Progress" and "183 Other" match. When neither response
    // has RSeq, both lookups give empty text and compare equal.
    return a.status == b.status && a.cseq == b.cseq && equals(a.call_id, b.call_id) &&
           equals(a.cseq_method, b.cseq_method) && a.via.size() == b.via.size() &&
           equals(top_via_branch(a), top_via_branch(b)) &&
           equals(name_addr_tag(a.from), name_addr_tag(b.from)) &&
           equals(name_addr_tag(a.to), name_addr_tag(b.to)) &&
           equals(get_header(a, "RSeq"), get_header(b, "RSeq"));
}

// --- bodies ----------------------------------------------------------------------

void body_part_init(body_part& part, const sdp_session& session)
{
    // session must not be an element of part.sdp, because this reset empties that list before the
    // session is copied in.
    part = body_part();
    part.content_type = ct_application_sdp;
    part.sdp.push_back(session);
}

void body_part_from_text(body_part& part, const str& text, const str& content_type)
{
    // Copied first so that both arguments may be fields of the part being reset.
    str t(text), ct(content_type);
    part = body_part();
    part.content_type = ct;
    part.texts.push_back(t);
}

void body_part_copy(body_part& dst, const body_part& src)
{
    if (&dst != &src)
        dst = src;
}

void body_part_destroy(body_part& part) { part = body_part(); }

// " Multipart/Mixed ; boundary=x" is cut at the semicolon, trimmed and lowered to
// "multipart/mixed"; without a semicolon the whole value is used.
str content_type_base(const str& value)
{
    int semi = find_char(value, ';');
    return to_lower(trim(semi < 0 ? value : str_left(value, semi), blank_chars));
}

str media_type_of(const str& value) { return content_type_base(value); }
