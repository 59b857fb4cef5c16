// Requests and answers inside a call's dialog that the control side asks
// for: the REFER's progress NOTIFY (40) and answer (39), INFO (59), advice
// of charge (51), the talk NOTIFY (54); and the password of a digest check
// that waits (55).
#include "core/format.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_fields.h"
#include "media/srv/srv_services.h"
#include "sip/dialog/call_leg.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace {

void log_missing(int category, int level, const char* format, const str& reference)
{
    if (!log_enabled(category, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(reference));
    log_add_message_global(category, level, 0, line, empty_str);
}

int refer_port(const command_fields& f)
{
    int port = lookup_index(f.get(19));
    if (port < 0)
        log_missing(LOG_SOAP, 7, "ReferResponse: Can't find Call-ID %s", f.get(19));
    return port;
}

} // namespace

void soap_refer_notify(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_refer_notify", 0);
    command_fields f(value);
    int port = refer_port(f);
    if (port >= 0)
        send_refer_notify(port, f.get(15));
}

void soap_refer_response(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_refer_response", 0);
    command_fields f(value);
    int port = refer_port(f);
    if (port >= 0)
        send_refer_response(port, f.number(26, 200), to_unsigned(f.get(36)),
                            f.get(51));
}

void soap_send_info(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_info", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port >= 0)
        send_info(port, f.get(149), f.get(15));
}

void soap_send_aoc(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_aoc", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port >= 0)
        send_aoc_info(port, f.get(8));
}

void soap_send_notify_talk(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_notify_talk", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port < 0) {
        log_missing(LOG_GENERAL, 8, "Notify talk: Did not find call-id %s", f.get(19));
        return;
    }
    send_notify_talk(port, f.get(49));
}

void soap_send_password(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_password", 0);
    command_fields f(value);
    deliver_password(f.get(66), f.get(153), f.get(95));
}
