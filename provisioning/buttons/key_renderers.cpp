// The template variables of the key renderers and their dispatch.
#include "provisioning/buttons/key_renderers.h"

#include "core/str_literal.h"

namespace {

struct renderer_row {
    const char* word;
    str (*render)(int account, const str& mac);
};

// The variables whose renderers take the account and the MAC only.
// "snom-buttons" is a word of the list that no renderer stands behind: it
// writes nothing.
const renderer_row renderers[] = {
    { "spa-buttons", render_spa_buttons },
    { "auerswald-buttons", render_auerswald_buttons },
    { "aastra-buttons", render_aastra_buttons },
    { "shandong-buttons", render_shandong_buttons },
    { "vtech-buttons2", render_vtech_buttons2 },
    { "vtech-buttons", render_vtech_buttons },
    { "htek-buttons", render_htek_buttons },
    { "kelvo-buttons", render_kelvo_buttons },
    { "maxwell-buttons", render_maxwell_buttons },
    { "grandstream-buttons", render_grandstream_buttons },
    { "grandstream2-buttons", render_grandstream2_buttons },
    { "polycom-buttons", render_polycom_buttons },
    { "polycom-adrbook", render_polycom_adrbook },
};

const char* const silent_words[] = { "snom-buttons" };

} // namespace

bool render_button_variable(const str& word, int account, const str& mac, const str& model, const str& argument,
                            const str& base_url, str& out, std::map<int, int>& secrets)
{
    out = str();
    if (equals_cstr(word, "panasonic-buttons")) {
        if (account != 0)
            out = render_panasonic_buttons(account, mac, argument);
        return true;
    }
    if (equals_cstr(word, "fanvil1-buttons") || equals_cstr(word, "fanvil2-buttons")) {
        if (account != 0)
            out = equals_cstr(word, "fanvil1-buttons") ? render_fanvil1_buttons(account, mac, argument)
                                                       : render_fanvil2_buttons(account, mac, argument, base_url, secrets);
        return true;
    }
    if (equals_cstr(word, "yealink-buttons") || equals_cstr(word, "ale-buttons")) {
        if (account != 0)
            out = equals_cstr(word, "ale-buttons") ? render_ale_buttons(account, mac, model)
                                                   : render_yealink_buttons(account, mac, model);
        return true;
    }
    for (const renderer_row& r : renderers) {
        if (equals_cstr(word, r.word)) {
            if (account != 0)
                out = r.render(account, mac);
            return true;
        }
    }
    for (const char* w : silent_words)
        if (equals_cstr(word, w))
            return true;
    return false;
}
