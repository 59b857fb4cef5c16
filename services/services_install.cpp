// Start-up of the system services: what they give the lower layers through
// those layers' hook records.
#include "net/access_list.h"
#include "store/row_file.h"

bool failover_configured();
bool failover_not_taken_over();
// E-mail notifications (services/pending.cpp until they are built).
void send_notification(int domain_id, int setting, const str& subject, const str& body,
                       const str& attachment);

void services_install()
{
    store_failover = { failover_configured, failover_not_taken_over };
    acl_hooks.send_notification = send_notification;
}
