// One form field: label, input, help text and the error next to it.
import { field, help_key, label_key } from "../forms";
import { has_text, t } from "../i18n";

interface props {
    f: field;
    value: string;
    error?: string;
    onInput: (v: string) => void;
}

export function Field({ f, value, error, onInput }: props) {
    const id = "f-" + f.name;
    const help = help_key(f);
    const described = [has_text(help) ? id + "-help" : "", error ? id + "-err" : ""].filter(Boolean).join(" ");
    const common = {
        id, name: f.name, "aria-invalid": error ? (true as const) : undefined,
        "aria-describedby": described || undefined, "data-setting": f.setting ? f.name : undefined,
    };
    let input;
    switch (f.kind) {
    case "bool":
        input = <input type="checkbox" {...common} checked={value === "true"}
                       onChange={(e) => onInput((e.target as HTMLInputElement).checked ? "true" : "false")} />;
        break;
    case "choice":
        input = (
            <select {...common} value={value} onChange={(e) => onInput((e.target as HTMLSelectElement).value)}>
                {(f.choices || []).map((c) => (
                    <option value={c} key={c}>{f.plain && c ? c : t(label_key(f) + "." + (c || "none"))}</option>
                ))}
            </select>
        );
        break;
    case "list":
    case "textarea":
        input = <textarea {...common} rows={f.kind === "list" ? 3 : 6} value={value}
                          onInput={(e) => onInput((e.target as HTMLTextAreaElement).value)} />;
        break;
    default: {
        const type = f.kind === "password" ? "password" : f.kind === "number" || f.kind === "port" ? "text" : "text";
        input = <input type={type} {...common} value={value}
                       inputMode={f.kind === "number" || f.kind === "port" ? "numeric" : undefined}
                       autoComplete={f.kind === "password" ? "new-password" : "off"}
                       placeholder={f.secret ? t("form.secret_kept") : undefined}
                       onInput={(e) => onInput((e.target as HTMLInputElement).value)} />;
    }
    }
    return (
        <div class={"field" + (f.kind === "bool" ? " check" : "") + (error ? " invalid" : "")}>
            <label for={id}>{t(label_key(f))}</label>
            {input}
            {has_text(help) && <small id={id + "-help"} class="help">{t(help)}</small>}
            {error && <small id={id + "-err"} class="field-error">{error}</small>}
        </div>
    );
}
