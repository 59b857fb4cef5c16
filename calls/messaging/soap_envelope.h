// The envelope around every SOAP document the system writes, and the
// prefix-free element names its XML readers compare.
#pragma once
#include "core/str.h"

// Namespace URI of the system's own SOAP elements (prefix "sns"). The SOAP
// API and every client of it use this one value.
extern const char* const SOAP_PBX_NAMESPACE;

// "<env:Envelope ...><env:Body>" body "</env:Body></env:Envelope>\r\n";
// the body goes in unchanged, no XML declaration in front.
str soap_envelope(const str& body);
// The second colon-separated field of a qualified name ("sns:Get" gives
// "Get", "a:b:c" gives "b"); a name without one comes back unchanged.
str xml_local_name(const str& name);
