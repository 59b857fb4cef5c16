// The pages of each role, in navigation order. A role's pages live in
// pages/<role>/; adding a page is one row here.
import { FunctionComponent } from "preact";
import { route } from "./router";
import { StatusPage } from "./pages/reg/status";
import { DomainsPage } from "./pages/reg/domains";
import { DomainPage } from "./pages/reg/domain";
import { SettingsPage } from "./pages/reg/settings";
import { AdminsPage } from "./pages/reg/admins";
import { AccessPage } from "./pages/reg/access";
import { CertsPage } from "./pages/reg/certs";
import { BackupPage } from "./pages/reg/backup";
import { AccountsPage } from "./pages/dom/accounts";
import { AccountPage } from "./pages/dom/account";
import { DialPlansPage } from "./pages/dom/dialplans";
import { SETTING_GROUPS } from "./pages/reg/setting_groups";
import { UserHomePage } from "./pages/usr/home";
import { UserSettingsPage } from "./pages/usr/settings";
import { CallsPage } from "./pages/usr/calls";
import { VoicemailPage } from "./pages/usr/voicemail";

export interface page_entry {
    page: string;                                  // the route's first part
    label: string;                                 // translation key of the link
    component: FunctionComponent<{ route: route }>;
    hidden?: boolean;                              // reachable, not in the menu
    children?: { args: string[]; label: string }[];
}

export const ROLES: Record<string, page_entry[]> = {
    admin: [
        { page: "status", label: "nav.status", component: StatusPage },
        { page: "domains", label: "nav.domains", component: DomainsPage },
        { page: "domain", label: "nav.domain", component: DomainPage, hidden: true },
        {
            page: "settings", label: "nav.settings", component: SettingsPage,
            children: SETTING_GROUPS.map((g) => ({ args: [g.id], label: "group." + g.id })),
        },
        { page: "admins", label: "nav.admins", component: AdminsPage },
        { page: "access", label: "nav.access", component: AccessPage },
        { page: "certs", label: "nav.certs", component: CertsPage },
        { page: "backup", label: "nav.backup", component: BackupPage },
    ],
    domain: [
        { page: "accounts", label: "dom.nav.accounts", component: AccountsPage },
        { page: "account", label: "dom.nav.account", component: AccountPage, hidden: true },
        { page: "dialplans", label: "dom.nav.dialplans", component: DialPlansPage },
    ],
    user: [
        { page: "home", label: "nav.home", component: UserHomePage },
        { page: "calls", label: "nav.calls", component: CallsPage },
        { page: "voicemail", label: "nav.voicemail", component: VoicemailPage },
        { page: "settings", label: "nav.own_settings", component: UserSettingsPage },
    ],
};
