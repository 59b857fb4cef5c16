/*
 * Defines the one shared hook table; its entries start out null.
 */
#include "calls/integration_services.h"

integration_services integration_hooks;
