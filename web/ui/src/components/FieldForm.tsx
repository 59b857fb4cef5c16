// A form drawn from field records. It checks every value first, sends only
// what changed, and on a refusal keeps what was typed and shows why.
import { useState } from "preact/hooks";
import { changed_values, check_all, field } from "../forms";
import { t } from "../i18n";
import { Field } from "./Field";
import { error_text, Notice } from "./Notice";

interface props {
    fields: field[];
    loaded: Record<string, string>;
    submit: (changed: Record<string, string>, all: Record<string, string>) => Promise<void>;
    submitLabel?: string;
    // Errors of single fields the server named, by field.
    fieldErrors?: (e: unknown) => Record<string, string> | null;
    allFields?: boolean;   // send every value, not only the changed ones
    children?: preact.ComponentChildren;
}

export function FieldForm({ fields, loaded, submit, submitLabel, fieldErrors, allFields, children }: props) {
    const [values, setValues] = useState<Record<string, string>>({ ...loaded });
    const [base, setBase] = useState<Record<string, string>>({ ...loaded });
    const [errors, setErrors] = useState<Record<string, string>>({});
    const [top, setTop] = useState("");
    const [ok, setOk] = useState("");
    const [busy, setBusy] = useState(false);

    async function onSubmit(e: Event) {
        e.preventDefault();
        setOk("");
        const found = check_all(fields, values);
        setErrors(Object.fromEntries(Object.entries(found).map(([k, v]) => [k, t(v)])));
        if (Object.keys(found).length > 0) {
            setTop(t("form.check_fields"));
            return;
        }
        const changed = allFields ? { ...values } : changed_values(fields, base, values);
        if (!allFields && Object.keys(changed).length === 0) {
            setTop("");
            setOk(t("form.nothing_changed"));
            return;
        }
        setBusy(true);
        try {
            await submit(changed, values);
            setTop("");
            setOk(t("form.saved"));
            const next = { ...values };
            for (const f of fields) if (f.secret) next[f.name] = "";
            setBase(next);
            setValues(next);
        } catch (err) {
            const named = fieldErrors ? fieldErrors(err) : null;
            if (named) setErrors(named);
            setTop(error_text(err));
        } finally {
            setBusy(false);
        }
    }

    return (
        <form onSubmit={onSubmit} noValidate>
            <Notice error={top} ok={ok} />
            {fields.map((f) => (
                <Field key={f.name} f={f} value={values[f.name] ?? ""} error={errors[f.name]}
                       onInput={(v) => setValues((old) => ({ ...old, [f.name]: v }))} />
            ))}
            {children}
            <div class="actions">
                <button type="submit" disabled={busy}>{t(submitLabel || "form.save")}</button>
            </div>
        </form>
    );
}
