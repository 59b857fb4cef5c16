/*
 * Keeps the process-wide table of ring tones and the names of the three default tones.
 * load_ringtones parses a list and merges it into the table, and the other calls read it by name
 * or as a whole. One mutex guards the table and the defaults together. Since strings share blocks
 * between copies, everything that crosses the lock is passed through detached while the lock is
 * held, so no reader keeps a string tied to the table.
 */
#include "provisioning/ring_tones.h"

#include <mutex>

#include "calls/provisioning_services.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

std::mutex tones_mutex;
std::map<str, ring_tone> ring_tones;
// Names, not pointers into ring_tones, so replacing a tone under the same name leaves its default
// usable.
str default_intercom_tone, default_internal_tone, default_external_tone;

// Strings share their block with every copy through a ring of pointers,
// so what the two sides both touch must share with nothing.
str detached(const str& s) { return str_from_bytes(str_peek(s), string_length(s)); }

ringtone_entry detached(const ringtone_entry& e)
{
    ringtone_entry out;
    out.user_agent_pattern = detached(e.user_agent_pattern);
    out.kind = e.kind;
    out.value_template = detached(e.value_template);
    return out;
}

// Each string inside the tone has to be detached one by one; a plain struct copy would still share
// their blocks with the source.
ring_tone detached(const ring_tone& t)
{
    ring_tone out;
    for (const ringtone_entry& e : t.variants)
        out.variants.push_back(detached(e));
    out.intercom = t.intercom;
    out.file = detached(t.file);
    out.index = t.index;
    return out;
}

// Case is ignored: "ANSWER-MODE" gives 2 and "Call-Info" gives 1. A missing or unknown type gives
// 0, which stands for Alert-Info.
int vendor_kind(const str& type)
{
    str lower = to_lower(type);
    if (equals_cstr(lower, "call-info"))
        return 1;
    if (equals_cstr(lower, "answer-mode"))
        return 2;
    return 0;
}

// The comment of the tone's page: the domain's own row first, then the
// system's.
str page_comment(int domain, const str& file)
{
    if (string_is_empty(file))
        return str();
    int row = 0;
    // System rows have an empty domain column, not "0", so domain 0 skips this lookup and goes
    // straight to the one with the empty string.
    if (domain != 0)
        row = find_row3(webpages, webpages_name.name, file, webpages_user.name, str(), webpages_domain.name,
                        str_from_int(domain));
    if (row == 0)
        row = find_row3(webpages, webpages_name.name, file, webpages_user.name, str(), webpages_domain.name, str());
    return row != 0 ? get(webpages, row, webpages_comment) : str();
}

} // namespace

void ring_tone_vendor_init(ring_tone_vendor& v) { v = ring_tone_vendor(); }
void ring_tone_vendor_destroy(ring_tone_vendor& v) { v = ring_tone_vendor(); }
void ring_tone_vendor_list_destroy(std::vector<ring_tone_vendor>& list) { list.clear(); }

void ring_tone_init(ring_tone& t) { t = ring_tone(); }

// Copies the strings plainly, so dst may share blocks with src. Use detached instead when one side
// belongs to the table.
ring_tone& ring_tone_assign(ring_tone& dst, const ring_tone& src)
{
    if (&dst == &src)
        return dst;
    dst.variants = src.variants;
    dst.intercom = src.intercom;
    dst.file = src.file;
    dst.index = src.index;
    return dst;
}

// Clears just the file and the variants; intercom and index keep their old values.
void ring_tone_destroy(ring_tone& t)
{
    t.file = str();
    ring_tone_vendor_list_destroy(t.variants);
}

