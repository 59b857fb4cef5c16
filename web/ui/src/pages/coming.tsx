// The first page of a role whose own pages are not built yet.
import { t } from "../i18n";
import { session } from "../store";

export function ComingPage() {
    const s = session.value;
    return (
        <section>
            <h1>{t("coming.title")}</h1>
            <p>{t("coming.text", s ? s.luser || s.ldomain : "")}</p>
        </section>
    );
}
