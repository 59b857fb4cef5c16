// The template engine of the notification mails: HTML with tags in braces,
// rendered with a map of variables. A tag runs from "{" to the first "}"
// after it; its words are separated by runs of blanks, tabs, CR and LF.
//   {ssi WORDS}  a directive ("ssi" without case, the words exactly):
//     start NAME [VALUE] / stop NAME [VALUE]  count a suppression up / down
//         unless NAME holds VALUE (absent: empty); while the count is not
//         0 nothing is written and no other directive runs;
//     li KEY          the translation of KEY;
//     file NAME       the file NAME of the domain, rendered the same way
//                     (at most 8 deep; absolute names, ".." and hidden
//                     names are refused with a log line);
//     variable NAME   the value; htmvar NAME  the value HTML-escaped;
//     varh NAME       the values of the header pairs named NAME (no case);
//     enum NAME K=TEXT...  the TEXT (form-decoded: "+" a blank, "%41"
//                     "A") of the first key equal to the value, without
//                     case; "=TEXT" matches an empty value;
//     c2d NAME [IMAGE [BOOKIMAGE]]  a click-to-dial link for the account
//                     "user" (images are added to the variable "images");
//     c2dcode NAME    the value HTML-escaped, when "user" is set too;
//     oem WORD        copyright, login, web, help, banner, faxbanner,
//                     vmbanner: the maker's texts (settings 229-238);
//     header [NAME]   what follows goes into a new header pair NAME, or
//                     back into the body without NAME.
//   {lng KEY}    the translation of KEY, with {name} variables replaced.
//   anything else in braces is copied as it is.
// Translations are those of the template's file (its name without the
// last extension) in the language of the variable "lang" ("en" without
// it). Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"
#include "features/email/mail_records.h"

// The rendered HTML, blanks, tabs, CR and LF trimmed from both ends. The
// template's headers are appended to headers; "images" may grow.
str render_mail_template(const str& text, int domain, template_vars& variables,
                         const str& template_name, mail_header_list& headers);
// The text between the last "<title>" before the first "</title>" (no
// case); empty, with the log line "Could not find title tag in html
// document" (EMAIL, level 5), when there is none or it is empty.
str html_title(const str& html);
// "scheme://host:port" of an http or https URL (the port filled in);
// "://" for any other URL.
str url_origin(const str& url);
// Start-up: the mail code's tables, empty.
void init_email_unit();
