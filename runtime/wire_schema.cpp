// The tables of runtime/wire_schema.h. Each is constant-initialised, with
// its index by code built at compile time, so a message handled during
// static start-up already finds it; a table naming a code twice does not
// compile.
#include "runtime/wire_schema.h"

#include <cstddef>
#include "runtime/wire.h"

namespace {

// Wraps the array in a struct because a function cannot return a bare array, and index_of has to
// return it at compile time. The WIRE_TABLE macro stores the address of the array inside a
// constant of static lifetime, so the slot_of pointer in a form stays valid for the whole run.
struct slot_index {
    // One entry for every value a code byte can take, so wire_decode can index it with a byte from
    // the message without a range test. Entries are row numbers up to 63, because codes_unique
    // limits a table to WIRE_MAX_FIELDS rows; WIRE_NO_SLOT, 255, can therefore not be mistaken for
    // a row.
    uint8_t of[256];
};

// Turns the rows, which are ordered by position, into a lookup by code. In wire_call_mute the
// entry at CALL_MUTE_LEG becomes 0, the one at CALL_MUTE_ON becomes 1, and the other 254 stay
// WIRE_NO_SLOT. Positions matter beyond this index: wire_encode pairs values[i] with row i, so
// swapping two rows means changing the senders that list their values in order. Readers go by code
// and do not notice.
template <size_t N> constexpr slot_index index_of(const wire_field (&fields)[N])
{
    // The braces set the array to zeros, since a constant expression may not read uninitialised
    // entries. Zero is not a neutral value here, though: it is the slot of the first row.
    slot_index s{};
    // Has to run before the rows are entered. Without it a code the table lacks would look like
    // row 0, and wire_decode would store an unknown field's bytes over the first field.
    for (uint8_t& slot : s.of)
        slot = WIRE_NO_SLOT;
    // The cast loses nothing for a table that passes codes_unique, as i then stays below 64. If
    // two rows had the same code, the later one would simply replace the earlier here, with no
    // sign of it; the static_assert in WIRE_TABLE exists to stop that.
    for (size_t i = 0; i < N; i++)
        s.of[fields[i].code] = static_cast<uint8_t>(i);
    return s;
}

// Evaluated by the static_assert in WIRE_TABLE, so a bad table ends the build with its name in the
// text, and nothing of the check is left at run time. It guards the two properties that the
// encoder, the decoder and the index take for granted: a row number fits the fixed arrays and
// masks, and a code leads to one row.
template <size_t N> constexpr bool codes_unique(const wire_field (&fields)[N])
{
    // The limit comes from wire_fields: present is a 64-bit mask with one bit per row, and start
    // and length have WIRE_MAX_FIELDS entries. wire_encode_some has an array of the same size. A
    // table of 64 rows still passes, with its last row on bit 63; with 65 the decoder would shift
    // past the mask and write past the arrays. Raising the constant alone is therefore not enough,
    // the masks would have to grow with it.
    if (N > static_cast<size_t>(WIRE_MAX_FIELDS))
        return false;
    // Compares each pair of rows once by starting j behind i: three rows give (0,1), (0,2) and
    // (1,2), and no row meets itself. A code used twice would leave the earlier row without a way
    // in: the decoder would file both fields under the later row, and wire_encode_some could not
    // reach the first one.
    for (size_t i = 0; i < N; i++)
        for (size_t j = i + 1; j < N; j++)
            if (fields[i].code == fields[j].code)
                return false;
    return true;
}

// The index for commands without fields, where every code is unknown. index_of cannot make it, as
// C++ has no array of zero rows to pass in. It has to exist all the same, because wire_decode and
// wire_encode_some look into form.slot_of without a null test. The lambda is called on the spot,
// which lets a loop fill a constexpr object, and one copy serves all forms made by
// WIRE_EMPTY_COMMAND.
constexpr slot_index no_fields = [] {
    slot_index s{};
    // Zeros would be wrong here too: a field sent with an empty command would be filed under slot
    // 0 of a form that has no rows.
    for (uint8_t& slot : s.of)
        slot = WIRE_NO_SLOT;
    return s;
}();

// Short names for the rules, so that a row of the tables below fits on a line. Under this one an
// empty value is still sent, as a header with length 0, so on the other side wire_has is true and
// wire_number does not use its fallback. It suits fields where empty has a meaning of its own,
// such as the recording target, where empty means stop.
constexpr wire_rule A = WIRE_ALWAYS;
// With this rule a field costs no bytes when there is nothing to say, and the receiver sees it as
// missing, so wire_number returns its fallback. The test is for empty text and not for zero: "0"
// is sent. A sender that wants zero left out passes the value through wire_positive.
constexpr wire_rule NE = WIRE_NOT_EMPTY;
// Sent when the value is exactly the text "true"; "false", "1" and empty text are all left out. A
// reader's wire_true gives false for a missing field, so the receiver gets the same answer as if
// "false" had been sent, for no bytes.
constexpr wire_rule F = WIRE_FLAG;
// The encoder appends the value untouched and does not use the row's code, so the sender must
// build the run with wire_each or wire_pairs under that same code. Where two rows share one run,
// as the users and passwords do, the value goes to the user row and the password row's value stays
// empty. The password row is needed even so: without it the code has no slot, and wire_pair_list
// would not see that field as present.
constexpr wire_rule R = WIRE_RECORDS;

} // namespace

