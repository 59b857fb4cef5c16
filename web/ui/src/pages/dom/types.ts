// The account types a domain administrator makes, and the fields of each,
// grouped as an operator looks for them. A column whose values are a fixed
// set is a choice; a column naming other accounts is picked, not typed.
import { field } from "../../forms";

export const ACCOUNT_TYPES = [
    "extensions", "hunts", "acds", "attendants", "ivrnodes", "conferences", "hoots",
    "callingcards", "srvflags", "alerts", "colines",
];

export interface field_group { id: string; fields: field[]; }

const f = (name: string, kind: field["kind"], extra: Partial<field> = {}): field =>
    ({ name, kind, label: "dom.col." + name, ...extra });
const yes_no = (name: string) => f(name, "choice", { choices: ["", "true", "false"], label: "dom.col." + name });

export const LANGUAGES = ["", "en", "de", "fr", "es", "it", "nl", "pt", "sv", "da", "no", "fi", "pl", "cs", "tr", "ru"];
export const MELODIES = ["", "default", "internal", "external", "intercom", "emergency", "silent"];
export const CODECS = ["", "0 8 9 18 2", "0 8", "8 0", "9 0 8", "18 0 8", "111 9 0 8"];

// The dial plan's choices come from the domain, so they are filled in later.
export function extension_groups(dialplans: string[]): field_group[] {
    return [
        {
            id: "identity", fields: [
                f("first_name", "text"), f("display_name", "text"), f("email_address", "email"),
                f("position", "text"),
            ],
        },
        {
            id: "phones", fields: [
                f("max_regs", "number", { min: 0, max: 100 }), f("codecs", "choice", { choices: CODECS, plain: true }),
                f("melody", "choice", { choices: MELODIES }), f("lang_web", "choice", { choices: LANGUAGES, plain: true }),
                f("lang_audio", "choice", { choices: LANGUAGES, plain: true }),
            ],
        },
        {
            id: "handling", fields: [
                f("cfa", "text"), f("cfb", "text"), f("cfn", "text"), f("cfn_timeout", "number", { min: 0, max: 600 }),
                yes_no("dnd"), yes_no("cw"), yes_no("anonymous"),
            ],
        },
        {
            id: "mailbox", fields: [
                yes_no("mb_enable"), f("mb_pin", "password", { secret: true }), f("mb_size", "number", { min: 0, max: 1000 }),
                f("mb_timeout", "number", { min: 0, max: 600 }),
            ],
        },
        {
            id: "permissions", fields: [
                f("dial_plan", "choice", { choices: ["", ...dialplans], plain: true }), yes_no("barge"), yes_no("listen"),
                yes_no("acd_manager"),
            ],
        },
        { id: "provisioning", fields: [f("mac", "text"), f("profile", "text")] },
    ];
}

export function group_fields(type: string): field_group[] {
    switch (type) {
    case "hunts":
        return [
            { id: "identity", fields: [f("display", "text"), f("email", "email")] },
            { id: "handling", fields: [f("ncf", "text"), f("melody", "choice", { choices: MELODIES }), yes_no("rec")] },
        ];
    case "conferences":
        return [
            { id: "identity", fields: [f("name", "text")] },
            {
                id: "handling", fields: [
                    f("pin", "password", { secret: true }), f("upin", "password", { secret: true }),
                    f("limit", "number", { min: 0, max: 1000 }), f("language", "choice", { choices: LANGUAGES, plain: true }),
                    yes_no("record"),
                ],
            },
        ];
    case "attendants":
        return [
            {
                id: "handling", fields: [
                    f("operator", "text"), f("timeout", "number", { min: 0, max: 600 }),
                    f("completion", "number", { min: 0, max: 20 }), f("first_lang", "choice", { choices: LANGUAGES, plain: true }),
                ],
            },
        ];
    default:
        return [{ id: "identity", fields: [f("display", "text")] }];
    }
}

// Hunt groups ring their members in up to four stages.
export const HUNT_STAGES = [1, 2, 3, 4];
export const KEYS = ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"];
