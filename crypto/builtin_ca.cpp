// The default root CAs from the system's CA bundle.
#include "crypto/builtin_ca.h"
#include "core/files.h"

const char builtin_ca_bundle_path[] = "/etc/ssl/certs/ca-certificates.crt";

static const char begin_line[] = "-----BEGIN CERTIFICATE-----";
static const char end_line[] = "-----END CERTIFICATE-----";

// One line without its LF or CR LF, and without blanks at its end (some
// bundles carry trailing spaces).
static str trimmed_line(const char* p, int length)
{
    while (length > 0 && (p[length - 1] == '\r' || p[length - 1] == ' ' || p[length - 1] == '\t'))
        length--;
    return str_from_bytes(p, length);
}

void builtin_ca_split(const str& bundle, std::vector<str>& out)
{
    const char* p = str_peek(bundle);
    int length = string_length(bundle);
    str block;
    bool inside = false;
    for (int start = 0; start < length;) {
        int end = start;
        while (end < length && p[end] != '\n')
            end++;
        str line = trimmed_line(p + start, end - start);
        start = end + 1;
        if (!inside) {
            if (equals_cstr(line, begin_line)) {
                inside = true;
                block = str();
                append(block, line);
                append_cstr(block, "\r\n");
            }
            continue;
        }
        // A second begin means the previous block lost its end: start over.
        if (equals_cstr(line, begin_line)) {
            block = str();
            append(block, line);
            append_cstr(block, "\r\n");
            continue;
        }
        append(block, line);
        append_cstr(block, "\r\n");
        if (equals_cstr(line, end_line)) {
            out.push_back(block);
            inside = false;
        }
    }
}

void builtin_ca_read(const str& path, std::vector<str>& out)
{
    builtin_ca_split(read_file(path, true), out);
}
