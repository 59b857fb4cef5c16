// The one place the application talks HTTP: every REST call goes through
// request(), which turns any failure into an ApiError the forms can show.

export class ApiError extends Error {
    status: number;   // HTTP status, 0 when the server was not reached
    reason: string;   // the server's reason phrase or body text
    constructor(status: number, reason: string) {
        super(reason ? `${status} ${reason}` : String(status));
        this.status = status;
        this.reason = reason;
    }
}

export type Body = unknown;

// Sends one request below /rest/. A JSON body is sent as JSON; a Blob,
// FormData or string as it is. The answer is parsed as JSON when the server
// says it is JSON, else returned as text.
export async function request<T = unknown>(method: string, path: string, body?: Body): Promise<T> {
    const init: RequestInit = { method, credentials: "same-origin", headers: {} };
    if (body !== undefined) {
        if (typeof body === "string" || body instanceof Blob || body instanceof FormData) {
            init.body = body as BodyInit;
        } else {
            init.body = JSON.stringify(body);
            (init.headers as Record<string, string>)["Content-Type"] = "application/json";
        }
    }
    let reply: Response;
    try {
        reply = await fetch(path.startsWith("/") ? path : "/rest/" + path, init);
    } catch (e) {
        throw new ApiError(0, "");
    }
    const text = await reply.text();
    if (!reply.ok) throw new ApiError(reply.status, refusal_of(text) || reply.statusText || text);
    const type = reply.headers.get("Content-Type") || "";
    if (type.includes("json")) {
        if (text === "") return "" as T;
        try {
            return JSON.parse(text) as T;
        } catch (e) {
            throw new ApiError(reply.status, "bad JSON");
        }
    }
    return text as T;
}

// A refusal that says why has it as {"error": "..."}.
function refusal_of(text: string): string {
    try {
        const doc = JSON.parse(text);
        return doc && typeof doc.error === "string" ? doc.error : "";
    } catch (e) {
        return "";
    }
}

export const get = <T>(path: string) => request<T>("GET", path);
export const post = <T>(path: string, body?: Body) => request<T>("POST", path, body);
export const put = <T>(path: string, body?: Body) => request<T>("PUT", path, body);
export const del = <T>(path: string) => request<T>("DELETE", path);

// A path segment from user input, so a name cannot reach another resource.
export const seg = (s: string) => encodeURIComponent(s);
