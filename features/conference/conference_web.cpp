// The conference and pickup entries of the web clients.
#include "features/conference/conference_web.h"

#include "calls/control/call_objects.h"
#include "core/resultset.h"
#include "features/conference/conference_leg.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// The view is a local that lives only for this call: it is created before conference_add_call uses
// it and destroyed as the last step.
void conference_add_call_from_web(int call, int leg, int account)
{
    conference_leg view;
    conference_leg_create(view, call, leg);
    conference_add_call(view, account);
    conference_leg_destroy(view);
}
