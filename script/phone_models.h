// The phone-model hooks ("model.js") and the redirection-service hooks
// ("rps.js"). The model hooks ask the script what a phone seen over DHCP,
// HTTP, TFTP/FTP or a SIP "ua-profile" subscription is; each loads the
// file when its text changed, calls system.<function> as a method, and on
// an object answer reads its properties (a missing one: the empty text)
// and returns true. A failed call is one "Script error" line (level 2),
// an engine error outside it the hook's "JavaScript threw error for ..."
// line (level 1); the outputs then stay as the caller gave them (empty)
// and the flags false. A non-object answer gives false without a line.
//
// The redirection hook tells the vendors' redirection services which
// device belongs to which domain. It is silent, and runs no script, while
// all of the settings provuser, provuser2 ... provuser6 and provuser9 are
// empty. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

bool js_model_dhcp(const str& mac, const str& vendor_class, const str& host_name, const str& ip, str& vendor,
                   str& model, str& version);
bool js_model_http(const str& mac, const str& user_agent, str& vendor, str& model, str& version);
// show: true for an empty "response", else the answer's "show".
bool js_model_tftp(const str& file_name, const str& user, str& vendor, str& model, str& version, str& mac,
                   str& response, str& encoding, bool& show);
bool js_model_sip(const str& mac, const str& vendor_in, const str& model_in, const str& version_in, str& vendor,
                  str& model, str& version, str& url, bool& notify, bool& contact);

// system.rps(operation, mac, domain name, http port, https port);
// operation "add", "sub" or "reset".
void js_rps(const str& operation, const str& mac, const str& domain_name, int http_port, int https_port);
// Each blank-separated MAC, upper-cased: "add" with the domain's name and
// the web ports, else "sub".
void rps_update_macs(int domain, const str& macs, int add);
// "reset", then "add" for every device row (its MAC as stored).
void rps_reset_all();
void rps_add_domain_devices(int domain);
// The domain's devices that list the account ("add" once per listing).
void rps_add_account_devices(int domain, int account);
