// T.4 line decoding for the fax receiver.
#include "media/fax/t4_decode.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include "core/format.h"
#include "media/fax/fax_receiver.h"
#include "media/fax/t4_codes.h"

namespace {

// A binary tree per colour over its 104 code words. next[bit] is a node
// index (> 0), a leaf holding run length v as -(v + 1), or 0 for no code
// word (the root is node 0 and never a target).
struct tree_node {
    int16_t next[2];
};

constexpr int TREE_NODES = 256;

// Slots are handed out by counting up; the count starts at 1 because node 0 is the root, which
// keeps 0 free to mean "no code word".
struct decoding_tree {
    tree_node nodes[TREE_NODES];
    int used = 1;
};

// Follows the bits from the root, adding nodes where the path is new, and turns the last bit's
// link into the leaf. Run 0 is stored as -1 and run 2560 as -2561, so a leaf stays apart from both
// 0 and a node index.
void tree_add(decoding_tree& t, const str& code, int run)
{
    int node = 0;
    const char* p = str_peek(code);
    int n = string_length(code);
    for (int i = 0; i < n; i++) {
        int bit = p[i] == '1';
        int16_t& next = t.nodes[node].next[bit];
        if (i == n - 1) {
            assert(next == 0); // the code words are prefix-free
            next = static_cast<int16_t>(-(run + 1));
            return;
        }
        if (next == 0) {
            assert(t.used < TREE_NODES);
            next = static_cast<int16_t>(t.used++);
        }
        assert(next > 0);
        node = next;
    }
}

decoding_tree build_tree(const str* terminating, const str* makeup)
{
    decoding_tree t;
    // The nodes have no initialiser of their own, and tree_add reads a link of 0 as unused.
    memset(t.nodes, 0, sizeof t.nodes);
    for (int i = 0; i < T4_TERMINATING_CODES; i++)
        tree_add(t, terminating[i], i);
    // Entry 0 stands for 64 pixels and entry 39 for 2560.
    for (int i = 0; i < T4_MAKEUP_CODES; i++)
        tree_add(t, makeup[i], 64 * (i + 1));
    return t;
}

const decoding_tree& tree_for(int colour)
{
    // Built on first use: the code texts are themselves set up before main in another source file,
    // so a global tree could be built from texts that are still empty.
    static const decoding_tree white = build_tree(t4_white_terminating_codes, t4_white_makeup_codes);
    static const decoding_tree black = build_tree(t4_black_terminating_codes, t4_black_makeup_codes);
    return colour != 0 ? white : black;
}

// The two-dimensional mode codes (T.4 Table 4), tried in this order.
enum mode_kind { MODE_PASS, MODE_HORIZONTAL, MODE_VERTICAL };
// No code word here begins another, so the order cannot change which one matches.
const struct {
    uint8_t bits;   // the code word, right-aligned
    uint8_t length;
    uint8_t kind;
    int8_t offset;  // vertical: a1 - b1
} modes[] = {
    { 0x1, 4, MODE_PASS, 0 },     { 0x1, 3, MODE_HORIZONTAL, 0 }, { 0x1, 1, MODE_VERTICAL, 0 },
    { 0x3, 3, MODE_VERTICAL, 1 }, { 0x2, 3, MODE_VERTICAL, -1 },  { 0x3, 6, MODE_VERTICAL, 2 },
    { 0x2, 6, MODE_VERTICAL, -2 }, { 0x3, 7, MODE_VERTICAL, 3 },  { 0x2, 7, MODE_VERTICAL, -3 },
};

// Both ends are inclusive. A zero run arrives with to = from - 1 and paints nothing, as does a run
// that starts past the page.
void paint(fax_receiver& r, int from, int to, int colour)
{
    if (to >= r.page_width)
        to = r.page_width - 1;
    if (from < 0)
        from = 0;
    if (to >= from)
        memset(r.coding_line.data() + from, colour, static_cast<size_t>(to - from + 1));
}

} // namespace

