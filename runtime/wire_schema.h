// The messages between the two sides, declared once: per command (control
// side to server side) and per message (server side to control side) the
// type, an enum naming its fields' codes, and a constant table
// (runtime/wire_schema.cpp) giving each field's rule and what its value
// is. Senders post through runtime/wire.h's encoder with the table and
// values; handlers read with its decoder by the same table. Commands and
// messages share one numbering: no type is used in both directions. A
// field's code means something only within its message.
//
// Adding a command or message (or a field):
//   1. Add the type to wire_type below, with its code, and an enum of its
//      fields here, prefixed with the message's name. Only these enums hold
//      numbers; nothing else writes a type or a field code as a digit.
//   2. Add its table to runtime/wire_schema.cpp: one row per field, in the
//      order the sender writes them, with the rule (WIRE_ALWAYS,
//      WIRE_NOT_EMPTY, WIRE_FLAG, WIRE_RECORDS for a repeated field or a run
//      the sender builds with wire_each/wire_pairs) and the source text,
//      and the nested table for a value made of records. List it in
//      wire_schema_forms there, and declare it below.
//   3. The sender: a command's post_ function in calls/ (or net/ for what
//      the sockets receive), a message's in media/srv/srv_messages.cpp,
//      calls wire_post(wire_<name>, { one value per row }). A sender that
//      writes only some rows uses wire_post_some with { code, value } pairs.
//   4. The handler: add { &wire_<name>, handler } to the dispatch table of
//      the receiving side (media/srv/srv_dispatch.cpp for commands,
//      calls/messaging/ctrl_dispatch.cpp for messages). The handler reads
//      with wire_decode(wire_<name>, value, f), then wire_text, wire_number,
//      wire_true, wire_list and wire_read_address by the enum's names.
//   5. Tests: runtime/wire_schema_test.cpp round-trips every table by
//      itself, and calls/messaging/wire_contract_test.cpp fills it, runs
//      it through the handler and fails for each field the handler never
//      reads; give such a field its reason in that test's lists. The
//      sender's own test checks its record with expect_follows
//      (calls/messaging/command_test_util.h) and its values against the
//      reference reader (tests/tools/tlv.py).
#pragma once
#include <cstdint>

// Left incomplete here: with this header alone a file can take a table's address or pass it by
// reference, but code that reads its fields, rules or direction needs the full definition as well.
struct wire_form;

// Grouped by direction, not by number, so a free code has to be looked for in both halves: 22 and
// 24 are messages while 23 between them is a command. 0 is a real type, so a variable that holds
// no type yet needs a value outside the range, such as -1.
enum wire_type {
    // Commands.
    WIRE_PCAP_SIP = 0,
    WIRE_AUDIO_FLUSH = 2,
    WIRE_CALL_MUTE = 4,
    WIRE_CHANGE_RECORD_FILENAME = 5,
    WIRE_CHANGE_RTP_DEST = 6,
    WIRE_CLEAR_RTP_DEST = 7,
    WIRE_CONFERENCE_ANNOUNCEMENT = 8,
    WIRE_CONF_MUTE = 9,
    WIRE_CONNECT_CALLS = 10,
    WIRE_DELETE_CALLPORT = 11,
    WIRE_DELETE_FILE = 12,
    WIRE_DELETE_TRUNK = 13,
    WIRE_DNS_REQUEST = 23,
    WIRE_WRTC_DTLS_OUTPUT = 26,
    WIRE_MOVE_IVR = 36,
    WIRE_SET_DIALOG_CREDENTIALS = 37,
    WIRE_RECEIVED_SIP_PACKET = 38,
    WIRE_REFER_RESPONSE = 39,
    WIRE_REFER_NOTIFY = 40,
    WIRE_REFRESH_TRUNKS = 41,
    WIRE_REGISTER_RESPONSE = 45,
    WIRE_REPLICATE_DOMAINS = 46,
    WIRE_REREGISTER_TRUNK = 48,
    WIRE_RESET = 49,
    WIRE_SEND_AOC = 51,
    WIRE_SEND_MESSAGE = 52,
    WIRE_SEND_NOTIFY = 53,
    WIRE_SEND_NOTIFY_TALK = 54,
    WIRE_SEND_PASSWORD = 55,
    WIRE_SEND_REFER = 56,
    WIRE_SEND_REINVITE = 57,
    WIRE_SEND_INFO = 59,
    WIRE_SETTING = 60,
    WIRE_SETUP_TRUNK = 61,
    WIRE_DIALOG_CID_SET = 62,
    WIRE_SET_CODECS = 63,
    WIRE_ACCEPT_INVITE = 64,
    WIRE_DIALOG_STATE_SET = 65,
    WIRE_FAX_DETECTION = 66,
    WIRE_SET_LISTENER = 68,
    WIRE_SET_MOHFILE = 69,
    WIRE_SET_MUTE_RECORDING = 70,
    WIRE_SET_PASSWORD = 71,
    WIRE_SET_PCAP = 72,
    WIRE_SET_PLAYBACK_SPEED = 73,
    WIRE_SET_PLAYFILE = 74,
    WIRE_SET_RECORDING = 75,
    WIRE_REGISTER_POLICY_SET = 76,
    WIRE_SIP_FILTER = 77,
    WIRE_START_DIALOG_SET = 78,
    WIRE_START_T38 = 79,
    WIRE_SUBSCRIPTION_TIMEOUT = 81,
    WIRE_UPDATE_SOCKET = 84,
    WIRE_ADD_FAX_PAGE = 85,
    // 86 is the highest type named here; below it 27, 29 and 47 have no enumerator. A new type has
    // to stay below 256, where the ids of the nested tables begin.
    WIRE_AUTHORIZE_MESSAGE = 86,
    // Messages. 47 (a rejected TLS certificate) has neither sender nor
    // handler.
    WIRE_ADMIN_EMAIL = 1,
    WIRE_TRUSTED_ADDRESS = 3,
    WIRE_CLIENT_MATTER_CODE = 14,
    WIRE_DTMF = 15,
    WIRE_CALL_TERMINATED = 16,
    WIRE_PLAY_END = 17,
    WIRE_HANGUP = 18,
    WIRE_HOLD = 19,
    WIRE_RECORDING_REQUEST = 20,
    WIRE_REFER = 21,
    WIRE_LEG_RESPONSE = 22,
    WIRE_DNS_ANSWER = 24,
    WIRE_WEBRTC_DTLS = 25,
    WIRE_DIGEST_FAILURE = 28,
    WIRE_RECORDING_FILE = 30,
    WIRE_AUTHORIZE_CALL = 31,
    WIRE_INCOMING_CALL = 32,
    WIRE_REST_REGISTRATION = 33,
    WIRE_INSTANT_MESSAGE = 34,
    WIRE_SEND_QUEUED_MESSAGES = 35,
    WIRE_REGISTRATION_REMOVED = 42,
    WIRE_REGISTRATION_REQUEST = 43,
    WIRE_REGISTRATION_UPDATE = 44,
    WIRE_LEG_CODEC = 50,
    WIRE_SIP_SEND = 58,
    WIRE_KEEP_CONNECTION = 67,
    WIRE_TRUNK_STATUS = 80,
    WIRE_SIP_DEVICE = 82,
    WIRE_LEG_PORT = 83,
};

