// SDP bodies: reading, writing and the few attribute look-ups of the call leg.
#include "sip/message/sdp_session.h"

#include "core/lists.h"

// Turns the text of an SDP body into a session of string fields plus a list of media, writes such
// a session back as text, and looks up directions and attributes in it. Initialising from text
// empties the session and then runs the parser, which walks the lines once; from the first m= line
// on, attribute lines go to the latest media instead of the session. Attribute and direction lines
// are kept whole, with their "a=" and without the line end, so the writer can append attributes as
// they are while the look-ups strip the prefix. Comparison runs on the writer's output, so a
// change to that output also changes which sessions count as equal.
const str sdp_role_offer = str_from_cstr("offer");
const str sdp_role_answer = str_from_cstr("answer");

static inline const uint8_t* bytes_of(const str& s)
{
    return reinterpret_cast<const uint8_t*>(str_peek(s));
}

// --- life cycle --------------------------------------------------------------

void sdp_media_init(sdp_media& m)
{
    str_clear(m.media_type);
    str_clear(m.port);
    str_clear(m.protocol);
    m.formats.clear();
    m.attributes.clear();
    str_clear(m.direction);
}

void sdp_media_copy(sdp_media& dst, const sdp_media& src)
{
    if (&dst == &src)
        return;
    dst.media_type = src.media_type;
    dst.port = src.port;
    dst.protocol = src.protocol;
    dst.formats = src.formats;
    dst.attributes = src.attributes;
    dst.direction = src.direction;
}

void sdp_media_destroy(sdp_media& m)
{
    cleanup(m.direction);
    // Swapping with a temporary gives the vector's storage back; clear() would keep the capacity.
    std::vector<str>().swap(m.attributes);
    std::vector<str>().swap(m.formats);
    cleanup(m.protocol);
    cleanup(m.port);
    cleanup(m.media_type);
}

static void empty_session(sdp_session& s)
{
    str_clear(s.origin_user);
    str_clear(s.session_id);
    str_clear(s.session_version);
    str_clear(s.origin_address);
    str_clear(s.timing);
    str_clear(s.session_name);
    str_clear(s.bandwidth);
    str_clear(s.connection_address);
    s.attributes.clear();
    s.media.clear();
}

// Sets up a fresh session rather than a blank one: user and name get "-" and the timing "0 0", so
// the o=, s= and t= lines have content when written. Both addresses stay empty, and the caller
// fills them in.
void sdp_session_clear(sdp_session& s)
{
    empty_session(s);
    s.origin_user = str_from_cstr("-");
    s.session_name = str_from_cstr("-");
    s.timing = str_from_cstr("0 0");
    s.session_id = str_from_int(random_number());
    // The version starts equal to the random id, so the id has to be set first.
    s.session_version = s.session_id;
}

void sdp_session_default_init(sdp_session& s) { sdp_session_clear(s); }

// No defaults are filled in here: a field whose line is missing from the text stays empty, unlike
// after sdp_session_clear.
void sdp_session_init(sdp_session& s, const str& text)
{
    empty_session(s);
    parse_sdp(s, text);
}

sdp_session& sdp_session_assign(sdp_session& dst, const sdp_session& src)
{
    if (&dst == &src)
        return dst;
    dst.origin_user = src.origin_user;
    dst.session_id = src.session_id;
    dst.session_version = src.session_version;
    dst.origin_address = src.origin_address;
    dst.timing = src.timing;
    dst.session_name = src.session_name;
    dst.bandwidth = src.bandwidth;
    dst.connection_address = src.connection_address;
    dst.attributes = src.attributes;
    dst.media = src.media;
    return dst;
}

void sdp_session_copy(sdp_session& dst, const sdp_session& src) { sdp_session_assign(dst, src); }

void sdp_session_destroy(sdp_session& s)
{
    std::vector<sdp_media>().swap(s.media);
    std::vector<str>().swap(s.attributes);
    cleanup(s.connection_address);
    cleanup(s.bandwidth);
    cleanup(s.session_name);
    cleanup(s.timing);
    cleanup(s.origin_address);
    cleanup(s.session_version);
    cleanup(s.session_id);
    cleanup(s.origin_user);
}

