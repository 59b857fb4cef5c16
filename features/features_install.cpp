#include "features/features_install.h"

#include "calls/control/admission.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_services.h"
#include "calls/integration_services.h"
#include "calls/maintenance_services.h"
#include "calls/control/emergency_notice.h"
#include "calls/control/incoming_routing.h"
#include "calls/messaging/server_messages.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/presence/presence_hooks.h"
#include "calls/provisioning_services.h"
#include "calls/presence/registration_history.h"
#include "calls/trunks/trunk_hooks.h"
#include "calls/web_services.h"
#include "config/config_hooks.h"
#include "features/acd/acd_install.h"
#include "features/acd/acd_members.h"
#include "features/attendant/attendant_calls.h"
#include "features/billing/billing_install.h"
#include "features/callrecords/callrecords_install.h"
#include "features/attendant/extension_checks.h"
#include "features/attendant/ivrnode.h"
#include "features/schedules/call_permissions.h"
#include "features/schedules/service_flags.h"
#include "calls/script_services.h"
#include "features/email/account_mails.h"
#include "features/email/compose_email.h"
#include "features/email/mail_senders.h"
#include "features/email/domain_mails.h"
#include "features/email/extension_status.h"
#include "features/email/mail_queue.h"
#include "features/email/mail_template.h"
#include "features/email/notifications.h"
#include "features/email/test_mail.h"
#include "features/email/text_variables.h"
#include "features/acd/acd_queue_pages.h"
#include "features/attendant/greetings.h"
#include "features/conference/conference_leg.h"
#include "features/conference/conference_schedule.h"
#include "features/email/cdr_reports.h"
#include "features/conference/conference_web.h"
#include "features/hunt/hunt_leg.h"
#include "features/paging/paging_leg.h"
#include "features/park/park.h"
#include "features/mailbox/account_lookup.h"
#include "features/mailbox/chat_messages.h"
#include "features/mailbox/mailbox_delivery.h"
#include "features/mailbox/mailbox_leg.h"
#include "features/mailbox/message_store.h"
#include "features/mailbox/message_waiting.h"
#include "features/schedules/scheduled_calls.h"
#include "features/schedules/srvflag_call.h"
#include "features/servicecalls/service_calls.h"
#include "features/starcodes/starcode_call.h"
#include "net/access_list.h"
#include "net/plain_client.h"
#include "store/database_load.h"
#include "store/domain_archive_hooks.h"

namespace {

void notify(int domain, int setting, const str& subject, const str& body, const str& attachment)
{
    send_notification(domain, setting, subject, body, attachment);
}

void notify_plain(int domain, int setting, const str& subject, const str& body)
{
    send_notification(domain, setting, subject, body, str());
}

// The registrar's status mail to the user is sent even when the user
// switched the status mails off.
void registration_status_mail(int account)
{
    email_extension_status(account, 1, 1);
}

// Call control's variables come as a list; the first of a name counts.
str substitute_variable_list(const str& pattern, const std::vector<str_pair>& variables)
{
    template_vars map;
    for (const str_pair& p : variables)
        map.emplace(p.first, p.second);
    return substitute_variables(pattern, map);
}

} // namespace

