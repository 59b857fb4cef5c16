// The domain archive's tests: a fixture domain built in a scratch working
// directory, the recording doubles of the hooks, and archive helpers.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/accounts.h"
#include "core/test_util.h"
#include "formats/tar.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "store/domain_archive_hooks.h"
#include "store/domain_export.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace archive_test {

inline str S(const std::string& s) { return from_std(s); }

// A fresh system: an empty working directory (under the test's scratch
// folder) with every table built.
inline void fresh_system(const std::string& dir)
{
    static const std::filesystem::path top = std::filesystem::current_path();
    std::filesystem::current_path(top);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    // A load reads the in-memory tables again, but a disk-resident table
    // keeps its ids: start those empty.
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++)
        if (schema_catalogue[i].paged != nullptr)
            paged_table_init(*schema_catalogue[i].paged);
    build_tables();
}

inline void put_file(const std::string& path, const std::string& content)
{
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream f(path, std::ios::binary);
    f << content;
}

inline std::string file_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool file_there(const std::string& path) { return std::filesystem::exists(path); }

inline int add_row(table& t, const std::vector<std::pair<const table_column*, std::string>>& values)
{
    int id = create_row(t, false);
    for (const auto& v : values)
        set(t, id, *v.first, S(v.second), false, false);
    write_row(t, id, false);
    return id;
}

inline int add_domain(const std::string& name, const std::vector<std::string>& aliases)
{
    int d = add_row(domains, { { &domains_name, name } });
    for (const std::string& a : aliases)
        add_row(domain_alias, { { &domain_alias_domain, std::to_string(d) }, { &domain_alias_name, a } });
    return d;
}

inline int add_account(int domain, const std::vector<std::string>& names, const std::string& type)
{
    std::vector<str> list;
    for (const std::string& n : names)
        list.push_back(S(n));
    str result = create_user(domain, 0, list, S(type), 1, 1);
    int id = to_int(result);
    EXPECT_GT(id, 0) << to_std(result);
    return id;
}

// The account's type row, created.
inline int add_type_row(int account, table& t)
{
    int row = create_row(t, false);
    set(users, account, users_id, str_from_int(row), true, false);
    write_row(t, row, false);
    return row;
}

inline std::string id(int n) { return std::to_string(n); }

// Every hook call, one line each.
inline std::vector<std::string>& hook_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

inline void install_recording_hooks()
{
    hook_calls().clear();
    domain_archive_hooks.rps_update_macs = [](int d, const str& macs, int add) {
        hook_calls().push_back("rps_update_macs " + id(d) + " " + to_std(macs) + " " + id(add));
    };
    domain_archive_hooks.set_model_button_defaults = [](int d, int row, const str& defaults) {
        hook_calls().push_back("set_model_button_defaults " + id(d) + " " + id(row) + " " + to_std(defaults));
    };
    domain_archive_hooks.load_domain_buttons = [](int row, const str& buttons) {
        hook_calls().push_back("load_domain_buttons " + id(row) + " " + to_std(buttons));
    };
    domain_archive_hooks.load_account_buttons = [](int device, const str& buttons, int templ) {
        hook_calls().push_back("load_account_buttons " + id(device) + " " + to_std(buttons) + " " + id(templ));
    };
    domain_archive_hooks.update_device_index = [](int device, const str& old_list, const str& new_list) {
        hook_calls().push_back("update_device_index " + id(device) + " [" + to_std(old_list) + "] [" +
                               to_std(new_list) + "]");
    };
    domain_archive_hooks.refresh_pickup_group = [](int d, int account) {
        hook_calls().push_back("refresh_pickup_group " + id(d) + " " + id(account));
    };
    domain_archive_hooks.format_number_national = [](int, const str& number) {
        return S("(" + to_std(number) + ")");
    };
    domain_archive_hooks.list_mailbox_messages = [](int account, int counts[6]) {
        hook_calls().push_back("list_mailbox_messages " + id(account));
        for (int i = 0; i < 6; i++)
            counts[i] = i + 1;
        return str();
    };
    domain_archive_hooks.rebuild_sani_index = [] { hook_calls().push_back("rebuild_sani_index"); };
}