// --- reading -------------------------------------------------------------------

// The four direction lines, recognised only whole and in lower case.
static bool is_direction_line(const uint8_t* p, int n)
{
    static const char* const lines[] = {
        "a=sendrecv", "a=sendonly", "a=recvonly", "a=inactive",
    };
    // The length test comes first so that memcmp stays inside the line. It also makes the match
    // exact: "a=sendonly " with a trailing blank has 11 bytes and counts as an ordinary attribute.
    if (n != 10)
        return false;
    for (const char* l : lines)
        if (memcmp(p, l, 10) == 0)
            return true;
    return false;
}

// Word n of p[a, b), words divided by runs of spaces.
static str space_word(const str& text, const uint8_t* p, int a, int b, int n)
{
    int i = a;
    for (int w = 0;; w++) {
        while (i < b && p[i] == ' ')
            i++;
        // Fewer than n + 1 words give an empty string, so a short line leaves its later fields
        // empty.
        if (i >= b)
            return str();
        int start = i;
        while (i < b && p[i] != ' ')
            i++;
        if (w == n)
            return substr(text, start, i - start);
    }
}

static inline bool is_word_break(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// For "audio 4000 RTP/AVP 0 8" the first three words become type, port and protocol, and the
// formats are "0" and "8". Spaces at the end add no empty format, because each run is skipped
// before the loop tests for the end.
static void read_media_line(sdp_media& m, const str& text, const uint8_t* p, int a, int b)
{
    m.media_type = space_word(text, p, a, b, 0);
    m.port = space_word(text, p, a, b, 1);
    m.protocol = space_word(text, p, a, b, 2);
    // The formats start at the fourth word (blanks, tabs, CR and LF divide
    // words there) and are then split at runs of spaces.
    int i = a;
    for (int w = 0; w < 3; w++) {
        while (i < b && is_word_break(p[i]))
            i++;
        while (i < b && !is_word_break(p[i]))
            i++;
    }
    while (i < b && is_word_break(p[i]))
        i++;
    while (i < b) {
        int start = i;
        while (i < b && p[i] != ' ')
            i++;
        m.formats.push_back(substr(text, start, i - start));
        while (i < b && p[i] == ' ')
            i++;
    }
}

// Clears only the media. Other fields keep their old value when their line is absent, and session
// attributes are appended to those already there, so sdp_session_init empties the session first.
void parse_sdp(sdp_session& s, const str& text_in)
{
    // p points into this local string, so it must live unchanged for the whole loop, even if
    // text_in refers to a field of s that the loop overwrites.
    str text = text_in;
    const uint8_t* p = bytes_of(text);
    int n = string_length(text);
    s.media.clear();
    s.media.reserve(2);
    // Flags, not tests for an empty field, mark a type as seen: a first "s=" with no value still
    // counts, and a later "s=x" does not replace it.
    bool have_o = false, have_s = false, have_t = false, have_b = false, have_c = false;
    int pending_direction_a = -1, pending_direction_b = -1;
    sdp_media* current = nullptr;
    int i = 0;
    while (i < n) {
        int a = i;
        while (i < n && p[i] != '\r' && p[i] != '\n')
            i++;
        int b = i;
        // CR LF, a lone CR and a lone LF each end one line. Blank lines come out with length 0 and
        // are dropped by the length test below, which also guards the read of p[a + 1].
        if (i < n && p[i] == '\r')
            i++;
        if (i < n && p[i] == '\n' && (i == b || p[i - 1] == '\r'))
            i++;
        int len = b - a;
        if (len < 2 || p[a + 1] != '=') {
            continue; // neither a typed line nor a media attribute
        }
        // Session values: the first line of each type anywhere, its type
        // letter in any case, the value untrimmed.
        switch (p[a] | 0x20) {
        case 'o':
            if (!have_o) {
                have_o = true;
                s.origin_user = space_word(text, p, a + 2, b, 0);
                s.session_id = space_word(text, p, a + 2, b, 1);
                s.session_version = space_word(text, p, a + 2, b, 2);
                // Words 3 and 4 are the network and address types: in "- 12 3 IN IP4 h" word 5 is
                // "h". They are not stored.
                s.origin_address = space_word(text, p, a + 2, b, 5);
            }
            break;
        case 's':
            if (!have_s) {
                have_s = true;
                s.session_name = substr(text, a + 2, len - 2);
            }
            break;
        case 't':
            if (!have_t) {
                have_t = true;
                s.timing = substr(text, a + 2, len - 2);
            }
            break;
        case 'b':
            if (!have_b) {
                have_b = true;
                s.bandwidth = substr(text, a + 2, len - 2);
            }
            break;
        case 'c':
            if (!have_c) {
                have_c = true;
                s.connection_address = space_word(text, p, a + 2, b, 2);
            }
            break;
        default:
            break;
        }
        // The switch does not finish a line. A "c=" or "b=" after an m= line may fill the session
        // field, if it is the first of its type, and is also kept among that media's attributes.
        // Before the first m= line only "a=" lines are kept as attributes.
        if (p[a] == 'm') {
            bool first = current == nullptr;
            s.media.emplace_back();
            // Growing the vector may move its elements, so the pointer is taken again after each
            // emplace_back.
            current = &s.media.back();
            current->attributes.reserve(8);
            read_media_line(*current, text, p, a + 2, b);
            // A direction line read before any m= line is handed to the first media only. It is
            // set before that media's own lines are read, so a direction among them replaces it:
            // "a=sendonly" above and "a=recvonly" below give "a=recvonly".
            if (first && pending_direction_a >= 0)
                current->direction =
                    substr(text, pending_direction_a, pending_direction_b - pending_direction_a);
            continue;
        }
        bool direction = is_direction_line(p + a, len);
        if (current != nullptr) {
            if (direction)
                current->direction = substr(text, a, len);
            else
                current->attributes.push_back(substr(text, a, len));
        } else if (p[a] == 'a') {
            // Only the offsets are remembered, so the last session direction wins. It does not
            // enter s.attributes, and sdp_session_attribute will not find it there.
            if (direction) {
                pending_direction_a = a;
                pending_direction_b = b;
            } else {
                s.attributes.push_back(substr(text, a, len));
            }
        }
    }
}

// --- writing -------------------------------------------------------------------

// The text before the first ":" of an attribute line is "a=crypto".
static bool is_crypto_line(const str& line)
{
    // "a=crypto" and "a=crypto:1" match, while "a=cryptox" fails on its ninth byte. The length
    // test keeps memcmp within the line.
    return string_length(line) >= 8 && memcmp(str_peek(line), "a=crypto", 8) == 0 &&
           (string_length(line) == 8 || string_char_at(line, 8) == ':');
}

static void append_line(str& out, const str& line)
{
    append(out, line);
    append_bytes(out, "\r\n", 2);
}

str write_sdp(const sdp_session& s, bool include_crypto)
{
    str out;
    reserve(out, 256);
    append_cstr(out, "v=0\r\no=");
    append(out, s.origin_user);
    append_char(out, ' ');
    append(out, s.session_id);
    append_char(out, ' ');
    append(out, s.session_version);
    append_cstr(out, " IN {x-pre-ipv} ");
    append(out, s.origin_address);
    append_cstr(out, "\r\ns=");
    append(out, s.session_name);
    append_cstr(out, "\r\nc=IN {x-pre-ipv} ");
    append(out, s.connection_address);
    append_cstr(out, "\r\n");
    if (!string_is_empty(s.bandwidth)) {
        append_cstr(out, "b=");
        append_line(out, s.bandwidth);
    }
    append_cstr(out, "t=");
    append_line(out, s.timing);
    for (const str& a : s.attributes)
        append_line(out, a);
    for (const sdp_media& m : s.media) {
        append_cstr(out, "m=");
        append(out, m.media_type);
        append_char(out, ' ');
        append(out, m.port);
        append_char(out, ' ');
        // The two RTP profiles are written to agree with the crypto lines that go out. RTP/SAVP
        // stays only if crypto is included and this media has such a line; otherwise it becomes
        // RTP/AVP. Other protocols pass through unchanged.
        if (equals_cstr(m.protocol, "RTP/AVP") || equals_cstr(m.protocol, "RTP/SAVP")) {
            bool crypto = false;
            if (include_crypto)
                for (const str& a : m.attributes)
                    crypto = crypto || is_crypto_line(a);
            if (crypto)
                append(out, m.protocol);
            else
                append_cstr(out, "RTP/AVP");
        } else {
            append(out, m.protocol);
        }
        // Keeps a fourth word on the m= line. Read back, such a media has the one format "0"
        // instead of none.
        if (m.formats.empty())
            append_cstr(out, " 0");
        for (const str& f : m.formats) {
            append_char(out, ' ');
            append(out, f);
        }
        append_cstr(out, "\r\n");
        for (const str& a : m.attributes)
            if (include_crypto || !is_crypto_line(a))
                append_line(out, a);
    }
    return out;
}

// Crypto lines are left out on both sides, so sessions that differ only in their keys, or in
// RTP/SAVP against RTP/AVP, are the same. The session version and the order of attributes do
// count.
bool sdp_same(const sdp_session& a, const sdp_session& b)
{
    return equals(write_sdp(a, false), write_sdp(b, false));
}

bool sdp_differs(const sdp_session& a, const sdp_session& b) { return !sdp_same(a, b); }

// --- media and attributes ----------------------------------------------------------

bool sdp_has_no_media(const sdp_session& s)
{
    // Only the first media decides, and the empty test must come first because front() needs an
    // element.
    return s.media.empty() || s.media.front().formats.empty();
}

// Reads the first audio media and drops the "a=", so "a=sendonly" gives "sendonly". The "sendrecv"
// at the end is for a session with no audio media at all.
str sdp_audio_media_value(const sdp_session& s)
{
    for (const sdp_media& m : s.media)
        if (equals_cstr(m.media_type, "audio"))
            return substr_from(m.direction, 2);
    return str_from_cstr("sendrecv");
}

// Takes the bare word and adds the "a=" that sdp_audio_media_value strips. Every audio media is
// changed, though the getter reads just the first; without one nothing happens.
void sdp_set_audio_media_value(sdp_session& s, const str& value)
{
    str line = str_from_cstr("a=") + value;
    for (sdp_media& m : s.media)
        if (equals_cstr(m.media_type, "audio"))
            m.direction = line;
}

// The value of an "a=name[:value]" line when its name is the given one.
static bool attribute_value(const str& line, const str& name, str& value)
{
    int n = string_length(line);
    if (n < 3)
        return false;
    const uint8_t* p = bytes_of(line);
    if (p[0] != 'a' || p[1] != '=')
        return false;
    int colon = 2;
    while (colon < n && p[colon] != ':')
        colon++;
    // For "a=rtpmap:0 PCMU/8000" the colon is at 8, so the name length is 6 and the value "0
    // PCMU/8000"; further colons stay in the value. Comparing lengths first bounds the memcmp and
    // keeps "rtp" from matching "rtpmap". Case matters.
    int name_length = colon - 2;
    if (name_length != string_length(name) || memcmp(p + 2, str_peek(name), name_length) != 0)
        return false;
    value = colon < n ? substr_from(line, colon + 1) : str();
    return true;
}

// A missing attribute and one without a value, such as "a=rtcp-mux", both give an empty string, so
// callers cannot tell them apart here.
static str first_attribute(const std::vector<str>& lines, const str& name)
{
    str value;
    for (const str& l : lines)
        if (attribute_value(l, name, value))
            return value;
    return str();
}

str sdp_session_attribute(const sdp_session& s, const str& name)
{
    return first_attribute(s.attributes, name);
}

str sdp_media_attribute(const sdp_media& m, const str& name)
{
    return first_attribute(m.attributes, name);
}

// Values come in line order, duplicates included. A matching line without a value adds an empty
// entry, so the size of the result shows whether the attribute is present.
std::vector<str> sdp_media_attributes(const sdp_media& m, const str& name)
{
    std::vector<str> out;
    str value;
    for (const str& l : m.attributes)
        if (attribute_value(l, name, value))
            out.push_back(value);
    return out;
}
