// The settings subsystem's entries in the hook records of the folders below.
#include "config/config_install.h"

#include "config/accounts.h"
#include "config/settings.h"

#include "core/file_layer.h"
#include "core/setting_reader.h"

void config_install()
{
    setting_reader = ctrl_read_registry;
    setting_writer = ctrl_write_registry;
    file_layer_name_hooks = { domain_name, account_name };
}
