// The one application behind welcome.htm and the three role pages: it asks
// the session which role it has, loads the texts of its language, and draws
// the login or the role's pages.
import { render } from "preact";
import { read_session } from "./api/session";
import { Shell } from "./components/Shell";
import { error_text } from "./components/Notice";
import { load_texts, t } from "./i18n";
import { LoginPage } from "./pages/login";
import { ROLES } from "./roles";
import { ROLE_PAGES } from "./router";
import { session } from "./store";
import "./style.css";

const MAY_OPEN: Record<string, string[]> = {
    admin: ["admin", "domain", "user"], domain: ["domain", "user"], user: ["user"],
};

async function start() {
    const root = document.getElementById("app")!;
    const page = location.pathname.replace(/^\/+/, "") || "welcome.htm";
    try {
        const doc = await read_session();
        await load_texts(doc.lang || "en").catch(() => load_texts("en"));
        const role = doc.type || "";
        if (page === "welcome.htm" || !role) {
            if (role && ROLE_PAGES[role]) {
                location.replace(ROLE_PAGES[role]);
                return;
            }
            if (page !== "welcome.htm") {
                location.replace("/welcome.htm");
                return;
            }
            document.title = t("login.title") + " - " + t("app.name");
            render(<LoginPage doc={doc} />, root);
            return;
        }
        // An administrator may open the pages below its own: the system
        // administrator a domain's, a domain administrator a user's.
        const shown = Object.keys(ROLE_PAGES).find((r) => ROLE_PAGES[r] === "/" + page);
        if (!shown || !MAY_OPEN[role].includes(shown)) {
            location.replace(ROLE_PAGES[role] + location.hash);
            return;
        }
        session.value = doc;
        document.title = t("app.name");
        render(<Shell pages={ROLES[shown]} />, root);
    } catch (e) {
        render(<p class="notice error" role="alert">{error_text(e)}</p>, root);
    }
}

start();
