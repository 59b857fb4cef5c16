#include "calls/messaging/soap_envelope.h"

const char* const SOAP_PBX_NAMESPACE = "http://telsrvd.net/pbx";

str soap_envelope(const str& body)
{
    str out = str_from_cstr("<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\""
                            " xmlns:sns=\"");
    append_cstr(out, SOAP_PBX_NAMESPACE);
    append_cstr(out, "\"><env:Body>");
    append(out, body);
    append_cstr(out, "</env:Body></env:Envelope>\r\n");
    return out;
}

str xml_local_name(const str& name)
{
    // Runs of colons are one separator and leading ones are skipped; a line
    // break ends a field. Readers rely on the second field, not the last.
    int n = string_length(name);
    int i = 0;
    auto separator = [&](int c) { return c == ':' || c == '\r' || c == '\n'; };
    for (int field_no = 0; field_no < 2; field_no++) {
        while (i < n && separator(string_char_at(name, i)))
            i++;
        int start = i;
        while (i < n && !separator(string_char_at(name, i)))
            i++;
        if (field_no == 1 && i > start)
            return substr(name, start, i - start);
    }
    return name;
}
