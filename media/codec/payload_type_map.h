// Codec numbers and the payload-type map of a call: RTP payload type to
// codec number and back. Server side, under srv_run_mutex.
//
// A codec number names one audio format inside the process. 0 is the
// internal form (16-bit host-order linear, 8000 Hz, mono) and is never
// registered; the built-ins get 1..12 at start-up (init_codec_names), and
// every other rtpmap text met in an SDP gets the next number on first sight
// and keeps it for the life of the process.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

struct str;

struct payload_type_map {
    std::map<int32_t, int32_t> by_payload_type; // payload type -> codec number
    std::map<int32_t, int32_t> by_codec;        // codec number -> payload type
    // The codecs of the remote offer in its order; the offer/answer code
    // fills and reads it, this unit only clears it.
    std::vector<int32_t> offered_codecs;
};

// The built-in numbers, set by init_codec_names from the registration.
constexpr int codec_internal = 0;
extern int codec_telephone_event;
extern int codec_pcmu;
extern int codec_pcma;
extern int codec_gsm;
extern int codec_g726_32;
extern int codec_g722;
extern int codec_g729;
extern int codec_opus;
extern int codec_cn;
extern int codec_l16;
extern int codec_l16l;
extern int codec_l16b;

// The nine static pairs (0 PCMU, 8 PCMA, 3 GSM, 96 G726-32, 97 opus,
// 9 G722, 101 telephone-event, 18 G729, 13 CN), filled by init_codec_names.
extern payload_type_map default_payload_map;
// The server's default preference order, rebuilt by load_codec_settings;
// telephone-event always last.
extern std::vector<int32_t> srv_codec_list;

// Registers the twelve built-in texts in their fixed order and fills
// default_payload_map. Once, from main, before any SIP or media thread.
void init_codec_names();
// The number of an rtpmap text ("PCMU/8000", "opus/48000/2"): lower case,
// a channel count dropped, "g729a/8000" read as "g729/8000"; a new text is
// registered with the next number and its first spelling kept. Never fails.
int codec_from_rtpmap(const str& text);
// A short name ("ulaw"), an encoding name ("PCMA", any case) or a static
// payload type in digits; 0 when unknown, -1 for digits that
// default_payload_map does not hold.
int codec_from_name(const str& name);
// The first spelling of a registered number ("PCMU/8000"); empty when the
// number is not registered (0 included).
str codec_rtpmap_name(int codec);
// -1 when the codec has no static payload type.
int default_payload_type(int codec);
// -1 when the payload type is not a static one of default_payload_map.
int static_payload_codec(int payload_type);

// Sets each direction separately: a second payload type for one codec wins
// in by_codec while both stay in by_payload_type.
void codec_map_add(payload_type_map& map, int payload_type, int codec);
int codec_map_codec(const payload_type_map& map, int payload_type); // -1 absent
int codec_map_payload_type(const payload_type_map& map, int codec); // -1 absent
// Both maps and offered_codecs emptied.
void codec_map_clear(payload_type_map& map);
inline void payload_type_map_clear(payload_type_map& m) { codec_map_clear(m); }

// Rebuilds srv_codec_list from setting 176 of the server's settings copy:
// names split at single blanks, unknown ones skipped, duplicates kept,
// telephone-event appended. Needs srv_run_mutex.
void load_codec_settings();

// The codecs a call port offers and the one it talks.
struct codec_choice {
    int32_t codec = -1; // codec number the port talks; -1 none
    std::vector<int32_t> codec_preferences; // codec numbers in the order we offer them
    uint8_t codec_lock = 0; // relayed packets of another codec are dropped
    uint32_t codec_preference_limit = 256; // how many of codec_preferences are offered
    std::vector<int32_t> available_codecs; // codecs both sides have
    payload_type_map pt_map; // payload type to codec, both ways
};
