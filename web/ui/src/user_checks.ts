// The user pages' checks and orderings, kept apart from the components so
// the unit tests run them without a browser.

// A forwarding target is a number or an extension (or user@domain), never
// a free text that would reach the dial plan as it is.
export function target_error(value: string): string {
    const v = value.trim();
    return v === "" || /^[+*#]?[0-9*#]{1,32}$/.test(v) || /^[A-Za-z0-9._-]+@[A-Za-z0-9.-]+$/.test(v)
        ? "" : "usr.err_target";
}

// The server writes messages newest first, but a JSON object with number
// names comes back ordered by the number: order by time again, the later
// row first among equal times.
export function newest_first<R extends { id: string; start: string }>(rows: R[]): R[] {
    return [...rows].sort((a, b) => (Number(b.start) || 0) - (Number(a.start) || 0) || Number(b.id) - Number(a.id));
}
