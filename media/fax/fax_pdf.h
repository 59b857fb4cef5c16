// The PDF 1.3 document of a received fax. Each page is one 1-bit image
// holding the page's kept T.4 lines as received (CCITTFaxDecode with the
// page's K, no EOLs), drawn over a US Letter page; nothing is decoded or
// coded again here. The document is built text by text in the receiver's
// pdf_objects, with the byte offset of every object recorded for the
// cross-reference table.
//
// Objects: 1 the catalog, 2 the page tree; for page p from 0: 4p + 3 the
// image, 4p + 4 the content stream, 4p + 5 the resources, 4p + 6 the page.
// File order: header, the four objects of each page, then 1, 2, xref and
// trailer.
#pragma once
#include "core/str.h"

struct fax_receiver;

// Appends text to the document; pdf_offset grows by its length.
void pdf_append(fax_receiver& r, const str& text);
// On the first page of a document only: empties the document and starts it
// with "%PDF-1.3", a binary comment line and the generator line.
void pdf_write_header(fax_receiver& r);
// Adds the page just received and readies the receiver for the next one
// (fax_page_reset). False when the page is not stored: no complete line (a
// page of height 0 is rejected by viewers), or the document would pass
// FAX_DOCUMENT_BYTES_MAX; the page is not counted then.
bool pdf_write_page(fax_receiver& r);
// Adds the page tree, catalog, cross-reference table and trailer. False
// when no page was stored; nothing is added then.
bool pdf_write_document(fax_receiver& r);
// The whole document.
str pdf_text(const fax_receiver& r);
// Forgets the document (a new fax call starts): no pages, no texts.
void fax_receiver_clear(fax_receiver& r);
