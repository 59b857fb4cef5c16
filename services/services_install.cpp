// Start-up of the system services: what they give the lower layers through
// those layers' hook records.
#include "store/row_file.h"

bool failover_configured();
bool failover_not_taken_over();

void services_install()
{
    store_failover = { failover_configured, failover_not_taken_over };
}
