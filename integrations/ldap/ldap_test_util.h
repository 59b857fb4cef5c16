// The directory tests' fixture: a scratch table store (build_tables in a
// folder of its own) with the domain "pbx.example" and rows added by the
// test, and one LDAP connection in connection_map whose stream is carried
// (tcp_connection_ref_virtual), so what the server sends is collected by
// the carrier's sender instead of a socket. Requests are given as bytes
// (hex written out, or built with ber()); answers come back as bytes and
// are cut into messages with the layer's own reader, which ber_test checks
// against written-out vectors.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/records.h"
#include "core/test_util.h"
#include "integrations/ldap/ldap_message.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/log_test_util.h"
#include "runtime/tcp.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace ldap_test {

inline std::string& sent_bytes()
{
    static std::string bytes;
    return bytes;
}

inline void collect_sent(const str&, const socket_address&, const str& bytes)
{
    sent_bytes() += to_std(bytes);
}

inline std::string unhex(const std::string& hex)
{
    return to_std(hex_decode(from_std(hex)));
}

inline std::string hexed(const std::string& bytes) { return to_std(hex_encode(from_std(bytes), false)); }

// One BER element in the shortest form.
inline std::string ber(int tag, const std::string& content)
{
    return to_std(ber_encode_element(tag, from_std(content)));
}

// An LDAPMessage with message id id (one byte) and the operation.
inline std::string message(int id, int tag, const std::string& content)
{
    return ber(0x30, ber(0x02, std::string(1, static_cast<char>(id))) + ber(tag, content));
}

inline std::string bind_request(int id, const std::string& name, const std::string& password)
{
    return message(id, 0x60, ber(0x02, "\x03") + ber(0x04, name) + ber(0x80, password));
}

// A SearchRequest: subtree unless base_object, the filter element given
// whole, the attributes by name.
inline std::string search_request(int id, const std::string& filter, const std::vector<std::string>& attributes,
                                  uint32_t size_limit = 0, const std::string& base = "",
                                  bool base_object = false)
{
    std::string size;
    for (int shift = 24; shift >= 0; shift -= 8)
        size += static_cast<char>((size_limit >> shift) & 0xff);
    std::string list;
    for (const std::string& a : attributes)
        list += ber(0x04, a);
    return message(id, 0x63,
                   ber(0x04, base) + ber(0x0A, std::string(1, base_object ? '\0' : '\2')) +
                       ber(0x0A, std::string(1, '\0')) + ber(0x02, size) + ber(0x02, std::string(1, '\0')) +
                       ber(0x01, std::string(1, '\0')) + filter + ber(0x30, list));
}

// One decoded answer: the message id bytes, the operation's tag and content.
struct answer {
    std::string id;
    int tag = 0;
    std::string content;
};

inline std::vector<answer> answers(const std::string& bytes)
{
    std::vector<answer> out;
    str rest = from_std(bytes);
    int tag = 0;
    str message_content;
    while (ber_read_element(rest, tag, message_content)) {
        answer a;
        str id, operation;
        int id_tag = 0;
        EXPECT_EQ(tag, 0x30);
        EXPECT_TRUE(ber_read_element(message_content, id_tag, id));
        EXPECT_TRUE(ber_read_element(message_content, a.tag, operation));
        a.id = to_std(id);
        a.content = to_std(operation);
        out.push_back(a);
    }
    EXPECT_TRUE(string_is_empty(rest)) << "trailing bytes " << hexed(to_std(rest));
    return out;
}

// The result code of a BindResponse, SearchResultDone or ExtendedResponse.
inline int result_code(const answer& a)
{
    return a.content.size() >= 3 ? static_cast<uint8_t>(a.content[2]) : -1;
}

