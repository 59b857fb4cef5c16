// The server side's copy of a trunk is made or changed, deleted, or asked
// to register again.
#include "core/lists.h"
#include "core/setting_names.h"
#include "crypto/hash.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_settings.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "runtime/trace_mutex.h"
#include "sip/transport/dialog_ids.h"
#include "sip/trunks/srv_trunk.h"
#include "sip/trunks/trunk_services.h"

namespace {

// Accepts digits with at most one leading '-', so "45" and "-1" pass while "abc", "+5" and " 5" do
// not. The size of the number is not checked.
bool is_decimal(const str& s)
{
    int n = string_length(s);
    int i = n > 0 && string_char_at(s, 0) == '-' ? 1 : 0;
    // Catches both the empty text (0 == 0) and a lone '-' (1 == 1), which hold no digit.
    if (i == n)
        return false;
    for (; i < n; i++)
        if (string_char_at(s, i) < '0' || string_char_at(s, i) > '9')
            return false;
    return true;
}

// Bound by the lock rules of srv_read_registry: srv_run_mutex held, ctrl_run_mutex not held.
int setting_number(int index) { return to_int(srv_read_registry(index)); }

str trunk_key(const wire_form& form, int code, const str& value)
{
    wire_fields f;
    wire_decode(form, value, f);
    return wire_text(f, code);
}

} // namespace

