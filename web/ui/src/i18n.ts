// Every word on a page is a key of the translation table the server serves
// (file "ui" of dict.json); t() looks it up in the session's language, with
// the server's English fall-back already applied.
import { signal } from "@preact/signals";
import { get, seg } from "./api/client";

export const texts = signal<Record<string, string>>({});
export const language = signal("en");

const FILE = "ui";

// "{0}", "{1}" ... in a text take the arguments in order.
export function format_text(text: string, args: (string | number)[]): string {
    return text.replace(/\{(\d+)\}/g, (whole, n) => (Number(n) < args.length ? String(args[Number(n)]) : whole));
}

export function t(key: string, ...args: (string | number)[]): string {
    const text = texts.value[key];
    return format_text(text === undefined ? key : text, args);
}

export function has_text(key: string): boolean {
    return texts.value[key] !== undefined;
}

// Strips the "ui#" of the server's member names.
export function table_of(reply: Record<string, string>): Record<string, string> {
    const out: Record<string, string> = {};
    const prefix = FILE + "#";
    for (const [k, v] of Object.entries(reply)) if (k.startsWith(prefix)) out[k.slice(prefix.length)] = v;
    return out;
}

export async function load_texts(lang: string): Promise<void> {
    const code = /^[a-zA-Z-]{2,10}$/.test(lang) ? lang : "en";
    const reply = await get<Record<string, string>>(`system/translation/${seg(code)}/${FILE}`);
    texts.value = table_of(reply && typeof reply === "object" ? reply : {});
    language.value = code;
    document.documentElement.lang = code;
}

// Dates, times and numbers follow the browser's locale, not the page language.
export const fmt_number = (n: number) => n.toLocaleString();
export const fmt_time = (ms: number) => new Date(ms).toLocaleString();
export function fmt_duration(seconds: number): string {
    const d = Math.floor(seconds / 86400), h = Math.floor((seconds % 86400) / 3600);
    const m = Math.floor((seconds % 3600) / 60), s = Math.floor(seconds % 60);
    return d > 0 ? t("time.dhm", d, h, m) : t("time.hms", h, m, s);
}
