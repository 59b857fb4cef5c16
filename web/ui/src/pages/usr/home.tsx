// #/home: what the user wants to know at a glance: who is logged in, new
// messages, and whether calls are forwarded or blocked.
import { useEffect, useState } from "preact/hooks";
import { href } from "../../router";
import { message_row, read_messages, read_own_settings } from "../../api/user";
import { error_text, Notice } from "../../components/Notice";
import { t } from "../../i18n";
import { session } from "../../store";

export function UserHomePage() {
    const [own, setOwn] = useState<Record<string, string> | null>(null);
    const [messages, setMessages] = useState<message_row[] | null>(null);
    const [error, setError] = useState("");
    useEffect(() => {
        read_own_settings().then(setOwn).catch((e) => setError(error_text(e)));
        read_messages().then(setMessages).catch((e) => setError(error_text(e)));
    }, []);
    const s = session.value;
    const fresh = (messages || []).filter((m) => m.isnew === "true").length;
    const forwards = own ? (["cfa", "cfb", "cfn"] as const).filter((n) => own[n]) : [];

    return (
        <section>
            <h1>{t("usr.home.title", own?.display_name || (s ? s.luser : ""))}</h1>
            <Notice error={error} />
            <p>{t("usr.home.account", s ? s.luser + "@" + s.ldomain : "")}</p>
            <div class="cards">
                <a class="panel card" href={href("voicemail")} id="home-voicemail">
                    <h2>{t("nav.voicemail")}</h2>
                    <p>{messages === null ? "" : t("usr.home.messages", fresh, messages.length)}</p>
                </a>
                <a class="panel card" href={href("calls")} id="home-calls">
                    <h2>{t("nav.calls")}</h2>
                    <p>{own?.dnd === "true" ? t("usr.home.dnd_on") : t("usr.home.dnd_off")}</p>
                    {forwards.map((n) => <p key={n}>{t("usr.home." + n, own ? own[n] : "")}</p>)}
                </a>
            </div>
        </section>
    );
}