inline std::string archive_text(const std::vector<std::pair<std::string, std::string>>& entries)
{
    tar_writer w;
    tar_writer_init(w);
    for (const auto& e : entries)
        tar_add_file(w, S(e.first), S(e.second));
    std::vector<str> chunks;
    tar_finish(w, chunks);
    std::string out;
    for (const str& c : chunks)
        out += to_std(c);
    return out;
}

inline std::map<std::string, std::string> archive_entries(const str& archive)
{
    std::map<str, str> entries;
    tar_read_entries(archive, entries);
    std::map<std::string, std::string> out;
    for (const auto& e : entries)
        out[to_std(e.first)] = to_std(e.second);
    return out;
}

// The names of the archive's entries in archive order.
inline std::vector<std::string> entry_order(const std::string& archive)
{
    std::vector<std::string> names;
    size_t at = 0;
    while (at + 512 <= archive.size()) {
        str name = tar_header_name(S(archive.substr(at, 512)));
        if (string_is_empty(name))
            break;
        names.push_back(to_std(name));
        int n = tar_parse_octal(S(archive.substr(at + 124, 11)));
        at += 512 + (n + 511) / 512 * 512;
    }
    return names;
}

// The fixture domain "localhost" (aliases "localhost" and "127.0.0.1"):
// two extensions with recordings, greetings, a picture, a voicemail
// message, chat history, an address book entry and a web page; an agent
// group, an auto attendant, an IVR node, a paging group, a CO line, a DID
// of its own and one assigned, a device, an image, an audio file, a trunk,
// a global trunk, a dial plan, an administrator and a web login.
struct fixture_ids {
    int domain = 0, ext100 = 0, ext101 = 0, acd = 0, coline = 0, trunk = 0, global_trunk = 0,
        plan = 0, moh = 0, location = 0, templ = 0, device = 0, audio = 0, attendant = 0, ivr = 0,
        hoot = 0;
};

// 60 bytes: one CR LF in its Base64 form.
inline std::string chat_body() { return std::string("hello \x01\x02\xff <you> & all", 22) + std::string(38, 'z'); }

// The system-level rows an archive refers to by name and does not carry.
inline void add_target_rows(int domain, fixture_ids& f)
{
    f.moh = add_row(mohs, { { &mohs_name, "music" }, { &mohs_domain, id(domain) } });
    f.location = add_row(locations, { { &locations_name, "HQ" }, { &locations_domain, id(domain) } });
}