// Ids of the nested tables (wire_form.id) follow the 256 types.
enum wire_nested_id {
    // Set by hand; the two after it count up to 257 and 258, which makes WIRE_FORM_IDS 259. A new
    // nested id goes in before WIRE_FORM_IDS, or an array of that size would be too short to be
    // indexed by it.
    WIRE_ID_SOCKET_ADDRESS = 256,
    WIRE_ID_DOMAIN_ENTRY,
    WIRE_ID_HEADER,
    WIRE_FORM_IDS, // size of an array indexed by wire_form.id
};

// --- nested records ---------------------------------------------------------------

enum socket_address_field { ADDRESS_HOST = 4, ADDRESS_PORT = 101 };
// A nested record is decoded by itself with its own table, so the 64 in here cannot be taken for a
// 64 in the record around it.
enum domain_entry_field { DOMAIN_ENTRY_ID = 64, DOMAIN_ENTRY_NAME = 6 };
// The same two codes as in setting_field. They do not meet: a header's codes sit inside the value
// of the outer field that carries it.
enum header_field { HEADER_NAME = 85, HEADER_VALUE = 159 };

// The extern matters: a const object at namespace scope is otherwise local to its source file. The
// file that defines the tables has to see these declarations first, or the other files would fail
// to link.
extern const wire_form wire_socket_address, wire_domain_entry, wire_header;

// --- commands ---------------------------------------------------------------------

