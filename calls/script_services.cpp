#include "calls/script_services.h"

script_services script_service_hooks;