void features_install()
{
    provisioning_hooks.account_in_list = permission_list_match;
    provisioning_hooks.acd_agent_logged_in = acd_agent_logged_in;
    provisioning_hooks.acd_agent_logged_in_any = acd_agent_logged_in_any;
    attendant_install();
    ivrnode_install();
    // Leg records, their mails and the last-call stamps.
    callrecords_install();
    // Rates, credit and the monthly invoices.
    billing_install();
    // The mailbox call and its message store.
    mailbox_install();
    mailbox_delivery_install();
    message_waiting_install();
    domain_archive_hooks.list_mailbox_messages = list_mailbox_messages;
    store_load.remove_unfinished_recordings = remove_unfinished_recordings;
    srvflag_install();
    caller_install();
    // The click-to-dial calls the web pages, CSTA and the web client start.
    web_service_hooks.caller_start_call = caller_start_call;
    web_service_hooks.click_to_dial = click_to_dial;
    web_service_hooks.refresh_service_flag = update_service_flag;
    web_service_hooks.click_to_dial_for_user = click_to_dial_for_user;
    web_service_hooks.caller_leg_destroy = caller_leg_destroy;
    starcode_install();
    hunt_install();
    conference_install();
    store_load.schedule_conference_dialout = schedule_conference_dialout;
    acd_install();
    paging_install();
    park_install();
    admission_hooks.find_address_book_entry = find_address_book_entry;
    // The REST chat store sends outside messages from this number.
    web_service_hooks.sms_sender_number = sms_sender_number;
    presence_hooks.extension_dnd_active = extension_dnd_active;
    presence_hooks.service_flag_state = service_flag_state;
    presence_hooks.extension_information = extension_information;
    // Scheduled calls: the wake-up setting and the callbacks call control
    // and the trunk calls queue.
    config_hooks.wakeup_changed = wakeup_setting_changed;
    routing_hooks.schedule_call = schedule_call;
    trunk_hooks.find_account_seven_digits = find_account_seven_digits;
    // The tunnel client's domain text.
    plain_client_hooks.substitute_variables = substitute_variables;
    call_hooks.substitute_variables = substitute_variable_list;

    // Mail: the queue, the notifications of the lower layers.
    init_email_unit();
    email_queue_install();
    install_test_mail();
    acl_hooks.send_notification = notify;
    trunk_status_hooks.send_notification = notify_plain;
    registration_mail_hooks.send_notification = notify;
    server_message_hooks.send_notification = notify;
    emergency_hooks.send_notification = notify;
    emergency_hooks.email_domain_notification = email_domain_notification;
    registration_mail_hooks.email_extension_status = registration_status_mail;

    // The account lookups by SMS number and e-mail address.
    store_load.email_index_add = email_index_add;
    store_load.rebuild_sani_index = rebuild_sani_index;
    store_load.sani_index = [] () -> const std::map<str, int>& { return sani_index(); };
    domain_archive_hooks.rebuild_sani_index = rebuild_sani_index;
    config_hooks.email_address_changed = email_index_change;
    web_service_hooks.find_account_by_email = find_account_by_email;
    web_service_hooks.find_account_by_email_in_domain = find_account_by_email_in_domain;
    web_service_hooks.email_index_in_use = email_index_in_use;
    // The second-factor code and the temporary password of the web logins.
    web_service_hooks.email_two_factor = email_two_factor;
    web_service_hooks.email_password_reset = email_password_reset;
    // The web lists' mailbox and welcome actions.
    web_service_hooks.email_welcome = email_welcome;
    // The system status's mail queues and the test mail.
    web_service_hooks.smtp_status_json = smtp_status_json;
    web_service_hooks.send_plain_email = send_plain_email;
    web_service_hooks.send_notification = send_notification;
    web_service_hooks.delete_message = delete_message;
    web_service_hooks.update_mwi_state = update_mwi_state;
    web_service_hooks.new_media_message = new_file_message;
    web_service_hooks.send_voicemail_email = send_voicemail_email;
    web_service_hooks.send_fax_call = send_fax_call;
    integration_hooks.update_mwi_state = update_mwi_state;
    integration_hooks.create_scheduled_conference = create_scheduled_conference;
    integration_hooks.parse_conference_time = parse_conference_time;
    web_service_hooks.reset_mailbox = reset_mailbox;
    web_service_hooks.conference_add_call = conference_add_call_from_web;
    // The user pages' scheduled conferences and the CDR report mail.
    web_service_hooks.create_scheduled_conference = create_scheduled_conference;
    web_service_hooks.delete_scheduled_conference = delete_scheduled_conference;
    web_service_hooks.publish_conference_invitation = publish_conference_invitation;
    web_service_hooks.conference_recording_path = conference_recording_path;
    web_service_hooks.send_conference_invitation = send_conference_invitation;
    web_service_hooks.parse_conference_time = parse_conference_time;
    web_service_hooks.queue_conference_calls = queue_conference_calls;
    web_service_hooks.cancel_scheduled_calls = cancel_scheduled_calls;
    web_service_hooks.email_cdr_report = email_cdr_report;
    maintenance_hooks.email_domain_status = email_domain_status;
    maintenance_hooks.email_extension_status = email_extension_status;
    maintenance_hooks.email_account_cdr_report = email_account_cdr_report;
    web_service_hooks.connected_leg_of_account = find_user_connected_leg;
    // The prompt files the web's playback pages serve.
    web_service_hooks.attendant_wave_path = attendant_wave_path;
    web_service_hooks.ivrnode_field_file = ivrnode_field_file;
    web_service_hooks.acd_wave_slot_path = acd_wave_slot_path;
    web_service_hooks.paging_file_path = paging_file_path;
    // The announcement files of the REST wave resources.
    web_service_hooks.attendant_recording_path = attendant_recording_path;
    web_service_hooks.attendant_greeting_path = attendant_greeting_path;
    web_service_hooks.acd_recording_path = acd_recording_path;
    web_service_hooks.mark_message_copies_heard = mark_message_copies_heard;
    config_hooks.delete_account_messages = delete_all_account_messages;
    // The mails of scripts (system.email).
    script_service_hooks.render_mail_template = render_mail_template;
    script_service_hooks.html_title = html_title;
    script_service_hooks.email_source = email_source;
    script_service_hooks.compose_email = compose_email;
    // What the SMS and transcription scripts hand back.
    script_service_hooks.receive_sms = receive_sms;
    script_service_hooks.receive_mms = receive_mms;
    script_service_hooks.finish_transcription = finish_voicemail_delivery;
}
