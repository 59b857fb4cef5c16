// The ring tone list ("ringtones.xml", named by the setting
// ring_description): the tones the system offers and, per tone, the header
// text each vendor's phones understand, picked by a pattern on the phone's
// user agent. Loading only adds and replaces: a tone of an earlier list
// stays, and a default stays until a list names another tone of its type.
//
// The list is written on the control side (start-up, upload) and read by
// the SIP side when an INVITE names a tone, so every access holds the
// list's own lock.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/ringtone_entry.h"
#include "core/str.h"

// One vendor's text of a tone: user-agent pattern, kind (0 Alert-Info,
// 1 Call-Info, 2 Answer-Mode) and the header value; the SIP side's record.
typedef ringtone_entry ring_tone_vendor;
void ring_tone_vendor_init(ring_tone_vendor& v);
void ring_tone_vendor_destroy(ring_tone_vendor& v);
void ring_tone_vendor_list_destroy(std::vector<ring_tone_vendor>& list);

struct ring_tone {
    std::vector<ring_tone_vendor> variants; // in file order
    bool intercom = false;                // type exactly "intercom"
    str file;                             // a web page template of the tone
    uint32_t index = 0;                   // position among the tones of the file that defined it
};

void ring_tone_init(ring_tone& t);
ring_tone& ring_tone_assign(ring_tone& dst, const ring_tone& src);
void ring_tone_destroy(ring_tone& t);

// The list itself (ring_tones, by name) and the three default tone names
// (default_intercom_tone, default_internal_tone, default_external_tone)
// stay inside the unit, behind its lock; these calls read them.

// Loads a list (the file's text); a root other than "ringtones" changes
// nothing.
void load_ringtones(const str& text);
// The list as a JSON array in name order, each tone's text translated for
// the language and its page's comment looked up for the domain.
str ringtones_json(int domain, const str& language);
// The number of tones (memory figure "ringtone_entries").
int ringtone_count();
// The names of the tones offered as melodies (intercom tones left out),
// in name order.
std::vector<str> ring_melody_names();
// The tone's variants for the SIP side; false for an unknown tone.
bool ring_tone_variants(const str& name, std::vector<ringtone_entry>& entries);
// The default tones; "" until a list defines one of the type.
str default_ringtone(bool internal);
str intercom_ringtone();
// A copy of the tone; false when unknown (tests and the REST pages).
bool find_ring_tone(const str& name, ring_tone& out);
