// The codec registry: numbers, rtpmap texts, short names and the static
// payload types.
#include "media/codec/payload_type_map.h"

#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str.h"
#include "media/srv/srv_settings.h"

// These starting values equal the numbers that init_codec_names hands out in the order of its
// table, and it assigns them again from the registry.
int codec_telephone_event = 1;
int codec_pcmu = 2;
int codec_pcma = 3;
int codec_gsm = 4;
int codec_g726_32 = 5;
int codec_g722 = 6;
int codec_g729 = 7;
int codec_opus = 8;
int codec_cn = 9;
int codec_l16 = 10;
int codec_l16l = 11;
int codec_l16b = 12;

payload_type_map default_payload_map;
std::vector<int32_t> srv_codec_list;

namespace {

std::map<str, int> rtpmap_codec_numbers; // normalised text -> number
std::map<int, str> codec_rtpmap_texts;   // number -> first spelling
// Counting from 1 keeps 0 free as the answer for an unknown name.
int next_codec_number = 1;

const str g729a_rtpmap = str_from_cstr("g729a/8000");
const str g729_rtpmap = str_from_cstr("g729/8000");

// Lower case, encoding/rate only; a third field (channels) is dropped.
str normalise_rtpmap(const str& text)
{
    // "PCMU/8000/1" and "pcmu/8000" both end up as "pcmu/8000", so they share one number.
    str lower = to_lower(text);
    std::list<str> fields = split_list(lower, '/');
    if (fields.size() > 2) {
        auto it = fields.begin();
        str name = *it++;
        lower = name + str_from_cstr("/") + *it;
    }
    // Both G.729 spellings count as one codec. Testing after the channel field is gone also
    // catches "G729A/8000/1".
    if (equals(lower, g729a_rtpmap))
        return g729_rtpmap;
    return lower;
}

str encoding_name(const str& key)
{
    int slash = find_char(key, '/');
    return slash < 0 ? key : str_left(key, slash);
}

// An optional minus and at least one digit, blanks and tabs around.
bool is_digits(const str& text, int& value)
{
    // On failure value is left as it was. "-1" passes, while "-" and blank text do not.
    str t = trim(text, str_from_cstr(" \t"));
    int n = string_length(t);
    int i = 0;
    if (n > 0 && string_char_at(t, 0) == '-')
        i = 1;
    if (i >= n)
        return false;
    for (int k = i; k < n; k++) {
        int c = string_char_at(t, k);
        if (c < '0' || c > '9')
            return false;
    }
    value = to_int(t);
    return true;
}

} // namespace

// Has no failure result: a text not seen before is registered and gets the next number.
// init_codec_names must therefore run first, or a learnt text would take one of the built-in
// numbers.
int codec_from_rtpmap(const str& text)
{
    str key = normalise_rtpmap(text);
    auto it = rtpmap_codec_numbers.find(key);
    if (it != rtpmap_codec_numbers.end())
        return it->second;
    int number = next_codec_number++;
    rtpmap_codec_numbers.emplace(str_copy(key), number);
    // Keeps the text as it arrived, not the lower-case key, so codec_rtpmap_name returns the first
    // spelling seen.
    codec_rtpmap_texts.emplace(number, str_copy(text));
    return number;
}

// Digits are read as a payload type, other text as an encoding name and then as a short name. The
// result is -1 for a payload type without a codec and 0 for an unknown name, so callers have to
// test for more than 0.
int codec_from_name(const str& name)
{
    int payload_type = 0;
    if (is_digits(name, payload_type))
        return static_payload_codec(payload_type);
    str lower = to_lower(name);
    if (equals_cstr(lower, "g729a"))
        lower = str_from_cstr("g729");
    // The whole encoding name must match, so "l16" does not find "l16l/8000". If one name is
    // registered with several rates, the first in map order wins.
    for (const auto& [key, number] : rtpmap_codec_numbers)
        if (equals(encoding_name(key), lower))
            return number;
    // Needed above all for "ulaw" and "alaw", which are not the encoding names in the built-in
    // texts. The table holds pointers so that it reads the current numbers.
    static const struct {
        const char* name;
        int* codec;
    } short_names[] = {
        {"ulaw", &codec_pcmu},   {"alaw", &codec_pcma},       {"gsm", &codec_gsm},
        {"cn", &codec_cn},       {"g729", &codec_g729},       {"opus", &codec_opus},
        {"g726-32", &codec_g726_32}, {"g722", &codec_g722},   {"l16", &codec_l16},
        {"l16l", &codec_l16l},   {"l16b", &codec_l16b},
    };
    for (const auto& s : short_names)
        if (equals_cstr(lower, s.name))
            return *s.codec;
    return 0;
}

