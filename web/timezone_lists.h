// The zone table as users and phones see it: the two JSON lists of the web
// pages and the REST API, and the time values that phone provisioning
// writes into configuration files in each phone family's own form.
#pragma once
#include <map>
#include "core/str.h"

struct http_session;

// Comma-separated JSON objects (no brackets) for a drop-down: first the
// empty choice named by the translated label, then every zone in name order
// with its current local time. setting names where the current value lives:
// a system setting name, else a template reference resolved against the
// session. Takes time_mutex.
str get_json_timezone_options(const http_session& session, const str& setting,
                              const str& label, const str& language);
// JSON array of the zone names in name order; with a language each entry is
// an object of the name and its translation. Takes time_mutex.
str get_timezone_list(const str& language);
// The NTP server a phone at phone_address (4 or 16 raw bytes) should use:
// the system's own address towards it when ip_ntp_port is a number (with
// ":port" unless it is 123), else the ntp_host setting.
str ntp_server_for_phone(const str& phone_address);
// Fills the maps of the script that computes phone time data: texts become
// the zone's extra elements plus "server", numbers get the twelve rule
// fields. An unknown zone leaves both maps as they were.
void get_parameters(const str& zone, const str& phone_address, std::map<str, str>& texts,
                    std::map<str, int>& numbers);
// The value of one provisioning parameter ("gmt-offset", "dst-snom", "enum
// ...", an extra element's name, ...) for the zone, in any letter case.
// Empty for an unknown zone or a parameter that names nothing.
str get_parameter(const str& zone, const str& parameter, const str& phone_address);
