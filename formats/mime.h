// Builders and the splitter of MIME multipart bodies (RFC 2046), shared by
// the mail code and the SIP message layer. The builders only append to a
// text the caller owns and cannot fail. Every line ends with CR LF.
//
// A part is written as mime_boundary_line, any mime_header_line calls
// ("Content-Transfer-Encoding", "Content-Id", ...), then mime_part_header,
// which writes "Content-Type" last together with the content; the body ends
// with mime_final_boundary. The caller puts the multipart Content-Type with
// the boundary into its own header.
#pragma once
#include <vector>
#include "core/str.h"

// "b-" and 26 random characters of 0-9 a-z; a new one for every body.
str make_mime_boundary();
// "--" boundary CR LF.
void mime_boundary_line(str& out, const str& boundary);
// "--" boundary "--" CR LF.
void mime_final_boundary(str& out, const str& boundary);
// name ": " value CR LF.
void mime_header_line(str& out, const str& name, const str& value);
// "Content-Type: " type CR LF, an empty line, the content, CR LF. With line
// mode 0 the content goes unchanged; otherwise line by line (ends at CR, LF
// or CR LF, a last line without end counts), each ended by CR LF, with a
// second "." in front of a line that begins with ".".
void mime_part_header(str& out, const str& content_type, const str& content, int line_mode);
// The texts between delimiters ("--" boundary): a preamble before the first
// is the first element, each part keeps its header lines, its empty line,
// its content and the CR LF before the next delimiter; the CR LF after a
// delimiter is skipped; "--" after one ends the list; text after the last
// delimiter is dropped. Empty when the delimiter does not occur or the
// boundary is empty.
std::vector<str> split_mime_parts(const str& body, const str& boundary);
