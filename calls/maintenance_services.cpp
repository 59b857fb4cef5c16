/*
 * Defines the one shared hook table, null until entries are installed.
 */
#include "calls/maintenance_services.h"

maintenance_services maintenance_hooks;
