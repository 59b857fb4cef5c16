// What the key renderers share: the device's keys, the domain's feature
// codes, line numbers, and the escaping rules of the two output forms.
// Only for provisioning/buttons/.
#pragma once
#include <vector>
#include "calls/presence/pickup_state.h"
#include "core/str.h"

struct key_frame {
    int account = 0;
    int domain = 0;
    std::vector<button> list;
};

// The domain's feature codes that keys dial.
enum key_feature_code {
    KEY_CODE_INTERCOM,
    KEY_CODE_GOVM,
    KEY_CODE_AGENT_TOGGLE,
    KEY_CODE_PICKUP,
    KEY_CODE_CFAT,
    KEY_CODE_DNDT,
    KEY_CODE_C3,
};

// The account's domain and the device's resolved keys; false (empty list)
// when the MAC has no device row.
bool key_frame_load(int account, const str& mac, key_frame& f);
str key_feature(int domain, key_feature_code code);
// `identity` read as an integer, below 1 raised to 1.
int key_line_number(const button& b);
// The types of keys watching another account ("attendant" ... "coline"),
// with "page" when with_page.
bool is_watching_key(const str& type, bool with_page);
// A paging group that pages peer to peer (its `p2p` "true"); its `ip` is
// then the multicast address.
bool is_multicast_paging_group(int account);
// The chunks with one line feed between them.
str join_key_chunks(const std::vector<str>& chunks);
// A value for a line form: CR and LF dropped, so it cannot start a line.
str line_value(const str& text);
// Whether text can be (part of) an XML element name: letters, digits,
// "_", "-", "." and ":", not starting with a digit, "-" or ".".
bool is_xml_name(const str& text);
bool is_xml_name_part(const str& text);
