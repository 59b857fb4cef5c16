/*
 * Carries out maintenance requests from the web pages: stopping a paging, clearing calls and call
 * ports, removing files from the wav cache and rebooting the host. Calls are ended directly under
 * ctrl_run_mutex, where web_clear_call_port first lets the service that owns the call do its own
 * hang-up and then ends what is left. Ports and cached files are only posted as commands, so that
 * work is not done yet when the functions return.
 */
#include "web/pages/maintenance.h"

#include "calls/control/call_services.h"
#include "calls/control/teardown.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/web_services.h"
#include "core/files.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/pages/form_helpers.h"

// True means that the message exists and belongs to the account. The result does not depend on
// whether a hook was set.
bool delete_paging_form(const str&, int account, int message)
{
    mutex_must_own(ctrl_run_mutex, "delete_paging_form", 1);
    if (account == 0) {
        if (log_enabled(LOG_WEBSERVER, 5))
            log_add_message_global(LOG_WEBSERVER, 5, 0, S("Error: Trying to delete paging without user logged in"),
                                   empty_str);
        return false;
    }
    bool stopped = false;
    if (message != 0 && row_exists(messages, message) &&
        to_int(get(messages, message, messages_user)) == account) {
        if (web_service_hooks.stop_paging_from_web != nullptr)
            web_service_hooks.stop_paging_from_web(account, message);
        stopped = true;
    }
    form_handler_stub();
    return stopped;
}

// True tells the caller that the call still has to be hung up. False means that it is gone or was
// left to its agent group or hunt group.
bool web_clear_service_state(int call)
{
    if (call <= 0 || !row_exists(cobjs, call))
        return false;
    str type = get(cobjs, call, cobjs_type);
    // Type and leg are read first, because the hang-up handling below may remove the call.
    int leg = to_int(get(cobjs, call, cobjs_leg));
    bool owned = is_call_type(type, CALL_TYPE_ACD) || is_call_type(type, CALL_TYPE_HUNT) ||
                 is_call_type(type, CALL_TYPE_MAILBOX);
    if (owned) {
        // The service's own hang-up handling, as if the caller had hung up:
        // the agent group and the hunt group end the call their way.
        const call_service* service = call_service_of(type);
        if (service != nullptr && service->create != nullptr) {
            // The view is made for this one hang-up and given back right after it.
            call_view* view = service->create(call, leg);
            if (view != nullptr) {
                if (service->on_hangup != nullptr)
                    service->on_hangup(view, leg, leg);
                if (service->destroy != nullptr)
                    service->destroy(view);
            }
        }
        // A mailbox goes on to the final check, because its handling does not replace the hang-up.
        if (!is_call_type(type, CALL_TYPE_MAILBOX))
            return false;
    }
    // The hang-up handling stored the recording; the call may be gone.
    return row_exists(cobjs, call);
}

void web_clear_call_port(int call)
{
    mutex_must_own(ctrl_run_mutex, "web_clear_call_port", 1);
    if (web_clear_service_state(call))
        hangup_call(call, 486, S("Busy Here"), false);
}

void clear_call_port_form(int port)
{
    if (log_enabled(LOG_GENERAL, 0)) {
        str line;
        str_format1(line, "Web interface triggered clearing of call port %d", format_arg_int(port));
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
    }
    // Port 0 is valid. A negative port is logged but posts nothing.
    if (port >= 0)
        post_delete_callport(port);
}

void clear_wav_cache_form(const str& file)
{
    if (log_enabled(LOG_GENERAL, 0)) {
        str line;
        str_format1(line, "Clearing %s from the wav cache", format_arg_string(file));
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
    }
    // An empty name leaves the log line and nothing else.
    if (!string_is_empty(file))
        post_delete_file(file, true);
}

static void log_general_1(const str& line)
{
    if (log_enabled(LOG_GENERAL, 1))
        log_add_message_global(LOG_GENERAL, 1, 0, line, empty_str);
}

void schedule_reboot()
{
    // The reason is written before the hook runs, since nothing after a successful reboot call can
    // be relied on.
    write_file(S("{\"reason\":\"reboot\"}"), str_from_cstr(reboot_file_name));
    log_general_1(S("The PBX will be rebooted in 10 seconds..."));
    log_general_1(S("Writing all the unsaved data to the disk...."));
    // The control side stands still until the machine goes down.
    if (maintenance_hooks.reboot_host != nullptr && maintenance_hooks.reboot_host())
        return;
    // Reached when no hook is set or when it reports failure.
    log_general_1(S("Reboot failed"));
}
