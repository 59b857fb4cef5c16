// libFuzzer target for the directory: any bytes, cut into up to four reads
// by the first byte, go through ldap_on_input on a connection bound to an
// extension (or not, by the second byte) of a small scratch directory, and
// the same bytes are evaluated as one filter against every entry kind.
// After each read the input holds at most one incomplete message within
// the size cap, or nothing. `make fuzz` builds it; run it as
//   build/fuzz/ldap_fuzz -max_total_time=600 -max_len=8192 -detect_leaks=0 build/fuzz/ldap fuzz/corpus/ldap
// (new inputs go to the first folder; the seeds are a bind, a search with
// an or of two substring filters, a StartTLS and an unbind). The tables and
// pools keep what they allocate, so the leak check would only scan them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/accounts.h"
#include "core/records.h"
#include "core/str.h"
#include "integrations/ldap/ldap_entries.h"
#include "integrations/ldap/ldap_filter.h"
#include "integrations/ldap/ldap_message.h"
#include "net/connection.h"
#include "net/stream_input.h"
#include "runtime/tcp.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

int domain = 0;
int account = 0;
int book = 0;
int synced = 0;

void drop_output(const str&, const socket_address&, const str&) {}

void make_directory()
{
    // The rows made here are written to a scratch folder; libFuzzer reads
    // its corpus relative to the folder it started in, so that one comes back.
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr)
        abort();
    std::string dir = "/tmp/ldap_fuzz." + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    if (chdir(dir.c_str()) != 0)
        abort();
    build_tables();
    domain = create_row(domains, false);
    set(domains, domain, domains_name, str_from_cstr("pbx.example"), false, false);
    account = to_int(create_user(domain, 0, { str_from_cstr("100") }, str_from_cstr("extensions"), 1, 1));
    int row = create_row(extensions, false);
    set(users, account, users_id, str_from_int(row), false, false);
    set(extensions, row, extensions_first_name, str_from_cstr("Ann"), false, false);
    set(extensions, row, extensions_display_name, str_from_cstr("Lee"), false, false);
    set(extensions, row, extensions_ldap_pass, str_from_cstr("pw"), false, false);
    book = create_row(adrbook, false);
    set(adrbook, book, adrbook_domain, str_from_int(domain), false, false);
    set(adrbook, book, adrbook_first, str_from_cstr("Bo"), false, false);
    set(adrbook, book, adrbook_number, str_from_cstr("555"), true, false);
    synced = create_row(syncedcontacts, false);
    set(syncedcontacts, synced, syncedcontacts_user, str_from_int(account), true, false);
    set(syncedcontacts, synced, syncedcontacts_name, str_from_cstr("Cy"), false, false);
    stream_input_hooks.ldap_on_input = ldap_on_input;
    tcp_tunnel.client = drop_output;
    if (chdir(here) != 0)
        abort();
}

void check_rest(const connection& c)
{
    int64_t size = ber_element_size(c.input);
    if (string_is_empty(c.input))
        return;
    if (c.close_after_output)
        abort(); // closing empties the input
    if (size > LDAP_MESSAGE_MAX_BYTES || (size >= 0 && size <= string_length(c.input)))
        abort(); // a whole message was left unread
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        make_directory();
        ready = true;
    }
    if (size < 2 || size > 65536)
        return 0;
    const int id = 1;
    connection& c = connection_map[id];
    connection_init(c);
    c.id = id;
    c.protocol = CONNECTION_LDAP;
    socket_address peer;
    peer.address = str_from_4chars(127, 0, 0, 1);
    peer.port = 40000;
    tcp_connection_ref_virtual(c.tcp, str_from_cstr("fuzz"), peer, peer);
    if (data[1] & 1) {
        c.account_id = account;
        c.domain_id = domain;
    }
    str bytes = str_from_bytes(data + 2, static_cast<int64_t>(size - 2));
    int n = string_length(bytes);
    int cuts[4] = { (data[0] & 3) * n / 4, ((data[0] >> 2) & 3) * n / 4, ((data[0] >> 4) & 3) * n / 4, n };
    int at = 0;
    for (int cut : cuts) {
        if (cut <= at)
            continue;
        if (find_connection(id) == nullptr || c.close_after_output)
            break;
        append(c.input, substr(bytes, at, cut - at));
        at = cut;
        ldap_on_input(c);
        check_rest(c);
    }

    ldap_requester who;
    ldap_requester_init(who, c);
    str filter = bytes;
    int tag = 0;
    str content;
    if (ber_read_element(filter, tag, content)) {
        (void)ldap_filter_to_string(tag, content);
        const ldap_result results[] = {
            { LDAP_RESULT_EXTENSION, account }, { LDAP_RESULT_ADDRESS_BOOK, book }, { LDAP_RESULT_SYNCED, synced },
            { LDAP_RESULT_EXTENSION, 999 },
        };
        for (const ldap_result& r : results)
            (void)ldap_filter_match(who, tag, content, r);
    }
    if (connection* left = find_connection(id)) {
        connection_destroy(*left);
        connection_map.erase(id);
    }
    return 0;
}