// Values from 64 up are make-up codes and keep the loop going; a terminating code, 0 to 63, ends
// the run. White 1728 is make-up 1728 plus terminating 0. On -1, position has already moved into
// the bits that failed.
int t4_read_run(fax_receiver& r, uint32_t& position, int colour)
{
    const decoding_tree& t = tree_for(colour);
    int total = 0;
    for (;;) {
        int node = 0;
        int value;
        for (;;) {
            if (position >= r.line_bit_count)
                return -1;
            int next = t.nodes[node].next[r.line_bits[position++] & 1];
            if (next == 0)
                return -1;
            if (next < 0) {
                value = -next - 1;
                break;
            }
            node = next;
        }
        total += value;
        if (value < 64)
            return total;
    }
}

// White and black runs alternate, white first, so a line starting with black opens with a white
// run of 0. last_pixel counts on past the page edge although paint clips there, which is how a
// line of 1729 pixels fails the final test.
bool t4_decode_1d(fax_receiver& r, uint32_t start)
{
    r.last_pixel = -1;
    if (r.coding_line.empty())
        return false;
    int colour = 1;
    uint32_t position = start;
    uint32_t end = start;
    while (position < r.line_bit_count) {
        int run = t4_read_run(r, position, colour);
        if (run < 0)
            break;
        // Advanced after whole code words only, so fill zeros behind the last run, which fail as a
        // code word, are cut off.
        end = position;
        paint(r, r.last_pixel + 1, r.last_pixel + run, colour);
        r.last_pixel += run;
        colour ^= 1;
    }
    r.line_bit_count = end;
    return r.last_pixel + 1 == r.page_width;
}

// b1 is the first pixel right of a0 that differs from colour while its left neighbour has it.
// Column 0 has an imagined neighbour of that colour, so a black first pixel counts as a change at
// the start of a line.
void t4_find_b1_b2(fax_receiver& r, int colour, bool want_b2)
{
    const uint8_t* ref = r.reference_line.data();
    int width = r.page_width;
    int b1 = r.last_pixel + 1;
    while (b1 < width && !(ref[b1] != colour && (b1 == 0 ? colour : ref[b1 - 1]) == colour))
        b1++;
    r.b1 = b1;
    if (!want_b2)
        return;
    int b2 = b1 + 1;
    while (b2 < width && !(ref[b2] == colour && ref[b2 - 1] != colour))
        b2++;
    // With b1 at page_width the search starts one past it, hence the clamp.
    r.b2 = b2 < width ? b2 : width;
}

// Leaves last_pixel on a itself, already painted, so last_pixel serves as a0 for the next code.
// For a = page_width it stops on the last pixel.
void t4_fill_run(fax_receiver& r, int a, int& colour, bool change)
{
    int last = r.page_width - 1;
    if (r.last_pixel < a - 1 && r.last_pixel < last) {
        int to = std::min(a - 1, last);
        paint(r, r.last_pixel + 1, to, colour);
        r.last_pixel = to;
    }
    if (change)
        colour ^= 1;
    if (r.last_pixel < a && r.last_pixel < last) {
        r.last_pixel++;
        r.coding_line[static_cast<size_t>(r.last_pixel)] = static_cast<uint8_t>(colour);
    }
}

