#include "calls/messaging/settings_commands.h"

#include "calls/messaging/command_form.h"

static const command_field setting_fields[] = {
    { 85, FIELD_ALWAYS, "setting name, or \"finished\"" }, { 159, FIELD_ALWAYS, "value" },
};
const command_form setting_form = command_form_of(60, "post_setting", setting_fields);

// Values may be passwords (mail, SIP): a value too long for a record is
// refused by the form, whose line names no value.
void post_setting(const str& name, const str& value) { command_post(setting_form, { name, value }); }
