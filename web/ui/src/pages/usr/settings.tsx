// #/settings: the user's own name, mail address, language, time zone and
// secrets. Secrets are never read back; an empty input keeps them.
import { useEffect, useState } from "preact/hooks";
import { read_own_settings, write_own_settings } from "../../api/user";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { field } from "../../forms";
import { t } from "../../i18n";

export const PROFILE_FIELDS: field[] = [
    { name: "first_name", kind: "text", label: "usr.first_name" },
    { name: "display_name", kind: "text", label: "usr.display_name" },
    { name: "email_address", kind: "email", label: "usr.email_address" },
    { name: "lang_web", kind: "text", label: "usr.lang_web" },
    { name: "tz", kind: "text", label: "usr.tz" },
];
export const SECRET_FIELDS: field[] = [
    { name: "web_pass", kind: "password", label: "usr.web_pass", secret: true },
    { name: "web_pass2", kind: "password", label: "usr.web_pass2", secret: true },
    { name: "password", kind: "password", label: "usr.sip_pass", secret: true },
    { name: "mb_pin", kind: "password", label: "usr.mb_pin", secret: true },
];

export function UserSettingsPage() {
    const [loaded, setLoaded] = useState<Record<string, string> | null>(null);
    const [error, setError] = useState("");
    useEffect(() => { read_own_settings().then(setLoaded).catch((e) => setError(error_text(e))); }, []);

    async function save_profile(changed: Record<string, string>) {
        await write_own_settings(changed);
    }
    async function save_secrets(_: Record<string, string>, all: Record<string, string>) {
        if (all.web_pass !== all.web_pass2) throw new Error("usr.err_mismatch");
        if (all.mb_pin && !/^\d{4,}$/.test(all.mb_pin)) throw new Error("usr.err_pin");
        const body: Record<string, string> = {};
        for (const name of ["web_pass", "password", "mb_pin"]) if (all[name]) body[name] = all[name];
        if (Object.keys(body).length === 0) throw new Error("usr.err_nothing");
        await write_own_settings(body);
    }

    return (
        <section>
            <h1>{t("usr.settings.title")}</h1>
            <Notice error={error} />
            {loaded && <FieldForm fields={PROFILE_FIELDS} loaded={loaded} submit={save_profile} />}
            <h2>{t("usr.secrets.title")}</h2>
            <p class="help">{t("usr.secrets.intro")}</p>
            <FieldForm fields={SECRET_FIELDS} loaded={{ web_pass: "", web_pass2: "", password: "", mb_pin: "" }}
                       submit={save_secrets} />
        </section>
    );
}
