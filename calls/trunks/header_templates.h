// The headers of an outbound trunk call, made per trunk from the templates
// in its row (`hf` From, `ht` To, `hpai`, `hppi`, `hrpi` the identity
// headers, `hpr` Privacy, `hcv` P-Charging-Vector, `user_defined_hdr` one
// further header, `hd` Diversion, "{rfc}" the call's own, `hru` the
// request URI) or by the trunk's script when one is installed and the
// trunk names it (`code`).
//
// A template is text with {name} references to the call's variables and
// conditions: {if v x}...{fi v x} keeps its text only while v is x,
// {ifn v x}...{fin v x} only while it is not; conditions nest. Inside
// double quotes a value gets a backslash before each '"' and '\'. A name
// the variables lack is copied as written. The trunk's password is no
// variable: a template could put it on the wire (and the variables are
// logged), so {trunk-password} stays as written.
//
// Every header value handed on holds no CR, LF or NUL, whatever the
// variables carried. Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct name_addr;
struct sip_uri;

using header_variables = std::map<str, str>;

// What a trunk call sends; a part no template or script set stays as the
// caller put it in (empty).
struct trunk_headers {
    str from;
    str to;
    str asserted_identity;  // P-Asserted-Identity
    str preferred_identity; // P-Preferred-Identity
    str remote_party_id;
    str privacy;
    str charging_vector;    // P-Charging-Vector
    str request_uri;
    str outbound_proxy;
    str other;              // the further header, "Name: value"
    str diversion;
    str geolocation;        // "<url>" of the caller's location, emergency calls
};

// The headers of the call of account (0: none) in call to dialled (the
// destination the dial plan gave) through trunk; blocking: the caller's
// ID is withheld. Logs "Variables for %s" (TRUNK 9).
void generate_trunk_headers(int trunk, int domain, int account, int call, const str& dialled,
                            bool blocking, trunk_headers& headers);

// The template with its references and conditions resolved. A condition on
// a variable that is missing logs "Trunk header replacement variable not
// found in %s" (TRUNK 6, system log) and reads as empty.
str expand_header_template(const str& text, const header_variables& variables);
// One name-addr header: the trunk's template (the column's value), else
// the default, expanded, parsed and printed with the scheme "sip" where it
// has none; empty when both templates are empty. column names the
// template in the log ("Generating %s header using %s", TRUNK 9).
str header_from_template(int trunk, const header_variables& variables, const str& default_template,
                         const char* column, const str& template_text);
// The variables of one identity header (prefix "from", "to", "ppi",
// "pai", "rpi") from its name-addr: -display -scheme -user-raw -user
// -host -hostport -uri-raw -port -uri -noclip and the prefix alone, and
// for "to" -number (the global number in the trunk's style).
void add_header_variables(const char* prefix, const name_addr& source, header_variables& variables,
                          int call, int trunk, const str& global_number, bool is_to);

// The account's emergency location: the extension's `location`, else the
// domain's `default_location`, each only when the "locations" row is of
// the domain; 0 when neither is.
int account_location(int domain, int account);
// A number or address as a URI: text with a host after its "@" is parsed
// (scheme "sip" where it has none), anything else becomes sip:text@domain.
void number_to_uri(const str& text, int domain, sip_uri& uri);
// The same printed, for the services above that dial it as text.
str number_to_uri_text(const str& text, int domain);
