// Pages inside one role page are hash routes: "#/domains/a.test" is route
// "domains" with the argument "a.test". The role pages themselves
// (reg_index.htm ...) are the server's, so a reload keeps the route.
import { signal } from "@preact/signals";

export interface route { page: string; args: string[]; query: URLSearchParams; }

export function parse_hash(hash: string): route {
    const text = hash.replace(/^#\/?/, "");
    const [path, q] = text.split("?", 2);
    const parts = path.split("/").filter((p) => p !== "").map((p) => decodeURIComponent(p));
    return { page: parts[0] || "", args: parts.slice(1), query: new URLSearchParams(q || "") };
}

export const current = signal<route>(parse_hash(location.hash));
window.addEventListener("hashchange", () => { current.value = parse_hash(location.hash); });

export function href(page: string, ...args: string[]): string {
    return "#/" + [page, ...args].map(encodeURIComponent).join("/");
}

export function navigate(page: string, ...args: string[]) {
    location.hash = href(page, ...args);
}

// The role pages of the server: the session's "type" picks one.
export const ROLE_PAGES: Record<string, string> = {
    admin: "/reg_index.htm", domain: "/dom_index.htm", user: "/usr_index.htm",
};
