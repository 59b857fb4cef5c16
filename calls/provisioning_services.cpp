// Phone provisioning's entries into the folders beside it.
#include "calls/provisioning_services.h"

provisioning_services provisioning_hooks;
