// #/settings: the user's own name, languages, time zone and secrets. A
// password changes only with the current one; secrets are never read back.
import { useEffect, useState } from "preact/hooks";
import { ApiError } from "../../api/client";
import { read_own_settings, write_own_secret, write_own_settings } from "../../api/user";
import { FieldForm } from "../../components/FieldForm";
import { error_text, Notice } from "../../components/Notice";
import { field } from "../../forms";
import { t } from "../../i18n";

export const PROFILE_FIELDS: field[] = [
    { name: "first_name", kind: "text", label: "usr.first_name" },
    { name: "display_name", kind: "text", label: "usr.display_name" },
    { name: "lang_web", kind: "text", label: "usr.lang_web" },
    { name: "lang_audio", kind: "text", label: "usr.lang_audio" },
    { name: "tz", kind: "text", label: "usr.tz" },
];
const WEB_PASS_FIELDS: field[] = [
    { name: "old_web_pass", kind: "password", label: "usr.old_web_pass", required: true },
    { name: "web_pass", kind: "password", label: "usr.web_pass", required: true },
    { name: "web_pass2", kind: "password", label: "usr.web_pass2", required: true },
];
const SIP_PASS_FIELDS: field[] = [
    { name: "old_password", kind: "password", label: "usr.old_sip_pass", required: true },
    { name: "password", kind: "password", label: "usr.sip_pass", required: true },
];
const PIN_FIELDS: field[] = [{ name: "mb_pin", kind: "password", label: "usr.mb_pin", required: true }];

export function UserSettingsPage() {
    const [loaded, setLoaded] = useState<Record<string, string> | null>(null);
    const [error, setError] = useState("");
    useEffect(() => { read_own_settings().then(setLoaded).catch((e) => setError(error_text(e))); }, []);

    async function save_profile(changed: Record<string, string>) {
        await write_own_settings(changed);
    }
    async function save_web_pass(_: Record<string, string>, all: Record<string, string>) {
        if (all.web_pass !== all.web_pass2) throw new Error("usr.err_mismatch");
        await refused_in_words(write_own_secret("web_pass", all.web_pass, all.old_web_pass));
    }
    async function save_sip_pass(_: Record<string, string>, all: Record<string, string>) {
        await refused_in_words(write_own_secret("password", all.password, all.old_password));
    }
    async function save_pin(_: Record<string, string>, all: Record<string, string>) {
        if (!/^\d{4,}$/.test(all.mb_pin)) throw new Error("usr.err_pin");
        await write_own_settings({ mb_pin: all.mb_pin });
    }

    return (
        <section>
            <h1>{t("usr.settings.title")}</h1>
            <Notice error={error} />
            {loaded && <FieldForm fields={PROFILE_FIELDS} loaded={loaded} submit={save_profile} />}
            <h2>{t("usr.web_pass.title")}</h2>
            <FieldForm fields={WEB_PASS_FIELDS} loaded={{ old_web_pass: "", web_pass: "", web_pass2: "" }}
                       submit={save_web_pass} allFields />
            <h2>{t("usr.sip_pass.title")}</h2>
            <FieldForm fields={SIP_PASS_FIELDS} loaded={{ old_password: "", password: "" }} submit={save_sip_pass}
                       allFields />
            <h2>{t("usr.mb_pin.title")}</h2>
            <FieldForm fields={PIN_FIELDS} loaded={{ mb_pin: "" }} submit={save_pin} allFields />
        </section>
    );
}

// A 403 here means the current password was wrong: say so, not "denied".
async function refused_in_words(p: Promise<unknown>) {
    try {
        await p;
    } catch (e) {
        if (e instanceof ApiError && e.status === 403) throw new Error("usr.err_old");
        throw e;
    }
}