enum pcap_sip_field { PCAP_SIP_PORT = 64, PCAP_SIP_TEXT = 73, PCAP_SIP_LOCAL = 134, PCAP_SIP_REMOTE = 45 };
// These enums are unscoped, so all their names live in one scope and need the message's prefix to
// stay distinct. The compiler also accepts a code from the wrong enum: reading a call_mute record
// with CONF_MUTE_ON works because both are 84, while CONF_MUTE_CONFERENCE (30) just finds nothing.
enum audio_flush_field { AUDIO_FLUSH_FILE = 53 };
enum call_mute_field { CALL_MUTE_LEG = 19, CALL_MUTE_ON = 84 };
// The tag is 64 and the file 109, as in set_recording_field. The message recording_file_field uses
// other numbers for its tag and name, 73 and 53, so its handler cannot borrow these.
enum change_record_filename_field { CHANGE_RECORD_LEG = 19, CHANGE_RECORD_TAG = 64, CHANGE_RECORD_FILE = 109 };
// 2 and 139 are the same pair that set_listener_field uses for add and remove.
enum change_rtp_dest_field { CHANGE_RTP_LEG = 19, CHANGE_RTP_CONNECT = 2, CHANGE_RTP_DISCONNECT = 139 };
enum clear_rtp_dest_field { CLEAR_RTP_LEG = 19 };
enum conference_announcement_field { CONF_ANNOUNCE_CONFERENCE = 30, CONF_ANNOUNCE_FILES = 85 };
enum conf_mute_field { CONF_MUTE_CONFERENCE = 30, CONF_MUTE_ON = 84 };
enum connect_calls_field { CONNECT_CALLS_LEG = 19 };
enum delete_callport_field { DELETE_CALLPORT_PORT = 66 };
enum delete_file_field { DELETE_FILE_PATH = 85, DELETE_FILE_CACHE_ONLY = 16 };
enum delete_trunk_field { DELETE_TRUNK_ID = 85 };
// Name, type and tag have the same codes in dns_answer_field, which adds 119 for the answer
// itself.
enum dns_request_field { DNS_REQUEST_NAME = 4, DNS_REQUEST_TYPE = 149, DNS_REQUEST_TAG = 11 };
// Leg, action and data match webrtc_dtls_field in the other direction (19, 74, 73); profile, MKI
// and role exist in this command alone.
enum wrtc_dtls_output_field {
    WRTC_DTLS_LEG = 19,
    WRTC_DTLS_ACTION = 74,
    WRTC_DTLS_DATA = 73,
    WRTC_DTLS_PROFILE = 104,
    WRTC_DTLS_MKI = 78,
    WRTC_DTLS_ROLE = 33,
};
enum move_ivr_field { MOVE_IVR_FROM = 57, MOVE_IVR_TO = 144 };
enum set_dialog_credentials_field {
    DIALOG_CREDENTIALS_LEG = 19,
    DIALOG_CREDENTIALS_USER = 153,
    DIALOG_CREDENTIALS_PASSWORD = 95,
};
enum received_sip_packet_field {
    RECEIVED_PACKET_TAG = 66,
    RECEIVED_PACKET_TEXT = 73,
    // Here 134 is the remote address and 45 the local one, the reverse of pcap_sip_field, where
    // 134 is local and 45 remote. Both values are addresses, so a code taken from the wrong enum
    // would swap the two ends without an error.
    RECEIVED_PACKET_REMOTE = 134,
    RECEIVED_PACKET_LOCAL = 45,
    RECEIVED_PACKET_TRANSPORT = 145,
};
// Sequence number, code and reason are 36, 26 and 51 here, in register_response_field and in
// leg_response_field. dialog_state_set_field breaks the pattern with 136 and 137 for its code and
// reason.
enum refer_response_field {
    REFER_RESPONSE_LEG = 19,
    REFER_RESPONSE_CSEQ = 36,
    REFER_RESPONSE_CODE = 26,
    REFER_RESPONSE_REASON = 51,
};
enum refer_notify_field { REFER_NOTIFY_LEG = 19, REFER_NOTIFY_BODY = 15 };
// 19 carries a call id in this command, not a leg as in refer_response_field just above. The
// number alone does not tell which of the two a value is.
enum register_response_field {
    REGISTER_RESPONSE_CALL_ID = 19,
    REGISTER_RESPONSE_CSEQ = 36,
    REGISTER_RESPONSE_CODE = 26,
    REGISTER_RESPONSE_REASON = 51,
    REGISTER_RESPONSE_EXPIRES = 50,
};
enum replicate_domains_field { REPLICATE_DOMAINS_DOMAIN = 43 };
enum reregister_trunk_field { REREGISTER_TRUNK_ID = 85 };
enum send_aoc_field { SEND_AOC_LEG = 19, SEND_AOC_BODY = 8 };
// From, to, content type, body, registration and call id have the same codes as in
// instant_message_field, the message of the opposite direction. Method and header are extra here;
// there it is subject and the unverified mark.
enum send_message_field {
    SEND_MESSAGE_REGISTRATION = 64,
    SEND_MESSAGE_CALL_ID = 19,
    SEND_MESSAGE_FROM = 57,
    SEND_MESSAGE_TO = 144,
    SEND_MESSAGE_METHOD = 75,
    SEND_MESSAGE_CONTENT_TYPE = 149,
    SEND_MESSAGE_BODY = 15,
    SEND_MESSAGE_HEADER = 89,
};
enum send_notify_field {
    SEND_NOTIFY_CALL_ID = 19,
    SEND_NOTIFY_EVENT = 49,
    SEND_NOTIFY_CONTENT_TYPE = 149,
    SEND_NOTIFY_BODY = 15,
};
enum send_notify_talk_field { NOTIFY_TALK_LEG = 19, NOTIFY_TALK_EVENT = 49 };
enum send_password_field { SEND_PASSWORD_KEY = 66, SEND_PASSWORD_USER = 153, SEND_PASSWORD_PASSWORD = 95 };
// The registration is 115 here and in start_dialog_set_field, but 64 in send_message_field,
// call_request_field and instant_message_field.
enum send_refer_field {
    SEND_REFER_LEG = 19,
    SEND_REFER_TARGET = 144,
    SEND_REFER_FROM = 57,
    SEND_REFER_REGISTRATION = 115,
};
enum send_reinvite_field { REINVITE_LEG = 19, REINVITE_PARTY = 17 };
enum send_info_field { SEND_INFO_LEG = 19, SEND_INFO_CONTENT_TYPE = 149, SEND_INFO_BODY = 15 };
enum setting_field { SET_SETTING_NAME = 85, SET_SETTING_VALUE = 159 };
// The largest enum here, with 45 codes. wire_note_reads keeps one bit per table row in a uint64_t,
// so a table can grow to 64 rows before its rows no longer fit that word.
enum setup_trunk_field {
    SETUP_TRUNK_DOMAIN = 43,
    SETUP_TRUNK_ID = 85,
    SETUP_TRUNK_NAME = 147,
    SETUP_TRUNK_REG_DISPLAY = 41,
    SETUP_TRUNK_TYPE = 149,
    SETUP_TRUNK_REG_ACCOUNT = 1,
    SETUP_TRUNK_REG_REGISTRAR = 114,
    SETUP_TRUNK_REG_USER = 153,
    SETUP_TRUNK_REG_PASS = 95,
    // 91 for a trunk, but 92 in start_dialog_set_field: the two outbound proxies do not share a
    // code.
    SETUP_TRUNK_OUTBOUND_PROXY = 91,
    SETUP_TRUNK_EXPIRES = 50,
    SETUP_TRUNK_FRACTION = 56,
    SETUP_TRUNK_MINIMUM = 76,
    SETUP_TRUNK_REG_KEEP = 70,
    SETUP_TRUNK_REQUEST_TIMEOUT = 118,
    SETUP_TRUNK_RFCRTP = 120,
    SETUP_TRUNK_ANALOG = 7,
    SETUP_TRUNK_DIAL_EXTENSION = 31,
    SETUP_TRUNK_PRACK = 143,
    SETUP_TRUNK_ICE = 166,
    // 46, the code dtmf_field uses for digits; the DTMF mode in set_codecs_field and
    // start_dialog_set_field is 47.
    SETUP_TRUNK_DTMF = 46,
    SETUP_TRUNK_USE_UUID = 157,
    SETUP_TRUNK_REREGISTER_DNS = 163,
    SETUP_TRUNK_USE_HISTORY = 156,
    SETUP_TRUNK_UUID = 158,
    SETUP_TRUNK_INTEROFFICE = 68,
    SETUP_TRUNK_DIR = 38,
    SETUP_TRUNK_DIS = 40,
    SETUP_TRUNK_REQUIRE = 105,
    SETUP_TRUNK_OTHER_HEADERS = 89,
    SETUP_TRUNK_AADR = 3,
    SETUP_TRUNK_DOMAIN_ALIASES = 44,
    SETUP_TRUNK_USER_ALIASES = 37,
    SETUP_TRUNK_AREA_CODE = 10,
    SETUP_TRUNK_COUNTRY_CODE = 35,
    SETUP_TRUNK_GLOB = 167,
    SETUP_TRUNK_CID_UPDATE = 24,
    SETUP_TRUNK_RTP_BEGIN = 124,
    SETUP_TRUNK_RTP_END = 125,
    SETUP_TRUNK_RTCPXR = 123,
    SETUP_TRUNK_BEHIND_NAT = 14,
    SETUP_TRUNK_SIP_PORT = 129,
    SETUP_TRUNK_CONTACT_HDR = 130,
    SETUP_TRUNK_USE_SDES = 168,
    SETUP_TRUNK_IGNORE_18X_SDP = 170,
};
enum dialog_cid_set_field { DIALOG_CID_LEG = 19, DIALOG_CID_IDENTITY = 17 };
// List, lock, count and DTMF mode repeat the numbers of start_dialog_set_field (27, 28, 29, 47).
// In call_request_field 28 means the offered codecs instead, so the lock code must not be used to
// read that message.
enum set_codecs_field {
    SET_CODECS_LEG = 19,
    SET_CODECS_LIST = 27,
    SET_CODECS_LOCK = 28,
    SET_CODECS_COUNT = 29,
    SET_CODECS_DTMF_MODE = 47,
};
// 55, 148, 106, 153 and 95 form one group for the permission, the authentication address, the
// realm, the user and the password. authorize_message_field and register_policy_set_field use the
// same five, so a change of meaning in one should be weighed against the other two.
enum accept_invite_field {
    ACCEPT_INVITE_LEG = 19,
    ACCEPT_INVITE_ALLOWED = 55,
    ACCEPT_INVITE_AUTH_ADDRESS = 148,
    ACCEPT_INVITE_REALM = 106,
    ACCEPT_INVITE_USER = 153,
    ACCEPT_INVITE_PASSWORD = 95,
    // 146 marks trust here, names a trunk in start_dialog_set_field, call_request_field and
    // trunk_status_field, and is the unverified mark in instant_message_field. The last is close
    // to the opposite of this one.
    ACCEPT_INVITE_TRUSTED = 146,
    ACCEPT_INVITE_DOMAIN = 43,
    ACCEPT_INVITE_MAX_DURATION = 48,
    ACCEPT_INVITE_AUTH_CANCEL = 22,
    ACCEPT_INVITE_AUTH_BYE = 21,
    ACCEPT_INVITE_AUTH_OFFER = 23,
};
enum authorize_message_field {
    AUTHORIZE_MESSAGE_CALL_ID = 19,
    AUTHORIZE_MESSAGE_CHECK = 55,
    AUTHORIZE_MESSAGE_AUTH_ADDRESS = 148,
    AUTHORIZE_MESSAGE_REALM = 106,
    AUTHORIZE_MESSAGE_USER = 153,
    AUTHORIZE_MESSAGE_PASSWORD = 95,
};
// Play list, loop, end report and caching (99, 100, 98, 16) are the numbers of set_playfile_field,
// and the capture pair (96, 111) is that of set_pcap_field. One command can thus carry what
// otherwise takes several.
enum dialog_state_set_field {
    DIALOG_STATE_LEG = 19,
    DIALOG_STATE_MAX_DURATION = 48,
    DIALOG_STATE_PLAY_LIST = 99,
    DIALOG_STATE_LOOP = 100,
    DIALOG_STATE_REPORT_END = 98,
    DIALOG_STATE_CONFERENCE = 31,
    DIALOG_STATE_CACHING = 16,
    DIALOG_STATE_CODE = 136,
    DIALOG_STATE_PLAIN_RINGING = 121,
    DIALOG_STATE_REASON = 137,
    DIALOG_STATE_CAPTURE_CALL = 96,
    DIALOG_STATE_CAPTURE_STEM = 111,
    DIALOG_STATE_CHAIR = 32,
    // 90, like START_DIALOG_CALLER_LEG: the second leg needs a code of its own because 19 already
    // names the leg the command is for. With 19 used twice, wire_text would return the later
    // value.
    DIALOG_STATE_PEER_LEG = 90,
};
enum fax_detection_field { FAX_DETECTION_LEG = 19, FAX_DETECTION_ON = 52 };
enum set_listener_field { SET_LISTENER_LEG = 19, SET_LISTENER_ADD = 2, SET_LISTENER_REMOVE = 139 };
enum set_mohfile_field {
    MOHFILE_LEG = 19,
    MOHFILE_SOURCE = 82,
    MOHFILE_TARGET = 81,
    MOHFILE_STEP = 80,
    MOHFILE_SEEK = 165,
    MOHFILE_GAIN = 83,
};
enum set_mute_recording_field { MUTE_RECORDING_LEG = 19, MUTE_RECORDING_ON = 84 };
// The call id travels as 64 here, not as 19. send_password_field has the same user and password
// codes but identifies its target by a key under 66.
enum set_password_field { SET_PASSWORD_CALL_ID = 64, SET_PASSWORD_USER = 153, SET_PASSWORD_PASSWORD = 95 };
enum set_pcap_field { SET_PCAP_LEG = 19, SET_PCAP_CALL = 96, SET_PCAP_STEM = 111 };
enum set_playback_speed_field { PLAYBACK_SPEED_LEG = 19, PLAYBACK_SPEED_SPEED = 133 };
enum set_playfile_field {
    PLAYFILE_LEG = 19,
    PLAYFILE_LOOP = 100,
    PLAYFILE_CACHING = 16,
    PLAYFILE_LIST = 99,
    PLAYFILE_SPEED = 133,
    PLAYFILE_REPORT_END = 98,
};
// 99 is the prompt in this command, while set_playfile_field and dialog_state_set_field use it for
// the play list.
enum set_recording_field {
    SET_RECORDING_LEG = 19,
    SET_RECORDING_TAG = 64,
    SET_RECORDING_FORMAT = 108,
    SET_RECORDING_TARGET = 109,
    SET_RECORDING_MAX_DURATION = 48,
    SET_RECORDING_APPEND = 9,
    SET_RECORDING_PROMPT = 99,
};
enum register_policy_set_field {
    REGISTER_POLICY_CALL_ID = 19,
    REGISTER_POLICY_ALLOWED = 55,
    REGISTER_POLICY_AUTH_ADDRESS = 148,
    REGISTER_POLICY_REALM = 106,
    REGISTER_POLICY_USER = 153,
    REGISTER_POLICY_PASSWORD = 95,
    REGISTER_POLICY_DOMAIN = 43,
    REGISTER_POLICY_NO_CHALLENGE = 13,
};
enum sip_filter_field { SIP_FILTER_DOMAIN = 43, SIP_FILTER_LEVELS = 159 };
// A sender may fill just some of these with wire_post_some; what becomes of the rest depends on
// each row's rule. A row marked WIRE_ALWAYS still goes out, with an empty value, so a handler
// cannot take its presence as proof that the sender set it.
enum start_dialog_set_field {
    START_DIALOG_CALL_ID = 19,
    START_DIALOG_DOMAIN = 43,
    START_DIALOG_TRUNK = 146,
    START_DIALOG_REGISTRATION = 115,
    START_DIALOG_CALLER_LEG = 90,
    START_DIALOG_SECURE = 127,
    START_DIALOG_USER = 153,
    START_DIALOG_PASSWORD = 95,
    START_DIALOG_REQUEST_URI = 150,
    START_DIALOG_CONNECTION = 132,
    START_DIALOG_FROM = 57,
    START_DIALOG_TO = 144,
    START_DIALOG_OUTBOUND_PROXY = 92,
    // 102 here but 65 in call_request_field, although PAI, RPID, privacy, diversion and history
    // agree between the two enums. Copying the whole group across would get this one wrong.
    START_DIALOG_PPI = 102,
    START_DIALOG_PAI = 93,
    START_DIALOG_RPID = 122,
    START_DIALOG_PRIVACY = 103,
    START_DIALOG_CHARGING_VECTOR = 97,
    START_DIALOG_REFERRED_BY = 112,
    START_DIALOG_GEOLOCATION = 164,
    START_DIALOG_SPAM_SCORE = 169,
    START_DIALOG_MELODY = 5,
    START_DIALOG_WEB_ADDRESSES = 63,
    START_DIALOG_DIVERSION = 42,
    START_DIALOG_HISTORY = 62,
    // 0 is a valid field code. Code that searches for a field or keeps one in a variable cannot
    // use 0 to mean that there is none.
    START_DIALOG_REDIRECT = 0,
    START_DIALOG_CODECS = 27,
    START_DIALOG_CODEC_LOCK = 28,
    START_DIALOG_CODEC_COUNT = 29,
    START_DIALOG_DTMF_MODE = 47,
    START_DIALOG_USER_HEADER = 155,
    START_DIALOG_MEDIA_TARGET = 72,
    START_DIALOG_MAX_DURATION = 48,
    START_DIALOG_NO_IN_REPLY_TO = 39,
    START_DIALOG_CAPTURE_CALL = 96,
    START_DIALOG_CAPTURE_STEM = 111,
};
enum start_t38_field { START_T38_LEG = 19, START_T38_FILE = 109, START_T38_TONE = 135, START_T38_T38 = 52 };
enum subscription_timeout_field {
    SUBSCRIPTION_TIMEOUT_KEY = 71,
    SUBSCRIPTION_TIMEOUT_URL = 151,
    SUBSCRIPTION_TIMEOUT_TO_CONTACT = 34,
};
// 19 is a port in this command and in add_fax_page_field, where so many other enums have a leg or
// a call id.
enum update_socket_field { UPDATE_SOCKET_PORT = 19, UPDATE_SOCKET_CONNECTION = 132 };
enum add_fax_page_field { ADD_FAX_PAGE_PORT = 19, ADD_FAX_PAGE_PAGE = 15, ADD_FAX_PAGE_COUNT = 117 };

