// The settings subsystem's entries in the hook records of the folders below.
#include "config/config_install.h"

#include "config/settings.h"

#include "core/setting_reader.h"

void config_install()
{
    setting_reader = ctrl_read_registry;
    setting_writer = ctrl_write_registry;
}
