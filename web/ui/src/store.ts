// State more than one page needs: the session document.
import { signal } from "@preact/signals";
import { session_doc } from "./api/session";

export const session = signal<session_doc | null>(null);
