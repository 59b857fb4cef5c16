// A form is a table of field records; the checks here run before anything
// is sent, so a wrong value is shown next to its field instead of stored.

export type field_kind =
    | "text" | "number" | "bool" | "choice" | "password" | "email" | "host" | "port" | "list" | "textarea" | "file";

export interface field {
    name: string;          // the REST member (a setting's name for settings)
    kind: field_kind;
    label?: string;        // translation key; default "set.<name>"
    help?: string;         // translation key; default "<label>.help"
    choices?: string[];    // "choice": the values; their texts are "<label>.<value>"
    plain?: boolean;       // "choice": values shown as they are (names, codes); "" is "<label>.none"
    min?: number;          // "number": bounds, inclusive
    max?: number;
    required?: boolean;
    secret?: boolean;      // never read back: an empty input keeps the stored value
    setting?: boolean;     // a system setting: the settings walk finds it by data-setting
}

export const label_key = (f: field) => f.label || "set." + f.name;
export const help_key = (f: field) => f.help || label_key(f) + ".help";

// The error's translation key for a value, or "" when the value may be sent.
export function check_field(f: field, value: string): string {
    const v = value.trim();
    if (v === "") return f.required ? "err.required" : "";
    switch (f.kind) {
    case "number": {
        if (!/^-?\d+$/.test(v)) return "err.number";
        const n = Number(v);
        if (f.min !== undefined && n < f.min) return "err.too_small";
        if (f.max !== undefined && n > f.max) return "err.too_large";
        return "";
    }
    case "port":
        // Blank-separated ports, each alone or after an address ("[::1]:5060").
        return v.split(/\s+/).every(is_port_item) ? "" : "err.port";
    case "bool":
        return v === "true" || v === "false" ? "" : "err.choice";
    case "choice":
        return !f.choices || f.choices.includes(v) ? "" : "err.choice";
    case "email":
        // A list of addresses separated by blanks or commas.
        return v.split(/[\s,]+/).every((a) => /^[^\s@]+@[^\s@]+$/.test(a)) ? "" : "err.email";
    case "host":
        // A host name, an IPv4 or bracketed IPv6 address, optionally with a port.
        return /^(\[[0-9a-fA-F:.]+\]|[a-zA-Z0-9.-]+)(:\d{1,5})?$/.test(v) ? "" : "err.host";
    default:
        return "";
    }
}

function is_port_item(item: string): boolean {
    const m = /^(?:(?:\[[0-9a-fA-F:.]+\]|[^\s:\[\]]+):)?(\d{1,5})$/.exec(item);
    return m !== null && Number(m[1]) >= 1 && Number(m[1]) <= 65535;
}

// The values to send: those that differ from what was loaded. A secret field
// left empty is not sent, so it keeps what the server holds.
export function changed_values(fields: field[], loaded: Record<string, string>, now: Record<string, string>) {
    const out: Record<string, string> = {};
    for (const f of fields) {
        const v = now[f.name] ?? "";
        if (f.secret && v === "") continue;
        if (v !== (loaded[f.name] ?? "")) out[f.name] = f.kind === "list" || f.kind === "textarea" ? v : v.trim();
    }
    return out;
}

export function check_all(fields: field[], now: Record<string, string>): Record<string, string> {
    const errors: Record<string, string> = {};
    for (const f of fields) {
        const e = check_field(f, now[f.name] ?? "");
        if (e) errors[f.name] = e;
    }
    return errors;
}
