// /rest/system/session: the login, the session's role and language, logout.
import { get, post, del } from "./client";
import { md5_hex } from "../md5";

export interface login_page_doc { lang: string; secure: string; pwreset: boolean; twostep: string; }
export interface session_doc extends login_page_doc {
    type: "" | "admin" | "domain" | "user";
    version: string;
    superadmin: boolean;
    cuser: string; cdomain: string; luser: string; ldomain: string;
    duration: number;
}

export const read_session = () => get<session_doc>("system/session");

export type login_result = { ok: true } | { ok: false; second_factor?: string[] };

// The server answers the new session's id, "" for a refusal, or the second
// factor's methods when the password was right but a code is missing.
export async function login(user: string, password: string, secret = ""): Promise<login_result> {
    const body: Record<string, string> = { name: "auth", value: user.trim() + " " + md5_hex(password) };
    if (secret) body.secret = secret.trim();
    const reply = await post<unknown>("system/session", body);
    if (typeof reply === "string" && reply !== "") return { ok: true };
    if (reply && typeof reply === "object" && typeof (reply as { "2fac"?: unknown })["2fac"] === "string")
        return { ok: false, second_factor: String((reply as { "2fac": string })["2fac"]).split(" ").filter(Boolean) };
    return { ok: false };
}

export const send_code = (user: string, password: string, method: string) =>
    post<boolean>("system/session", { name: "2fac", value: user.trim(), hash: md5_hex(password), method });
export const send_reset = (user: string) => post<boolean>("system/session", { name: "reset", value: user.trim() });
export const set_language = (lang: string) => post<boolean>("system/session", { name: "lang", value: lang });
export const select_domain = (name: string) => post<boolean>("system/session", { name: "domain", value: name });
export const logout = () => del<unknown>("system/session");
export const web_languages = () => get<{ web: string[] }>("system/localization");
