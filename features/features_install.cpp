#include "features/features_install.h"

#include "calls/control/admission.h"
#include "calls/control/call_services.h"
#include "calls/presence/presence_hooks.h"
#include "calls/trunks/trunk_hooks.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/extension_checks.h"
#include "features/email/mail_queue.h"
#include "features/email/test_mail.h"
#include "features/email/text_variables.h"
#include "net/plain_client.h"

void features_install()
{
    attendant_install();
    admission_hooks.find_address_book_entry = find_address_book_entry;
    presence_hooks.extension_dnd_active = extension_dnd_active;
    presence_hooks.service_flag_state = service_flag_state;
    trunk_hooks.find_account_seven_digits = find_account_seven_digits;
    // The tunnel client's domain text.
    plain_client_hooks.substitute_variables = substitute_variables;
    email_queue_install();
    install_test_mail();
}
