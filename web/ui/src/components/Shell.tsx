// The frame of every role page: the skip link, the header with who is
// logged in and the logout, the role's navigation, and the current page.
import { useState } from "preact/hooks";
import { logout } from "../api/session";
import { t } from "../i18n";
import { page_entry } from "../roles";
import { current, href } from "../router";
import { session } from "../store";
import { error_text, Notice } from "./Notice";

export function Shell({ pages }: { pages: page_entry[] }) {
    const [menu, setMenu] = useState(false);
    const [error, setError] = useState("");
    const route = current.value;
    const entry = pages.find((p) => p.page === route.page) || pages[0];
    const Page = entry.component;
    const s = session.value;

    async function bye() {
        try {
            await logout();
            location.assign("/welcome.htm");
        } catch (e) {
            setError(error_text(e));
        }
    }

    return (
        <div class="shell">
            <a class="skip" href="#main" onClick={(e) => { e.preventDefault(); document.getElementById("main")?.focus(); }}>
                {t("nav.skip")}
            </a>
            <header>
                <span class="brand">{t("app.name")}</span>
                <button type="button" class="menu-toggle" aria-expanded={menu ? "true" : "false"} aria-controls="nav"
                        onClick={() => setMenu(!menu)}>{t("nav.menu")}</button>
                <span class="who">{s ? t("nav.logged_in_as", s.luser || s.ldomain || (s.superadmin ? t("nav.superadmin") : t("nav.admin"))) : ""}</span>
                <button type="button" onClick={bye}>{t("nav.logout")}</button>
            </header>
            <Notice error={error} />
            <nav id="nav" class={menu ? "open" : ""} aria-label={t("nav.label")}>
                <ul>
                    {pages.filter((p) => !p.hidden).map((p) => (
                        <li key={p.page}>
                            <a href={href(p.page)} aria-current={p === entry && !p.children ? "page" : undefined}
                               onClick={() => setMenu(false)}>{t(p.label)}</a>
                            {p.children && (
                                <ul>
                                    {p.children.map((c) => {
                                        const here = p === entry && (route.args[0] || p.children![0].args[0]) === c.args[0];
                                        return (
                                            <li key={c.args.join("/")}>
                                                <a href={href(p.page, ...c.args)} aria-current={here ? "page" : undefined}
                                                   onClick={() => setMenu(false)}>{t(c.label)}</a>
                                            </li>
                                        );
                                    })}
                                </ul>
                            )}
                        </li>
                    ))}
                </ul>
            </nav>
            <main id="main" tabIndex={-1}>
                <Page route={route} key={route.page + "/" + route.args.join("/")} />
            </main>
        </div>
    );
}
