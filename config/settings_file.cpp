// The settings file: every setting back to its default, then the elements of
// "pbx.xml" (root "pbx-config", one element per setting, named by the
// setting) over them. Unknown elements are skipped; a missing or unreadable
// file leaves the defaults.
#include "config/settings.h"

#include "config/settings_internal.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/str.h"
#include "formats/xml.h"
#include "runtime/startup.h"

void init_setting_defaults()
{
    str text = read_file(settings_file, true);
    std::lock_guard<std::mutex> hold(settings_mutex);
    str* values = setting_values();
    setting_values_reset(values);
    if (string_is_empty(text))
        return;
    xml_node root;
    xml_parse(root, text, XML_DOCUMENT);
    if (!equals_cstr(root.name, "pbx-config"))
        return;
    str rest = root.text;
    while (!string_is_empty(rest)) {
        str item = xml_next_token(rest);
        xml_node child;
        xml_parse(child, item, XML_DOCUMENT);
        int index = setting_index_by_name(child.name);
        if (index < SETTING_COUNT)
            values[index] = xml_text_unescaped(child);
    }
}
