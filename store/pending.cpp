// Stand-ins until the database load exists: the settings and the tables,
// nothing more (no corruption test, sanity check or upgrades).
#include "config/settings.h"
#include "store/schema.h"

void load_database()
{
    init_setting_defaults();
    build_tables();
}

void upgrade_call_recordings() {}
void normalize_address_book_numbers() {}
