// Reading the text of a SIP message into its fields.
//
// One pass over the text: the start line, then header lines collected one
// at a time (a line that begins with a blank or a tab continues the one
// before), each completed header stored by name, then the body. Values are
// views of the text; only folded headers are copied. Addresses are stored
// as text and parsed when first read.
#include "sip/message/sip_message.h"

#include <algorithm>
#include <climits>

#include "core/constants.h"
#include "formats/mime.h"
#include "sip/message/sip_quoting.h"

namespace {

inline const uint8_t* bytes_of(const str& s)
{
    return reinterpret_cast<const uint8_t*>(str_peek(s));
}

inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_space_or_tab(uint8_t c) { return c == ' ' || c == '\t'; }

str trimmed(const str& s, const uint8_t* p, int a, int b)
{
    while (a < b && is_blank(p[a]))
        a++;
    while (b > a && is_blank(p[b - 1]))
        b--;
    return substr(s, a, b - a);
}

// Word n of p[a, b), words divided by runs of blanks and tabs; the offsets
// of the word through wa, wb.
bool word_at(const uint8_t* p, int a, int b, int n, int& wa, int& wb)
{
    int i = a;
    for (int w = 0;; w++) {
        while (i < b && is_space_or_tab(p[i]))
            i++;
        if (i >= b)
            return false;
        wa = i;
        while (i < b && !is_space_or_tab(p[i]))
            i++;
        wb = i;
        if (w == n)
            return true;
    }
}

str word(const str& s, int n)
{
    const uint8_t* p = bytes_of(s);
    int wa, wb;
    if (!word_at(p, 0, string_length(s), n, wa, wb))
        return str();
    return substr(s, wa, wb - wa);
}

// The decimal number after blanks, tabs and an optional "+" (and "-" when
// negative numbers are allowed), held at max instead of wrapping: a status
// of 4294967301 is not a 5 (RFC 4475 3.1.2.19). No digits give 0.
int64_t read_saturating(const str& s, int64_t max, bool allow_minus)
{
    const uint8_t* p = bytes_of(s);
    int n = string_length(s);
    int i = 0;
    while (i < n && is_space_or_tab(p[i]))
        i++;
    if (i < n && p[i] == '+')
        i++;
    bool negative = false;
    if (allow_minus && i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    int64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        v = v * 10 + (p[i] - '0');
        if (v > max) {
            v = max;
            while (i + 1 < n && p[i + 1] >= '0' && p[i + 1] <= '9')
                i++;
        }
    }
    return negative ? -v : v;
}

enum header_id {
    HDR_OTHER, HDR_FROM, HDR_TO, HDR_CALL_ID, HDR_CSEQ, HDR_CONTENT_TYPE, HDR_CONTENT_LENGTH,
    HDR_CONTACT, HDR_EXPIRES, HDR_ROUTE, HDR_RECORD_ROUTE, HDR_PATH, HDR_HISTORY_INFO,
    HDR_VIA, HDR_MAX_FORWARDS,
};

// RFC 3261 7.3.3 compact forms f t i c l m v are listed beside the full
// names; other compact names (k, s, ...) stay ordinary headers.
const struct {
    const char* name;
    int length;
    header_id id;
} header_names[] = {
    { "f", 1, HDR_FROM }, { "t", 1, HDR_TO }, { "i", 1, HDR_CALL_ID },
    { "c", 1, HDR_CONTENT_TYPE }, { "l", 1, HDR_CONTENT_LENGTH }, { "m", 1, HDR_CONTACT },
    { "v", 1, HDR_VIA }, { "To", 2, HDR_TO }, { "Via", 3, HDR_VIA }, { "From", 4, HDR_FROM },
    { "CSeq", 4, HDR_CSEQ }, { "Path", 4, HDR_PATH }, { "Route", 5, HDR_ROUTE },
    { "Call-Id", 7, HDR_CALL_ID }, { "Contact", 7, HDR_CONTACT }, { "Expires", 7, HDR_EXPIRES },
    { "Content-Type", 12, HDR_CONTENT_TYPE }, { "Record-Route", 12, HDR_RECORD_ROUTE },
    { "History-Info", 12, HDR_HISTORY_INFO }, { "Max-Forwards", 12, HDR_MAX_FORWARDS },
    { "Content-Length", 14, HDR_CONTENT_LENGTH },
};

header_id header_of(const str& name)
{
    int n = string_length(name);
    if (n > 14)
        return HDR_OTHER;
    for (const auto& h : header_names)
        if (h.length == n && same_nocase(name, reinterpret_cast<const uint8_t*>(h.name), n))
            return h.id;
    return HDR_OTHER;
}

// Stores a typed header, taking the value; false for one that goes to
// extra_headers (the value is then left as it was).
bool apply_typed(sip_message& m, header_id id, str& value)
{
    switch (id) {
    case HDR_FROM:
        name_addr_from_text(m.from, value);
        return true;
    case HDR_TO:
        name_addr_from_text(m.to, value);
        return true;
    case HDR_CALL_ID:
        m.call_id = std::move(value);
        return true;
    case HDR_CSEQ:
        m.cseq = static_cast<uint32_t>(read_saturating(word(value, 0), UINT32_MAX, false));
        m.cseq_method = word(value, 1);
        return true;
    case HDR_CONTENT_TYPE:
        m.content_type = std::move(value);
        return true;
    case HDR_CONTENT_LENGTH:
        return true;
    case HDR_CONTACT:
        add_contact(m, value);
        return true;
    case HDR_EXPIRES:
        m.expires = std::move(value);
        return true;
    case HDR_ROUTE:
        add_route(m, value);
        return true;
    case HDR_RECORD_ROUTE:
        add_record_route(m, value);
        return true;
    case HDR_PATH:
        add_path(m, value);
        return true;
    case HDR_HISTORY_INFO:
        add_history_info(m, value);
        return true;
    case HDR_VIA:
        add_via(m, value);
        return true;
    case HDR_MAX_FORWARDS:
        m.max_forwards = static_cast<uint32_t>(read_saturating(value, UINT32_MAX, false));
        return true;
    default:
        return false;
    }
}

bool take_via(const str& item, void* context)
{
    if (string_is_empty(item))
        return false;
    static_cast<std::vector<str>*>(context)->push_back(item);
    return true;
}

// The part headers end at the first CR LF CR LF; only "Content-Type",
// exactly so, is read from them.
void add_mime_part(sip_message& m, const str& piece)
{
    int split = find(piece, crlf_str + crlf_str);
    str content = piece;
    str content_type;
    if (split >= 0) {
        content = substr_from(piece, split + 4);
        str headers = str_left(piece, split);
        const uint8_t* p = bytes_of(headers);
        int n = string_length(headers);
        int i = 0;
        while (i < n) {
            int a = i;
            while (i < n && p[i] != '\r' && p[i] != '\n')
                i++;
            int colon = a;
            while (colon < i && p[colon] != ':')
                colon++;
            if (colon < i) {
                str name = trimmed(headers, p, a, colon);
                if (equals_cstr(name, "Content-Type"))
                    content_type = trimmed(headers, p, colon + 1, i);
            }
            while (i < n && (p[i] == '\r' || p[i] == '\n'))
                i++;
        }
    }
    m.body_parts.emplace_back();
    body_part& part = m.body_parts.back();
    if (equals_cstr(content_type_base(content_type), "application/sdp")) {
        part.content_type = ct_application_sdp;
        part.sdp.emplace_back();
        sdp_session_init(part.sdp.back(), content);
    } else {
        part.content_type = content_type;
        part.texts.push_back(content);
    }
}

void read_body(sip_message& m, const str& text, int from, int64_t expected)
{
    m.body_parts.clear();
    if (expected < 1) {
        str_clear(m.body);
        return;
    }
    int available = string_length(text) - from;
    int length = expected < available ? static_cast<int>(expected) : available;
    m.body = substr(text, from, length);
    str media = content_type_base(m.content_type);
    int slash = find_char(media, '/');
    if (equals_cstr(trim(slash < 0 ? media : str_left(media, slash), blank_chars), "multipart")) {
        int semi = find_char(m.content_type, ';');
        str parameters =
            semi < 0 ? str() : trim(substr_from(m.content_type, semi + 1), blank_chars);
        str boundary = find_parameter_value(parameters, "boundary", ';');
        for (const str& piece : split_mime_parts(m.body, boundary))
            add_mime_part(m, piece);
        return;
    }
    m.body_parts.emplace_back();
    body_part& part = m.body_parts.back();
    if (equals_cstr(media, "application/sdp")) {
        part.content_type = ct_application_sdp;
        part.sdp.emplace_back();
        sdp_session_init(part.sdp.back(), m.body);
    } else {
        part.content_type = m.content_type;
        part.texts.push_back(m.body);
    }
}

struct header_reader {
    sip_message& m;
    int64_t expected_length = 0;
};

// Splits a completed header at its first colon (and the colons right after
// it) and stores it; the parser appends unmodelled headers and reverses
// them once at the end.
void complete_header(header_reader& r, const str& line)
{
    const uint8_t* p = bytes_of(line);
    int n = string_length(line);
    int colon = 0;
    while (colon < n && p[colon] != ':')
        colon++;
    str name = trimmed(line, p, 0, colon);
    int v = colon;
    while (v < n && p[v] == ':')
        v++;
    str value = trimmed(line, p, v, n);
    if (string_is_empty(name))
        return;
    header_id id = header_of(name);
    if (id == HDR_CONTENT_LENGTH) {
        r.expected_length = read_saturating(value, INT32_MAX, true);
        return;
    }
    if (apply_typed(r.m, id, value))
        return;
    r.m.extra_headers.emplace_back();
    r.m.extra_headers.back().name = std::move(name);
    r.m.extra_headers.back().value = std::move(value);
}

} // namespace