bool t4_decode_2d(fax_receiver& r, uint32_t start)
{
    r.last_pixel = -1;
    if (r.coding_line.empty())
        return false;
    int colour = 1;
    uint32_t position = start;
    // The line ends when a0 reaches the imaginary changing element after the
    // last pixel; a changing element on the last pixel still needs the code
    // that takes a0 past it, which the viewer reads too.
    bool at_end = false;
    while (position < r.line_bit_count && !at_end) {
        uint32_t available = r.line_bit_count - position;
        unsigned next7 = 0;
        // Missing bits are read as 0; the length test below keeps them from completing a code
        // word.
        for (uint32_t i = 0; i < 7; i++)
            next7 = next7 << 1 | (i < available ? (r.line_bits[position + i] & 1u) : 0u);
        int found = -1;
        for (int i = 0; i < static_cast<int>(sizeof modes / sizeof modes[0]); i++) {
            if (modes[i].length <= available && (next7 >> (7 - modes[i].length)) == modes[i].bits) {
                found = i;
                break;
            }
        }
        if (found < 0)
            break; // extension code or an undecodable rest
        position += modes[found].length;
        // Each changing element lies right of a0 and at most one past the
        // last pixel (T.4 4.2.1.3.4); a line that breaks this is not sound.
        int a;
        if (modes[found].kind == MODE_PASS) {
            t4_find_b1_b2(r, colour, true);
            a = r.b2;
            // Pass mode means b2 lies left of a1, and a1 is at most page_width, so b2 cannot be
            // there.
            if (a >= r.page_width)
                break;
            t4_fill_run(r, a, colour, false);
        } else if (modes[found].kind == MODE_VERTICAL) {
            t4_find_b1_b2(r, colour, false);
            a = r.b1 + modes[found].offset;
            if (a <= r.last_pixel || a > r.page_width)
                break;
            t4_fill_run(r, a, colour, true);
        } else {
            // A failed run would leave bits in the line that the viewer
            // cannot decode: the line ends there, incomplete.
            int r1 = t4_read_run(r, position, colour);
            if (r1 < 0)
                break;
            // At the line start the run covers columns 0 to r1 - 1. Later the pixel at last_pixel
            // belongs to the run: from 150, a run of 10 covers 150 to 159 and a1 is 160.
            int a1 = r.last_pixel < 0 ? r1 : r.last_pixel + r1;
            if (a1 <= r.last_pixel || a1 > r.page_width)
                break;
            t4_fill_run(r, a1, colour, true);
            // t4_fill_run has flipped colour, so this reads the opposite one; the second fill
            // flips it back.
            int r2 = t4_read_run(r, position, colour);
            if (r2 < 0)
                break;
            a = a1 + r2;
            // An empty second run is accepted only when the first already reached page_width.
            if (a > r.page_width || (r2 == 0 && a1 < r.page_width))
                break;
            t4_fill_run(r, a, colour, true);
        }
        if (a >= r.page_width)
            at_end = true;
    }
    r.line_bit_count = position;
    return at_end && r.last_pixel + 1 == r.page_width;
}

void t4_end_of_line(fax_receiver& r)
{
    bool complete = false;
    if (r.line_overflow) {
        fax_receiver_log_limit(r, FAX_LIMIT_LINE, "Port %d: FAX line longer than %d bits, dropped",
                               static_cast<int>(FAX_LINE_BITS_MAX));
    } else if (r.line_bit_count > 1) {
        // Under K > 0 the first bit is the tag: 1 for one-dimensional coding, 0 for
        // two-dimensional.
        if (r.t4_k > 0)
            complete = r.line_bits[0] ? t4_decode_1d(r, 1) : t4_decode_2d(r, 1);
        else
            complete = t4_decode_1d(r, 0);
    } else {
        r.last_pixel = -1;
    }
    if (complete) {
        // Counts the unfinished byte too, rounded up, before anything is written: 1700 bits need
        // 213 bytes.
        int64_t bytes = (bit_writer_bits(r.page_bits) + r.line_bit_count + 7) / 8;
        if (bytes > FAX_PAGE_BYTES_MAX) {
            fax_receiver_log_limit(r, FAX_LIMIT_PAGE,
                                   "Port %d: FAX page longer than %d bytes, further lines dropped",
                                   FAX_PAGE_BYTES_MAX);
        } else {
            // Done for kept lines only, so a damaged line cannot become the reference. The old
            // pixels now in coding_line do no harm, since a complete line repaints the full width.
            r.reference_line.swap(r.coding_line);
            for (uint32_t i = 0; i < r.line_bit_count; i++)
                fax_put_bit(r, r.line_bits[i]);
            r.page_lines++;
            if (r.page_lines % 100 == 0 && fax_receiver_log_enabled(r, 9)) {
                str line;
                str_format3(line, "Port %d: Received FAX %d lines so far (%d bytes)",
                            format_arg_int(r.fax_port), format_arg_int(r.page_lines),
                            format_arg_int(string_length(r.page_bits.output)));
                fax_receiver_log(r, 9, line);
            }
        }
    }
    r.line_bit_count = 0;
    r.line_overflow = false;
    r.zero_run = 0;
}