str codec_rtpmap_name(int codec)
{
    auto it = codec_rtpmap_texts.find(codec);
    return it == codec_rtpmap_texts.end() ? str() : it->second;
}

int default_payload_type(int codec) { return codec_map_payload_type(default_payload_map, codec); }

int static_payload_codec(int payload_type)
{
    return codec_map_codec(default_payload_map, payload_type);
}

// A codec added under a second payload type is found under both, but the way back from codec to
// type gives the latest.
void codec_map_add(payload_type_map& map, int payload_type, int codec)
{
    map.by_payload_type[payload_type] = codec;
    map.by_codec[codec] = payload_type;
}

int codec_map_codec(const payload_type_map& map, int payload_type)
{
    auto it = map.by_payload_type.find(payload_type);
    return it == map.by_payload_type.end() ? -1 : it->second;
}

// -1 means no entry, because 0 is a real payload type (PCMU).
int codec_map_payload_type(const payload_type_map& map, int codec)
{
    auto it = map.by_codec.find(codec);
    return it == map.by_codec.end() ? -1 : it->second;
}

void codec_map_clear(payload_type_map& map)
{
    map.by_payload_type.clear();
    map.by_codec.clear();
    map.offered_codecs.clear();
}

// The order of the first table decides the numbers. The second table must come after it, as it
// reads the numbers just assigned. A second run finds the same texts and changes nothing.
void init_codec_names()
{
    static const struct {
        const char* rtpmap;
        int* codec;
    } builtins[] = {
        {"telephone-event/8000", &codec_telephone_event},
        {"PCMU/8000", &codec_pcmu},
        {"PCMA/8000", &codec_pcma},
        {"GSM/8000", &codec_gsm},
        {"G726-32/8000", &codec_g726_32},
        {"G722/8000", &codec_g722},
        {"G729/8000", &codec_g729},
        {"opus/48000", &codec_opus},
        {"CN/8000", &codec_cn},
        {"L16/8000", &codec_l16},
        {"L16L/8000", &codec_l16l},
        {"L16B/8000", &codec_l16b},
    };
    for (const auto& b : builtins)
        *b.codec = codec_from_rtpmap(str_from_cstr(b.rtpmap));
    // 96, 97 and 101 lie in RTP's dynamic range, so these are defaults that a peer may number
    // differently. The L16 forms have no entry.
    static const struct {
        int payload_type;
        int* codec;
    } pairs[] = {
        {0, &codec_pcmu},   {8, &codec_pcma},  {3, &codec_gsm},
        {96, &codec_g726_32}, {97, &codec_opus}, {9, &codec_g722},
        {101, &codec_telephone_event}, {18, &codec_g729}, {13, &codec_cn},
    };
    for (const auto& p : pairs)
        codec_map_add(default_payload_map, p.payload_type, *p.codec);
}

// Needs the registry filled, since names are looked up in it. The list keeps the order of the
// setting, duplicates included.
void load_codec_settings()
{
    srv_codec_list.clear();
    str value = trim(srv_read_registry(SETTING_CODEC_PREFERENCE), str_from_cstr(" \t\r\n"));
    // An empty part, as from two blanks in a row, looks up as 0 and is dropped along with unknown
    // names and unmapped payload types.
    for (const str& part : split(value, ' ')) {
        int codec = codec_from_name(part);
        if (codec > 0)
            srv_codec_list.push_back(codec);
    }
    // Added whatever the setting says, so the list has at least this entry after loading.
    srv_codec_list.push_back(codec_telephone_event);
}
