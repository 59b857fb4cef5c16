// The account CSV read in the browser before it is sent: the server skips a
// line it cannot use without saying so, so every line is checked here and
// a sheet with one bad line is not sent at all.
import { ACCOUNT_TYPES } from "./types";

// Lines of fields; quotes as RFC 4180 has them.
export function parse_csv(text: string): string[][] {
    const rows: string[][] = [];
    let row: string[] = [], cell = "", quoted = false;
    for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (quoted) {
            if (c === '"' && text[i + 1] === '"') { cell += '"'; i++; }
            else if (c === '"') quoted = false;
            else cell += c;
        } else if (c === '"') quoted = true;
        else if (c === ",") { row.push(cell); cell = ""; }
        else if (c === "\n" || c === "\r") {
            if (c === "\r" && text[i + 1] === "\n") i++;
            row.push(cell); rows.push(row); row = []; cell = "";
        } else cell += c;
    }
    if (cell !== "" || row.length) { row.push(cell); rows.push(row); }
    return rows;
}

export interface csv_problem { line: number; text: string; arg: string; }

const NAME = /^[0-9a-zA-Z+*#._-]+$/;

// The problems of a sheet by line number (the heading is line 1); `taken`
// are the names the domain has already.
export function check_account_csv(text: string, taken: Set<string>): { problems: csv_problem[]; lines: number } {
    const rows = parse_csv(text).filter((r) => r.some((c) => c.trim() !== ""));
    const problems: csv_problem[] = [];
    if (rows.length === 0) return { problems: [{ line: 1, text: "dom.csv.empty", arg: "" }], lines: 0 };
    const head = rows[0].map((h) => h.trim().toLowerCase());
    const type_at = head.indexOf("type"), alias_at = head.indexOf("alias");
    if (type_at < 0 || alias_at < 0) return { problems: [{ line: 1, text: "dom.csv.no_heading", arg: "" }], lines: 0 };
    const seen = new Set<string>();
    rows.slice(1).forEach((r, i) => {
        const line = i + 2;
        const type = (r[type_at] || "").trim();
        const names = (r[alias_at] || "").split(/[\s/]+/).filter(Boolean);
        if (!ACCOUNT_TYPES.includes(type)) problems.push({ line, text: "dom.csv.bad_type", arg: type });
        else if (names.length === 0) problems.push({ line, text: "dom.csv.no_name", arg: "" });
        else {
            const bad = names.find((n) => !NAME.test(n) || n === "." || n === "..");
            const dup = names.find((n) => taken.has(n.toLowerCase()) || seen.has(n.toLowerCase()));
            if (bad) problems.push({ line, text: "dom.csv.bad_name", arg: bad });
            else if (dup) problems.push({ line, text: "dom.csv.taken", arg: dup });
            names.forEach((n) => seen.add(n.toLowerCase()));
        }
    });
    return { problems, lines: rows.length - 1 };
}