class directory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One folder per test: ctest runs the tests of one file side by side.
        folder = std::string("ldap_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        build_tables();
        log_capture_all();
        domain = add_domain("pbx.example");
        tcp_tunnel.client = collect_sent;
        sent_bytes().clear();
        id = 9000;
        connection& c = connection_map[id];
        connection_init(c);
        c.id = id;
        c.protocol = CONNECTION_LDAP;
        socket_address peer, local;
        peer.address = str_from_4chars(127, 0, 0, 1);
        peer.port = 40000;
        local.address = peer.address;
        local.port = 2345;
        tcp_connection_ref_virtual(c.tcp, str_from_cstr("ldap-test"), peer, local);
    }
    void TearDown() override
    {
        auto it = connection_map.find(id);
        if (it != connection_map.end()) {
            connection_destroy(it->second);
            connection_map.erase(it);
        }
        tcp_tunnel.client = nullptr;
        acl_clear(); // failed binds count for the loopback address
        std::filesystem::current_path("..");
        std::filesystem::remove_all(folder);
    }

    connection& conn() { return connection_map[id]; }

    std::string folder;

    // Appends the bytes to the input and lets the layer read them; returns
    // what was sent meanwhile.
    std::string feed(const std::string& bytes)
    {
        sent_bytes().clear();
        append(conn().input, from_std(bytes));
        ldap_on_input(conn());
        return sent_bytes();
    }

    int add_domain(const char* name)
    {
        int d = create_row(domains, false);
        set(domains, d, domains_name, str_from_cstr(name), true, false);
        int row = create_row(domain_alias, false);
        set(domain_alias, row, domain_alias_domain, str_from_int(d), false, false);
        set(domain_alias, row, domain_alias_name, str_from_cstr(name), true, false);
        return d;
    }

    int add_account(int in_domain, const char* alias, const char* type)
    {
        str result = create_user(in_domain, 0, { str_from_cstr(alias) }, str_from_cstr(type), 1, 1);
        int account = to_int(result);
        EXPECT_GT(account, 0) << to_std(result);
        // create_user makes the `users` row only; the type row is the caller's.
        if (std::string(type) == "extensions") {
            int row = create_row(extensions, false);
            set(users, account, users_id, str_from_int(row), false, false);
        }
        return account;
    }

    // An extension with its names; further settings through set_setting.
    int add_extension(int in_domain, const char* alias, const char* first, const char* last)
    {
        int account = add_account(in_domain, alias, "extensions");
        set_setting(account, "first_name", first);
        set_setting(account, "display_name", last);
        return account;
    }

    void set_setting(int account, const char* column, const char* value)
    {
        set_account_setting(account, str_from_cstr(column), str_from_cstr(value));
    }

    // An address book row: personal with an account, else the domain's.
    int add_adrbook(int account, const char* first, const char* name, const char* number = "")
    {
        int row = create_row(adrbook, false);
        set(adrbook, row, adrbook_domain, str_from_int(domain), false, false);
        if (account != 0)
            set(adrbook, row, adrbook_user, str_from_int(account), false, false);
        set(adrbook, row, adrbook_first, str_from_cstr(first), false, false);
        set(adrbook, row, adrbook_name, str_from_cstr(name), false, false);
        set(adrbook, row, adrbook_number, str_from_cstr(number), true, false);
        return row;
    }

    int add_synced(int account, const char* first, const char* name, const char* number = "")
    {
        int row = create_row(syncedcontacts, false);
        set(syncedcontacts, row, syncedcontacts_domain, str_from_int(domain), false, false);
        set(syncedcontacts, row, syncedcontacts_user, str_from_int(account), false, false);
        set(syncedcontacts, row, syncedcontacts_first, str_from_cstr(first), false, false);
        set(syncedcontacts, row, syncedcontacts_name, str_from_cstr(name), false, false);
        set(syncedcontacts, row, syncedcontacts_number, str_from_cstr(number), true, false);
        return row;
    }

    // Binds the connection as the account by its `ldap_pass`.
    void bind_as(int account)
    {
        set_setting(account, "ldap_pass", "dir-secret");
        std::string name = "cn=" + to_std(account_name(account)) + ",dc=" + to_std(domain_name(account_domain(account)));
        std::vector<answer> a = answers(feed(bind_request(1, name, "dir-secret")));
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(result_code(a[0]), 0);
    }

    int domain = 0;
    int id = 0;
};

} // namespace ldap_test
