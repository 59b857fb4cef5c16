// Decoding of received T.4 lines, one-dimensional (modified Huffman) and
// two-dimensional (modified READ), to tell a sound line from a damaged one.
// A line is kept only when it decodes to exactly page_width pixels; it is
// kept as its code words (with its tag bit when K > 0), without the EOL and
// without anything after its last code word. The document stores the code
// as received and the viewer decodes it, so the reference line of
// two-dimensional decoding is the last line kept (a white line at the start
// of each page), as the viewer will see it.
//
// Pixels here are 1 white, 0 black; a colour argument is the same.
#pragma once
#include <cstdint>

struct fax_receiver;

// Called by t4_receive_bit at each EOL for the bits collected since the
// previous one: decodes, keeps a complete line in the page data and counts
// it (logging "Port %d: Received FAX %d lines so far (%d bytes)", MEDIA 9,
// every 100 lines), then empties the line.
void t4_end_of_line(fax_receiver& r);

// One run of the colour from line_bits at position, which it advances;
// make-up codes may follow each other. -1 when the bits end or no code word
// matches.
int t4_read_run(fax_receiver& r, uint32_t& position, int colour);

// Decode the current line from bit start into coding_line, and set
// line_bit_count to the end of the last code word decoded. True when the
// line fills page_width exactly; false also without line buffers.
bool t4_decode_1d(fax_receiver& r, uint32_t start);
bool t4_decode_2d(fax_receiver& r, uint32_t start);

// b1 (and b2 when asked) on the reference line for the colour of a0, from
// last_pixel + 1 on; page_width when there is none.
void t4_find_b1_b2(fax_receiver& r, int colour, bool want_b2);
// Paints coding_line up to the changing element a (pixels after last_pixel
// up to a - 1 in the colour), flips the colour when asked, and paints a
// itself in the (new) colour; nothing is painted at or past page_width.
void t4_fill_run(fax_receiver& r, int a, int& colour, bool change);
