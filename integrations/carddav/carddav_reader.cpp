// The multistatus reader of the CardDAV replies (RFC 4918 14.16, RFC 6352
// 8.6): the reply is parsed as XML, and elements are known by namespace
// URI and local name, whatever prefixes a server declares and however it
// lays out its lines.
#include "integrations/carddav/carddav_client.h"

#include <utility>

#include "config/address_book_entry.h"
#include "core/carddav_account.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "integrations/carddav/carddav_internal.h"

namespace {

const char* const DAV_NS = "DAV:";
const char* const CARDDAV_NS = "urn:ietf:params:xml:ns:carddav";
const char* const CALENDARSERVER_NS = "http://calendarserver.org/ns/";

// Prefix to URI bindings in scope, innermost last ("" the default one).
using ns_scope = std::vector<std::pair<str, str>>;

// Beneath every declaration: the prefixes the provider writes without
// declaring them. A server's own declarations come later and win.
ns_scope provider_scope()
{
    return { { S("d"), S(DAV_NS) }, { S("cs"), S(CALENDARSERVER_NS) }, { S("card"), S(CARDDAV_NS) } };
}

// The top-level elements of a reply (the provider's ctag reply has no
// root), comments and the prolog left out.
std::vector<xml_node> top_elements(const str& body)
{
    std::vector<xml_node> out;
    str rest = body;
    while (!string_is_empty(rest)) {
        str item = trim(xml_next_token(rest), blank_chars);
        if (string_length(item) < 2 || string_char_at(item, 0) != '<' || string_char_at(item, 1) == '?' ||
            string_char_at(item, 1) == '!')
            continue;
        xml_node node;
        xml_parse(node, item, XML_ELEMENT);
        if (!string_is_empty(node.name))
            out.push_back(node);
    }
    return out;
}

// The bindings the element declares, added to scope.
void declare(const xml_node& node, ns_scope& scope)
{
    for (const str& entry : node.attributes) {
        str name = trim(field(entry, 0, '='), blank_chars);
        if (equals_cstr(name, "xmlns"))
            scope.push_back({ str(), xml_attribute(node, name) });
        else if (string_length(name) > 6 && equals_bytes(str_left(name, 6), "xmlns:", 6))
            scope.push_back({ substr_from(name, 6), xml_attribute(node, name) });
    }
}

// Whether the element is uri's local name under the bindings in scope.
bool is_element(const xml_node& node, const ns_scope& scope, const char* uri, const char* local)
{
    int colon = find_char(node.name, ':');
    str prefix = colon < 0 ? str() : str_left(node.name, colon);
    str name = colon < 0 ? node.name : substr_from(node.name, colon + 1);
    if (!equals_cstr(name, local))
        return false;
    for (size_t i = scope.size(); i-- > 0;)
        if (equals(scope[i].first, prefix))
            return equals_cstr(scope[i].second, uri);
    return false;
}

str utf8_of(uint32_t code)
{
    uint8_t b[4];
    int n;
    if (code < 0x80) {
        b[0] = static_cast<uint8_t>(code);
        n = 1;
    } else if (code < 0x800) {
        b[0] = static_cast<uint8_t>(0xC0 | (code >> 6));
        b[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        n = 2;
    } else if (code < 0x10000) {
        b[0] = static_cast<uint8_t>(0xE0 | (code >> 12));
        b[1] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<uint8_t>(0xF0 | (code >> 18));
        b[1] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
        b[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        n = 4;
    }
    return str_from_bytes(b, n);
}

// The element's text with entities and character references decoded
// (xml_unescape leaves "&#13;" and the like as written).
str element_text(const xml_node& node)
{
    str raw = xml_text(node);
    // CDATA sections hold the text as it is.
    if (string_length(raw) >= 12 && equals_bytes(str_left(raw, 9), "<![CDATA[", 9)) {
        int end = find(raw, S("]]>"));
        if (end > 9)
            return substr(raw, 9, end - 9);
    }
    str out;
    int n = string_length(raw);
    int last = 0;
    for (int i = 0; i + 3 < n; i++) {
        if (string_char_at(raw, i) != '&' || string_char_at(raw, i + 1) != '#')
            continue;
        int end = i + 2;
        while (end < n && end - i < 12 && string_char_at(raw, end) != ';')
            end++;
        if (end >= n || string_char_at(raw, end) != ';')
            continue;
        bool hex = string_char_at(raw, i + 2) == 'x' || string_char_at(raw, i + 2) == 'X';
        str digits = substr(raw, i + (hex ? 3 : 2), end - i - (hex ? 3 : 2));
        uint32_t code = 0;
        bool ok = !string_is_empty(digits);
        for (int k = 0; k < string_length(digits) && ok; k++) {
            int v = hex_value(static_cast<uint8_t>(string_char_at(digits, k)));
            ok = v >= 0 && (hex || v < 10);
            code = code * (hex ? 16 : 10) + static_cast<uint32_t>(v);
            ok = ok && code <= 0x10FFFF;
        }
        if (!ok)
            continue;
        append(out, xml_unescape(substr(raw, last, i - last)));
        append(out, utf8_of(code));
        last = end + 1;
        i = end;
    }
    append(out, xml_unescape(substr_from(raw, last)));
    return out;
}

// A vCard's logical lines (RFC 6350 3.2: a line that starts with a blank
// or tab continues the one before), each as (name with parameters, value).
std::vector<std::pair<str, str>> vcard_lines(const str& vcard)
{
    std::vector<std::pair<str, str>> out;
    str current;
    auto flush = [&] {
        int colon = find_char(current, ':');
        if (colon > 0)
            out.push_back({ to_upper(str_left(current, colon)), substr_from(current, colon + 1) });
        current = str();
    };
    for (const str& raw : split(vcard, '\n')) {
        str line = trim_right_set(raw, S("\r"));
        if (string_length(line) > 0 && (string_char_at(line, 0) == ' ' || string_char_at(line, 0) == '\t')) {
            append(current, substr_from(line, 1));
            continue;
        }
        flush();
        current = line;
    }
    flush();
    return out;
}

// The TYPE values of a TEL line's parameters ("TEL;TYPE=WORK,VOICE",
// "TEL;TYPE=work;TYPE=voice", the bare "TEL;CELL" of vCard 2.1), upper case.
bool tel_has_type(const str& name, const char* type)
{
    for (const str& parameter : split(name, ';')) {
        str value = contains_char(parameter, '=') ? words_from(parameter, 1, '=') : parameter;
        if (contains_char(parameter, '=') && !equals_cstr(field(parameter, 0, '='), "TYPE"))
            continue;
        for (const str& word : split(trim_char(value, '"'), ','))
            if (equals_cstr(trim(word, blank_chars), type))
                return true;
    }
    return false;
}

void vcard_step(carddav_account& a, carddav_contact& entry, const str& vcard)
{
    std::vector<std::pair<str, str>> lines = vcard_lines(vcard);
    str version, n, work, cell, home, other;
    for (const auto& [name, value] : lines) {
        // RFC 6350 3.3: "item1.TEL" is TEL in the group item1.
        str base = field(name, 0, ';');
        int dot = find_last(base, S("."));
        if (dot >= 0)
            base = substr_from(base, dot + 1);
        if (equals_cstr(base, "VERSION"))
            version = trim(value, blank_chars);
        else if (equals_cstr(base, "N") && string_is_empty(n))
            n = value;
        else if (equals_cstr(base, "TEL")) {
            // "tel:" URIs of vCard 4.0 carry the number behind the scheme.
            str number = trim(value, blank_chars);
            if (string_length(number) > 4 && equals_nocase_bytes(str_left(number, 4), "tel:", 4))
                number = substr_from(number, 4);
            str& slot = tel_has_type(name, "CELL") ? cell : tel_has_type(name, "HOME") ? home
                      : tel_has_type(name, "WORK") ? work : other;
            if (string_is_empty(slot))
                slot = number;
        }
    }
    if (!equals_cstr(version, "3.0"))
        return;
    // A number without a type is the one to call at work.
    if (string_is_empty(work))
        work = other;
    str name = trim_left_char(n, ';');
    entry.last = word_by_set(name, 0, S(";"));
    entry.first = word_by_set(name, 1, S(";"));
    entry.work = work;
    entry.cell = cell;
    entry.home = home;
    upsert_address_book_entry(a.domain, a.account, entry.first, entry.last, entry.work, entry.home, entry.cell);
}

// What one response said.
struct member_reply {
    str href;
    str status;   // of the response itself: a member that is gone
    str etag, sync_token, ctag, display_name, vcard;
    bool has_vcard = false;
};

// The properties of a propstat whose status is a success: a 404 propstat
// names properties the member lacks, not the member.
void read_propstat(const xml_node& propstat, ns_scope scope, member_reply& m)
{
    str status;
    std::vector<xml_node> props;
    bool loose = false;
    for (const xml_node& child : xml_children(propstat)) {
        ns_scope inner = scope;
        declare(child, inner);
        if (is_element(child, inner, DAV_NS, "status"))
            status = trim(element_text(child), blank_chars);
        else if (is_element(child, inner, DAV_NS, "prop"))
            props.push_back(child);
        else
            loose = true;
    }
    // The provider writes some properties straight into the propstat.
    if (loose)
        props.push_back(propstat);
    if (!string_is_empty(status) && !equals_cstr(word_by_set(status, 1, space_str), "200"))
        return;
    for (const xml_node& prop : props) {
        ns_scope prop_scope = scope;
        declare(prop, prop_scope);
        for (const xml_node& p : xml_children(prop)) {
            ns_scope s = prop_scope;
            declare(p, s);
            if (is_element(p, s, DAV_NS, "getetag"))
                m.etag = trim(element_text(p), blank_chars);
            else if (is_element(p, s, DAV_NS, "sync-token"))
                m.sync_token = trim(element_text(p), blank_chars);
            else if (is_element(p, s, CALENDARSERVER_NS, "getctag"))
                m.ctag = trim(element_text(p), blank_chars);
            else if (is_element(p, s, DAV_NS, "displayname"))
                m.display_name = element_text(p);
            else if (is_element(p, s, CARDDAV_NS, "address-data")) {
                m.vcard = element_text(p);
                m.has_vcard = true;
            }
        }
    }
}

member_reply read_response(const xml_node& response, const ns_scope& scope)
{
    member_reply m;
    for (const xml_node& child : xml_children(response)) {
        ns_scope inner = scope;
        declare(child, inner);
        if (is_element(child, inner, DAV_NS, "href") && string_is_empty(m.href))
            m.href = trim(element_text(child), blank_chars);
        else if (is_element(child, inner, DAV_NS, "status"))
            m.status = trim(element_text(child), blank_chars);
        else if (is_element(child, inner, DAV_NS, "propstat"))
            read_propstat(child, inner, m);
    }
    return m;
}

} // namespace

str carddav_collection_href(const carddav_account& a)
{
    str href;
    str_format2(href, "/%s/%s/lists/default/", format_arg_string(words_from_set(a.principals_url, 2, S("/"))),
                format_arg_string(a.email));
    return href;
}

str carddav_last_element_text(const str& body, const str& name)
{
    // name is "prefix:local" with the prefixes the requests declare.
    static const struct {
        const char* prefix;
        const char* uri;
    } known[] = { { "d", "DAV:" }, { "cs", "http://calendarserver.org/ns/" },
                  { "card", "urn:ietf:params:xml:ns:carddav" } };
    str prefix = field(name, 0, ':');
    str local = words_from(name, 1, ':');
    const char* uri = nullptr;
    for (const auto& k : known)
        if (equals_cstr(prefix, k.prefix))
            uri = k.uri;
    if (uri == nullptr)
        return str();
    str local_text = local;
    append(local_text, nul_byte_str);
    // Depth-first over the whole reply; the last match wins.
    str found;
    std::vector<std::pair<xml_node, ns_scope>> stack;
    std::vector<xml_node> tops = top_elements(body);
    for (size_t i = tops.size(); i-- > 0;) {
        ns_scope s = provider_scope();
        declare(tops[i], s);
        stack.push_back({ tops[i], s });
    }
    while (!stack.empty()) {
        std::pair<xml_node, ns_scope> item = stack.back();
        stack.pop_back();
        if (is_element(item.first, item.second, uri, c_str(local_text)))
            found = trim(element_text(item.first), blank_chars);
        std::vector<xml_node> children = xml_children(item.first);
        for (size_t i = children.size(); i-- > 0;) {
            ns_scope s = item.second;
            declare(children[i], s);
            stack.push_back({ children[i], s });
        }
    }
    return found;
}

void carddav_read_multistatus(carddav_account& a, const str& body, std::vector<str>& hrefs)
{
    xml_node root;
    ns_scope scope;
    bool found_root = false;
    for (const xml_node& top : top_elements(body)) {
        scope = provider_scope();
        declare(top, scope);
        if (is_element(top, scope, DAV_NS, "multistatus")) {
            root = top;
            found_root = true;
            break;
        }
    }
    if (!found_root)
        return;
    bool collection_seen = false;
    str sync_seen;
    const str collection = carddav_collection_href(a);
    for (const xml_node& child : xml_children(root)) {
        ns_scope inner = scope;
        declare(child, inner);
        if (is_element(child, inner, DAV_NS, "sync-token")) {
            // RFC 6578 3.2: the token of a sync-collection report.
            sync_seen = trim(element_text(child), blank_chars);
            continue;
        }
        if (!is_element(child, inner, DAV_NS, "response"))
            continue;
        member_reply m = read_response(child, inner);
        // Kept decoded; the multiget request escapes it again.
        str href = m.href;
        if (equals(href, collection)) {
            a.sync_token = m.sync_token;
            collection_seen = true;
            a.ctag = m.ctag;
            a.display_name = m.display_name;
            continue;
        }
        if (string_is_empty(href))
            continue;
        if (equals_cstr(word_by_set(m.status, 1, space_str), "404")) {
            // Gone from the book; its adrbook row stays.
            a.contacts.erase(href);
            continue;
        }
        // A collection of the server's own (a folder's href ends in "/")
        // is no contact.
        if (string_char_at(href, string_length(href) - 1) == '/')
            continue;
        carddav_contact& entry = a.contacts[href];
        if (string_is_empty(a.sync_token) || !equals(entry.etag, m.etag))
            hrefs.push_back(href);
        entry.href = href;
        entry.etag = m.etag;
        if (m.has_vcard)
            vcard_step(a, entry, m.vcard);
    }
    if (!collection_seen && !string_is_empty(sync_seen))
        a.sync_token = sync_seen;
}
