// #/calls: what happens to the user's calls: forwarding always, on busy and
// on no answer, do not disturb and call waiting.
import { useEffect, useState } from "preact/hooks";
import { read_own_settings, write_own_settings } from "../../api/user";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { field } from "../../forms";
import { t } from "../../i18n";
import { target_error } from "../../user_checks";

export const CALL_FIELDS: field[] = [
    { name: "dnd", kind: "bool", label: "usr.dnd" },
    { name: "cw", kind: "bool", label: "usr.cw" },
    { name: "cfa", kind: "text", label: "usr.cfa" },
    { name: "cfb", kind: "text", label: "usr.cfb" },
    { name: "cfn", kind: "text", label: "usr.cfn" },
    { name: "cfn_timeout", kind: "number", label: "usr.cfn_timeout", min: 1, max: 300 },
];

export function CallsPage() {
    const [loaded, setLoaded] = useState<Record<string, string> | null>(null);
    const [error, setError] = useState("");
    useEffect(() => {
        read_own_settings().then((s) => {
            const v: Record<string, string> = {};
            for (const f of CALL_FIELDS) v[f.name] = s[f.name] || (f.kind === "bool" ? "false" : "");
            setLoaded(v);
        }).catch((e) => setError(error_text(e)));
    }, []);

    async function save(changed: Record<string, string>) {
        for (const name of ["cfa", "cfb", "cfn"]) {
            if (name in changed && target_error(changed[name])) throw new Error("usr.err_target");
        }
        await write_own_settings(changed);
    }

    return (
        <section>
            <h1>{t("usr.calls.title")}</h1>
            <p class="help">{t("usr.calls.intro")}</p>
            <Notice error={error} />
            {loaded && <FieldForm fields={CALL_FIELDS} loaded={loaded} submit={save} />}
        </section>
    );
}
