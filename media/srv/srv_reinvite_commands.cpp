// Dialog commands that steer a running dialog: its re-offer (57), codec
// list (63), caller ID (62) and credentials (37).
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/codec/codec_preferences.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_sdp.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_fields.h"
#include "media/srv/srv_media_ops.h"
#include "media/srv/srv_services.h"
#include "sip/dialog/call_leg.h"
#include "media/srv/srv_settings.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

namespace {

void sip_line(int port, int level, const char* text)
{
    if (srv_port_log_enabled(LOG_SIP, level, port))
        srv_port_log(LOG_SIP, level, port, str_from_cstr(text));
}

// The two SDP states that make perform_reinvite send the new offer to the opposite leg.
bool offer_state(int sdp_state) { return sdp_state == 4 || sdp_state == 5; }

bool on_trunk(const call_port& p) { return !string_is_empty(p.route.trunk); }

} // namespace

void set_dialog_credentials(std::vector<str_pair>& credentials, const std::vector<str>& users,
                            const std::vector<str>& passwords)
{
    credentials.clear();
    // Users and passwords pair by position and the longer list is cut: two users with one password
    // give one pair. Two empty lists just clear the old credentials.
    for (size_t i = 0; i < users.size() && i < passwords.size(); i++)
        credentials.push_back(str_pair{ users[i], passwords[i] });
}

bool reinvite_possible(int port)
{
    const call_port& p = call_port_at(port);
    // Both legs need a status of 200 or above, and this one must be joined to exactly one other,
    // or the re-offer would have no clear partner. The size test also guards the begin() below,
    // which may not be read on an empty set.
    if (p.dialog.sip_state < 200 || p.links.connected_ports.size() != 1)
        return false;
    int other = *p.links.connected_ports.begin();
    return other >= 0 && other < CALL_PORT_COUNT && call_port_at(other).dialog.sip_state >= 200;
}

void perform_reinvite(int port)
{
    const call_port& a = call_port_at(port);
    // Taken from links.peer_port, so update_peer_port has to run before this function, as it does
    // in soap_send_reinvite.
    int b_port = a.links.peer_port;
    if (b_port < 0 || b_port >= CALL_PORT_COUNT) {
        sip_line(port, 5, "Cannot perform Re-INVITE");
        return;
    }
    const call_port& b = call_port_at(b_port);
    int target = -1;
    // Without trunks the SDP states decide, and this leg is asked first: if both are in state 5,
    // the target is the peer.
    if (!on_trunk(a) && !on_trunk(b)) {
        if (offer_state(a.sdp.sdp_state))
            target = b_port;
        else if (offer_state(b.sdp.sdp_state))
            target = port;
    } else if (!on_trunk(a)) {
        // With just one leg on a trunk, the leg off the trunk gets the re-offer.
        target = port;
    } else if (on_trunk(b)) {
        sip_line(port, 5, "Re-INVITE on trunk");
        // Needs the exact text "true"; with "True" the target stays -1 and nothing is sent.
        if (equals_cstr(srv_read_registry(SETTING_TRUNK_REINVITE), "true"))
            target = port;
    } else {
        target = b_port;
    }
    if (target < 0) {
        sip_line(port, 5, "Cannot perform Re-INVITE");
        return;
    }
    call_port& t = call_port_at(target);
    // State 3 blocks a further offer unless the target's peer takes UPDATE. Returning here leaves
    // its codecs and session version untouched.
    if (t.sdp.sdp_state == 3 && !t.dialog.peer_allows_update) {
        sip_line(port, 5,
                 "Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)");
        return;
    }
    sip_line(port, 7, "Performing Re-INVITE");
    // The order matters: the codecs and the raised version must be in place before the SDP is
    // written, and the SDP before it is sent. Version "9" becomes "10", which tells the peer that
    // the description changed.
    update_codecs(target);
    t.sdp.local_sdp.session_version = increment_decimal(t.sdp.local_sdp.session_version);
    write_sdp_media(target);
    send_media_update(target);
}

void soap_send_reinvite(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_reinvite", 0);
    wire_fields f;
    wire_decode(wire_send_reinvite, value, f);
    int port = lookup_index(wire_text(f, REINVITE_LEG));
    if (port < 0)
        return;
    // With false the new caller ID is only stored, so it must come before the re-offer. It is kept
    // even when no re-offer is possible.
    if (!string_is_empty(wire_text(f, REINVITE_PARTY)))
        send_cid(port, wire_text(f, REINVITE_PARTY), false);
    if (reinvite_possible(port)) {
        // Only after the check, so a refused command leaves the old peer in place.
        update_peer_port(port);
        perform_reinvite(port);
    }
}

void soap_set_codecs(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_codecs", 0);
    wire_fields f;
    wire_decode(wire_set_codecs, value, f);
    int port = lookup_index(wire_text(f, SET_CODECS_LEG));
    // A missing count gives 256, and the lock flag is read in any case, unlike the trunk setting
    // above.
    if (port >= 0)
        set_codec_preferences(port, wire_text(f, SET_CODECS_LIST), wire_true_nocase(f, SET_CODECS_LOCK), wire_text(f, SET_CODECS_DTMF_MODE), wire_number(f, SET_CODECS_COUNT, 256));
}

void soap_dialog_cid_set(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_dialog_cid_set", 0);
    wire_fields f;
    wire_decode(wire_dialog_cid_set, value, f);
    int port = lookup_index(wire_text(f, DIALOG_CID_LEG));
    // Here true sends the change at once, as no re-offer follows to carry it.
    if (port >= 0)
        send_cid(port, wire_text(f, DIALOG_CID_IDENTITY), true);
}

void soap_set_dialog_credentials(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_dialog_credentials", 0);
    wire_fields f;
    wire_decode(wire_set_dialog_credentials, value, f);
    int port = lookup_index(wire_text(f, DIALOG_CREDENTIALS_LEG));
    // Replaces the leg's whole list; nothing is merged with earlier pairs.
    if (port >= 0)
        set_dialog_credentials(call_port_at(port).auth.credentials, wire_list(f, DIALOG_CREDENTIALS_USER), wire_list(f, DIALOG_CREDENTIALS_PASSWORD));
}
