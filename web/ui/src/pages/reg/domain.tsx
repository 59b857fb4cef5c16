// #/domain/<name>: one domain's names, quotas and administrators, as the
// system administrator sets them, and the way into the domain's own pages.
import { useEffect, useState } from "preact/hooks";
import { select_domain } from "../../api/session";
import { read_domain_config, write_domain_config } from "../../api/system";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { field } from "../../forms";
import { t } from "../../i18n";
import { href, route } from "../../router";

const QUOTAS = [
    "max_extensions", "max_attendants", "max_callingcards", "max_hunts", "max_hoots", "max_srvflags",
    "max_ivrnodes", "max_alerts", "max_acds", "max_conferences", "max_colines", "max_calls",
    "max_trunk_calls", "max_trunk_notify", "max_call_duration", "max_regs",
];
const QUOTA_FIELDS: field[] = [
    { name: "alias", kind: "list", label: "domain.aliases" },
    ...QUOTAS.map((q): field => ({ name: q, kind: "number", label: "quota." + q, min: 0 })),
];

export function DomainPage({ route }: { route: route }) {
    const name = route.args[0] || "";
    const [loaded, setLoaded] = useState<Record<string, string> | null>(null);
    const [error, setError] = useState("");

    useEffect(() => {
        read_domain_config(name)
            .then((doc) => {
                const values: Record<string, string> = { alias: ((doc.alias as string[]) || []).join("\n") };
                for (const q of QUOTAS) values[q] = typeof doc[q] === "string" ? (doc[q] as string) : "";
                setLoaded(values);
            })
            .catch((e) => setError(error_text(e)));
    }, [name]);

    async function save(changed: Record<string, string>) {
        const body: Record<string, unknown> = { ...changed };
        if ("alias" in changed) body.alias = changed.alias.split(/[\s,]+/).filter(Boolean);
        const result = await write_domain_config(name, body);
        if (result !== "ok") throw new Error("domain.err_" + String(result));
    }

    async function open_domain() {
        try {
            await select_domain(name);
            location.assign("/dom_index.htm");
        } catch (e) {
            setError(error_text(e));
        }
    }

    return (
        <section>
            <p><a href={href("domains")}>{t("domain.back")}</a></p>
            <h1>{t("domain.title", name)}</h1>
            <Notice error={error} />
            <p><button type="button" onClick={open_domain}>{t("domain.open")}</button></p>
            {loaded && <FieldForm fields={QUOTA_FIELDS} loaded={loaded} submit={save} />}
        </section>
    );
}
