#include "script/script_install.h"

#include "calls/web_services.h"
#include "script/engine.h"

void script_install()
{
    web_service_hooks.js_run_script = js_run_script;
}