// wire_refresh_trunks and wire_reset have a table but no enum of fields above. Code that walks the
// tables has to cope with a field_count of zero and must not look at fields[0] unchecked.
extern const wire_form wire_pcap_sip, wire_audio_flush, wire_call_mute, wire_change_record_filename,
    wire_change_rtp_dest, wire_clear_rtp_dest, wire_conference_announcement, wire_conf_mute,
    wire_connect_calls, wire_delete_callport, wire_delete_file, wire_delete_trunk, wire_dns_request,
    wire_wrtc_dtls_output, wire_move_ivr, wire_set_dialog_credentials, wire_received_sip_packet,
    wire_refer_response, wire_refer_notify, wire_refresh_trunks, wire_register_response,
    wire_replicate_domains, wire_reregister_trunk, wire_reset, wire_send_aoc, wire_send_message,
    wire_send_notify, wire_send_notify_talk, wire_send_password, wire_send_refer, wire_send_reinvite,
    wire_send_info, wire_setting, wire_setup_trunk, wire_dialog_cid_set, wire_set_codecs,
    wire_accept_invite, wire_authorize_message, wire_dialog_state_set, wire_fax_detection, wire_set_listener, wire_set_mohfile,
    wire_set_mute_recording, wire_set_password, wire_set_pcap, wire_set_playback_speed,
    wire_set_playfile, wire_set_recording, wire_register_policy_set, wire_sip_filter,
    wire_start_dialog_set, wire_start_t38, wire_subscription_timeout, wire_update_socket,
    wire_add_fax_page;

