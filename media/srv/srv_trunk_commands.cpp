// Commands 61, 13 and 48: the server side's copy of a trunk is made or
// changed, deleted, or asked to register again.
#include <map>

#include "core/lists.h"
#include "core/setting_names.h"
#include "crypto/hash.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_settings.h"
#include "runtime/record.h"
#include "runtime/trace_mutex.h"
#include "sip/transport/dialog_ids.h"
#include "sip/trunks/srv_trunk.h"
#include "sip/trunks/trunk_services.h"

namespace {

// The last value of every field code of a command record.
std::map<int, str> read_fields(const str& value)
{
    std::map<int, str> fields;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field))
        fields[code] = field;
    return fields;
}

bool is_decimal(const str& s)
{
    int n = string_length(s);
    int i = n > 0 && string_char_at(s, 0) == '-' ? 1 : 0;
    if (i == n)
        return false;
    for (; i < n; i++)
        if (string_char_at(s, i) < '0' || string_char_at(s, i) > '9')
            return false;
    return true;
}

int setting_number(int index) { return to_int(srv_read_registry(index)); }

str trunk_key(const str& value)
{
    std::map<int, str> f = read_fields(value);
    note_field_read(85);
    auto it = f.find(85);
    return it == f.end() ? str() : it->second;
}

} // namespace

void soap_setup_trunk(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_setup_trunk", 0);
    std::map<int, str> f = read_fields(value);
    auto text = [&](int code) {
        note_field_read(code);
        auto it = f.find(code);
        return it == f.end() ? str() : it->second;
    };
    auto has = [&](int code) {
        note_field_read(code);
        return f.count(code) != 0;
    };
    auto is_true = [&](int code) { return equals_cstr(text(code), "true"); };

    srv_trunk& t = srv_trunk_get_or_add(srvtrunks, text(85));
    t.name = text(147);
    t.type = text(149);
    t.reg_display = text(41);
    t.reg_account = text(1);
    t.reg_registrar = text(114);
    t.reg_user = string_is_empty(text(153)) ? t.reg_account : text(153);
    t.reg_pass = text(95);
    t.expires = has(50) ? text(50) : str_from_cstr("3600");
    t.fraction = has(56) ? text(56) : str_from_cstr("128");
    t.minimum = has(76) ? text(76) : str_from_cstr("10");
    t.aadr = text(3);
    t.dir = text(38);
    t.require = text(105);
    t.other_headers = text(89);
    if (!equals(t.outbound_proxy, text(91)))
        t.outbound_proxy = text(91);
    t.uuid = text(158);
    t.domain_aliases = split_set(text(44), ' ');
    t.user_aliases = split_set(text(37), ' ');
    t.dial_extension = text(31);
    t.glob = text(167);
    t.country_code = text(35);
    t.area_code = text(10);
    t.rfcrtp = is_true(120);
    t.rtcpxr = is_true(123);
    t.use_sdes = text(168);
    t.rtp_begin = has(124) ? to_int(text(124)) : setting_number(SETTING_PORT_BEGIN);
    t.rtp_end = has(125) ? to_int(text(125)) : setting_number(SETTING_PORT_END);
    t.analog = is_true(7);
    t.prack = !equals_cstr(text(143), "false");
    t.ice = is_true(166);
    t.behind_nat = is_true(14);
    t.dtmf = is_true(46);
    t.request_timeout = is_decimal(text(118)) ? to_int(text(118))
                                              : setting_number(SETTING_MAX_RING_DURATION) + 32;
    t.sip_instance = has(157) ? equals_cstr(text(157), "false") : true;
    t.reregister_dns = is_true(163);
    if (is_true(156))
        t.use_history = 0;
    else
        t.use_history = is_decimal(text(156)) ? to_int(text(156)) : 1000;
    t.early_media = equals_cstr(text(170), "early");
    t.sip_port = is_decimal(text(129)) ? to_int(text(129)) : 0;
    t.domain = to_int(text(43));
    t.dis = is_true(40);
    t.cid_update = text(24);
    t.contact_hdr = text(130);
    if (is_decimal(text(70))) {
        t.keepalive_interval = to_int(text(70));
        t.keepalive_kind = 0;
    } else {
        t.keepalive_interval = 0;
    }
    t.registered = false;
    // A changed trunk starts its retry schedule and its Expires afresh.
    t.failures_in_a_row = 0;
    t.min_expires = str();

    str key = t.key;
    if (equals_cstr(t.type, "wrtc"))
        set_trunk_line_id(t, str_left(md5_hex(t.uuid), 8));
    else if (!string_is_empty(t.reg_account))
        trunk_enabled_for_registration(key);
    else
        send_trunk_discover(key);
    mutex_must_own(srv_run_mutex, "soap_setup_trunk", 1);
}

void soap_delete_trunk(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_delete_trunk", 0);
    str key = trunk_key(value);
    srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr)
        return;
    if (!string_is_empty(t->line_tag))
        unindex_trunk(trunk_line_index, t->line_tag);
    if (!string_is_empty(t->registration_call_id)) {
        unindex_trunk(trunk_callid_index, t->registration_call_id);
        unregister_call_id(t->registration_call_id, str());
    }
    srvtrunks.erase(key);
    mutex_must_own(srv_run_mutex, "soap_delete_trunk", 1);
}

void soap_reregister_trunk(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_reregister_trunk", 0);
    str key = trunk_key(value);
    srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr)
        return;
    if (!string_is_empty(t->reg_account))
        trunk_enabled_for_registration(key);
    else
        send_trunk_discover(key);
    mutex_must_own(srv_run_mutex, "soap_reregister_trunk", 1);
}
