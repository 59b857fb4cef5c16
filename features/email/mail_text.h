// The text/plain twin of a notification mail's HTML: what a reader without
// HTML (or a spam filter that wants both) sees of the same template.
#pragma once
#include "core/str.h"

// The readable text of the HTML: the head (title, style) and scripts left
// out; blocks, rows and line breaks on lines of their own, paragraphs and
// headings apart by an empty line; cells of a row apart by two blanks; a
// link followed by its address in angle brackets when the two differ; an
// image by its alt text; entities decoded (numeric ones to UTF-8); runs
// of blanks joined. Lines end in CR LF; at most one empty line in a row;
// nothing leading or trailing. Never fails: a tag left open ends the text.
str html_mail_text(const str& html);