void parse_sip_message(sip_message& m)
{
    if (string_is_empty(m.text))
        return;
    str text = m.text;
    const uint8_t* p = bytes_of(text);
    int n = string_length(text);

    // Lines end at CR LF, a single CR or a single LF.
    int i = 0;
    auto next_line = [&](int& a, int& b) {
        a = i;
        while (i < n && p[i] != '\r' && p[i] != '\n')
            i++;
        b = i;
        if (i < n && p[i] == '\r')
            i++;
        if (i < n && p[i] == '\n' && (i == b || p[b] == '\r'))
            i++;
    };

    int la, lb;
    next_line(la, lb);
    int wa, wb;
    str_clear(m.method);
    if (word_at(p, la, lb, 0, wa, wb))
        m.method = substr(text, wa, wb - wa);
    m.is_request = !equals(m.method, sip_version_text);
    if (m.is_request) {
        m.status = 0;
        if (word_at(p, la, lb, 1, wa, wb))
            sip_uri_set_text(m.request_uri, substr(text, wa, wb - wa));
        if (word_at(p, la, lb, 2, wa, wb))
            m.request_version = substr(text, wa, wb - wa);
    } else {
        if (word_at(p, la, lb, 1, wa, wb))
            m.status = static_cast<int>(
                read_saturating(substr(text, wa, wb - wa), INT32_MAX, false));
        if (word_at(p, la, lb, 2, wa, wb))
            m.reason = trimmed(text, p, wa, lb);
    }

    header_reader reader{ m };
    size_t extra_before = m.extra_headers.size();
    int collected_a = -1, collected_b = -1; // the collected header while unfolded
    str folded;                              // the collected header once folded
    bool have = false, is_folded = false;
    int body_start = n;
    auto complete = [&]() {
        if (!have)
            return;
        complete_header(reader, is_folded ? folded
                                          : substr(text, collected_a, collected_b - collected_a));
        have = false;
        is_folded = false;
    };
    while (i < n) {
        next_line(la, lb);
        if (la == lb) {
            body_start = i;
            break;
        }
        if (is_space_or_tab(p[la])) {
            // RFC 3261 7.3.1: the line fold is linear white space and reads
            // as one blank, so "0009" and "INVITE" on two lines stay two
            // words.
            int s = la;
            while (s < lb && is_space_or_tab(p[s]))
                s++;
            if (!is_folded) {
                folded = have ? substr(text, collected_a, collected_b - collected_a) : str();
                is_folded = true;
                have = true;
            }
            append_char(folded, ' ');
            append_bytes(folded, p + s, lb - s);
            continue;
        }
        complete();
        collected_a = la;
        collected_b = lb;
        have = true;
    }
    complete();

    // The unmodelled headers go in front, last first.
    std::vector<sip_header>& extra = m.extra_headers;
    std::reverse(extra.begin() + static_cast<long>(extra_before), extra.end());
    if (extra_before > 0)
        std::rotate(extra.begin(), extra.begin() + static_cast<long>(extra_before), extra.end());

    read_body(m, text, body_start, reader.expected_length);
}

