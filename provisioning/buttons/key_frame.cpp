// The frame every key renderer shares.
#include "provisioning/buttons/key_frame.h"

#include "config/accounts.h"
#include "provisioning/buttons/button_profiles.h"
#include "store/schema_tables.h"
#include "store/table.h"

bool key_frame_load(int account, const str& mac, key_frame& f)
{
    f.account = account;
    f.domain = account_domain(account);
    f.list.clear();
    return load_model_buttons(f.domain, account, mac, f.list);
}

str key_feature(int domain, key_feature_code code)
{
    static table_column* const columns[] = {
        &domains_code_intercom, &domains_code_govm, &domains_code_agent_toggle, &domains_code_pickup,
        &domains_code_cfat,     &domains_code_dndt, &domains_code_c3,
    };
    if (domain <= 0)
        return str();
    return get(domains, domain, *columns[code]);
}

int key_line_number(const button& b)
{
    int n = to_int(b.identity);
    return n < 1 ? 1 : n;
}

bool is_watching_key(const str& type, bool with_page)
{
    static const char* const types[] = { "attendant", "hunt", "queue", "extension", "conference",
                                         "flag",      "park", "ivrnode", "coline" };
    for (const char* t : types)
        if (equals_cstr(type, t))
            return true;
    return with_page && equals_cstr(type, "page");
}

bool is_multicast_paging_group(int account)
{
    return account != 0 && is_hoot(account) && equals_cstr(get_account_setting(account, str_from_cstr("p2p")), "true");
}

str join_key_chunks(const std::vector<str>& chunks)
{
    str out;
    for (size_t i = 0; i < chunks.size(); i++) {
        if (i > 0)
            append_char(out, '\n');
        append(out, chunks[i]);
    }
    return out;
}

str line_value(const str& text)
{
    if (find_char(text, '\r') < 0 && find_char(text, '\n') < 0)
        return text;
    str out;
    for (int i = 0; i < string_length(text); i++) {
        int c = string_char_at(text, i);
        if (c != '\r' && c != '\n')
            append_char(out, static_cast<uint8_t>(c));
    }
    return out;
}

static bool name_byte(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || c >= 0x80;
}

bool is_xml_name_part(const str& text)
{
    for (int i = 0; i < string_length(text); i++)
        if (!name_byte(string_char_at(text, i)))
            return false;
    return true;
}

bool is_xml_name(const str& text)
{
    if (string_is_empty(text) || !is_xml_name_part(text))
        return false;
    int first = string_char_at(text, 0);
    return !(first >= '0' && first <= '9') && first != '-' && first != '.';
}