// --- messages ---------------------------------------------------------------------

enum admin_email_field {
    ADMIN_EMAIL_SETTING = 149,
    ADMIN_EMAIL_DOMAIN = 43,
    ADMIN_EMAIL_SUBJECT = 140,
    ADMIN_EMAIL_BODY = 15,
    ADMIN_EMAIL_ATTACHMENT = 12,
};
// Host and port are plain fields here, with the numbers they have in a nested socket address (4
// and 101). wire_read_address takes the code of a field that holds a nested address, so it does
// not suit these two.
enum trusted_address_field {
    TRUSTED_ADDRESS_HOST = 4,
    TRUSTED_ADDRESS_PORT = 101,
    TRUSTED_ADDRESS_LIST = 107,
    TRUSTED_ADDRESS_LIFETIME = 48,
    TRUSTED_ADDRESS_COMMENT = 117,
};
enum client_matter_code_field { CMC_LEG = 19, CMC_CODE = 25 };
enum dtmf_field { DTMF_LEG = 19, DTMF_DIGITS = 46 };
// With a single field the room is easy to work out: the field's own 4 bytes of header count
// against the record, so the longest value that fits is TLV_MAX_VALUE - 4.
enum call_terminated_field { CALL_TERMINATED_LEG = 19 };
enum play_end_field { PLAY_END_LEG = 19, PLAY_END_FILES = 53 };
// 107 is a reason here, a list in trusted_address_field and a transport in digest_failure_field;
// 117 likewise is a report here, a comment or statistics elsewhere.
enum hangup_field { HANGUP_LEG = 19, HANGUP_REASON = 107, HANGUP_REPORT = 117 };
enum hold_field { HOLD_LEG = 19, HOLD_DIRECTION = 135 };
enum recording_request_field { RECORDING_REQUEST_LEG = 19, RECORDING_REQUEST_VALUE = 135 };
enum refer_field { REFER_CSEQ = 36, REFER_LEG = 19, REFER_TO = 113, REFER_BY = 112, REFER_USER_AGENT = 154 };
// The contact is 110, not the 34 of call_request_field and registration_request_field. 170 is also
// SETUP_TRUNK_IGNORE_18X_SDP, which has a different meaning.
enum leg_response_field {
    LEG_RESPONSE_LEG = 19,
    LEG_RESPONSE_CSEQ = 36,
    LEG_RESPONSE_CODE = 26,
    LEG_RESPONSE_METHOD = 75,
    LEG_RESPONSE_DIRECTION = 135,
    LEG_RESPONSE_CONTACT = 110,
    LEG_RESPONSE_REASON = 51,
    LEG_RESPONSE_HAS_BODY = 58,
    LEG_RESPONSE_EARLY_MEDIA = 170,
    LEG_RESPONSE_TEXT = 15,
};
enum dns_answer_field { DNS_ANSWER_NAME = 4, DNS_ANSWER_ANSWER = 119, DNS_ANSWER_TYPE = 149, DNS_ANSWER_TAG = 11 };
enum webrtc_dtls_field { WEBRTC_DTLS_CALL_ID = 19, WEBRTC_DTLS_ACTION = 74, WEBRTC_DTLS_DATA = 73 };
// The transport is 107 here, while registration_request_field, registration_update_field and
// sip_send_field have it under 145.
enum digest_failure_field {
    DIGEST_FAILURE_HOST = 4,
    DIGEST_FAILURE_PORT = 101,
    DIGEST_FAILURE_TRANSPORT = 107,
    DIGEST_FAILURE_METHOD = 149,
    DIGEST_FAILURE_TEXT = 12,
};
enum recording_file_field { RECORDING_FILE_TAG = 73, RECORDING_FILE_NAME = 53 };
// Messages 31 and 32 share their codes (call_request on the control side);
// 31 carries a part of them.
enum call_request_field {
    CALL_REQUEST_LEG = 19,
    // The call id needs 131 because 19 is taken by the leg in this enum; in
    // rest_registration_field and registration_request_field the call id itself is 19.
    CALL_REQUEST_CALL_ID = 131,
    CALL_REQUEST_FROM = 57,
    CALL_REQUEST_TO = 144,
    CALL_REQUEST_CONTACT = 34,
    CALL_REQUEST_URI = 150,
    CALL_REQUEST_SOURCE = 145,
    CALL_REQUEST_CONNECTION = 132,
    CALL_REQUEST_CODEC = 27,
    CALL_REQUEST_TRUNK = 146,
    CALL_REQUEST_REPLACES = 116,
    CALL_REQUEST_PPI = 65,
    CALL_REQUEST_REGISTRATION = 64,
    CALL_REQUEST_PRIVACY = 103,
    CALL_REQUEST_AUTO_ANSWER = 5,
    CALL_REQUEST_PAI = 93,
    CALL_REQUEST_RPID = 122,
    CALL_REQUEST_DIVERSION = 42,
    CALL_REQUEST_HISTORY = 62,
    CALL_REQUEST_TEXT = 15,
    CALL_REQUEST_HOST = 4,
    CALL_REQUEST_PORT = 101,
    CALL_REQUEST_OFFERED_CODECS = 28,
};
enum rest_registration_field {
    REST_REGISTRATION_CALL_ID = 19,
    REST_REGISTRATION_FROM = 57,
    REST_REGISTRATION_TO = 144,
    REST_REGISTRATION_SOURCE = 145,
    REST_REGISTRATION_CONNECTION = 132,
};
enum instant_message_field {
    INSTANT_MESSAGE_FROM = 57,
    INSTANT_MESSAGE_TO = 144,
    INSTANT_MESSAGE_CONTENT_TYPE = 149,
    INSTANT_MESSAGE_BODY = 15,
    INSTANT_MESSAGE_SUBJECT = 140,
    INSTANT_MESSAGE_REGISTRATION = 64,
    INSTANT_MESSAGE_CALL_ID = 19,
    // A mark of the negative: the field's presence or text says that the sender was not verified,
    // so a reader that treats it like ACCEPT_INVITE_TRUSTED, also 146, turns the meaning round.
    INSTANT_MESSAGE_UNVERIFIED = 146,
};
enum send_queued_messages_field { SEND_QUEUED_CALL_ID = 19 };
enum registration_removed_field { REGISTRATION_REMOVED_CALL_ID = 19 };
enum registration_request_field {
    REGISTRATION_CONNECTION = 132,
    REGISTRATION_EVENT = 49,
    REGISTRATION_FROM = 57,
    REGISTRATION_TO = 144,
    REGISTRATION_CALL_ID = 19,
    REGISTRATION_EVENT_PARAMS = 94,
    REGISTRATION_CSEQ = 36,
    REGISTRATION_EXPIRES = 50,
    REGISTRATION_CONTACT = 34,
    REGISTRATION_HOST = 4,
    REGISTRATION_PORT = 101,
    REGISTRATION_TRANSPORT = 145,
    REGISTRATION_INSTANCE = 67,
    REGISTRATION_WEB_CONTACT = 162,
    REGISTRATION_USER_AGENT = 154,
    REGISTRATION_SUPPORTED = 142,
    REGISTRATION_PROXY_REQUIRE = 105,
    REGISTRATION_BODY = 15,
    REGISTRATION_USERNAME = 153,
};
enum registration_update_field {
    REGISTRATION_UPDATE_CALL_ID = 19,
    REGISTRATION_UPDATE_CSEQ = 36,
    REGISTRATION_UPDATE_EXPIRES = 50,
    REGISTRATION_UPDATE_BODY = 15,
    REGISTRATION_UPDATE_HOST = 4,
    REGISTRATION_UPDATE_PORT = 101,
    REGISTRATION_UPDATE_TRANSPORT = 145,
};
enum leg_codec_field { LEG_CODEC_LEG = 19, LEG_CODEC_CODEC = 27 };
enum sip_send_field {
    SIP_SEND_PORT = 64,
    SIP_SEND_DOMAIN = 43,
    SIP_SEND_RTP_PORT = 126,
    // The connection is 66 here, but 132 in call_request_field, registration_request_field and
    // update_socket_field.
    SIP_SEND_CONNECTION = 66,
    SIP_SEND_HOST = 4,
    SIP_SEND_DESTINATION_PORT = 101,
    SIP_SEND_TRANSPORT = 145,
    SIP_SEND_MESSAGE = 73,
    SIP_SEND_CSEQ_METHOD = 88,
    SIP_SEND_HOST_NAME = 128,
    // 127, the number START_DIALOG_SECURE has in its own command; ACCEPT_INVITE_TRUSTED is 146.
    SIP_SEND_TRUSTED = 127,
    SIP_SEND_PUSH_DISPLAY = 85,
    SIP_SEND_PUSH_USER = 17,
    SIP_SEND_PUSH_CALL_ID = 19,
};
enum keep_connection_field { KEEP_CONNECTION_TAG = 66, KEEP_CONNECTION_SECONDS = 48 };
enum trunk_status_field {
    TRUNK_STATUS_TRUNK = 146,
    TRUNK_STATUS_STATUS = 73,
    TRUNK_STATUS_TEXT = 77,
    TRUNK_STATUS_STATISTICS = 117,
    TRUNK_STATUS_ADDRESS = 4,
};
enum sip_device_field {
    SIP_DEVICE_MAC = 4,
    SIP_DEVICE_SOURCE = 69,
    SIP_DEVICE_VENDOR = 160,
    SIP_DEVICE_MODEL = 79,
    SIP_DEVICE_VERSION = 161,
};
// The call id is 87 in this message, so code shared with the messages that carry it as 19 has to
// be given the field code.
enum leg_port_field { LEG_PORT_CALL_ID = 87, LEG_PORT_PORT = 86 };