// One table: its rows, their index by code, and the form.
#define WIRE_TABLE(var, type, direction, id, name, ...)                                              \
    namespace {                                                                                     \
    constexpr wire_field var##_rows[] = { __VA_ARGS__ };                                            \
    static_assert(codes_unique(var##_rows), #var ": a code twice, or too many fields");             \
    constexpr slot_index var##_index = index_of(var##_rows);                                        \
    }                                                                                               \
    const wire_form var = { type, direction, id, name, var##_rows,                                  \
                            static_cast<int>(sizeof var##_rows / sizeof var##_rows[0]),             \
                            var##_index.of };
// Passes the type twice, as the record's type and as the id under which reads are noted. The rows
// come in as variable arguments because the preprocessor splits at the commas inside braces, and
// the macro puts them together again. A new table needs two more things: an extern declaration
// seen before this point, as a const object at namespace scope is otherwise local to its file, and
// an entry in wire_schema_forms, without which the lookup by type does not find it.
#define WIRE_COMMAND_TABLE(var, type, name, ...) WIRE_TABLE(var, type, WIRE_COMMAND, type, name, __VA_ARGS__)
// Differs from the command form in its direction alone, but much hangs on that: post_record sends
// the record to out_post and not to pbxsrv_post, log_too_long picks the media category and the
// word "Message", and type_index files the form among the messages. Two message tables may use the
// same field constants, as wire_authorize_call and wire_incoming_call do with CALL_REQUEST_LEG;
// each has its own index, so the same code can sit in a different row of each.
#define WIRE_MESSAGE_TABLE(var, type, name, ...) WIRE_TABLE(var, type, WIRE_MESSAGE, type, name, __VA_ARGS__)
// For a command whose type says everything. With a field count of 0 the encoder's loops do not
// run, so the null fields pointer is not followed, and the record is just the header: the type and
// three zero bytes. It is posted with an empty list of values. If such a command is given a field
// later, it has to move to WIRE_COMMAND_TABLE, and its senders must then pass a value for it.
#define WIRE_EMPTY_COMMAND(var, type, name)                                                         \
    const wire_form var = { type, WIRE_COMMAND, type, name, nullptr, 0, no_fields.of };

// --- nested records ---------------------------------------------------------------

WIRE_TABLE(wire_socket_address, 0, WIRE_NESTED, WIRE_ID_SOCKET_ADDRESS, "address",
           { ADDRESS_HOST, A, "host: the raw address bytes", nullptr },
           { ADDRESS_PORT, A, "port", nullptr })
WIRE_TABLE(wire_domain_entry, 0, WIRE_NESTED, WIRE_ID_DOMAIN_ENTRY, "domain",
           { DOMAIN_ENTRY_ID, A, "domain id", nullptr },
           { DOMAIN_ENTRY_NAME, R, "one per name (domain_alias)", nullptr })
WIRE_TABLE(wire_header, 0, WIRE_NESTED, WIRE_ID_HEADER, "header",
           { HEADER_NAME, A, "header name", nullptr },
           { HEADER_VALUE, A, "header value", nullptr })

// --- commands ---------------------------------------------------------------------

WIRE_COMMAND_TABLE(wire_pcap_sip, WIRE_PCAP_SIP, "pcap_sip_command",
                   { PCAP_SIP_PORT, A, "call port", nullptr },
                   { PCAP_SIP_TEXT, A, "message as sent", nullptr },
                   { PCAP_SIP_LOCAL, A, "local address", &wire_socket_address },
                   { PCAP_SIP_REMOTE, A, "remote address", &wire_socket_address })
WIRE_COMMAND_TABLE(wire_audio_flush, WIRE_AUDIO_FLUSH, "soap_audio_flush",
                   { AUDIO_FLUSH_FILE, A, "file to drop from the cache", nullptr })
WIRE_COMMAND_TABLE(wire_call_mute, WIRE_CALL_MUTE, "soap_call_mute",
                   { CALL_MUTE_LEG, A, "leg reference", nullptr },
                   { CALL_MUTE_ON, A, "mute flag", nullptr })
WIRE_COMMAND_TABLE(wire_change_record_filename, WIRE_CHANGE_RECORD_FILENAME, "soap_change_record_filename",
                   { CHANGE_RECORD_LEG, A, "leg reference", nullptr },
                   { CHANGE_RECORD_TAG, A, "recording tag", nullptr },
                   { CHANGE_RECORD_FILE, A, "new file name", nullptr })
WIRE_COMMAND_TABLE(wire_change_rtp_dest, WIRE_CHANGE_RTP_DEST, "soap_change_rtp_dest",
                   { CHANGE_RTP_LEG, A, "leg whose audio is sent on", nullptr },
                   { CHANGE_RTP_CONNECT, A, "destination leg", nullptr },
                   { CHANGE_RTP_DISCONNECT, NE, "legs to disconnect: no sender writes it yet", nullptr })
WIRE_COMMAND_TABLE(wire_clear_rtp_dest, WIRE_CLEAR_RTP_DEST, "soap_clear_rtp_dest",
                   { CLEAR_RTP_LEG, A, "leg reference", nullptr })
WIRE_COMMAND_TABLE(wire_conference_announcement, WIRE_CONFERENCE_ANNOUNCEMENT,
                   "soap_play_conference_annoucement",
                   { CONF_ANNOUNCE_CONFERENCE, A, "conference number", nullptr },
                   { CONF_ANNOUNCE_FILES, A, "prompt list resolved for the leg", nullptr })
WIRE_COMMAND_TABLE(wire_conf_mute, WIRE_CONF_MUTE, "soap_conf_mute",
                   { CONF_MUTE_CONFERENCE, A, "conference number", nullptr },
                   { CONF_MUTE_ON, A, "mute flag", nullptr })
WIRE_COMMAND_TABLE(wire_connect_calls, WIRE_CONNECT_CALLS, "soap_connect_calls",
                   { CONNECT_CALLS_LEG, R, "the two legs, first and second", nullptr })
WIRE_COMMAND_TABLE(wire_delete_callport, WIRE_DELETE_CALLPORT, "soap_delete_callport",
                   { DELETE_CALLPORT_PORT, A, "call port index", nullptr })
WIRE_COMMAND_TABLE(wire_delete_file, WIRE_DELETE_FILE, "soap_delete_file",
                   { DELETE_FILE_PATH, A, "file path", nullptr },
                   { DELETE_FILE_CACHE_ONLY, A, "only the cached copy", nullptr })
WIRE_COMMAND_TABLE(wire_delete_trunk, WIRE_DELETE_TRUNK, "soap_delete_trunk",
                   { DELETE_TRUNK_ID, A, "trunk id", nullptr })
WIRE_COMMAND_TABLE(wire_dns_request, WIRE_DNS_REQUEST, "dns_request_command",
                   { DNS_REQUEST_NAME, A, "name to look up", nullptr },
                   { DNS_REQUEST_TYPE, NE, "record type", nullptr },
                   { DNS_REQUEST_TAG, A, "requester's key", nullptr })
WIRE_COMMAND_TABLE(wire_wrtc_dtls_output, WIRE_WRTC_DTLS_OUTPUT, "soap_wrtc_dtls_output",
                   { WRTC_DTLS_LEG, A, "leg reference", nullptr },
                   { WRTC_DTLS_ACTION, A, "\"send\", \"keys\" or \"reset\"", nullptr },
                   { WRTC_DTLS_DATA, NE, "the DTLS datagram, or the exported keying material", nullptr },
                   { WRTC_DTLS_PROFILE, NE, "negotiated protection profile, big-endian bytes", nullptr },
                   { WRTC_DTLS_MKI, NE, "MKI text", nullptr },
                   { WRTC_DTLS_ROLE, NE, "our DTLS role, \"server\" or \"client\"", nullptr })
WIRE_COMMAND_TABLE(wire_move_ivr, WIRE_MOVE_IVR, "soap_move_ivr",
                   { MOVE_IVR_FROM, A, "call port whose state is taken", nullptr },
                   { MOVE_IVR_TO, A, "call port that takes it", nullptr })
WIRE_COMMAND_TABLE(wire_set_dialog_credentials, WIRE_SET_DIALOG_CREDENTIALS, "soap_set_dialog_credentials",
                   { DIALOG_CREDENTIALS_LEG, A, "leg reference", nullptr },
                   { DIALOG_CREDENTIALS_USER, R, "per credential: the user, then its password", nullptr },
                   { DIALOG_CREDENTIALS_PASSWORD, R, "in the run of the users", nullptr })
WIRE_COMMAND_TABLE(wire_received_sip_packet, WIRE_RECEIVED_SIP_PACKET, "on_received_sip_packet",
                   { RECEIVED_PACKET_TAG, A, "connection tag", nullptr },
                   { RECEIVED_PACKET_TEXT, A, "packet text (empty: the connection closed)", nullptr },
                   { RECEIVED_PACKET_REMOTE, A, "remote address", &wire_socket_address },
                   { RECEIVED_PACKET_LOCAL, A, "local address", &wire_socket_address },
                   { RECEIVED_PACKET_TRANSPORT, A, "transport name", nullptr })
WIRE_COMMAND_TABLE(wire_refer_response, WIRE_REFER_RESPONSE, "soap_refer_response",
                   { REFER_RESPONSE_LEG, A, "leg reference", nullptr },
                   { REFER_RESPONSE_CSEQ, A, "CSeq number", nullptr },
                   { REFER_RESPONSE_CODE, A, "status code", nullptr },
                   { REFER_RESPONSE_REASON, A, "reason phrase", nullptr })
WIRE_COMMAND_TABLE(wire_refer_notify, WIRE_REFER_NOTIFY, "soap_refer_notify",
                   { REFER_NOTIFY_LEG, A, "leg reference", nullptr },
                   { REFER_NOTIFY_BODY, A, "message/sipfrag body", nullptr })
WIRE_EMPTY_COMMAND(wire_refresh_trunks, WIRE_REFRESH_TRUNKS, "refresh_trunk_registration")
WIRE_COMMAND_TABLE(wire_register_response, WIRE_REGISTER_RESPONSE, "soap_register_response",
                   { REGISTER_RESPONSE_CALL_ID, A, "Call-ID of the request", nullptr },
                   { REGISTER_RESPONSE_CSEQ, A, "CSeq of the request", nullptr },
                   { REGISTER_RESPONSE_CODE, A, "status code", nullptr },
                   { REGISTER_RESPONSE_REASON, A, "reason phrase", nullptr },
                   { REGISTER_RESPONSE_EXPIRES, A, "granted lifetime, seconds", nullptr })
WIRE_COMMAND_TABLE(wire_replicate_domains, WIRE_REPLICATE_DOMAINS, "soap_replicate_domains",
                   { REPLICATE_DOMAINS_DOMAIN, R, "one per domain, in id order", &wire_domain_entry })
WIRE_COMMAND_TABLE(wire_reregister_trunk, WIRE_REREGISTER_TRUNK, "soap_reregister_trunk",
                   { REREGISTER_TRUNK_ID, A, "trunk id", nullptr })
WIRE_EMPTY_COMMAND(wire_reset, WIRE_RESET, "soap_reset")
WIRE_COMMAND_TABLE(wire_send_aoc, WIRE_SEND_AOC, "soap_send_aoc",
                   { SEND_AOC_LEG, A, "leg reference", nullptr },
                   { SEND_AOC_BODY, A, "advice-of-charge body", nullptr })
WIRE_COMMAND_TABLE(wire_send_message, WIRE_SEND_MESSAGE, "soap_send_message",
                   { SEND_MESSAGE_REGISTRATION, R, "one per destination registration, ascending", nullptr },
                   { SEND_MESSAGE_CALL_ID, A, "message Call-ID", nullptr },
                   { SEND_MESSAGE_FROM, A, "From", nullptr },
                   { SEND_MESSAGE_TO, A, "To", nullptr },
                   { SEND_MESSAGE_METHOD, A, "\"MESSAGE\"", nullptr },
                   { SEND_MESSAGE_CONTENT_TYPE, A, "content type", nullptr },
                   { SEND_MESSAGE_BODY, A, "body", nullptr },
                   { SEND_MESSAGE_HEADER, R, "one per header, ascending by name", &wire_header })
WIRE_COMMAND_TABLE(wire_send_notify, WIRE_SEND_NOTIFY, "soap_send_notify",
                   { SEND_NOTIFY_CALL_ID, A, "subscription Call-ID", nullptr },
                   { SEND_NOTIFY_EVENT, A, "event package", nullptr },
                   { SEND_NOTIFY_CONTENT_TYPE, A, "content type", nullptr },
                   { SEND_NOTIFY_BODY, A, "body", nullptr })
WIRE_COMMAND_TABLE(wire_send_notify_talk, WIRE_SEND_NOTIFY_TALK, "soap_send_notify_talk",
                   { NOTIFY_TALK_LEG, A, "leg reference", nullptr },
                   { NOTIFY_TALK_EVENT, A, "\"talk\" or \"hold\"", nullptr })
WIRE_COMMAND_TABLE(wire_send_password, WIRE_SEND_PASSWORD, "soap_send_password",
                   { SEND_PASSWORD_KEY, A, "key of the pending authentication: no sender yet", nullptr },
                   { SEND_PASSWORD_USER, A, "user name", nullptr },
                   { SEND_PASSWORD_PASSWORD, A, "password", nullptr })
WIRE_COMMAND_TABLE(wire_send_refer, WIRE_SEND_REFER, "soap_send_refer",
                   { SEND_REFER_LEG, A, "leg reference", nullptr },
                   { SEND_REFER_TARGET, A, "Refer-To target", nullptr },
                   { SEND_REFER_FROM, NE, "From of an out-of-dialog REFER: no sender yet", nullptr },
                   { SEND_REFER_REGISTRATION, NE, "registration of an out-of-dialog REFER: no sender yet",
                     nullptr })
WIRE_COMMAND_TABLE(wire_send_reinvite, WIRE_SEND_REINVITE, "soap_send_reinvite",
                   { REINVITE_LEG, A, "leg reference", nullptr },
                   { REINVITE_PARTY, NE, "party to present", nullptr })
WIRE_COMMAND_TABLE(wire_send_info, WIRE_SEND_INFO, "soap_send_info",
                   { SEND_INFO_LEG, A, "leg reference", nullptr },
                   { SEND_INFO_CONTENT_TYPE, A, "content type", nullptr },
                   { SEND_INFO_BODY, A, "body", nullptr })
WIRE_COMMAND_TABLE(wire_setting, WIRE_SETTING, "soap_setting",
                   { SET_SETTING_NAME, A, "setting name, or \"finished\"", nullptr },
                   { SET_SETTING_VALUE, A, "value", nullptr })
WIRE_COMMAND_TABLE(wire_setup_trunk, WIRE_SETUP_TRUNK, "soap_setup_trunk",
                   { SETUP_TRUNK_DOMAIN, A, "domain id", nullptr },
                   { SETUP_TRUNK_ID, A, "trunk id", nullptr },
                   { SETUP_TRUNK_NAME, A, "name", nullptr },
                   { SETUP_TRUNK_REG_DISPLAY, A, "reg_display", nullptr },
                   { SETUP_TRUNK_TYPE, A, "type", nullptr },
                   { SETUP_TRUNK_REG_ACCOUNT, A, "reg_account for register and options trunks", nullptr },
                   { SETUP_TRUNK_REG_REGISTRAR, A, "reg_registrar", nullptr },
                   { SETUP_TRUNK_REG_USER, A, "reg_user", nullptr },
                   { SETUP_TRUNK_REG_PASS, A, "reg_pass", nullptr },
                   { SETUP_TRUNK_OUTBOUND_PROXY, A, "outbound_proxy", nullptr },
                   { SETUP_TRUNK_EXPIRES, A, "expires", nullptr },
                   { SETUP_TRUNK_FRACTION, A, "fraction", nullptr },
                   { SETUP_TRUNK_MINIMUM, A, "minimum", nullptr },
                   { SETUP_TRUNK_REG_KEEP, A, "reg_keep", nullptr },
                   { SETUP_TRUNK_REQUEST_TIMEOUT, A, "request_timeout", nullptr },
                   { SETUP_TRUNK_RFCRTP, A, "rfcrtp", nullptr },
                   { SETUP_TRUNK_ANALOG, A, "analog", nullptr },
                   { SETUP_TRUNK_DIAL_EXTENSION, A, "dial_extension", nullptr },
                   { SETUP_TRUNK_PRACK, A, "prack", nullptr },
                   { SETUP_TRUNK_ICE, A, "ice", nullptr },
                   { SETUP_TRUNK_DTMF, A, "dtmf", nullptr },
                   { SETUP_TRUNK_USE_UUID, A, "use_uuid", nullptr },
                   { SETUP_TRUNK_REREGISTER_DNS, A, "reregister_dns", nullptr },
                   { SETUP_TRUNK_USE_HISTORY, A, "use_history", nullptr },
                   { SETUP_TRUNK_UUID, A, "uuid", nullptr },
                   { SETUP_TRUNK_INTEROFFICE, A, "interoffice", nullptr },
                   { SETUP_TRUNK_DIR, NE, "dir", nullptr },
                   { SETUP_TRUNK_DIS, NE, "dis", nullptr },
                   { SETUP_TRUNK_REQUIRE, NE, "require", nullptr },
                   { SETUP_TRUNK_OTHER_HEADERS, NE, "other_headers", nullptr },
                   { SETUP_TRUNK_AADR, NE, "aadr", nullptr },
                   { SETUP_TRUNK_DOMAIN_ALIASES, A, "the domain's alias names", nullptr },
                   { SETUP_TRUNK_USER_ALIASES, A, "numbers routed to the trunk", nullptr },
                   { SETUP_TRUNK_AREA_CODE, A, "area code", nullptr },
                   { SETUP_TRUNK_COUNTRY_CODE, A, "country code", nullptr },
                   { SETUP_TRUNK_GLOB, A, "glob", nullptr },
                   { SETUP_TRUNK_CID_UPDATE, NE, "cid_update", nullptr },
                   { SETUP_TRUNK_RTP_BEGIN, A, "rtp_begin", nullptr },
                   { SETUP_TRUNK_RTP_END, A, "rtp_end", nullptr },
                   { SETUP_TRUNK_RTCPXR, A, "rtcpxr", nullptr },
                   { SETUP_TRUNK_BEHIND_NAT, A, "behind_nat", nullptr },
                   { SETUP_TRUNK_SIP_PORT, A, "sip_port, signed", nullptr },
                   { SETUP_TRUNK_CONTACT_HDR, A, "contact_hdr", nullptr },
                   { SETUP_TRUNK_USE_SDES, A, "use_sdes", nullptr },
                   { SETUP_TRUNK_IGNORE_18X_SDP, A, "ignore_18x_sdp", nullptr })
WIRE_COMMAND_TABLE(wire_dialog_cid_set, WIRE_DIALOG_CID_SET, "soap_dialog_cid_set",
                   { DIALOG_CID_LEG, A, "call port number", nullptr },
                   { DIALOG_CID_IDENTITY, A, "new identity", nullptr })
WIRE_COMMAND_TABLE(wire_set_codecs, WIRE_SET_CODECS, "soap_set_codecs",
                   { SET_CODECS_LEG, A, "leg reference", nullptr },
                   { SET_CODECS_LIST, NE, "codec list", nullptr },
                   { SET_CODECS_LOCK, A, "codec lock", nullptr },
                   { SET_CODECS_COUNT, A, "codec count", nullptr },
                   { SET_CODECS_DTMF_MODE, NE, "DTMF mode", nullptr })
WIRE_COMMAND_TABLE(wire_accept_invite, WIRE_ACCEPT_INVITE, "accept_invite_command",
                   { ACCEPT_INVITE_LEG, A, "leg reference", nullptr },
                   { ACCEPT_INVITE_ALLOWED, A, "\"true\", or \"false\" for a refused caller", nullptr },
                   { ACCEPT_INVITE_AUTH_ADDRESS, NE, "account's auth_adr", nullptr },
                   { ACCEPT_INVITE_REALM, NE, "realm host, lower case", nullptr },
                   { ACCEPT_INVITE_USER, R, "per credential: the user, then its password", nullptr },
                   { ACCEPT_INVITE_PASSWORD, R, "in the run of the users", nullptr },
                   { ACCEPT_INVITE_TRUSTED, NE, "\"true\" when no authentication is needed", nullptr },
                   { ACCEPT_INVITE_DOMAIN, NE, "domain id", nullptr },
                   { ACCEPT_INVITE_MAX_DURATION, NE, "domain's maximum call duration", nullptr },
                   { ACCEPT_INVITE_AUTH_CANCEL, F,
                     "authenticate CANCEL too: call control never sets it yet", nullptr },
                   { ACCEPT_INVITE_AUTH_BYE, F, "authenticate BYE too: call control never sets it yet",
                     nullptr },
                   { ACCEPT_INVITE_AUTH_OFFER, F,
                     "authenticate during an offer too: call control never sets it yet", nullptr })
WIRE_COMMAND_TABLE(wire_authorize_message, WIRE_AUTHORIZE_MESSAGE, "authorize_message_command",
                   { AUTHORIZE_MESSAGE_CALL_ID, A, "Call-ID of the held MESSAGE", nullptr },
                   { AUTHORIZE_MESSAGE_CHECK, F,
                     "\"true\" when the sender names a local account and must prove it", nullptr },
                   { AUTHORIZE_MESSAGE_AUTH_ADDRESS, NE, "account's auth_adr", nullptr },
                   { AUTHORIZE_MESSAGE_REALM, NE, "realm host, lower case", nullptr },
                   { AUTHORIZE_MESSAGE_USER, R, "per credential: the user, then its password", nullptr },
                   { AUTHORIZE_MESSAGE_PASSWORD, R, "in the run of the users", nullptr })
WIRE_COMMAND_TABLE(wire_dialog_state_set, WIRE_DIALOG_STATE_SET, "soap_dialog_state_set",
                   { DIALOG_STATE_LEG, A, "leg reference", nullptr },
                   { DIALOG_STATE_MAX_DURATION, A, "domain's maximum call duration", nullptr },
                   { DIALOG_STATE_PLAY_LIST, A, "resolved prompt list", nullptr },
                   { DIALOG_STATE_LOOP, A, "loop flag", nullptr },
                   { DIALOG_STATE_REPORT_END, A, "report-end flag", nullptr },
                   { DIALOG_STATE_CONFERENCE, A, "conference number", nullptr },
                   { DIALOG_STATE_CACHING, A, "caching flag", nullptr },
                   { DIALOG_STATE_CODE, A, "status code (above 1000: completed elsewhere)", nullptr },
                   { DIALOG_STATE_PLAIN_RINGING, NE, "plain 180 later: true for 180, false for 183",
                     nullptr },
                   { DIALOG_STATE_REASON, A, "reason phrase", nullptr },
                   { DIALOG_STATE_CAPTURE_CALL, NE, "call object id, when captured and below 300",
                     nullptr },
                   { DIALOG_STATE_CAPTURE_STEM, NE, "capture stem, with the call object id", nullptr },
                   { DIALOG_STATE_CHAIR, A, "chair flag", nullptr },
                   { DIALOG_STATE_PEER_LEG, A, "peer leg reference", nullptr })
WIRE_COMMAND_TABLE(wire_fax_detection, WIRE_FAX_DETECTION, "soap_fax_detection",
                   { FAX_DETECTION_LEG, A, "leg reference", nullptr },
                   { FAX_DETECTION_ON, A, "detect fax tones", nullptr })
WIRE_COMMAND_TABLE(wire_set_listener, WIRE_SET_LISTENER, "soap_set_listener",
                   { SET_LISTENER_LEG, A, "leg listened to", nullptr },
                   { SET_LISTENER_ADD, NE, "listener's call port, added", nullptr },
                   { SET_LISTENER_REMOVE, NE, "listener's call port, removed", nullptr })
WIRE_COMMAND_TABLE(wire_set_mohfile, WIRE_SET_MOHFILE, "soap_set_mohfile",
                   { MOHFILE_LEG, A, "leg reference", nullptr },
                   { MOHFILE_SOURCE, A, "resolved music source", nullptr },
                   { MOHFILE_TARGET, A, "target level, 1/65536", nullptr },
                   { MOHFILE_STEP, A, "level step per sample", nullptr },
                   { MOHFILE_SEEK, A, "seek text", nullptr },
                   { MOHFILE_GAIN, NE,
                     "the music's start level: the sender starts at 0 (it fades in from silence)", nullptr })
WIRE_COMMAND_TABLE(wire_set_mute_recording, WIRE_SET_MUTE_RECORDING, "soap_set_mute_recording",
                   { MUTE_RECORDING_LEG, A, "leg reference", nullptr },
                   { MUTE_RECORDING_ON, A, "pause flag", nullptr })
WIRE_COMMAND_TABLE(wire_set_password, WIRE_SET_PASSWORD, "soap_set_password",
                   { SET_PASSWORD_CALL_ID, A, "Call-ID of a live registration", nullptr },
                   { SET_PASSWORD_USER, R, "per credential: the user, then its password", nullptr },
                   { SET_PASSWORD_PASSWORD, R, "in the run of the users", nullptr })
WIRE_COMMAND_TABLE(wire_set_pcap, WIRE_SET_PCAP, "soap_set_pcap",
                   { SET_PCAP_LEG, A, "leg reference", nullptr },
                   { SET_PCAP_CALL, A, "call object id", nullptr },
                   { SET_PCAP_STEM, NE, "capture stem, when the call object is above 0", nullptr })
WIRE_COMMAND_TABLE(wire_set_playback_speed, WIRE_SET_PLAYBACK_SPEED, "soap_set_playback_speed",
                   { PLAYBACK_SPEED_LEG, A, "leg reference", nullptr },
                   { PLAYBACK_SPEED_SPEED, A, "speed", nullptr })
WIRE_COMMAND_TABLE(wire_set_playfile, WIRE_SET_PLAYFILE, "soap_set_playfile",
                   { PLAYFILE_LEG, R, "one per leg, in order", nullptr },
                   { PLAYFILE_LOOP, A, "loop flag", nullptr },
                   { PLAYFILE_CACHING, A, "caching flag", nullptr },
                   { PLAYFILE_LIST, A, "resolved prompt list", nullptr },
                   { PLAYFILE_SPEED, NE, "playback speed", nullptr },
                   { PLAYFILE_REPORT_END, A, "report-end flag", nullptr })
WIRE_COMMAND_TABLE(wire_set_recording, WIRE_SET_RECORDING, "soap_set_recording",
                   { SET_RECORDING_LEG, A, "leg reference", nullptr },
                   { SET_RECORDING_TAG, A, "recording tag", nullptr },
                   { SET_RECORDING_FORMAT, A, "format", nullptr },
                   { SET_RECORDING_TARGET, A, "target: file, sip:/sips: URI, or empty to stop", nullptr },
                   { SET_RECORDING_MAX_DURATION, NE, "max_rec_duration, when recording and above 0", nullptr },
                   { SET_RECORDING_APPEND, A, "conference flag (the server side opens the file to append)",
                     nullptr },
                   { SET_RECORDING_PROMPT, NE, "resolved prompt list played first", nullptr })
WIRE_COMMAND_TABLE(wire_register_policy_set, WIRE_REGISTER_POLICY_SET, "soap_register_policy_set",
                   { REGISTER_POLICY_CALL_ID, A, "Call-ID of the REGISTER", nullptr },
                   { REGISTER_POLICY_ALLOWED, A, "\"true\", or \"false\" when refused", nullptr },
                   { REGISTER_POLICY_AUTH_ADDRESS, NE, "account's auth_adr", nullptr },
                   { REGISTER_POLICY_REALM, NE, "realm host, lower case", nullptr },
                   { REGISTER_POLICY_USER, R, "per credential: the user, then its password", nullptr },
                   { REGISTER_POLICY_PASSWORD, R, "in the run of the users", nullptr },
                   { REGISTER_POLICY_DOMAIN, NE, "domain id", nullptr },
                   { REGISTER_POLICY_NO_CHALLENGE, F, "no further authentication", nullptr })
WIRE_COMMAND_TABLE(wire_sip_filter, WIRE_SIP_FILTER, "soap_sip_filter",
                   { SIP_FILTER_DOMAIN, A, "domain id", nullptr },
                   { SIP_FILTER_LEVELS, A, "log levels, empty removes", nullptr })
WIRE_COMMAND_TABLE(wire_start_dialog_set, WIRE_START_DIALOG_SET, "soap_start_dialog_set",
                   { START_DIALOG_CALL_ID, A, "Call-ID of the new leg", nullptr },
                   { START_DIALOG_DOMAIN, A, "domain id", nullptr },
                   { START_DIALOG_TRUNK, NE, "trunk id", nullptr },
                   { START_DIALOG_REGISTRATION, NE, "Call-ID of the registration rung", nullptr },
                   { START_DIALOG_CALLER_LEG, NE, "caller's leg reference", nullptr },
                   { START_DIALOG_SECURE, F, "secure media", nullptr },
                   { START_DIALOG_USER, R, "per credential: the user, then its password", nullptr },
                   { START_DIALOG_PASSWORD, R, "in the run of the users", nullptr },
                   { START_DIALOG_REQUEST_URI, A, "request URI", nullptr },
                   { START_DIALOG_CONNECTION, NE, "registration's connection tag", nullptr },
                   { START_DIALOG_FROM, A, "From", nullptr },
                   { START_DIALOG_TO, A, "To; for a multicast page the display, \"PA\" when empty", nullptr },
                   { START_DIALOG_OUTBOUND_PROXY, A, "outbound proxy", nullptr },
                   { START_DIALOG_PPI, NE, "P-Preferred-Identity", nullptr },
                   { START_DIALOG_PAI, NE, "P-Asserted-Identity", nullptr },
                   { START_DIALOG_RPID, NE, "Remote-Party-ID", nullptr },
                   { START_DIALOG_PRIVACY, NE, "Privacy", nullptr },
                   { START_DIALOG_CHARGING_VECTOR, NE, "P-Charging-Vector", nullptr },
                   { START_DIALOG_REFERRED_BY, NE, "Referred-By", nullptr },
                   { START_DIALOG_GEOLOCATION, NE, "geolocation", nullptr },
                   { START_DIALOG_SPAM_SCORE, NE, "spam score", nullptr },
                   { START_DIALOG_MELODY, NE, "melody", nullptr },
                   { START_DIALOG_WEB_ADDRESSES, NE, "web addresses, only with a melody", nullptr },
                   { START_DIALOG_DIVERSION, NE, "Diversion", nullptr },
                   { START_DIALOG_HISTORY, R, "History-Info, one per entry", nullptr },
                   { START_DIALOG_REDIRECT, F, "follow redirects", nullptr },
                   { START_DIALOG_CODECS, NE, "codec list", nullptr },
                   { START_DIALOG_CODEC_LOCK, NE, "codec lock", nullptr },
                   { START_DIALOG_CODEC_COUNT, NE, "codec count", nullptr },
                   { START_DIALOG_DTMF_MODE, NE, "DTMF mode", nullptr },
                   { START_DIALOG_USER_HEADER, NE, "further header line", nullptr },
                   { START_DIALOG_MEDIA_TARGET, NE, "multicast page: \"ip:\" and the address and port",
                     nullptr },
                   { START_DIALOG_MAX_DURATION, NE, "multicast page: domain's maximum call duration",
                     nullptr },
                   { START_DIALOG_NO_IN_REPLY_TO, F,
                     "keep In-Reply-To off between trunks: the transfer that sets it is not built",
                     nullptr },
                   { START_DIALOG_CAPTURE_CALL, NE,
                     "capture of the new leg: the start record carries none yet", nullptr },
                   { START_DIALOG_CAPTURE_STEM, NE,
                     "capture of the new leg: the start record carries none yet", nullptr })
WIRE_COMMAND_TABLE(wire_start_t38, WIRE_START_T38, "ssoap_start_t38",
                   { START_T38_LEG, A, "leg reference", nullptr },
                   { START_T38_FILE, A, "fax file name", nullptr },
                   { START_T38_TONE, NE, "\"ced\" when the leg receives", nullptr },
                   { START_T38_T38, A, "T.38 flag", nullptr })
WIRE_COMMAND_TABLE(wire_subscription_timeout, WIRE_SUBSCRIPTION_TIMEOUT, "subscription_timeout_command",
                   { SUBSCRIPTION_TIMEOUT_KEY, A, "MAC of the pending subscription", nullptr },
                   { SUBSCRIPTION_TIMEOUT_URL, A, "configuration URL", nullptr },
                   { SUBSCRIPTION_TIMEOUT_TO_CONTACT, A, "NOTIFY to the Contact", nullptr })
WIRE_COMMAND_TABLE(wire_update_socket, WIRE_UPDATE_SOCKET, "soap_update_socket",
                   { UPDATE_SOCKET_PORT, A, "call port number", nullptr },
                   { UPDATE_SOCKET_CONNECTION, A, "connection tag", nullptr })
WIRE_COMMAND_TABLE(wire_add_fax_page, WIRE_ADD_FAX_PAGE, "soap_add_fax_page",
                   { ADD_FAX_PAGE_PORT, A, "call port number", nullptr },
                   { ADD_FAX_PAGE_PAGE, A, "one T.4-coded page", nullptr },
                   { ADD_FAX_PAGE_COUNT, A, "page count", nullptr })

// --- messages ---------------------------------------------------------------------

WIRE_MESSAGE_TABLE(wire_admin_email, WIRE_ADMIN_EMAIL, "soap_admin_email",
                   { ADMIN_EMAIL_SETTING, A, "name of the mail's setting", nullptr },
                   { ADMIN_EMAIL_DOMAIN, A, "domain id", nullptr },
                   { ADMIN_EMAIL_SUBJECT, A, "subject", nullptr },
                   { ADMIN_EMAIL_BODY, NE, "body", nullptr },
                   { ADMIN_EMAIL_ATTACHMENT, NE, "attachment", nullptr })
WIRE_MESSAGE_TABLE(wire_trusted_address, WIRE_TRUSTED_ADDRESS, "on_address_event_message",
                   { TRUSTED_ADDRESS_HOST, A, "raw address bytes", nullptr },
                   { TRUSTED_ADDRESS_PORT, NE, "port, when above 0", nullptr },
                   { TRUSTED_ADDRESS_LIST, A, "1 UDP, 2 TCP or TLS", nullptr },
                   { TRUSTED_ADDRESS_LIFETIME, NE, "seconds, when above 0", nullptr },
                   { TRUSTED_ADDRESS_COMMENT, NE, "comment", nullptr })
WIRE_MESSAGE_TABLE(wire_client_matter_code, WIRE_CLIENT_MATTER_CODE, "on_cmc_message",
                   { CMC_LEG, A, "call port", nullptr },
                   { CMC_CODE, A, "X-ClientCode value", nullptr })
WIRE_MESSAGE_TABLE(wire_dtmf, WIRE_DTMF, "on_dtmf_message",
                   { DTMF_LEG, A, "call port", nullptr },
                   { DTMF_DIGITS, A, "the digit", nullptr })
WIRE_MESSAGE_TABLE(wire_call_terminated, WIRE_CALL_TERMINATED, "on_terminate_call",
                   { CALL_TERMINATED_LEG, A, "call port", nullptr })
WIRE_MESSAGE_TABLE(wire_play_end, WIRE_PLAY_END, "on_eof_message",
                   { PLAY_END_LEG, A, "call port", nullptr },
                   { PLAY_END_FILES, A, "play list that ended", nullptr })
WIRE_MESSAGE_TABLE(wire_hangup, WIRE_HANGUP, "on_hangup_message",
                   { HANGUP_LEG, A, "call port, or the reference a dialog state named", nullptr },
                   { HANGUP_REASON, A, "reason", nullptr },
                   { HANGUP_REPORT, A, "voice-quality report", nullptr })
WIRE_MESSAGE_TABLE(wire_hold, WIRE_HOLD, "on_hold_message",
                   { HOLD_LEG, A, "call port", nullptr },
                   { HOLD_DIRECTION, A, "direction of the peer's SDP", nullptr })
WIRE_MESSAGE_TABLE(wire_recording_request, WIRE_RECORDING_REQUEST, "on_recording",
                   { RECORDING_REQUEST_LEG, A, "call port", nullptr },
                   { RECORDING_REQUEST_VALUE, A, "Record header value", nullptr })
WIRE_MESSAGE_TABLE(wire_refer, WIRE_REFER, "on_refer_message",
                   { REFER_CSEQ, A, "CSeq number", nullptr },
                   { REFER_LEG, A, "call port", nullptr },
                   { REFER_TO, A, "Refer-To", nullptr },
                   { REFER_BY, A, "Referred-By", nullptr },
                   { REFER_USER_AGENT, A, "the peer's User-Agent", nullptr })
WIRE_MESSAGE_TABLE(wire_leg_response, WIRE_LEG_RESPONSE, "on_response_message",
                   { LEG_RESPONSE_LEG, A, "call port", nullptr },
                   { LEG_RESPONSE_CSEQ, A, "CSeq number", nullptr },
                   { LEG_RESPONSE_CODE, A, "status code", nullptr },
                   { LEG_RESPONSE_METHOD, A, "CSeq method", nullptr },
                   { LEG_RESPONSE_DIRECTION, A, "direction of the peer's SDP", nullptr },
                   { LEG_RESPONSE_CONTACT, A, "To tag of a 2xx, or the one Contact of a 3xx and up", nullptr },
                   { LEG_RESPONSE_REASON, A, "reason phrase", nullptr },
                   { LEG_RESPONSE_HAS_BODY, A, "\"true\" with a body", nullptr },
                   { LEG_RESPONSE_EARLY_MEDIA, A, "P-Early-Media of a 18x", nullptr },
                   { LEG_RESPONSE_TEXT, A, "the response as received", nullptr })
WIRE_MESSAGE_TABLE(wire_dns_answer, WIRE_DNS_ANSWER, "on_udp_send_message",
                   { DNS_ANSWER_NAME, A, "name looked up", nullptr },
                   { DNS_ANSWER_ANSWER, A, "answer, empty when it did not resolve", nullptr },
                   { DNS_ANSWER_TYPE, A, "record type word", nullptr },
                   { DNS_ANSWER_TAG, A, "requester's tag", nullptr })
WIRE_MESSAGE_TABLE(wire_webrtc_dtls, WIRE_WEBRTC_DTLS, "webrtc_dtls",
                   { WEBRTC_DTLS_CALL_ID, A, "Call-ID of the call port", nullptr },
                   { WEBRTC_DTLS_ACTION, A, "\"dtlsstart\", \"dtlsinput\" or \"dtlsclean\"", nullptr },
                   { WEBRTC_DTLS_DATA, A, "the received datagram", nullptr })
WIRE_MESSAGE_TABLE(wire_digest_failure, WIRE_DIGEST_FAILURE, "on_digest_failure_message",
                   { DIGEST_FAILURE_HOST, A, "raw address bytes", nullptr },
                   { DIGEST_FAILURE_PORT, NE, "port, when above 0", nullptr },
                   { DIGEST_FAILURE_TRANSPORT, A, "1 datagrams, 2 streams", nullptr },
                   { DIGEST_FAILURE_METHOD, A, "request method", nullptr },
                   { DIGEST_FAILURE_TEXT, NE, "request text", nullptr })
WIRE_MESSAGE_TABLE(wire_recording_file, WIRE_RECORDING_FILE, "on_recording_done_message",
                   { RECORDING_FILE_TAG, A, "tag of the final append", nullptr },
                   { RECORDING_FILE_NAME, A, "file name", nullptr })
WIRE_MESSAGE_TABLE(wire_authorize_call, WIRE_AUTHORIZE_CALL, "on_authorize_call_message",
                   { CALL_REQUEST_LEG, A, "call port", nullptr },
                   { CALL_REQUEST_FROM, A, "From", nullptr },
                   { CALL_REQUEST_TO, A, "To", nullptr },
                   { CALL_REQUEST_URI, A, "called URI", nullptr },
                   { CALL_REQUEST_SOURCE, A, "source's transport address key", nullptr },
                   { CALL_REQUEST_CONNECTION, A, "connection key", nullptr },
                   { CALL_REQUEST_TRUNK, NE, "trunk", nullptr },
                   { CALL_REQUEST_PPI, NE, "P-Preferred-Identity", nullptr },
                   { CALL_REQUEST_REGISTRATION, NE, "registration key", nullptr },
                   { CALL_REQUEST_PAI, NE, "P-Asserted-Identity", nullptr },
                   { CALL_REQUEST_RPID, NE, "Remote-Party-ID", nullptr },
                   { CALL_REQUEST_TEXT, A, "the INVITE as received", nullptr },
                   { CALL_REQUEST_HOST, A, "source address, raw bytes", nullptr },
                   { CALL_REQUEST_PORT, A, "source port", nullptr })
WIRE_MESSAGE_TABLE(wire_incoming_call, WIRE_INCOMING_CALL, "on_incoming_call_message",
                   { CALL_REQUEST_LEG, A, "call port", nullptr },
                   { CALL_REQUEST_CALL_ID, A, "Call-ID", nullptr },
                   { CALL_REQUEST_FROM, A, "From", nullptr },
                   { CALL_REQUEST_TO, A, "To", nullptr },
                   { CALL_REQUEST_CONTACT, A, "first Contact, may be empty", nullptr },
                   { CALL_REQUEST_URI, A, "called URI", nullptr },
                   { CALL_REQUEST_SOURCE, A, "source's transport address key", nullptr },
                   { CALL_REQUEST_CONNECTION, A, "connection key", nullptr },
                   { CALL_REQUEST_CODEC, A, "codec number, -1 for none", nullptr },
                   { CALL_REQUEST_TRUNK, NE, "trunk", nullptr },
                   { CALL_REQUEST_REPLACES, NE, "Replaces", nullptr },
                   { CALL_REQUEST_PPI, NE, "P-Preferred-Identity", nullptr },
                   { CALL_REQUEST_REGISTRATION, NE, "registration key", nullptr },
                   { CALL_REQUEST_PRIVACY, F, "Privacy names id", nullptr },
                   { CALL_REQUEST_AUTO_ANSWER, F, "answer automatically", nullptr },
                   { CALL_REQUEST_PAI, NE, "P-Asserted-Identity", nullptr },
                   { CALL_REQUEST_RPID, NE, "Remote-Party-ID", nullptr },
                   { CALL_REQUEST_DIVERSION, NE, "Diversion", nullptr },
                   { CALL_REQUEST_HISTORY, R, "History-Info, one per entry", nullptr },
                   { CALL_REQUEST_OFFERED_CODECS, NE,
                     "audio codecs of the offer, lower-case names by blanks; empty without an offer", nullptr })
WIRE_MESSAGE_TABLE(wire_rest_registration, WIRE_REST_REGISTRATION, "on_rest_register_message",
                   { REST_REGISTRATION_CALL_ID, A, "Call-ID of the REGISTER", nullptr },
                   { REST_REGISTRATION_FROM, A, "From", nullptr },
                   { REST_REGISTRATION_TO, A, "To", nullptr },
                   { REST_REGISTRATION_SOURCE, A, "source's transport address key", nullptr },
                   { REST_REGISTRATION_CONNECTION, A, "connection key", nullptr })
WIRE_MESSAGE_TABLE(wire_instant_message, WIRE_INSTANT_MESSAGE, "on_instant_message",
                   { INSTANT_MESSAGE_FROM, A, "From", nullptr },
                   { INSTANT_MESSAGE_TO, A, "To", nullptr },
                   { INSTANT_MESSAGE_CONTENT_TYPE, A, "content type", nullptr },
                   { INSTANT_MESSAGE_BODY, A, "body", nullptr },
                   { INSTANT_MESSAGE_SUBJECT, A, "Subject", nullptr },
                   { INSTANT_MESSAGE_REGISTRATION, A, "registration key, may be empty", nullptr },
                   { INSTANT_MESSAGE_CALL_ID, A, "Call-ID of the MESSAGE", nullptr },
                   { INSTANT_MESSAGE_UNVERIFIED, F,
                     "\"true\": the sender is unproven and the request waits for command 86", nullptr })
WIRE_MESSAGE_TABLE(wire_send_queued_messages, WIRE_SEND_QUEUED_MESSAGES, "on_send_messages_message",
                   { SEND_QUEUED_CALL_ID, A, "Call-ID of the answered MESSAGE", nullptr })
WIRE_MESSAGE_TABLE(wire_registration_removed, WIRE_REGISTRATION_REMOVED, "on_registration_removed_message",
                   { REGISTRATION_REMOVED_CALL_ID, A, "Call-ID of the registration", nullptr })
WIRE_MESSAGE_TABLE(wire_registration_request, WIRE_REGISTRATION_REQUEST, "on_register_message",
                   { REGISTRATION_CONNECTION, A, "connection key", nullptr },
                   { REGISTRATION_EVENT, A, "event package, empty for REGISTER", nullptr },
                   { REGISTRATION_FROM, A, "From", nullptr },
                   { REGISTRATION_TO, A, "To", nullptr },
                   { REGISTRATION_CALL_ID, A, "Call-ID", nullptr },
                   { REGISTRATION_EVENT_PARAMS, NE, "Event parameters: the registrar has no use for them",
                     nullptr },
                   { REGISTRATION_CSEQ, A, "CSeq number", nullptr },
                   { REGISTRATION_EXPIRES, A, "Expires", nullptr },
                   { REGISTRATION_CONTACT, A, "Contact", nullptr },
                   { REGISTRATION_HOST, A, "source address, raw bytes", nullptr },
                   { REGISTRATION_PORT, A, "source port", nullptr },
                   { REGISTRATION_TRANSPORT, A, "transport", nullptr },
                   { REGISTRATION_INSTANCE, NE, "+sip.instance", nullptr },
                   { REGISTRATION_WEB_CONTACT, NE, "web contact", nullptr },
                   { REGISTRATION_USER_AGENT, NE, "User-Agent", nullptr },
                   { REGISTRATION_SUPPORTED, NE, "Supported", nullptr },
                   { REGISTRATION_PROXY_REQUIRE, NE, "Proxy-Require", nullptr },
                   { REGISTRATION_BODY, NE, "body", nullptr },
                   { REGISTRATION_USERNAME, A, "authorization user name", nullptr })
WIRE_MESSAGE_TABLE(wire_registration_update, WIRE_REGISTRATION_UPDATE, "on_register_update_message",
                   { REGISTRATION_UPDATE_CALL_ID, A, "Call-ID", nullptr },
                   { REGISTRATION_UPDATE_CSEQ, A, "CSeq number", nullptr },
                   { REGISTRATION_UPDATE_EXPIRES, A, "Expires", nullptr },
                   { REGISTRATION_UPDATE_BODY, A, "body", nullptr },
                   { REGISTRATION_UPDATE_HOST, A, "source address, raw bytes", nullptr },
                   { REGISTRATION_UPDATE_PORT, A, "source port", nullptr },
                   { REGISTRATION_UPDATE_TRANSPORT, A, "transport", nullptr })
WIRE_MESSAGE_TABLE(wire_leg_codec, WIRE_LEG_CODEC, "on_set_codec_message",
                   { LEG_CODEC_LEG, A, "call port", nullptr },
                   { LEG_CODEC_CODEC, A, "codec name", nullptr })
WIRE_MESSAGE_TABLE(wire_sip_send, WIRE_SIP_SEND, "on_sip_client_send",
                   { SIP_SEND_PORT, NE, "call port, none for a message of no port", nullptr },
                   { SIP_SEND_DOMAIN, NE, "domain id, none for 0", nullptr },
                   { SIP_SEND_RTP_PORT, NE, "RTP port, when above 0", nullptr },
                   { SIP_SEND_CONNECTION, NE, "connection key to send on", nullptr },
                   { SIP_SEND_HOST, NE, "destination address, raw bytes", nullptr },
                   { SIP_SEND_DESTINATION_PORT, NE, "destination port", nullptr },
                   { SIP_SEND_TRANSPORT, NE, "transport to the destination", nullptr },
                   { SIP_SEND_MESSAGE, A, "the message's records", nullptr },
                   { SIP_SEND_CSEQ_METHOD, A, "CSeq method", nullptr },
                   { SIP_SEND_HOST_NAME, NE, "host name for the TLS server name", nullptr },
                   { SIP_SEND_TRUSTED, F, "the destination is trusted", nullptr },
                   { SIP_SEND_PUSH_DISPLAY, NE, "caller's display name for an app push", nullptr },
                   { SIP_SEND_PUSH_USER, NE, "caller's number for an app push", nullptr },
                   { SIP_SEND_PUSH_CALL_ID, NE, "Call-ID for an app push", nullptr })
WIRE_MESSAGE_TABLE(wire_keep_connection, WIRE_KEEP_CONNECTION, "on_keep_connection_message",
                   { KEEP_CONNECTION_TAG, A, "connection key", nullptr },
                   { KEEP_CONNECTION_SECONDS, A, "seconds to keep it", nullptr })
WIRE_MESSAGE_TABLE(wire_trunk_status, WIRE_TRUNK_STATUS, "on_trunk_status",
                   { TRUNK_STATUS_TRUNK, A, "trunk key", nullptr },
                   { TRUNK_STATUS_STATUS, NE, "status", nullptr },
                   { TRUNK_STATUS_TEXT, NE, "status text", nullptr },
                   { TRUNK_STATUS_STATISTICS, NE, "statistics", nullptr },
                   { TRUNK_STATUS_ADDRESS, R, "one per resolved address", nullptr })
WIRE_MESSAGE_TABLE(wire_sip_device, WIRE_SIP_DEVICE, "on_device_discovery_message",
                   { SIP_DEVICE_MAC, A, "MAC", nullptr },
                   { SIP_DEVICE_SOURCE, A, "source", nullptr },
                   { SIP_DEVICE_VENDOR, A, "vendor", nullptr },
                   { SIP_DEVICE_MODEL, A, "model", nullptr },
                   { SIP_DEVICE_VERSION, A, "version", nullptr })
WIRE_MESSAGE_TABLE(wire_leg_port, WIRE_LEG_PORT, "on_leg_port",
                   { LEG_PORT_CALL_ID, A, "Call-ID of the new leg", nullptr },
                   { LEG_PORT_PORT, A, "call port", nullptr })

// --- the whole schema -------------------------------------------------------------

const wire_form* const wire_schema_forms[] = {
    &wire_socket_address, &wire_domain_entry, &wire_header,
    // commands
    &wire_pcap_sip, &wire_audio_flush, &wire_call_mute, &wire_change_record_filename,
    &wire_change_rtp_dest, &wire_clear_rtp_dest, &wire_conference_announcement, &wire_conf_mute,
    &wire_connect_calls, &wire_delete_callport, &wire_delete_file, &wire_delete_trunk,
    &wire_dns_request, &wire_wrtc_dtls_output, &wire_move_ivr, &wire_set_dialog_credentials,
    &wire_received_sip_packet, &wire_refer_response, &wire_refer_notify, &wire_refresh_trunks,
    &wire_register_response, &wire_replicate_domains, &wire_reregister_trunk, &wire_reset,
    &wire_send_aoc, &wire_send_message, &wire_send_notify, &wire_send_notify_talk,
    &wire_send_password, &wire_send_refer, &wire_send_reinvite, &wire_send_info, &wire_setting,
    &wire_setup_trunk, &wire_dialog_cid_set, &wire_set_codecs, &wire_accept_invite, &wire_authorize_message,
    &wire_dialog_state_set, &wire_fax_detection, &wire_set_listener, &wire_set_mohfile,
    &wire_set_mute_recording, &wire_set_password, &wire_set_pcap, &wire_set_playback_speed,
    &wire_set_playfile, &wire_set_recording, &wire_register_policy_set, &wire_sip_filter,
    &wire_start_dialog_set, &wire_start_t38, &wire_subscription_timeout, &wire_update_socket,
    &wire_add_fax_page,
    // messages
    &wire_admin_email, &wire_trusted_address, &wire_client_matter_code, &wire_dtmf,
    &wire_call_terminated, &wire_play_end, &wire_hangup, &wire_hold, &wire_recording_request,
    &wire_refer, &wire_leg_response, &wire_dns_answer, &wire_webrtc_dtls, &wire_digest_failure,
    &wire_recording_file, &wire_authorize_call, &wire_incoming_call, &wire_rest_registration,
    &wire_instant_message, &wire_send_queued_messages, &wire_registration_removed,
    &wire_registration_request, &wire_registration_update, &wire_leg_codec, &wire_sip_send,
    &wire_keep_connection, &wire_trunk_status, &wire_sip_device, &wire_leg_port,
};
// Taken from the array itself, so it follows when a form is added to the list. It counts the
// nested tables as well, so a loop over the schema that wants only commands or messages has to
// look at each form's direction.
const int wire_schema_form_count = static_cast<int>(sizeof wire_schema_forms / sizeof wire_schema_forms[0]);

namespace {

// Turns the flat list of forms into two arrays indexed by the type byte, so that finding a form is
// one array access and not a search. It holds pointers to the static tables and owns nothing. It
// is filled once by its constructor and reached only as const through types(), so it does not
// change afterwards.
struct type_index {
    // The initialiser sets the entries to null, and a type that no form claims keeps it; the
    // lookups below return that null as their answer for an unknown type. No range test is needed
    // when filling, since a form's type is a uint8_t and cannot pass 255.
    const wire_form* commands[256] = {};
    // Kept apart from the commands because a type number has a meaning only together with its
    // direction: a command and a message may carry the same number without one hiding the other.
    const wire_form* messages[256] = {};
    // Goes through wire_schema_forms in order, so of two forms with the same type and direction
    // the later one in the list would be the one found. codes_unique compares field codes within
    // one table and does not look at types, so a new type number has to be checked against the
    // others by hand.
    type_index()
    {
        for (const wire_form* form : wire_schema_forms) {
            // Nested forms match neither branch and are passed over on purpose. They all have type
            // 0, because no record of their own carries them, so without the test on direction
            // wire_socket_address, wire_domain_entry and wire_header would in turn be entered at 0
            // and a lookup of type 0 would return the last of them.
            if (form->direction == WIRE_COMMAND)
                commands[form->type] = form;
            else if (form->direction == WIRE_MESSAGE)
                messages[form->type] = form;
        }
    }
};

// Gives both lookups the same index, built when the first of them needs it.
const type_index& types()
{
    // Being local to the function, the index is built during the first call, so a lookup made by
    // another file's static initialiser does not meet an unfinished one. The language makes that
    // first construction happen once even if two threads arrive together. The list it reads holds
    // addresses of static objects only and is there before any code runs.
    static const type_index index;
    return index;
}

} // namespace

// Finds the table for a command by the type in its record. A null result covers two cases, a
// number outside 0 to 255 and a number that no command uses, so the caller has to test it before
// passing the form on, as wire_decode takes a reference. The pointer is to a static table: it
// stays valid and is not to be freed.
const wire_form* wire_command_form(int type)
{
    // The parameter is an int, so the range is tested before it is used as an index: -1 or 300
    // gives null without touching the array, or even building it.
    return type >= 0 && type < 256 ? types().commands[type] : nullptr;
}

// The counterpart for messages from the server side. The caller must know which way the record
// travelled and choose the function by that: the number alone does not tell, and the wrong
// function may return null or a form with quite different fields.
const wire_form* wire_message_form(int type)
{
    return type >= 0 && type < 256 ? types().messages[type] : nullptr;
}