void apply_header(sip_message& m, const str& name, const str& value)
{
    if (string_is_empty(name))
        return;
    str v(value);
    if (apply_typed(m, header_of(name), v))
        return;
    sip_header h;
    h.name = name;
    h.value = std::move(v);
    m.extra_headers.insert(m.extra_headers.begin(), std::move(h));
}

void add_header_line(sip_message& m, const str& line)
{
    const uint8_t* p = bytes_of(line);
    int n = string_length(line);
    int colon = find_char(line, ':');
    if (colon < 0)
        colon = n;
    apply_header(m, trimmed(line, p, 0, colon), trimmed(line, p, colon + 1 > n ? n : colon + 1, n));
}

void parse_name_addr_list(std::vector<name_addr>& list, const str& value)
{
    const uint8_t* p = bytes_of(value);
    int n = string_length(value);
    bool quoted = false, angle = false;
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n) {
            uint8_t c = p[i];
            if (quoted) {
                if (c == '\\')
                    i++;
                else if (c == '"')
                    quoted = false;
                continue;
            }
            if (angle) {
                if (c == '>')
                    angle = false;
                continue;
            }
            if (c == '"') {
                quoted = true;
                continue;
            }
            if (c == '<') {
                angle = true;
                continue;
            }
            if (c != ',')
                continue;
        }
        int end = i < n ? i : n;
        str piece = trimmed(value, p, start, end);
        if (!string_is_empty(piece)) {
            list.emplace_back();
            name_addr_from_text(list.back(), piece);
        }
        start = i + 1;
    }
}

void split_via_values(std::vector<str>& list, const str& value)
{
    for_each_quoted_item(value, ',', take_via, &list);
}

void add_via(sip_message& m, const str& value) { split_via_values(m.via, value); }
void add_route(sip_message& m, const str& value) { parse_name_addr_list(m.route, value); }
void add_record_route(sip_message& m, const str& value)
{
    parse_name_addr_list(m.record_route, value);
}
void add_path(sip_message& m, const str& value) { parse_name_addr_list(m.path, value); }
void add_history_info(sip_message& m, const str& value)
{
    parse_name_addr_list(m.history_info, value);
}
void add_contact(sip_message& m, const str& value) { parse_name_addr_list(m.contact, value); }

void copy_name_addr_list(sip_message& m, const std::vector<str>& texts)
{
    std::vector<name_addr> list(texts.size());
    for (size_t i = 0; i < texts.size(); i++)
        name_addr_from_text(list[i], texts[i]);
    m.history_info.swap(list);
}