void load_ringtones(const str& text)
{
    xml_node root;
    xml_parse(root, text, XML_DOCUMENT);
    if (!equals_cstr(root.name, "ringtones"))
        return;
    // Parsing and the root check touch nothing shared and run before the lock. It is then held for
    // the whole merge, so a reader sees the table either before or after a list, not half loaded.
    std::lock_guard<std::mutex> hold(tones_mutex);
    uint32_t index = 0;
    for (const xml_node& child : xml_children(root)) {
        if (!equals_cstr(child.name, "tone"))
            continue;
        ring_tone tone;
        // Counts from 0 for each loaded text, so tones from different lists can have the same
        // index. The number is taken before the name check: with a nameless second tone, the first
        // gets 0 and the third gets 2.
        tone.index = index++;
        str type = xml_attribute(child, S("type"));
        tone.intercom = equals_cstr(type, "intercom");
        tone.file = xml_attribute(child, S("file"));
        for (const xml_node& v : xml_children(child)) {
            if (!equals_cstr(v.name, "vendor"))
                continue;
            ringtone_entry e;
            e.user_agent_pattern = xml_attribute(v, S("ua"));
            e.kind = vendor_kind(xml_attribute(v, S("type")));
            e.value_template = xml_text_unescaped(v);
            tone.variants.push_back(e);
        }
        str name = xml_attribute(child, S("name"));
        // A tone without a name still takes its place in the numbering.
        if (string_is_empty(name))
            continue;
        name = detached(name);
        // Replaces the whole tone under that name, so its old variants are not merged with the new
        // ones. Of two equal names in a list, the later wins.
        ring_tones[name] = detached(tone);
        // The last named tone of a type sets its default. Any other type, even "Internal" in a
        // different case, changes no default.
        if (tone.intercom)
            default_intercom_tone = detached(name);
        else if (equals_cstr(type, "internal"))
            default_internal_tone = detached(name);
        else if (equals_cstr(type, "external"))
            default_external_tone = detached(name);
    }
}

str ringtones_json(int domain, const str& language)
{
    std::map<str, ring_tone> copy;
    {
        // The table is copied in its own block so that the lock is released before the translation
        // hook and the page lookups run.
        std::lock_guard<std::mutex> hold(tones_mutex);
        for (const auto& [name, tone] : ring_tones)
            copy[detached(name)] = detached(tone);
    }
    str file_name = ctrl_read_registry(SETTING_RING_DESCRIPTION);
    if (string_is_empty(file_name))
        file_name = S("ringtones.xml");
    str items;
    for (const auto& [name, tone] : copy) {
        str text;
        if (provisioning_hooks.lookup_translation != nullptr)
            text = provisioning_hooks.lookup_translation(file_name, name, language);
        // Without a hook, or with no translation for the language, the tone's name serves as its
        // text.
        if (string_is_empty(text))
            text = name;
        str item;
        str_format6(item, "{\"index\":%d,\"value\":%j,\"text\":%j,\"intercom\":%s,\"comment\":%j,\"file\":%j}",
                    format_arg_int(static_cast<int>(tone.index)), format_arg_string(name), format_arg_string(text),
                    format_arg_cstr(tone.intercom ? "true" : "false"), format_arg_string(page_comment(domain, tone.file)),
                    format_arg_string(tone.file));
        if (!string_is_empty(items))
            append_char(items, ',');
        append(items, item);
    }
    str out = S("[");
    append(out, items);
    append_char(out, ']');
    return out;
}

std::vector<str> ring_melody_names()
{
    std::vector<str> out;
    std::lock_guard<std::mutex> hold(tones_mutex);
    for (const auto& [name, tone] : ring_tones)
        if (!tone.intercom)
            out.push_back(detached(name));
    return out;
}

int ringtone_count()
{
    // Counts every stored tone, intercom ones included, so it can exceed the number of names
    // ring_melody_names returns.
    std::lock_guard<std::mutex> hold(tones_mutex);
    return static_cast<int>(ring_tones.size());
}

bool ring_tone_variants(const str& name, std::vector<ringtone_entry>& entries)
{
    std::lock_guard<std::mutex> hold(tones_mutex);
    auto it = ring_tones.find(name);
    if (it == ring_tones.end())
        return false;
    // Cleared only once the tone is found, so an unknown name leaves entries as they were. A known
    // tone without variants returns true with an empty list.
    entries.clear();
    for (const ringtone_entry& e : it->second.variants)
        entries.push_back(detached(e));
    return true;
}

bool find_ring_tone(const str& name, ring_tone& out)
{
    std::lock_guard<std::mutex> hold(tones_mutex);
    auto it = ring_tones.find(name);
    if (it == ring_tones.end())
        return false;
    out = detached(it->second);
    return true;
}

str default_ringtone(bool internal)
{
    std::lock_guard<std::mutex> hold(tones_mutex);
    // The detached copy is built before hold is destroyed, so it is still made under the lock.
    return detached(internal ? default_internal_tone : default_external_tone);
}

str intercom_ringtone()
{
    std::lock_guard<std::mutex> hold(tones_mutex);
    return detached(default_intercom_tone);
}
