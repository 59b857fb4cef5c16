// Call control writes each leg's records and mails them; the registrar and
// the logins stamp the extension's last call; the start's repair dates old
// extension records.
#include "features/callrecords/callrecords_install.h"

#include "calls/control/call_hooks.h"
#include "calls/presence/registrar.h"
#include "features/callrecords/cdr_documents.h"
#include "features/callrecords/cdr_fields.h"
#include "features/callrecords/last_call.h"
#include "features/callrecords/leg_cdr.h"
#include "store/database_load.h"

void callrecords_install()
{
    call_hooks.write_leg_cdr = write_leg_cdr;
    call_hooks.cdr_mail = cdr_mail;
    call_hooks.close_recording_list = close_recording_list;
    registrar_hooks.update_last_call = update_last_call;
    // The start's repair fills the missing start dates of "cdre" rows.
    store_load.user_local_date = cdr_start_date;
}
