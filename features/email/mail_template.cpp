// The mail template engine.
#include "features/email/mail_template.h"

#include <cstring>
#include <vector>

#include "calls/feature_services.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "features/email/email_log.h"
#include "features/email/mail_queue.h"
#include "features/email/text_variables.h"
#include "net/web_client.h"
#include "runtime/version.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// The mail's own template is depth 0 and an include at depth 8 is refused, so texts at depths 1 to
// 8 are rendered. Without the limit a file that names itself would recurse without end.
constexpr int MAX_INCLUDE_DEPTH = 8;

const str& separators()
{
    static const str s = str_from_cstr(" \t\r\n");
    return s;
}

// The same four characters as in separators(); keep the two sets alike.
bool is_separator(int ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// The words of the text from begin to end (a tag's inside), without the
// runs of blanks between them.
std::vector<str> tag_words(const str& text, int begin, int end)
{
    std::vector<str> words;
    const char* p = str_peek(text);
    int length = end;
    // Offsets are those of the whole text: begin is the byte after "{", end the position of "}".
    // Quotes mean nothing here, so a word cannot hold a blank; enum texts get theirs from "+" by
    // form decoding.
    int i = begin;
    while (i < length) {
        while (i < length && is_separator(p[i]))
            i++;
        int start = i;
        while (i < length && !is_separator(p[i]))
            i++;
        if (i > start)
            words.push_back(substr(text, start, i - start));
    }
    return words;
}

// The translation file of a template: its name without the last extension.
str file_key_of(const str& template_name)
{
    if (string_is_empty(template_name))
        return str_from_cstr("g");
    int dot = find_last(template_name, str_from_cstr("."));
    return dot < 0 ? template_name : str_left(template_name, dot);
}

str translated(const str& template_name, const str& key, const str& language)
{
    if (config_hooks.translate == nullptr)
        return key;
    return config_hooks.translate(file_key_of(template_name), key, language);
}

// Null means the variable is absent, which callers tell apart from an empty value: "start s"
// without VALUE matches an empty s but not a missing one.
const str* variable(const template_vars& variables, const char* name)
{
    auto it = variables.find(str_from_cstr(name));
    return it == variables.end() ? nullptr : &it->second;
}

const str* variable(const template_vars& variables, const str& name)
{
    auto it = variables.find(name);
    return it == variables.end() ? nullptr : &it->second;
}

void refuse_name(const char* what, const str& template_name, const str& name)
{
    if (!email_log_wanted(4, 0))
        return;
    str line;
    str_format3(line, "Template %s: refusing the %s name %s", format_arg_string(template_name),
                format_arg_cstr(what), format_arg_string(name));
    email_log(4, 0, line, empty_str);
}

// Where written text goes: the body, or the value of the header pair that
// the last "header" directive opened.
struct template_output {
    str text;
    mail_header_list& headers;
    int header = -1; // index into headers, -1 for the body
    // The name last given to "header", kept to tell whether the next one continues the same pair;
    // empty while the body is written.
    str header_name;

    explicit template_output(mail_header_list& h) : headers(h) {}
    void write(const str& s)
    {
        if (header < 0)
            append(text, s);
        else
            append(headers[header].second, s);
    }
    void write_bytes(const char* p, int n)
    {
        if (header < 0)
            append_bytes(text, p, n);
        else
            append_bytes(headers[header].second, p, n);
    }
};

// The surroundings of one text; an included file gets its own, with its own name and a depth one
// higher. It holds references into the frames of the render calls, so it must not outlive them.
struct render_context {
    int domain;
    template_vars& variables;
    const str& template_name;
    const str& language;
    int depth;
};

str render_template_text(const str& text, int domain, template_vars& variables,
                         const str& template_name, mail_header_list& headers, int& counter,
                         int depth);

void add_image(template_vars& variables, const str& image)
{
    str& images = variables[str_from_cstr("images")];
    // Names are joined by single blanks, "logo.png" becoming "logo.png call.png"; a name used
    // twice is listed twice.
    if (!string_is_empty(images))
        append_char(images, ' ');
    append(images, image);
}

// The address-book button's link: the account's first and last name and
// its alias name.
str address_book_link(const str& link, int account, const str& image)
{
    // Only scheme, host and port of the dial link are kept, so the address book opens on the same
    // server. The last name comes from display_name, and the alias is looked up by the row number
    // in users_alias.
    str origin = url_origin(link);
    str first = url_encode(get_account_setting(account, str_from_cstr("first_name")));
    str last = url_encode(get_account_setting(account, str_from_cstr("display_name")));
    str alias =
        url_encode(get(user_alias, to_int(get(users, account, users_alias)), user_alias_name));
    str out;
    str_format5(out,
                "<a href=\"%s/usr_adrbook.htm?first=%s&last=%s&number=%s&speed=&cmc=&"
                "addadrbook=Create\"><img src=\"cid:%s\"></a>",
                format_arg_string(origin), format_arg_string(first), format_arg_string(last),
                format_arg_string(alias), format_arg_string(image));
    return out;
}

str click_to_dial(const std::vector<str>& words, render_context& ctx)
{
    const str* value = words.size() > 1 ? variable(ctx.variables, words[1]) : nullptr;
    const str* user = variable(ctx.variables, "user");
    if (value == nullptr || user == nullptr)
        return str();
    int account = to_int(*user);
    if (account == 0 || feature_hooks.action_url == nullptr)
        return str();
    str link = feature_hooks.action_url(account, *value);
    if (string_is_empty(link))
        return str();
    str out;
    if (words.size() > 2) {
        // A refused link image drops the whole link, whereas a refused book image below keeps the
        // link already built. An image joins "images" only after this test.
        if (!is_safe_file_name(words[2])) {
            refuse_name("image", ctx.template_name, words[2]);
            return str();
        }
        add_image(ctx.variables, words[2]);
        str_format2(out, "<a href=\"%s\"><img src=\"cid:%s\"></a>", format_arg_string(link),
                    format_arg_string(words[2]));
    } else {
        str shown = html_escape(*value);
        str_format2(out, "<a href=\"%s\">%s</a>", format_arg_string(link),
                    format_arg_string(shown));
    }
    if (words.size() > 3) {
        if (!is_safe_file_name(words[3])) {
            refuse_name("image", ctx.template_name, words[3]);
            return out;
        }
        add_image(ctx.variables, words[3]);
        append(out, address_book_link(link, account, words[3]));
    }
    return out;
}

str enumeration(const std::vector<str>& words, const template_vars& variables)
{
    const str* value = words.size() > 1 ? variable(variables, words[1]) : nullptr;
    if (value == nullptr)
        return str();
    for (size_t i = 2; i < words.size(); i++) {
        const str& word = words[i];
        int eq = find_char(word, '=');
        if (eq < 0)
            continue;
        str key = str_left(word, eq);
        // An empty key is reserved for the empty value; other keys are compared without case, and
        // the first match ends the search.
        bool matches = eq == 0 ? string_is_empty(*value) : equals_nocase(*value, key);
        if (!matches)
            continue;
        // Further "=" right after a named key are dropped: "a==x=y" starts at 3 and decodes "x=y".
        // After an empty key they stay, so "==x" decodes "=x".
        int start = eq + 1;
        if (eq > 0)
            while (start < string_length(word) && string_char_at(word, start) == '=')
                start++;
        return url_decode_form(substr_from(word, start), false);
    }
    return str();
}

int build_year()
{
    return to_int(str_left(str_from_cstr(telsrvd_build_date), 4));
}

str oem_text(const str& word, const template_vars& variables)
{
    static const struct {
        const char* word;
        int setting;
    } rows[] = {
        { "login", SETTING_APP_LOGIN_TEXT }, { "web", SETTING_APP_LINK },
        { "help", SETTING_APP_DOC },         { "banner", SETTING_APP_BANNER_DEF },
        { "faxbanner", SETTING_APP_BANNER_FAX }, { "vmbanner", SETTING_APP_BANNER_VM },
    };
    if (equals_cstr(word, "copyright")) {
        template_vars year = variables;
        year[str_from_cstr("0")] = str_from_int(build_year());
        return substitute_variables(ctrl_read_registry(SETTING_APP_COPYRIGHT), year);
    }
    for (const auto& r : rows)
        if (equals_cstr(word, r.word))
            return ctrl_read_registry(r.setting);
    return str();
}

str included_file(const str& name, render_context& ctx, mail_header_list& headers)
{
    if (!is_safe_file_name(name)) {
        refuse_name("file", ctx.template_name, name);
        return str();
    }
    if (ctx.depth >= MAX_INCLUDE_DEPTH) {
        refuse_name("nested file", ctx.template_name, name);
        return str();
    }
    str text = find_file_plain(name, ctx.domain);
    // An include starts with its own count of 0, so a start or stop left open in it does not carry
    // into the text that names it. Its text is returned and goes wherever the includer is writing,
    // body or header.
    int counter = 0;
    return render_template_text(text, ctx.domain, ctx.variables, name, headers, counter,
                                ctx.depth + 1);
}

// One directive (the words after "ssi"). Start and stop change the
// counter; the others run only while it is 0.
void template_directive(const std::vector<str>& words, render_context& ctx,
                        template_output& out, int& counter)
{
    if (words.empty())
        return;
    const str& command = words[0];
    // Handled before the counter test below: inside a suppressed section starts and stops must
    // still be counted, or the section would never end.
    bool start = equals_cstr(command, "start");
    if (start || equals_cstr(command, "stop")) {
        if (words.size() < 2)
            return;
        const str* value = variable(ctx.variables, words[1]);
        str wanted = words.size() > 2 ? words[2] : str();
        // Start and stop test the same condition, so a matching pair adds 0 and a failing one adds
        // 1 and takes it back. With a=2, "start a 1" gives 1 and "stop a 1" gives 0 again. A
        // failing stop without its start gives -1, which suppresses too.
        if (value == nullptr || !equals(*value, wanted))
            counter += start ? 1 : -1;
        return;
    }
    if (counter != 0)
        return;
    const str* named = words.size() > 1 ? variable(ctx.variables, words[1]) : nullptr;
    // Unlike lng, this writes the translation without replacing its {name} variables.
    if (equals_cstr(command, "li")) {
        if (words.size() > 1)
            out.write(translated(ctx.template_name, words[1], ctx.language));
    } else if (equals_cstr(command, "file")) {
        if (words.size() > 1)
            out.write(included_file(words[1], ctx, out.headers));
    } else if (equals_cstr(command, "variable")) {
        if (named != nullptr)
            out.write(*named);
    } else if (equals_cstr(command, "htmvar")) {
        if (named != nullptr)
            out.write(html_escape(*named));
    } else if (equals_cstr(command, "varh")) {
        if (words.size() > 1) {
            // The values of all matching pairs are joined without a separator and written
            // afterwards, since the open header may itself be one of them.
            str values;
            for (const str_pair& h : out.headers)
                if (equals_nocase(h.first, words[1]))
                    append(values, h.second);
            out.write(values);
        }
    } else if (equals_cstr(command, "enum")) {
        out.write(enumeration(words, ctx.variables));
    } else if (equals_cstr(command, "c2d")) {
        out.write(click_to_dial(words, ctx));
    } else if (equals_cstr(command, "c2dcode")) {
        if (named != nullptr && variable(ctx.variables, "user") != nullptr)
            out.write(html_escape(*named));
    } else if (equals_cstr(command, "oem")) {
        if (words.size() > 1)
            out.write(oem_text(words[1], ctx.variables));
    } else if (equals_cstr(command, "header")) {
        str name = words.size() > 1 ? words[1] : str();
        // Repeating the name goes on with the open pair, so Subject, "A", Subject, "B" gives "AB";
        // a "header" without a name in between makes two pairs. The comparison is exact, so
        // "subject" after "Subject" opens a new one.
        if (equals(name, out.header_name))
            return;
        out.header_name = name;
        if (string_is_empty(name)) {
            out.header = -1;
        } else {
            str_pair p;
            p.first = name;
            out.headers.push_back(p);
            // An index stays right when the list grows and moves its elements, as an included file
            // with headers can make it do.
            out.header = int(out.headers.size()) - 1;
        }
    }
}

str render_template_text(const str& text, int domain, template_vars& variables,
                         const str& template_name, mail_header_list& headers, int& counter,
                         int depth)
{
    const str* lang = variable(variables, "lang");
    str language = lang != nullptr ? *lang : str_from_cstr("en");
    render_context ctx = { domain, variables, template_name, language, depth };
    template_output out(headers);
    reserve(out.text, string_length(text) + 1024);
    const char* p = str_peek(text);
    int length = string_length(text);
    int position = 0;
    while (position < length) {
        const void* brace = memchr(p + position, '{', static_cast<size_t>(length - position));
        // Here and below, text without a complete tag ahead leaves the loop, and the rest from
        // position on is copied unchanged after it.
        if (brace == nullptr)
            break;
        int open = static_cast<int>(static_cast<const char*>(brace) - p);
        // The first "}" closes, so braces do not nest: in "{a {ssi li k}" the tag's first word is
        // "a" and the whole is copied.
        const void* end = memchr(p + open + 1, '}', static_cast<size_t>(length - open - 1));
        if (end == nullptr)
            break;
        int close = static_cast<int>(static_cast<const char*>(end) - p);
        // Text before the tag is written first, because the tag may change both the counter and
        // the place that is written to.
        if (open > position && counter == 0)
            out.write_bytes(p + position, open - position);
        std::vector<str> words = tag_words(text, open + 1, close);
        if (!words.empty() && equals_nocase_cstr(words[0], "ssi")) {
            words.erase(words.begin());
            template_directive(words, ctx, out, counter);
        } else if (!words.empty() && equals_nocase_cstr(words[0], "lng")) {
            if (counter == 0 && words.size() > 1)
                out.write(substitute_variables(
                    translated(template_name, trim(words[1], separators()), language), variables));
        } else if (counter == 0) {
            out.write_bytes(p + open, close - open + 1);
        }
        position = close + 1;
    }
    if (counter == 0 && position < length)
        out.write_bytes(p + position, length - position);
    return out.text;
}

} // namespace

str render_mail_template(const str& text, int domain, template_vars& variables,
                         const str& template_name, mail_header_list& headers)
{
    int counter = 0;
    // Only the body is trimmed; header values keep their blanks and line ends.
    return trim(render_template_text(text, domain, variables, template_name, headers, counter, 0),
                separators());
}

str html_title(const str& html)
{
    // Offsets found in the lowered copy are used on the original, so to_lower must keep the
    // length.
    str lower = to_lower(html);
    int end = find(lower, str_from_cstr("</title>"));
    str title;
    if (end >= 0) {
        // The last opening tag before the end counts; the 7 below is its length, so a title tag
        // with attributes is not found.
        int start = find_last(str_left(lower, end), str_from_cstr("<title>"));
        if (start >= 0)
            title = substr(html, start + 7, end - start - 7);
    }
    if (string_is_empty(title))
        email_log_cstr(5, 0, "Could not find title tag in html document");
    return title;
}

str url_origin(const str& url)
{
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    str out;
    str_format2(out, "%s://%s", format_arg_string(scheme), format_arg_string(host));
    return out;
}

void init_email_unit()
{
    separators();
    smtp_connections_clear();
}
