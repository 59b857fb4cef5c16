// The error or success line at the top of a form or page, in words.
import { ApiError } from "../api/client";
import { t } from "../i18n";

// Words for what went wrong: the status names the cause a user can act on.
export function error_text(e: unknown): string {
    if (e instanceof ApiError) {
        if (e.status === 0) return t("err.unreachable");
        if (e.status === 401 || e.status === 403) return t("err.denied");
        if (e.status === 404) return t("err.not_found");
        if (e.status === 400) return t("err.bad_request", e.reason);
        return t("err.server", e.status, e.reason);
    }
    if (e instanceof Error && e.message) return t(e.message);
    return t("err.unknown");
}

export function Notice({ error, ok }: { error?: string; ok?: string }) {
    if (error) return <p class="notice error" role="alert">{error}</p>;
    if (ok) return <p class="notice ok" role="status">{ok}</p>;
    return null;
}
