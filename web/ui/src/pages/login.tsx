// welcome.htm: name and password, then the second factor when the account
// has one; a refusal is shown on the page and the typed name is kept.
import { useEffect, useState } from "preact/hooks";
import { ApiError } from "../api/client";
import { login, login_page_doc, read_session, send_code, send_reset, set_language, web_languages } from "../api/session";
import { error_text, Notice } from "../components/Notice";
import { language, load_texts, t } from "../i18n";
import { ROLE_PAGES } from "../router";

export function LoginPage({ doc }: { doc: login_page_doc }) {
    const [user, setUser] = useState("");
    const [password, setPassword] = useState("");
    const [code, setCode] = useState("");
    const [methods, setMethods] = useState<string[] | null>(null);
    const [error, setError] = useState("");
    const [ok, setOk] = useState("");
    const [busy, setBusy] = useState(false);
    const [langs, setLangs] = useState<string[]>([]);

    useEffect(() => {
        web_languages().then((l) => setLangs(Array.isArray(l.web) ? l.web : [])).catch(() => setLangs([]));
    }, []);

    async function submit(e: Event) {
        e.preventDefault();
        setOk("");
        if (!user.trim() || !password) {
            setError(t("login.missing"));
            return;
        }
        setBusy(true);
        try {
            const r = await login(user, password, methods ? code : "");
            if (r.ok) {
                const s = await read_session();
                // The language picked here goes with the session.
                if (language.value !== s.lang) await set_language(language.value);
                location.assign(ROLE_PAGES[s.type] || "/welcome.htm");
                return;
            }
            if (r.second_factor && r.second_factor.length > 0) {
                setMethods(r.second_factor);
                setError("");
                setOk(t("login.second_factor"));
            } else {
                setError(methods ? t("login.wrong_code") : t("login.wrong"));
                setPassword("");
            }
        } catch (err) {
            // A blocked address gets no answer at all, or a refusal.
            setError(err instanceof ApiError && (err.status === 0 || err.status === 403) ? t("login.blocked") : error_text(err));
        } finally {
            setBusy(false);
        }
    }

    async function ask_code(method: string) {
        try {
            const sent = await send_code(user, password, method);
            setOk(sent ? t("login.code_sent") : "");
            setError(sent ? "" : t("login.code_not_sent"));
        } catch (err) {
            setError(error_text(err));
        }
    }

    async function forgot() {
        if (!user.trim()) {
            setError(t("login.reset_needs_name"));
            return;
        }
        try {
            const sent = await send_reset(user);
            setError(sent ? "" : t("login.reset_failed"));
            setOk(sent ? t("login.reset_sent") : "");
        } catch (err) {
            setError(error_text(err));
        }
    }

    return (
        <main class="login" id="main">
            <h1>{t("app.name")}</h1>
            <form onSubmit={submit} noValidate aria-labelledby="login-title">
                <h2 id="login-title">{t("login.title")}</h2>
                <Notice error={error} ok={ok} />
                <div class="field">
                    <label for="login-user">{t("login.user")}</label>
                    <input id="login-user" name="username" autoComplete="username" value={user}
                           onInput={(e) => setUser((e.target as HTMLInputElement).value)} />
                </div>
                <div class="field">
                    <label for="login-password">{t("login.password")}</label>
                    <input id="login-password" name="password" type="password" autoComplete="current-password"
                           value={password} onInput={(e) => setPassword((e.target as HTMLInputElement).value)} />
                </div>
                {methods && (
                    <fieldset>
                        <legend>{t("login.code_legend")}</legend>
                        <div class="actions">
                            {methods.map((m) => (
                                <button type="button" key={m} onClick={() => ask_code(m)}>{t("login.send_code." + m)}</button>
                            ))}
                        </div>
                        <div class="field">
                            <label for="login-code">{t("login.code")}</label>
                            <input id="login-code" inputMode="numeric" autoComplete="one-time-code" value={code}
                                   onInput={(e) => setCode((e.target as HTMLInputElement).value)} />
                        </div>
                    </fieldset>
                )}
                {langs.length > 1 && (
                    <div class="field">
                        <label for="login-lang">{t("login.language")}</label>
                        <select id="login-lang" value={language.value}
                                onChange={(e) => load_texts((e.target as HTMLSelectElement).value).catch(() => undefined)}>
                            {langs.map((l) => <option key={l} value={l}>{t("lang." + l)}</option>)}
                        </select>
                    </div>
                )}
                <div class="actions">
                    <button type="submit" disabled={busy}>{t("login.submit")}</button>
                    {doc.pwreset && <button type="button" class="link" onClick={forgot}>{t("login.forgot")}</button>}
                </div>
            </form>
        </main>
    );
}
