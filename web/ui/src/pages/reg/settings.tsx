// #/settings/<group>: one group of system settings as a form. After saving
// it reads the settings back, so a value the server did not take is shown
// at its field instead of being lost quietly.
import { useEffect, useState } from "preact/hooks";
import { read_settings, send_test_mail, write_settings } from "../../api/system";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { t } from "../../i18n";
import { route } from "../../router";
import { group_fields, SETTING_GROUPS } from "./setting_groups";

class not_stored extends Error {
    fields: Record<string, string>;
    constructor(fields: Record<string, string>) {
        super("form.not_stored");
        this.fields = fields;
    }
}

export function SettingsPage({ route }: { route: route }) {
    const group = SETTING_GROUPS.find((g) => g.id === route.args[0]) || SETTING_GROUPS[0];
    const fields = group_fields(group);
    const [loaded, setLoaded] = useState<Record<string, string> | null>(null);
    const [error, setError] = useState("");

    useEffect(() => {
        read_settings()
            .then((all) => {
                const values: Record<string, string> = {};
                // A secret reads false: its field starts empty.
                for (const f of fields) values[f.name] = typeof all[f.name] === "string" ? (all[f.name] as string) : "";
                setLoaded(values);
            })
            .catch((e) => setError(error_text(e)));
    }, [group.id]);

    async function save(changed: Record<string, string>) {
        await write_settings(changed);
        const now = await read_settings();
        const wrong: Record<string, string> = {};
        for (const [name, value] of Object.entries(changed)) {
            const stored = now[name];
            if (typeof stored === "string" && stored !== value) wrong[name] = t("form.kept_as", stored);
        }
        if (Object.keys(wrong).length > 0) throw new not_stored(wrong);
    }

    return (
        <section>
            <h1>{t("group." + group.id)}</h1>
            <p class="intro">{t("group." + group.id + ".intro")}</p>
            <Notice error={error} />
            {loaded && (
                <FieldForm fields={fields} loaded={loaded} submit={save} key={group.id}
                           fieldErrors={(e) => (e instanceof not_stored ? e.fields : null)} />
            )}
            {group.id === "mail" && <TestMail />}
        </section>
    );
}

function TestMail() {
    const [error, setError] = useState("");
    const [ok, setOk] = useState("");
    async function send() {
        setError("");
        setOk("");
        try {
            // Without a server, a sender or a receiver the mail is dropped
            // quietly: say which one is missing instead.
            const now = await read_settings();
            const missing = ["email_smtp", "email_from", "email_list_performance"]
                .filter((n) => typeof now[n] !== "string" || (now[n] as string).trim() === "")
                .map((n) => t("set." + n));
            if (missing.length > 0) {
                setError(t("mail.test_needs", missing.join(", ")));
                return;
            }
            await send_test_mail(t("mail.test_subject"), t("mail.test_body"));
            setOk(t("mail.test_queued"));
        } catch (e) {
            setError(error_text(e));
        }
    }
    return (
        <section aria-labelledby="testmail-h">
            <h2 id="testmail-h">{t("mail.test_title")}</h2>
            <p>{t("mail.test_intro")}</p>
            <Notice error={error} ok={ok} />
            <button type="button" onClick={send}>{t("mail.test_send")}</button>
        </section>
    );
}