// Creates and changes alike. Settings missing from the command fall back to empty or to their
// default, not to the earlier value, so a command has to carry the whole trunk. What is not
// assigned here, such as registration_state, registration_call_id and access_fail_count, survives
// a change.
void soap_setup_trunk(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_setup_trunk", 0);
    wire_fields f;
    wire_decode(wire_setup_trunk, value, f);
    auto text = [&](int code) { return wire_text(f, code); };
    auto has = [&](int code) { return wire_has(f, code); };
    auto is_true = [&](int code) { return wire_true(f, code); };

    srv_trunk& t = srv_trunk_get_or_add(srvtrunks, text(SETUP_TRUNK_ID));
    t.name = text(SETUP_TRUNK_NAME);
    t.type = text(SETUP_TRUNK_TYPE);
    t.reg_display = text(SETUP_TRUNK_REG_DISPLAY);
    t.reg_account = text(SETUP_TRUNK_REG_ACCOUNT);
    t.reg_registrar = text(SETUP_TRUNK_REG_REGISTRAR);
    // Falls back to the account, which must therefore be assigned first.
    t.reg_user = string_is_empty(text(SETUP_TRUNK_REG_USER)) ? t.reg_account : text(SETUP_TRUNK_REG_USER);
    t.reg_pass = text(SETUP_TRUNK_REG_PASS);
    // These three defaults depend on the field being present, not on its text being empty as with
    // reg_user.
    t.expires = has(SETUP_TRUNK_EXPIRES) ? text(SETUP_TRUNK_EXPIRES) : str_from_cstr("3600");
    t.fraction = has(SETUP_TRUNK_FRACTION) ? text(SETUP_TRUNK_FRACTION) : str_from_cstr("128");
    t.minimum = has(SETUP_TRUNK_MINIMUM) ? text(SETUP_TRUNK_MINIMUM) : str_from_cstr("10");
    t.aadr = text(SETUP_TRUNK_AADR);
    t.dir = text(SETUP_TRUNK_DIR);
    t.require = text(SETUP_TRUNK_REQUIRE);
    t.other_headers = text(SETUP_TRUNK_OTHER_HEADERS);
    if (!equals(t.outbound_proxy, text(SETUP_TRUNK_OUTBOUND_PROXY)))
        t.outbound_proxy = text(SETUP_TRUNK_OUTBOUND_PROXY);
    t.uuid = text(SETUP_TRUNK_UUID);
    // Aliases become sets, so one given twice counts once.
    t.domain_aliases = split_set(text(SETUP_TRUNK_DOMAIN_ALIASES), ' ');
    t.user_aliases = split_set(text(SETUP_TRUNK_USER_ALIASES), ' ');
    t.dial_extension = text(SETUP_TRUNK_DIAL_EXTENSION);
    t.glob = text(SETUP_TRUNK_GLOB);
    t.country_code = text(SETUP_TRUNK_COUNTRY_CODE);
    t.area_code = text(SETUP_TRUNK_AREA_CODE);
    t.rfcrtp = is_true(SETUP_TRUNK_RFCRTP);
    t.rtcpxr = is_true(SETUP_TRUNK_RTCPXR);
    t.use_sdes = text(SETUP_TRUNK_USE_SDES);
    t.rtp_begin = has(SETUP_TRUNK_RTP_BEGIN) ? to_int(text(SETUP_TRUNK_RTP_BEGIN)) : setting_number(SETTING_PORT_BEGIN);
    t.rtp_end = has(SETUP_TRUNK_RTP_END) ? to_int(text(SETUP_TRUNK_RTP_END)) : setting_number(SETTING_PORT_END);
    t.analog = is_true(SETUP_TRUNK_ANALOG);
    // On unless the text is exactly "false"; a missing field or "FALSE" leaves it on.
    t.prack = !equals_cstr(text(SETUP_TRUNK_PRACK), "false");
    t.ice = is_true(SETUP_TRUNK_ICE);
    t.behind_nat = is_true(SETUP_TRUNK_BEHIND_NAT);
    t.dtmf = is_true(SETUP_TRUNK_DTMF);
    // Anything but a number gives the ring duration plus 32: with a setting of 90, 122.
    t.request_timeout = is_decimal(text(SETUP_TRUNK_REQUEST_TIMEOUT)) ? to_int(text(SETUP_TRUNK_REQUEST_TIMEOUT))
                                              : setting_number(SETTING_MAX_RING_DURATION) + 32;
    // The sense is turned round: a missing field or "false" gives true, any other text gives
    // false.
    t.sip_instance = has(SETUP_TRUNK_USE_UUID) ? equals_cstr(text(SETUP_TRUNK_USE_UUID), "false") : true;
    t.reregister_dns = is_true(SETUP_TRUNK_REREGISTER_DNS);
    // "true" gives 0, a number gives itself, and everything else, a missing field included, gives
    // 1000.
    if (is_true(SETUP_TRUNK_USE_HISTORY))
        t.use_history = 0;
    else
        t.use_history = is_decimal(text(SETUP_TRUNK_USE_HISTORY)) ? to_int(text(SETUP_TRUNK_USE_HISTORY)) : 1000;
    t.early_media = equals_cstr(text(SETUP_TRUNK_IGNORE_18X_SDP), "early");
    t.sip_port = is_decimal(text(SETUP_TRUNK_SIP_PORT)) ? to_int(text(SETUP_TRUNK_SIP_PORT)) : 0;
    t.domain = to_int(text(SETUP_TRUNK_DOMAIN));
    t.dis = is_true(SETUP_TRUNK_DIS);
    t.cid_update = text(SETUP_TRUNK_CID_UPDATE);
    t.contact_hdr = text(SETUP_TRUNK_CONTACT_HDR);
    if (is_decimal(text(SETUP_TRUNK_REG_KEEP))) {
        t.keepalive_interval = to_int(text(SETUP_TRUNK_REG_KEEP));
        t.keepalive_kind = 0;
    } else {
        t.keepalive_interval = 0;
    }
    t.registered = false;
    // A changed trunk starts its retry schedule and its Expires afresh.
    t.failures_in_a_row = 0;
    t.min_expires = str();

    str key = t.key;
    // The type is tested before the account, so a "wrtc" trunk with an account gets a line id and
    // is not registered here. The id is the first 8 hex digits of the MD5 of the uuid, so the same
    // uuid gives the same id. Of the others, a trunk with an account registers and one without
    // runs a discovery.
    if (equals_cstr(t.type, "wrtc"))
        set_trunk_line_id(t, str_left(md5_hex(t.uuid), 8));
    else if (!string_is_empty(t.reg_account))
        trunk_enabled_for_registration(key);
    else
        send_trunk_discover(key);
    // Checked again because the calls above must not return with the lock given up; site number 1
    // tells this check from the one at the start.
    mutex_must_own(srv_run_mutex, "soap_setup_trunk", 1);
}

// Removes the trunk together with its entries in the line and Call-ID indexes. An unknown key is
// ignored.
void soap_delete_trunk(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_delete_trunk", 0);
    str key = trunk_key(wire_delete_trunk, DELETE_TRUNK_ID, value);
    srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr)
        return;
    // Index entries go before the record: their keys are read through t, which the erase below
    // leaves dangling.
    if (!string_is_empty(t->line_tag))
        unindex_trunk(trunk_line_index, t->line_tag);
    if (!string_is_empty(t->registration_call_id)) {
        unindex_trunk(trunk_callid_index, t->registration_call_id);
        unregister_call_id(t->registration_call_id, str());
    }
    srvtrunks.erase(key);
    mutex_must_own(srv_run_mutex, "soap_delete_trunk", 1);
}

// Takes the same choice between registering and discovery as the set-up, but assigns no setting
// and resets no retry state itself.
void soap_reregister_trunk(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_reregister_trunk", 0);
    str key = trunk_key(wire_reregister_trunk, REREGISTER_TRUNK_ID, value);
    srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr)
        return;
    if (!string_is_empty(t->reg_account))
        trunk_enabled_for_registration(key);
    else
        send_trunk_discover(key);
    mutex_must_own(srv_run_mutex, "soap_reregister_trunk", 1);
}
