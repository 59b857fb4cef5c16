// Data that changes on its own (registrations, calls) is fetched again every
// few seconds while the page is shown; the badge says when it last came.
import { useEffect, useState } from "preact/hooks";
import { t } from "../i18n";
import { error_text } from "./Notice";

export function useLive<T>(load: () => Promise<T>, every_ms: number): { data: T | null; error: string; at: number } {
    const [state, setState] = useState<{ data: T | null; error: string; at: number }>({ data: null, error: "", at: 0 });
    useEffect(() => {
        let stopped = false;
        let timer = 0;
        const step = async () => {
            try {
                const data = await load();
                if (!stopped) setState({ data, error: "", at: Date.now() });
            } catch (e) {
                if (!stopped) setState((old) => ({ ...old, error: error_text(e) }));
            }
            if (!stopped) timer = window.setTimeout(step, every_ms);
        };
        step();
        return () => { stopped = true; clearTimeout(timer); };
    }, []);
    return state;
}

export function LiveBadge({ at }: { at: number }) {
    return <span class="live" aria-live="off">{at ? t("live.updated", new Date(at).toLocaleTimeString()) : t("live.loading")}</span>;
}
