// Call control writes each leg's records and mails them, sends the call
// object's record and trims the record tables; the registrar and the
// logins stamp the extension's last call; the start's repair dates old
// extension records; the main loop serves the database connections.
#include "features/callrecords/callrecords_install.h"

#include "calls/control/call_hooks.h"
#include "calls/presence/registrar.h"
#include "calls/web_services.h"
#include "features/callrecords/call_cdr.h"
#include "features/callrecords/cdr_documents.h"
#include "features/callrecords/cdr_fields.h"
#include "features/callrecords/last_call.h"
#include "features/callrecords/leg_cdr.h"
#include "features/callrecords/mongodb_client.h"
#include "features/callrecords/retention.h"
#include "store/database_load.h"

void callrecords_install()
{
    call_hooks.write_leg_cdr = write_leg_cdr;
    call_hooks.cdr_mail = cdr_mail;
    call_hooks.close_recording_list = close_recording_list;
    call_hooks.send_call_cdr = send_call_cdr;
    web_service_hooks.call_cdr_json = call_cdr_json;
    call_hooks.expire_call_records = trim_call_records;
    registrar_hooks.update_last_call = update_last_call;
    // The start's repair fills the missing start dates of "cdre" rows.
    store_load.user_local_date = cdr_start_date;
    mongodb_install_source();
}