// wire_authorize_call and wire_incoming_call both draw on call_request_field. A code added to that
// enum travels in neither until it has a row in the table concerned.
extern const wire_form wire_admin_email, wire_trusted_address, wire_client_matter_code, wire_dtmf,
    wire_call_terminated, wire_play_end, wire_hangup, wire_hold, wire_recording_request, wire_refer,
    wire_leg_response, wire_dns_answer, wire_webrtc_dtls, wire_digest_failure, wire_recording_file,
    wire_authorize_call, wire_incoming_call, wire_rest_registration, wire_instant_message,
    wire_send_queued_messages, wire_registration_removed, wire_registration_request,
    wire_registration_update, wire_leg_codec, wire_sip_send, wire_keep_connection, wire_trunk_status,
    wire_sip_device, wire_leg_port;

// --- the whole schema -------------------------------------------------------------

// Every table, nested ones included, for the tests that walk them all.
extern const wire_form* const wire_schema_forms[];
// The array is declared without a bound, so sizeof cannot give its length in a file that includes
// this header; loops have to run from 0 to this count.
extern const int wire_schema_form_count;
// The table of a command or message type; null for a type with none.
const wire_form* wire_command_form(int type);
// The direction is part of the lookup: wire_message_form(WIRE_HOLD) gives &wire_hold, while
// wire_command_form(WIRE_HOLD) gives null, and the reverse holds for a command. Numbers outside
// the types, such as -1 or 256, give null too, so a caller has to check the result before using
// it.
const wire_form* wire_message_form(int type);
