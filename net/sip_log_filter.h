// The per-domain SIP log filter: which kinds of SIP traffic a domain's log
// shows, and the addresses whose traffic it always shows; the SIP watch
// list, which each side keeps from its own copy of the settings.
#pragma once
#include <cstdint>
#include <set>
#include <vector>
#include "core/str.h"

struct sip_log_filter {
    uint8_t regs = 0;        // REGISTER
    uint8_t subnot = 0;      // SUBSCRIBE and NOTIFY
    uint8_t dialog = 0;      // INVITE, CANCEL and call-port traffic
    uint8_t other = 0;       // everything else
    std::set<str> watchlist; // raw addresses, 4 or 16 bytes
};

// The four flags, then the watch list; the list's strings share blocks.
void sip_log_filter_copy(sip_log_filter& dst, const sip_log_filter& src);
void sip_log_filter_destroy(sip_log_filter& f);

// The raw form of an IPv4 or IPv6 address literal (brackets allowed);
// empty for anything else, a host name included.
str ip_address_literal(const str& word);

// The SIP watch list (setting 113): raw addresses parsed from its text,
// parsed again when the text changes. Each side keeps its own.
struct sip_watch_list {
    bool built = false;
    str text;
    std::vector<str> entries; // raw addresses; empty for words that are none
};
// Whether the raw address is on the list of the given setting text.
bool sip_watch_list_contains(sip_watch_list& list, const str& text, const str& address);
void sip_watch_list_clear(sip_watch_list& list);

// All flags 0, an empty watch list.
void sip_log_filter_init(sip_log_filter& f);
// Blank-separated name=value items: "regs", "subnot", "dialog", "other"
// are set by "true"; "watchlist" is form-decoded and split at blanks, and
// each word that is an IPv4 or IPv6 address joins the list. Other names
// (the log level items of the same text) are skipped. Starts from init.
void sip_log_filter_parse(sip_log_filter& f, const str& text);
// The kind flag decides: regs for REGISTER; dialog for INVITE, CANCEL or
// any call port 0..1023; subnot for SUBSCRIBE and NOTIFY; other for the
// rest. Without it, whether the raw address is on the watch list.
bool sip_log_filter_matches(const sip_log_filter& f, const str& method, const str& address,
                            int call_port);
