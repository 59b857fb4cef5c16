// The settings subsystem's entries in the hook records of the folders below.
#include "config/config_install.h"

#include "config/accounts.h"
#include "config/settings.h"

#include "core/file_layer.h"
#include "core/setting_reader.h"
#include "core/timezone.h"
#include "store/schema.h"
#include "store/table.h"

namespace {

str zone_table_value(const char* table_name, int id, const char* column)
{
    table* t = find_table(str_from_cstr(table_name));
    return t == nullptr ? str() : get(*t, id, str_from_cstr(column));
}

} // namespace

void config_install()
{
    setting_reader = ctrl_read_registry;
    setting_writer = ctrl_write_registry;
    file_layer_name_hooks = { domain_name, account_name };
    timezone_sources zones;
    zones.table_value = zone_table_value;
    zones.account_setting = get_account_setting;
    zones.account_domain = account_domain;
    set_timezone_sources(zones);
}
