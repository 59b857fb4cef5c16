/*
 * Defines the one presence_hooks table; static storage starts its entries null.
 */
#include "calls/presence/presence_hooks.h"

presence_services presence_hooks;
