// Requests and answers inside a call's dialog that the control side asks
// for: the REFER's progress NOTIFY and answer, INFO, advice of charge, the
// talk NOTIFY; and the password of a digest check that waits.
#include "core/format.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_fields.h"
#include "media/srv/srv_services.h"
#include "sip/dialog/call_leg.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

namespace {

// The unnamed namespace keeps this helper private to the file, so it does not clash at link time
// with the one of the same name in the registration commands. The format needs one %s for the
// reference.
void log_missing(int category, int level, const char* format, const str& reference)
{
    if (!log_enabled(category, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(reference));
    log_add_message_global(category, level, 0, line, empty_str);
}

// Shared by the progress NOTIFY and the answer, so both log the same "ReferResponse" text for an
// unknown leg. The negative index is passed on, and the caller must test it before using the port.
int refer_port(const str& leg)
{
    int port = lookup_index(leg);
    if (port < 0)
        log_missing(LOG_SOAP, 7, "ReferResponse: Can't find Call-ID %s", leg);
    return port;
}

} // namespace

void soap_refer_notify(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_refer_notify", 0);
    wire_fields f;
    wire_decode(wire_refer_notify, value, f);
    int port = refer_port(wire_text(f, REFER_NOTIFY_LEG));
    // The body is the progress as a SIP status line, for example "SIP/2.0 200 OK".
    if (port >= 0)
        send_refer_notify(port, wire_text(f, REFER_NOTIFY_BODY));
}

void soap_refer_response(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_refer_response", 0);
    wire_fields f;
    wire_decode(wire_refer_response, value, f);
    int port = refer_port(wire_text(f, REFER_RESPONSE_LEG));
    // A missing code counts as 200. CSeq is read as unsigned so that 4294967295 is kept as it is.
    if (port >= 0)
        send_refer_response(port, wire_number(f, REFER_RESPONSE_CODE, 200), to_unsigned(wire_text(f, REFER_RESPONSE_CSEQ)),
                            wire_text(f, REFER_RESPONSE_REASON));
}

void soap_send_info(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_info", 0);
    wire_fields f;
    wire_decode(wire_send_info, value, f);
    int port = lookup_index(wire_text(f, SEND_INFO_LEG));
    // An unknown leg is dropped here without a line of this function's own; the test relies on
    // that.
    if (port >= 0)
        send_info(port, wire_text(f, SEND_INFO_CONTENT_TYPE), wire_text(f, SEND_INFO_BODY));
}

void soap_send_aoc(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_aoc", 0);
    wire_fields f;
    wire_decode(wire_send_aoc, value, f);
    int port = lookup_index(wire_text(f, SEND_AOC_LEG));
    // The command brings only the body; the content type is not its to choose, unlike with INFO
    // above.
    if (port >= 0)
        send_aoc_info(port, wire_text(f, SEND_AOC_BODY));
}

void soap_send_notify_talk(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_notify_talk", 0);
    wire_fields f;
    wire_decode(wire_send_notify_talk, value, f);
    int port = lookup_index(wire_text(f, NOTIFY_TALK_LEG));
    // Returning here keeps a negative index from reaching send_notify_talk.
    if (port < 0) {
        log_missing(LOG_GENERAL, 8, "Notify talk: Did not find call-id %s", wire_text(f, NOTIFY_TALK_LEG));
        return;
    }
    send_notify_talk(port, wire_text(f, NOTIFY_TALK_EVENT));
}

void soap_send_password(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_password", 0);
    wire_fields f;
    wire_decode(wire_send_password, value, f);
    // No digest check waits for a password fetched on the control side
    // (nothing posts this command yet): the credentials are dropped.
    log_missing(LOG_GENERAL, 8, "Send password: no authentication waits under %s", wire_text(f, SEND_PASSWORD_KEY));
}