inline fixture_ids build_fixture()
{
    fixture_ids f;
    f.domain = add_domain("localhost", { "localhost", "127.0.0.1" });
    std::string d = id(f.domain);
    add_target_rows(f.domain, f);
    f.trunk = add_row(trunks, { { &trunks_name, "carrier" }, { &trunks_domain, d }, { &trunks_uuid, "u-1" },
                                { &trunks_status, "200" }, { &trunks_minor, "m" }, { &trunks_reg_pass, "trunk secret" },
                                { &trunks_reg_user, "user<1>" } });
    f.global_trunk = add_row(trunks, { { &trunks_name, "shared" }, { &trunks_global, "true" } });
    f.plan = add_row(dial_plan, { { &dial_plan_name, "plan1" }, { &dial_plan_domain, d } });
    add_row(dial_plan_entry, { { &dial_plan_entry_id, id(f.plan) }, { &dial_plan_entry_trunk, id(f.trunk) },
                               { &dial_plan_entry_pattern, "0*" }, { &dial_plan_entry_preference, "0" } });
    add_row(dial_plan_entry, { { &dial_plan_entry_id, id(f.plan) }, { &dial_plan_entry_trunk, id(f.global_trunk) },
                               { &dial_plan_entry_pattern, "00*" } });
    set(domains, f.domain, domains_display, S("Test <Domain> & co"), false, false);
    set(domains, f.domain, domains_default_dialplan, S(id(f.plan)), false, false);
    set(domains, f.domain, domains_moh, S(id(f.moh)), false, false);
    set(domains, f.domain, domains_default_location, S(id(f.location)), true, false);
    add_row(admins, { { &admins_name, "admin" }, { &admins_domain, d }, { &admins_password, "admin pw" } });
    f.templ = add_row(btmpl, { { &btmpl_name, "tpl" }, { &btmpl_domain, d }, { &btmpl_buttons, "[]" },
                               { &btmpl_defaults, "[{\"vendor\":\"x\"}]" } });
    add_row(adrbook, { { &adrbook_domain, d }, { &adrbook_name, "Shared" }, { &adrbook_number, "555" } });
    add_row(webpages, { { &webpages_domain, d }, { &webpages_name, "home" }, { &webpages_content, "<p>hi</p>" } });

    put_file("recordings/did.wav", "DID-RECORDING");
    add_row(user_alias, { { &user_alias_domain, d }, { &user_alias_name, "+4930999" }, { &user_alias_type, "did" },
                          { &user_alias_trunk, id(f.trunk) }, { &user_alias_wav, "recordings/did.wav" } });

    f.ext100 = add_account(f.domain, { "100", "alice" }, "extensions");
    f.ext101 = add_account(f.domain, { "101", "+4930123" }, "extensions");
    set(users, f.ext100, users_dial_plan, S(id(f.plan)), false, false);
    set(users, f.ext100, users_location, S(id(f.location)), false, false);
    set(users, f.ext100, users_epid, S("epid-100"), true, false);
    int alice = find_row2(user_alias, user_alias_user.name, S(id(f.ext100)), user_alias_name.name, S("alice"));
    put_file("recordings/alice.wav", "ALICE");
    set(user_alias, alice, user_alias_wav, S("recordings/alice.wav"), true, false);
    int did101 = find_row2(user_alias, user_alias_user.name, S(id(f.ext101)), user_alias_name.name, S("+4930123"));
    set(user_alias, did101, user_alias_trunk, S(id(f.trunk)), true, false);

    int e100 = add_type_row(f.ext100, extensions);
    set(extensions, e100, extensions_password, S("sip secret"), false, false);
    set(extensions, e100, extensions_mb_pin, S("4711"), false, false);
    set(extensions, e100, extensions_first_name, S("0"), false, false);
    set(extensions, e100, extensions_vm_indicator, S("1/0 (0/0)"), false, false);
    set(extensions, e100, extensions_name_use, S("true"), false, false);
    put_file("recordings/name" + id(f.ext100) + ".wav", "NAME-100");
    set(extensions, e100, extensions_personal_greetings, S("1 2"), false, false);
    put_file("recordings/personal" + id(f.ext100) + "-1.wav", "GREETING-1");
    put_file("recordings/personal" + id(f.ext100) + "-2.wav", "GREETING-2");
    set(extensions, e100, extensions_personal, S("recordings/personal" + id(f.ext100) + "-2.wav"), false, false);
    set(extensions, e100, extensions_picture,
        S("http://{x-pre-http}/images/extensions" + id(f.ext100) + ".bmp"), false, false);
    put_file("recordings/extensions" + id(f.ext100) + ".bmp", "BMP-100");
    write_row(extensions, e100, false);
    int e101 = add_type_row(f.ext101, extensions);
    set(extensions, e101, extensions_password, S("other secret"), true, false);

    put_file("recordings/m1.wav", "VOICEMAIL");
    put_file("recordings/m1.mp3", "MP3");
    add_row(messages, { { &messages_user, id(f.ext100) }, { &messages_type, "vmail" }, { &messages_new, "true" },
                        { &messages_filename, "recordings/m1.wav" }, { &messages_mp3, "recordings/m1.mp3" },
                        { &messages_start, "1700000000" } });
    add_row(adrbook, { { &adrbook_domain, d }, { &adrbook_user, id(f.ext100) }, { &adrbook_name, "Mine" } });
    add_row(webpages, { { &webpages_domain, d }, { &webpages_user, id(f.ext100) }, { &webpages_name, "own" } });

    int history = paged_create_row(chist, false);
    paged_set(chist, history, chist_u.name, S(id(f.ext100)), false);
    paged_set(chist, history, chist_l.name, S(id(f.ext101)), false);
    paged_set(chist, history, chist_n.name, S("@" + id(f.ext101)), false);
    paged_set(chist, history, chist_e.name, S("@" + id(f.ext100)), false);
    paged_set(chist, history, chist_r.name, S("true"), false);
    paged_set(chist, history, chist_s.name, S("1700000001"), false);
    paged_write_row(chist, history);
    int message = paged_create_row(chat, false);
    paged_set(chat, message, chat_r.name, S(id(history)), false);
    paged_set(chat, message, chat_i.name, S("1"), false);
    paged_set(chat, message, chat_c.name, S("text/plain"), false);
    paged_set(chat, message, chat_t.name, S(chat_body()), false);
    paged_set(chat, message, chat_m.name, S("m<1>"), false);
    paged_write_row(chat, message);

    f.acd = add_account(f.domain, { "200" }, "acds");
    int acd_row = add_type_row(f.acd, acds);
    put_file("recordings/queue0.wav", "QUEUE-0");
    set(acds, acd_row, acds_wavfile0, S("recordings/queue0.wav"), false, false);
    set(acds, acd_row, acds_wavfile3, S("recordings/missing.wav"), false, false);
    set(acds, acd_row, acds_moh, S(id(f.moh)), false, false);
    set(acds, acd_row, acds_last_state, S("busy"), false, false);
    set(acds, acd_row, acds_timeout, S("30"), true, false);

    f.coline = add_account(f.domain, { "300" }, "colines");
    int line = add_type_row(f.coline, colines);
    set(colines, line, colines_trunk, S(id(f.trunk)), false, false);
    set(colines, line, colines_leg, S("7"), false, false);
    set(colines, line, colines_on, S("true"), true, false);

    f.attendant = add_account(f.domain, { "201" }, "attendants");
    int att = add_type_row(f.attendant, attendants);
    put_file("recordings/att.wav", "ATT");
    put_file("recordings/att-2.wav", "ATT-2");
    set(attendants, att, attendants_wavfile, S("recordings/att.wav"), false, false);
    set(attendants, att, attendants_wf2, S("recordings/att-2.wav"), true, false);
    f.ivr = add_account(f.domain, { "202" }, "ivrnodes");
    int ivr = add_type_row(f.ivr, ivrnodes);
    put_file("recordings/ivr.wav", "IVR");
    set(ivrnodes, ivr, ivrnodes_wavfile, S("recordings/ivr.wav"), true, false);
    f.audio = add_row(audiofiles, { { &audiofiles_domain, d }, { &audiofiles_desc, "welcome" } });
    put_file("audio_upload/audio-" + id(f.audio) + ".wav", "AUDIO");
    f.hoot = add_account(f.domain, { "400" }, "hoots");
    int hoot = add_type_row(f.hoot, hoots);
    set(hoots, hoot, hoots_start_page_audio, S(id(f.audio)), false, false);
    set(hoots, hoot, hoots_end_page_audio, S("999"), false, false);
    set(hoots, hoot, hoots_display, S("Paging"), true, false);

    f.device = add_row(macs, { { &macs_adr, "0004f2000001" }, { &macs_domain, d },
                               { &macs_user, id(f.ext101) + " " + id(f.ext100) }, { &macs_templ, id(f.templ) },
                               { &macs_pass, "device pw" } });
    add_row(images, { { &images_domain, d }, { &images_user, id(f.ext100) }, { &images_content, "PNGDATA" },
                      { &images_mime, "image/png" } });
    int login = paged_create_row(weblogin, false);
    paged_set(weblogin, login, weblogin_domain.name, S(d), false);
    paged_set(weblogin, login, weblogin_account.name, S("100"), false);
    paged_set(weblogin, login, weblogin_address.name, S("127.0.0.1"), false);
    paged_write_row(weblogin, login);
    return f;
}

inline std::string export_of(int domain)
{
    str out;
    domain_export_xml(domain, out);
    return to_std(out);
}

} // namespace archive_test
