// The SOAP administration operations on a scratch store: answers as
// documents, the rows they leave (partial ones included), the change log,
// the log lines, and the checks that keep one tenant's or account's rows
// from being rewritten by another's request.
#include "web/soap/soap_admin.h"

#include <gtest/gtest.h>

#include "calls/messaging/soap_envelope.h"
#include "config/trunk_admin.h"
#include "config/trunk_loader.h"
#include "core/str_literal.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;

// Expected answers go through the same soap_envelope as the real ones, so a comparison tests the
// inner element and not the wording of the envelope around it.
std::string envelope(const std::string& inner) { return to_std(soap_envelope(from_std(inner))); }

// Fits the operations that take only the content. ResetExtensionParameterRequest and DeleteTrunk
// also need a session, so the tests call those two directly.
std::string call(str (*op)(const str&), const std::string& content) { return to_std(op(from_std(content))); }

// Collects the text of the extlog rows of one account, in the order paged_find_rows returns them.
// Callers compare the whole vector, so one extra or missing entry fails a test just as a wrong
// text does.
std::vector<std::string> change_log(int account)
{
    std::vector<std::string> out;
    for (int row : paged_find_rows(extlog, extlog_u.name, str_from_int(account)))
        out.push_back(to_std(paged_get(extlog, row, extlog_m.name)));
    return out;
}

class SoapAdmin : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // Entries left by an earlier test could otherwise turn up under a reused account id and
        // break the exact comparisons of change_log.
        paged_delete_all_rows(extlog);
        // Puts a default record in place of any hooks another test may have installed, so that
        // creating and deleting trunks here does not call into them.
        trunk_loader_hooks = trunk_loader_hook_record{};
    }
    // Makes an account of type "extensions" that is certain to have its type row. Settings such as
    // the password live in that row, so a test that reads them back needs it to exist.
    int extension(const char* name, int in_domain = 0)
    {
        int a = account(name, "extensions", in_domain);
        // An id that reads as 0 means there is no type row yet. Only then is one created and
        // linked, so a row that account() has already made is kept.
        if (to_int(get(users, a, users_id)) == 0)
            set(users, a, users_id, str_from_int(create_row(extensions, true)), true, false);
        return a;
    }
    str ext_setting(int a, const char* column) { return get_account_setting(a, S(column)); }
    // Makes a second tenant: a domain row and an alias row of the same name pointing back to it.
    // Each call adds a new pair, so a test that needs the id more than once has to keep the
    // returned value.
    int other_domain()
    {
        int d = create_row(domains, false);
        set(domains, d, domains_name, S("other.example"), false, false);
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(d), false, false);
        set(domain_alias, alias, domain_alias_name, S("other.example"), false, false);
        return d;
    }
};

// The answer element shared by the set and the reset operation. Null gives the element with
// nothing inside, which is what "dial_plan", "location" and "check-sync" answer whether or not the
// name was found.
std::string set_answer(const char* ok)
{
    std::string inner = ok == nullptr ? "" : std::string("<Ok>") + ok + "</Ok>";
    return envelope("<sns:SetExtensionParameterResponse>" + inner + "</sns:SetExtensionParameterResponse>");
}

// The table runs against one store without a reset between rows, and the checks after the loop
// look at the sum of all of them. A new row that writes a setting or the credit therefore changes
// the expectations at the end.
TEST_F(SoapAdmin, SetExtensionParameterTakesTheFirstCaseThatFits)
{
    int a = extension("100");
    // An account of another type, to show that an extension setting is refused for it instead of
    // being written somewhere.
    int hunt = account("500", "hunts");
    int plan = create_row(dial_plan, false);
    set(dial_plan, plan, dial_plan_name, S("out"), false, false);
    set(dial_plan, plan, dial_plan_domain, str_from_int(domain), true, false);
    // A plan that exists, but only in the other domain. Asking for it by name from pbx.example
    // must fail as if there were no such plan.
    int foreign = create_row(dial_plan, false);
    set(dial_plan, foreign, dial_plan_name, S("theirs"), false, false);
    set(dial_plan, foreign, dial_plan_domain, str_from_int(other_domain()), true, false);
    set(users, a, users_credit, S("10.5"), true, false);
    static const struct {
        const char* extension;
        const char* parameter;
        const char* value;
        const char* ok; // null: no Ok element
        const char* logged;
    } rows[] = {
        { "100@pbx.example", "dial_plan", "out", nullptr, nullptr },
        { "100@pbx.example", "dial_plan", "theirs", nullptr,
          "SetExtensionParameterRequest: Dial plan theirs not found in domain pbx.example" },
        { "100@pbx.example", "location", "nowhere", nullptr,
          "SetExtensionParameterRequest: Location nowhere not found in domain pbx.example" },
        { "100@pbx.example", "check-sync;reboot=true", "", nullptr, "Anybody still set check-sync?" },
        { "100@pbx.example", "add-credit", "2.50", "true", nullptr },
        { "100@pbx.example", "add-credit", ".5", "false", "Invalid SOAP message" },
        { "100@pbx.example", "password", "Secret-1", "true", nullptr },
        { "100@pbx.example", "Password", "Secret-2", "false", "Unknown parameter Password" },
        { "100@pbx.example", "ani", "5551000", "true", nullptr },
        { "100@pbx.example", "type", "hunts", "false", "Unknown parameter type" },
        { "100@pbx.example", "id", "0", "false", "Unknown parameter id" },
        { "100@misspelt.example", "first_name", "Ann", "true",
          "SOAP: Domain misspelt.example unknown, using the default domain" },
        { "500@pbx.example", "password", "x", "false", nullptr },
        { "999@pbx.example", "password", "x", "false", nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.extension) + " " + r.parameter);
        // Without clearing, a line logged for an earlier row could satisfy was_logged for this
        // one.
        clear_log();
        std::string got = call(SetExtensionParameterRequest, std::string("<Extension>") + r.extension +
                                                                  "</Extension><Parameter>" + r.parameter +
                                                                  "</Parameter><Value>" + r.value + "</Value>");
        EXPECT_EQ(got, set_answer(r.ok));
        if (r.logged != nullptr) {
            EXPECT_TRUE(was_logged(r.logged));
        }
    }
    // Where the dialler reads it.
    EXPECT_EQ(to_std(get_account_setting(a, S("dial_plan"))), std::to_string(plan));
    // 10.5 plus 2.50 is 13, stored without trailing zeros. The following ".5" was refused and so
    // added nothing; had it been taken, the value would be 13.5.
    EXPECT_EQ(to_std(get(users, a, users_credit)), "13");
    // Still the first password: "Password" with a capital is an unknown parameter, because
    // parameter names are compared exactly here, unlike the element names of the create
    // operations.
    EXPECT_EQ(to_std(ext_setting(a, "password")), "Secret-1");
    EXPECT_EQ(to_std(get(users, a, users_ani)), "5551000");
    EXPECT_EQ(to_std(ext_setting(a, "first_name")), "Ann");
    // The type says which table the id column points into. If a request could change either of
    // them alone, the account would refer to a row of the wrong table, so both are refused as
    // unknown parameters.
    EXPECT_EQ(to_std(get(users, a, users_type)), "extensions");
    EXPECT_GT(to_int(get(users, a, users_id)), 0);
    EXPECT_EQ(to_std(get_account_setting(hunt, S("password"))), "");
    // Only the two extension columns leave an entry, with the password masked. The plan, the
    // credit and "ani" were changed without one, and refused requests leave none either.
    EXPECT_EQ(change_log(a), (std::vector<std::string>{ "SOAP: Set password to ********", "SOAP: Set first_name to Ann" }));
}

// An absent element and "true" in any case keep the password. Any other content clears it, and an
// element that is present but empty counts as other content, not as absent.
TEST_F(SoapAdmin, ResetKeepsThePasswordsOnlyForTrueOrNothing)
{
    static const struct {
        const char* keep; // null: no element
        const char* password;
    } rows[] = { { "TRUE", "pw" }, { nullptr, "pw" }, { "no", "" }, { "", "" } };
    int a = extension("100");
    http_session session;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.keep == nullptr ? "absent" : r.keep);
        // Both values are set again in each round because the round before has cleared at least
        // the name. Otherwise an empty result could be a leftover and would prove nothing.
        set_account_setting(a, S("password"), S("pw"));
        set_account_setting(a, S("first_name"), S("Guest"));
        std::string keep = r.keep == nullptr ? "" : std::string("<KeepPassword>") + r.keep + "</KeepPassword>";
        EXPECT_EQ(to_std(ResetExtensionParameterRequest(session, from_std("<Extension>100@pbx.example</Extension>" +
                                                                           keep))),
                  set_answer("true"));
        EXPECT_EQ(to_std(ext_setting(a, "password")), r.password);
        // The name is cleared in all four rounds. KeepPassword protects the credentials and not
        // the personal settings.
        EXPECT_EQ(to_std(ext_setting(a, "first_name")), "");
    }
    std::vector<std::string> log = change_log(a);
    // Stops the test here when there are fewer than two entries, since the next lines index into
    // the vector.
    ASSERT_GE(log.size(), 2u);
    // One reset leaves two entries: first the one of the SOAP request, then the one of the reset
    // itself without the prefix.
    EXPECT_EQ(log[0], "SOAP: Reset extension");
    EXPECT_EQ(log[1], "Reset extension");
    // The account exists and the address is right, but it is not an extension, so the reset is
    // answered with false.
    account("500", "hunts");
    EXPECT_EQ(to_std(ResetExtensionParameterRequest(session, S("<Extension>500@pbx.example</Extension>"))),
              set_answer("false"));
}

TEST_F(SoapAdmin, RegistrationsListedInRowOrderAndCounted)
{
    int a = extension("100");
    int b = extension("101");
    // Adds one registration row. An empty event makes it a plain registration; a named event makes
    // it a subscription, which the counting operations leave out.
    auto reg = [&](int from, int to, const char* event, const char* contact, const char* agent) {
        int row = create_row(registrations, false);
        set(registrations, row, registrations_domain, str_from_int(domain), false, false);
        set(registrations, row, registrations_fuser, str_from_int(from), false, false);
        // The target column stays unset for a plain registration, and the answer then has no
        // Target element.
        if (to != 0)
            set(registrations, row, registrations_tuser, str_from_int(to), false, false);
        set(registrations, row, registrations_event, S(event), false, false);
        set(registrations, row, registrations_contact, S(contact), false, false);
        set(registrations, row, registrations_user_agent, S(agent), false, false);
    };
    reg(a, 0, "", "<sip:100@127.0.0.1:5062>", "Phone & Co");
    // The one row with an event. It brings the total to three, while the counts below must come to
    // two for the domain and one for account 100.
    reg(a, b, "dialog", "<sip:100@127.0.0.1:5062>", "Phone & Co");
    reg(b, 0, "", "<sip:101@127.0.0.1:5064>", "Other");
    // An empty event is shown as REGISTER, and the target as the alias of the account instead of
    // its id. Angle brackets and the ampersand are escaped. The row of account 101 must not
    // appear.
    EXPECT_EQ(call(GetRegistrations, "<Extension>100</Extension><Domain>pbx.example</Domain>"),
              envelope("<sns:GetRegResponse>"
                       "<Registration><Type>REGISTER</Type><Contact>&lt;sip:100@127.0.0.1:5062&gt;</Contact>"
                       "<Device>Phone &amp; Co</Device></Registration>"
                       "<Registration><Type>dialog</Type><Target>101</Target>"
                       "<Contact>&lt;sip:100@127.0.0.1:5062&gt;</Contact><Device>Phone &amp; Co</Device>"
                       "</Registration></sns:GetRegResponse>"));
    // An empty Domain, an account that was never created and an absent Domain each answer Ok
    // false. A failed lookup is thus distinct from a count or a list.
    static const struct {
        str (*op)(const str&);
        const char* content;
        const char* want;
    } rows[] = {
        { GetRegistrations, "<Extension>100</Extension><Domain></Domain>",
          "<sns:GetRegResponse><Ok>false</Ok></sns:GetRegResponse>" },
        { GetRegistrations, "<Extension>102</Extension><Domain>pbx.example</Domain>",
          "<sns:GetRegResponse><Ok>false</Ok></sns:GetRegResponse>" },
        { GetRegistrationCount, "<Domain>pbx.example</Domain>",
          "<sns:GetRegCountResponse><RegistrationCount>2</RegistrationCount></sns:GetRegCountResponse>" },
        { GetRegistrationCount, "", "<sns:GetRegCountResponse><Ok>false</Ok></sns:GetRegCountResponse>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        EXPECT_EQ(call(r.op, r.content), envelope(r.want));
    }
    // Not enveloped.
    EXPECT_EQ(call(CountRegistrations, "<User>100</User><Domain>pbx.example</Domain>"),
              "<sns:CountRegistrationsResponse><Result>1</Result></sns:CountRegistrationsResponse>");
    // Two of the three rows count: the dialog subscription belongs to the domain but has an event.
    EXPECT_EQ(call(CountRegistrations, "<Domain>pbx.example</Domain>"),
              "<sns:CountRegistrationsResponse><Result>2</Result></sns:CountRegistrationsResponse>");
    // Without a Domain the user is not considered. The answer is the system's count of 2, not the
    // single plain registration of account 100.
    EXPECT_EQ(call(CountRegistrations, "<User>100</User>"),
              "<sns:CountRegistrationsResponse><Result>2</Result></sns:CountRegistrationsResponse>");
    // An unknown user gives an empty element, with neither a Result of 0 nor an Ok, so a caller
    // has to test whether Result is there at all.
    EXPECT_EQ(call(CountRegistrations, "<User>777</User><Domain>pbx.example</Domain>"),
              "<sns:CountRegistrationsResponse></sns:CountRegistrationsResponse>");
}

// 0.1 plus 0.2 must give 0.3 exactly, which binary floating point would not deliver. An amount
// that is not fully readable is refused as a whole; "12abc" does not count as 12.
TEST_F(SoapAdmin, CreditSumsAreExactAndMisreadAmountsRefused)
{
    int a = extension("100");
    // An empty balance counts as zero, a sign is allowed, and the sum may go negative: 1 and -3
    // give -2. A decimal point needs digits on both sides, so ".5" and "5." fail.
    // 9223372036854775807 plus 1 would overflow 64 bits and is refused. So is the 19-digit amount,
    // although its sum would still fit.
    static const struct {
        const char* before; // the account's credit
        const char* amount;
        const char* after;  // null: refused, unchanged
    } rows[] = {
        { "10", "2.50", "12.5" },
        { "", "2.5", "2.5" },
        { "10.5", "2.50", "13" },
        { "1", "-3", "-2" },
        { "0.1", "+0.2", "0.3" },
        { "10", ".5", nullptr },
        { "10", "-.5", nullptr },
        { "10", "1.2.3", nullptr },
        { "10", "12abc", nullptr },
        { "10", "5.", nullptr },
        { "9223372036854775807", "1", nullptr },
        { "1", "1234567890123456789", nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.before) + " + " + r.amount);
        set(users, a, users_credit, S(r.before), true, false);
        std::string got =
            call(AddCredit, std::string("<Extension>100</Extension><Domain>pbx.example</Domain><Amount>") + r.amount +
                                "</Amount>");
        if (r.after == nullptr) {
            EXPECT_EQ(got, envelope("<sns:AddCreditResponse><Ok>false</Ok></sns:AddCreditResponse>"));
            // After a refusal the stored text is the same as before, character for character; the
            // balance is not even rewritten in another notation.
            EXPECT_EQ(to_std(get(users, a, users_credit)), r.before);
        } else {
            EXPECT_EQ(got, envelope(std::string("<sns:AddCreditResponse><Ok>true</Ok><CreditBalance>") + r.after +
                                    "</CreditBalance></sns:AddCreditResponse>"));
            // The stored balance and the one in the answer must be the same text, so a caller can
            // rely on CreditBalance without asking again.
            EXPECT_EQ(to_std(get(users, a, users_credit)), r.after);
        }
    }
    set(domains, domain, domains_credit, S("1"), true, false);
    // With no Extension element the amount goes to the domain: 1 plus 4 is 5.
    call(AddCredit, "<Domain>pbx.example</Domain><Amount>4</Amount>");
    EXPECT_EQ(to_std(get(domains, domain, domains_credit)), "5");
    // An Extension that is given but unknown is answered with false and logged, in contrast to one
    // that is absent.
    EXPECT_EQ(call(AddCredit, "<Extension>777</Extension><Domain>pbx.example</Domain><Amount>4</Amount>"),
              envelope("<sns:AddCreditResponse><Ok>false</Ok></sns:AddCreditResponse>"));
    EXPECT_TRUE(was_logged("User (777) not found"));
}

TEST_F(SoapAdmin, CreateExtensionAndPagingWithTheirSettings)
{
    // The Extension element holds two names separated by a space, and both become aliases of one
    // account. FIRST_NAME shows that element names match columns in any case. The last three
    // elements must be refused without stopping the creation.
    std::string got = call(CreateExtension, "<Extension>201 +15551234567</Extension><Domain>pbx.example</Domain>"
                                            "<password>pw1</password><FIRST_NAME>Ann</FIRST_NAME><ani>201</ani>"
                                            "<id>1</id><alias>9</alias><nonsense>x</nonsense>");
    int a = find_account(domain, S("201"));
    ASSERT_GT(a, 0);
    EXPECT_EQ(got, envelope("<sns:CreateExtensionResponse><Index>" + std::to_string(a) +
                            "</Index></sns:CreateExtensionResponse>"));
    EXPECT_EQ(find_account(domain, S("+15551234567")), a);
    // The account's own id column holds the number of its type row, and the settings are read
    // below straight from that row of the table, not through the account functions.
    int row = to_int(get(users, a, users_id));
    EXPECT_GT(row, 0);
    EXPECT_EQ(to_std(get(extensions, row, extensions_password)), "pw1");
    EXPECT_EQ(to_std(get(extensions, row, extensions_first_name)), "Ann");
    EXPECT_EQ(to_std(get(users, a, users_ani)), "201");
    EXPECT_EQ(to_std(get(users, a, users_domain)), std::to_string(domain));
    // "id" and "alias" are real columns of "users", yet they are reported like the invented name
    // after them: they link the account to its type row and its names, so a request may not set
    // them.
    EXPECT_TRUE(was_logged("Unknown parameter id"));
    EXPECT_TRUE(was_logged("Unknown parameter alias"));
    EXPECT_TRUE(was_logged("Unknown parameter nonsense"));
    // The entry for first_name comes first although the request lists the password first, so the
    // order of the elements is not the order of the log. "ani" is a column of "users" and leaves
    // no entry.
    EXPECT_EQ(change_log(a), (std::vector<std::string>{ "SOAP: Create extension value first_name to Ann",
                                                        "SOAP: Create extension value password to ********" }));
    // The type row reached its file.
    EXPECT_TRUE(std::filesystem::exists("extensions/" + std::to_string(row) + ".xml"));

    // Counted so that the refused request below can be shown to leave no type row behind that no
    // account points to.
    int rows_before = row_count(extensions);
    EXPECT_EQ(call(CreateExtension, "<Extension>201</Extension><Domain>pbx.example</Domain>"),
              envelope("<sns:CreateExtensionResponse><Index>0</Index></sns:CreateExtensionResponse>"));
    EXPECT_TRUE(was_logged("User already exists 201"));
    EXPECT_EQ(row_count(extensions), rows_before);
    // A misspelt domain is the "localhost" one, and says so.
    got = call(CreateExtension, "<Extension>202</Extension><Domain>nowhere</Domain>");
    // The index is compared with account 202 of the test domain, which proves where the unknown
    // domain led.
    EXPECT_EQ(got, envelope("<sns:CreateExtensionResponse><Index>" + std::to_string(find_account(domain, S("202"))) +
                            "</Index></sns:CreateExtensionResponse>"));
    EXPECT_TRUE(was_logged("SOAP: Domain nowhere unknown, using the default domain"));

    clear_log();
    // A paging row that already exists and belongs to no account. The settings of the new group
    // must go to its own new row and not to this one.
    int earlier = create_row(hoots, true);
    got = call(CreatePaging, "<Name>300</Name><Domain>pbx.example</Domain><pin>4711</pin><Mode>page</Mode>");
    int p = find_account(domain, S("300"));
    ASSERT_GT(p, 0);
    EXPECT_EQ(to_std(get(users, p, users_type)), "hoots");
    int hoot = to_int(get(users, p, users_id));
    EXPECT_GT(hoot, 0);
    EXPECT_NE(hoot, earlier);
    EXPECT_EQ(to_std(get(hoots, hoot, hoots_mode)), "page");
    // The earlier row is still blank: "Mode" was written to the row of the new group alone.
    EXPECT_EQ(to_std(get(hoots, earlier, hoots_mode)), "");
    EXPECT_TRUE(std::filesystem::exists("hoots/" + std::to_string(hoot) + ".xml"));
    EXPECT_TRUE(was_logged("Other parameter pin, ********"));
    // The masked line alone would not rule out a second line with the value, so its absence is
    // checked as well.
    EXPECT_FALSE(was_logged("Other parameter pin, 4711"));
    EXPECT_EQ(call(CreatePaging, "<Name>300</Name><Domain>pbx.example</Domain>"),
              envelope("<sns:CreatePagingResponse><Index>0</Index></sns:CreatePagingResponse>"));
    EXPECT_TRUE(was_logged("Paging already exists 300"));
    EXPECT_EQ(call(CreatePaging, "<Domain>pbx.example</Domain>"),
              envelope("<sns:CreatePagingResponse><Index>0</Index></sns:CreatePagingResponse>"));
}

// A name is deleted only by the operation for its type and only in a domain that is named exactly.
// There is no fallback to the default domain here, since a typing error would then delete an
// account of another tenant.
TEST_F(SoapAdmin, DeleteExtensionAndPagingByTypeAndExactDomain)
{
    int e = extension("100");
    int p = account("300", "hoots");
    // The order matters: the four refusals come first, while both accounts still exist, so each
    // false is due to the type or the domain. In the fifth row two Extension elements are given
    // and the first one decides.
    static const struct {
        str (*op)(const str&);
        const char* content;
        bool ok;
    } rows[] = {
        { DeleteExtension, "<Extension>300</Extension><domain>pbx.example</domain>", false },
        { DeletePaging, "<Name>100</Name><domain>pbx.example</domain>", false },
        { DeleteExtension, "<Extension>100</Extension><DOMAIN>misspelt.example</DOMAIN>", false },
        { DeleteExtension, "<Extension>100</Extension>", false },
        { DeleteExtension, "<Extension>100</Extension><DOMAIN>pbx.example</DOMAIN><Extension>300</Extension>", true },
        { DeletePaging, "<Name>300</Name><domain>pbx.example</domain>", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        // The response element is named after the operation, so it is derived from the function
        // pointer instead of being repeated in the table.
        std::string element = r.op == DeleteExtension ? "DeleteExtensionResponse" : "DeletePagingResponse";
        EXPECT_EQ(call(r.op, r.content), envelope("<sns:" + element + "><Ok>" + (r.ok ? "true" : "false") +
                                                  "</Ok></sns:" + element + ">"));
    }
    EXPECT_FALSE(row_exists(users, e));
    EXPECT_FALSE(row_exists(users, p));
    EXPECT_TRUE(was_logged("User does not exist"));
}

TEST_F(SoapAdmin, DialPlansAndTheirEntries)
{
    int carrier = create_row(trunks, false);
    set(trunks, carrier, trunks_domain, str_from_int(domain), false, false);
    set(trunks, carrier, trunks_name, S("carrier"), true, false);
    // A trunk of the other tenant. An entry in pbx.example that names it must not be connected to
    // it.
    int foreign = create_row(trunks, false);
    set(trunks, foreign, trunks_domain, str_from_int(other_domain()), false, false);
    set(trunks, foreign, trunks_name, S("theirs"), true, false);
    // The entry names its trunk, and what gets stored is the row number. The "id" inside the entry
    // must be refused: that column holds the plan the entry belongs to, so accepting 77 would move
    // the entry to another plan.
    std::string got = call(CreateDialplan, "<Name>out</Name><Domain>pbx.example</Domain>"
                                           "<Entry><pattern>9*</pattern><TRUNK>carrier</TRUNK><id>77</id></Entry>");
    int plan = soap_find_dialplan(domain, S("out"));
    ASSERT_GT(plan, 0);
    EXPECT_EQ(got, envelope("<sns:CreateDialplanResponse><Index>" + std::to_string(plan) +
                            "</Index></sns:CreateDialplanResponse>"));
    EXPECT_TRUE(soap_dialplan_has_pattern(plan, S("9*")));
    int entry = find_row(dial_plan_entry, dial_plan_entry_id.name, str_from_int(plan));
    EXPECT_EQ(to_std(get(dial_plan_entry, entry, dial_plan_entry_trunk)), std::to_string(carrier));
    EXPECT_TRUE(was_logged("Unknown parameter id"));
    // The rows build on each other, starting from the one entry "9*". A repeated pattern leaves 1;
    // "8*" makes 2; "7*" makes 3 even though its trunk is not found; no Entry element adds an
    // empty pattern and makes 4; the same request again finds that pattern and stays at 4.
    static const struct {
        const char* entry;
        const char* logged;
        int entries_after;
    } rows[] = {
        { "<Entry><pattern>9*</pattern></Entry>", "dialplan pattern already exists 9*", 1 },
        { "<Entry><pattern>8*</pattern><trunk>*</trunk></Entry>", nullptr, 2 },
        { "<Entry><pattern>7*</pattern><trunk>theirs</trunk></Entry>",
          "Could not find the trunk theirs. Dialplan will not be setup right", 3 },
        { "", nullptr, 4 }, // an entry with an empty pattern
        { "", "dialplan pattern already exists ", 4 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.entry);
        clear_log();
        // The index is 0 for each request to the existing plan, whether or not an entry was added.
        // Only the log and the number of entries tell the two apart.
        EXPECT_EQ(call(CreateDialplan, std::string("<Name>out</Name><Domain>pbx.example</Domain>") + r.entry),
                  envelope("<sns:CreateDialplanResponse><Index>0</Index></sns:CreateDialplanResponse>"));
        if (r.logged != nullptr) {
            EXPECT_TRUE(was_logged(r.logged));
        }
        EXPECT_EQ(static_cast<int>(resultset_size(find_rows(dial_plan_entry, dial_plan_entry_id.name,
                                                            str_from_int(plan)))),
                  r.entries_after);
    }
    int star = find_row2(dial_plan_entry, dial_plan_entry_id.name, str_from_int(plan), dial_plan_entry_pattern.name,
                         S("8*"));
    // "*" is kept as it is and not looked up as the name of a trunk.
    EXPECT_EQ(to_std(get(dial_plan_entry, star, dial_plan_entry_trunk)), "*");
    int seven = find_row2(dial_plan_entry, dial_plan_entry_id.name, str_from_int(plan), dial_plan_entry_pattern.name,
                          S("7*"));
    // The trunk of the other tenant was not found, so the entry exists but its trunk column is
    // empty; the foreign row number must not show up here.
    EXPECT_EQ(to_std(get(dial_plan_entry, seven, dial_plan_entry_trunk)), "");

    // Two plans of one name go together; then there is none.
    call(CreateDialplan, "<Name>out</Name><Domain>pbx.example</Domain>");
    // Plan names are not unique in the store, so a second "out" can be written directly. The
    // deletion has to find both.
    int twin = create_row(dial_plan, false);
    set(dial_plan, twin, dial_plan_name, S("out"), false, false);
    set(dial_plan, twin, dial_plan_domain, str_from_int(domain), true, false);
    EXPECT_EQ(call(DeleteDialplan, "<Name>out</Name><Domain>misspelt.example</Domain>"),
              envelope("<sns:DeleteDialplanResponse><Ok>false</Ok></sns:DeleteDialplanResponse>"));
    // One Ok for each plan deleted, hence two in a single answer.
    EXPECT_EQ(call(DeleteDialplan, "<Name>out</Name><Domain>pbx.example</Domain>"),
              envelope("<sns:DeleteDialplanResponse><Ok>true</Ok><Ok>true</Ok></sns:DeleteDialplanResponse>"));
    // The entries go with their plan; they refer to it by number and would otherwise be left
    // pointing at nothing.
    EXPECT_EQ(resultset_size(find_rows(dial_plan_entry, dial_plan_entry_id.name, str_from_int(plan))), 0u);
    EXPECT_EQ(call(DeleteDialplan, "<Name>out</Name><Domain>pbx.example</Domain>"),
              envelope("<sns:DeleteDialplanResponse><Ok>false</Ok></sns:DeleteDialplanResponse>"));
    EXPECT_TRUE(was_logged("dialplan(out) does not exists"));
}

TEST_F(SoapAdmin, TrunksCreatedRewrittenAndDeletedWithWhatNamesThem)
{
    // The prefix and the case of the element name are ignored, so x:NAME is read as the name.
    std::string got = call(CreateTrunk, "<x:NAME>carrier</x:NAME><Domain>pbx.example</Domain>"
                                        "<outbound_proxy>127.0.0.1:5070 evil</outbound_proxy><reg_pass>s3</reg_pass>"
                                        "<type>gateway</type>");
    int trunk = find_row2(trunks, trunks_domain.name, str_from_int(domain), trunks_name.name, S("carrier"));
    ASSERT_GT(trunk, 0);
    EXPECT_EQ(got, envelope("<sns:CreateTrunkResponse><Index>" + std::to_string(trunk) +
                            "</Index></sns:CreateTrunkResponse>"));
    // Only the part up to the space is stored, while the log line checked below shows the value as
    // it was sent.
    EXPECT_EQ(to_std(get(trunks, trunk, trunks_outbound_proxy)), "127.0.0.1:5070");
    EXPECT_EQ(to_std(get(trunks, trunk, trunks_type)), "gateway");
    // The request gave no uuid; the creation filled one in.
    EXPECT_FALSE(string_is_empty(get(trunks, trunk, trunks_uuid)));
    EXPECT_TRUE(was_logged("trunk parameter reg_pass, ********"));
    EXPECT_TRUE(was_logged("trunk parameter outbound_proxy, 127.0.0.1:5070 evil"));

    // A name already in use and a name with an angle bracket, once the entity is resolved, fail in
    // the creation and answer just the index. A missing Domain is caught earlier and answers with
    // both an Ok and an index.
    static const struct {
        const char* content;
        const char* want;
        const char* logged;
    } rows[] = {
        { "<Name>carrier</Name><Domain>pbx.example</Domain>", "<Index>0</Index>",
          "There was a problem in creating the trunk" },
        { "<Name>bad&lt;name</Name><Domain>pbx.example</Domain>", "<Index>0</Index>",
          "There was a problem in creating the trunk" },
        { "<Name>carrier</Name>", "<Ok>false</Ok><Index>0</Index>", "Invalid SOAP message" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        clear_log();
        EXPECT_EQ(call(CreateTrunk, r.content),
                  envelope(std::string("<sns:CreateTrunkResponse>") + r.want + "</sns:CreateTrunkResponse>"));
        EXPECT_TRUE(was_logged(r.logged));
    }
    // Rewritten by id: an absent column is cleared.
    EXPECT_EQ(call(CreateTrunk, "<Name>carrier</Name><Domain>pbx.example</Domain><trunk>" + std::to_string(trunk) +
                                    "</trunk>"),
              envelope("<sns:CreateTrunkResponse><Index>" + std::to_string(trunk) + "</Index></sns:CreateTrunkResponse>"));
    // The second request named the row by number and did not repeat the type, so "gateway" is
    // gone. A caller that rewrites a trunk must send all the settings it wants to keep.
    EXPECT_EQ(to_std(get(trunks, trunk, trunks_type)), "");
    // Another tenant's trunk id is not taken over.
    int foreign = create_row(trunks, false);
    // Kept in a variable because calling other_domain() again would create another domain, and the
    // owner is compared after the refused request.
    int other = other_domain();
    set(trunks, foreign, trunks_domain, str_from_int(other), false, false);
    set(trunks, foreign, trunks_name, S("theirs"), true, false);
    EXPECT_EQ(call(CreateTrunk, "<Name>mine</Name><Domain>pbx.example</Domain><trunk>" + std::to_string(foreign) +
                                    "</trunk>"),
              envelope("<sns:CreateTrunkResponse><Index>0</Index></sns:CreateTrunkResponse>"));
    // The foreign trunk still belongs to its own domain. Without an ownership check, knowing a row
    // number would be enough to move a trunk between tenants.
    EXPECT_EQ(to_std(get(trunks, foreign, trunks_domain)), std::to_string(other));

    // What names the trunk goes with it: the entry, the bound alias, a CO
    // line with its account.
    int twin = create_row(trunks, false);
    set(trunks, twin, trunks_domain, str_from_int(domain), false, false);
    set(trunks, twin, trunks_name, S("carrier"), true, false);
    int plan = create_row(dial_plan, true);
    int entry = create_row(dial_plan_entry, false);
    set(dial_plan_entry, entry, dial_plan_entry_id, str_from_int(plan), false, false);
    set(dial_plan_entry, entry, dial_plan_entry_trunk, str_from_int(trunk), true, false);
    int did = account("+15550001");
    // The account row holds the number of its alias row, and it is the alias that is bound to the
    // trunk, not the account.
    int alias = to_int(get(users, did, users_alias));
    set(user_alias, alias, user_alias_trunk, str_from_int(trunk), true, false);
    // This line hangs on the second trunk while the entry and the alias hang on the first.
    // Clearing up after just one of the two trunks would therefore be noticed.
    int line = create_row(colines, false);
    set(colines, line, colines_trunk, str_from_int(twin), true, false);
    int line_account = account("line1", "colines");
    set(users, line_account, users_id, str_from_int(line), true, false);
    http_session session;
    EXPECT_EQ(to_std(DeleteTrunk(session, S("<Name>carrier</Name><Domain>misspelt.example</Domain>"))),
              envelope("<sns:DeleteTrunkResponse><Ok>false</Ok></sns:DeleteTrunkResponse>"));
    // The name is compared with its case, so "Carrier" does not match and nothing is deleted.
    EXPECT_EQ(to_std(DeleteTrunk(session, S("<Name>Carrier</Name><Domain>pbx.example</Domain>"))),
              envelope("<sns:DeleteTrunkResponse><Ok>false</Ok></sns:DeleteTrunkResponse>"));
    EXPECT_TRUE(was_logged("trunk(Carrier) does not exists in domain (pbx.example)"));
    // Two trunks are deleted but the answer has a single Ok, unlike the deletion of dial plans,
    // which gives one for each.
    EXPECT_EQ(to_std(DeleteTrunk(session, S("<Name>carrier</Name><Domain>pbx.example</Domain>"))),
              envelope("<sns:DeleteTrunkResponse><Ok>true</Ok></sns:DeleteTrunkResponse>"));
    EXPECT_FALSE(row_exists(trunks, trunk));
    EXPECT_FALSE(row_exists(trunks, twin));
    EXPECT_FALSE(row_exists(dial_plan_entry, entry));
    // The account goes along with the alias that was bound to the trunk.
    EXPECT_FALSE(row_exists(users, did));
    EXPECT_FALSE(row_exists(users, line_account));
    EXPECT_FALSE(row_exists(colines, line));
    EXPECT_TRUE(row_exists(trunks, foreign));
}

TEST_F(SoapAdmin, DomainsCreatedWithAliasesAndDeletedByAlias)
{
    // The name is stored in lower case, as the lookup below shows, and the two spaces between the
    // aliases do not produce an empty name.
    std::string got = call(CreateDomain, "<Name>A.example</Name><alias>b.example  c.example</alias>"
                                         "<credit>5</credit><bogus>1</bogus>");
    int d = find_domain_exact(S("a.example"));
    ASSERT_GT(d, 0);
    EXPECT_EQ(got, envelope("<sns:CreateDomainResponse><Index>" + std::to_string(d) +
                            "</Index></sns:CreateDomainResponse>"));
    EXPECT_EQ(find_domain_exact(S("b.example")), d);
    EXPECT_EQ(find_domain_exact(S("c.example")), d);
    EXPECT_EQ(to_std(get(domains, d, domains_credit)), "5");
    EXPECT_TRUE(was_logged("Unknown parameter bogus"));
    // The first name begins with a hyphen. The second is free, but its alias already belongs to
    // the domain created above, and one bad name refuses the whole request.
    for (const char* bad : { "<Name>-bad.example</Name>", "<Name>d.example</Name><alias>b.example</alias>" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(call(CreateDomain, bad), envelope("<sns:CreateDomainResponse><Index>0</Index></sns:CreateDomainResponse>"));
    }
    EXPECT_TRUE(was_logged("domain -bad.example creation failed"));
    // The refusal came before anything was written: the name that was free has not been
    // registered.
    EXPECT_EQ(find_domain_exact(S("d.example")), 0);

    static const char* const empty_index = "<sns:DeleteDomainResponse><Index>0</Index></sns:DeleteDomainResponse>";
    // Creation turns the name into lower case but deletion does not, so capitals find nothing
    // here.
    EXPECT_EQ(call(DeleteDomain, "<Name>A.EXAMPLE</Name>"), envelope(empty_index));
    // The same answer is expected twice, once for removing a single alias and once for removing
    // the domain. The index alone does not tell a caller which of the two happened.
    std::string kept = envelope("<sns:DeleteDomainResponse><Index>" + std::to_string(d) + "</Index></sns:DeleteDomainResponse>");
    EXPECT_EQ(call(DeleteDomain, "<Name>a.example</Name><alias>true</alias>"), kept);
    EXPECT_TRUE(row_exists(domains, d));
    EXPECT_EQ(find_domain_exact(S("a.example")), 0);
    EXPECT_EQ(find_domain_exact(S("b.example")), d);
    // Gives the domain an account, so that the deletion below is tried on a domain in use and not
    // on an empty one.
    extension("100", d);
    // Any remaining alias can stand for the domain. Without "alias" set to "true" the others go
    // too, which the check for c.example confirms.
    EXPECT_EQ(call(DeleteDomain, "<Name>b.example</Name>"), kept);
    EXPECT_FALSE(row_exists(domains, d));
    EXPECT_EQ(find_domain_exact(S("c.example")), 0);
}

TEST_F(SoapAdmin, AccountsOfEveryTypeCreatedModifiedAndDeleted)
{
    // The type is given with a capital and three names are listed. The type must be stored in
    // lower case, because it is compared with, and used as, the name of a table.
    std::string got = call(CreateAccount, "<Domain>pbx.example</Domain><Type>Extensions</Type><Name>201 202 203</Name>"
                                          "<password>pw</password><credit>7</credit><id>99</id>");
    int a = find_account(domain, S("201"));
    ASSERT_GT(a, 0);
    EXPECT_EQ(got, envelope("<sns:CreateAccountResponse><Index>" + std::to_string(a) +
                            "</Index></sns:CreateAccountResponse>"));
    EXPECT_EQ(to_std(get(users, a, users_type)), "extensions");
    EXPECT_EQ(to_std(get(users, a, users_credit)), "7");
    EXPECT_EQ(to_std(get_account_setting(a, S("password"))), "pw");
    // The credit is a column of "users" and leaves no entry, and the refused "id" leaves none
    // either.
    EXPECT_EQ(change_log(a), (std::vector<std::string>{ "SOAP: Create account value password to ********" }));
    EXPECT_EQ(find_account(domain, S("203")), a);

    // Each type gets a row of its own table.
    for (const char* type : { "acds", "hunts", "hoots", "attendants", "callingcards", "srvflags", "ivrnodes", "alerts",
                              "conferences", "orbits" }) {
        SCOPED_TRACE(type);
        // Aliases are unique within a domain across all types, so each type needs a name of its
        // own.
        std::string name = std::string("x") + type;
        got = call(CreateAccount, "<Domain>pbx.example</Domain><Type>" + std::string(type) + "</Type><Name>" + name +
                                      "</Name>");
        int id = find_account(domain, from_std(name));
        ASSERT_GT(id, 0);
        int row = to_int(get(users, id, users_id));
        // The type is also the name of the table, so the id column can be checked against the very
        // table the type stands for.
        EXPECT_TRUE(row_exists(table_by_name(S(type)), row));
    }
    // CO lines: no type row, no settings.
    got = call(CreateAccount, "<Domain>pbx.example</Domain><Type>colines</Type><Name>line9</Name><credit>3</credit>");
    // The account itself is created, but its id column stays empty and the credit that was sent is
    // dropped.
    int line = find_account(domain, S("line9"));
    ASSERT_GT(line, 0);
    EXPECT_EQ(to_std(get(users, line, users_id)), "");
    EXPECT_EQ(to_std(get(users, line, users_credit)), "");

    int hunt = find_account(domain, S("xhunts"));
    // In the first row the name exists but has another type: the answer still carries the
    // account's index, and only the log shows that nothing was modified. An unknown name, here one
    // with the wrong case, gives 0. ModifyAccount accepts an unknown domain by falling back;
    // DeleteAccount does not.
    static const struct {
        str (*op)(const str&);
        const char* content;
        int index;
        const char* logged;
    } rows[] = {
        { ModifyAccount, "<Domain>pbx.example</Domain><Type>hunts</Type><Name>201</Name><credit>1</credit>", a,
          "Could not find hunts account 201" },
        { ModifyAccount, "<Domain>pbx.example</Domain><Type>extensions</Type><Name>XHUNTS</Name>", 0,
          "Could not find user XHUNTS" },
        { ModifyAccount, "<Domain>nowhere.example</Domain><Type>hunts</Type><Name>xhunts</Name><alias>9</alias>", hunt,
          "Unknown parameter alias" },
        { CreateAccount, "<Domain>pbx.example</Domain><Type>hunts</Type><Name>201</Name>", 0, "User already exists 201" },
        { CreateAccount, "<Domain>pbx.example</Domain><Name>209</Name>", 0, "Invalid SOAP message" },
        { DeleteAccount, "<Domain>nowhere.example</Domain><Type>x</Type><Name>201</Name>", 0,
          "Wrong domain nowhere.example" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        clear_log();
        std::string element = r.op == ModifyAccount ? "ModifyAccountResponse"
                              : r.op == CreateAccount ? "CreateAccountResponse"
                                                      : "DeleteAccountResponse";
        EXPECT_EQ(call(r.op, r.content), envelope("<sns:" + element + "><Index>" + std::to_string(r.index) +
                                                  "</Index></sns:" + element + ">"));
        EXPECT_TRUE(was_logged(r.logged));
    }
    // Still 7 from the creation, so the request with the wrong type did not write its credit of 1.
    EXPECT_EQ(to_std(get(users, a, users_credit)), "7");
    EXPECT_EQ(find_account(domain, S("xhunts")), hunt);

    // Addressed by the second of the three names; each alias leads to the same account.
    got = call(ModifyAccount, "<Domain>pbx.example</Domain><Type>extensions</Type><Name>202</Name>"
                              "<first_name>Bo</first_name><credit>8</credit>");
    EXPECT_EQ(got, envelope("<sns:ModifyAccountResponse><Index>" + std::to_string(a) + "</Index></sns:ModifyAccountResponse>"));
    EXPECT_EQ(to_std(get_account_setting(a, S("first_name"))), "Bo");
    EXPECT_EQ(to_std(get(users, a, users_credit)), "8");
    // The credit was changed in the same request but is not logged, so the name is the newest
    // entry.
    EXPECT_EQ(change_log(a).back(), "SOAP: Modifz account value first_name to Bo");

    // The type sent here is "hunts" although the account is an extension; the name and the domain
    // are what select it. The third alias is used, and the other two go with it.
    EXPECT_EQ(call(DeleteAccount, "<Domain>pbx.example</Domain><Type>hunts</Type><Name>203</Name>"),
              envelope("<sns:DeleteAccountResponse><Index>" + std::to_string(a) + "</Index></sns:DeleteAccountResponse>"));
    EXPECT_FALSE(row_exists(users, a));
    // Looked up in the alias table itself, since an alias row left over would keep the name
    // occupied even though the account is gone.
    for (const char* name : { "201", "202", "203" })
        EXPECT_EQ(find_row2(user_alias, user_alias_domain.name, str_from_int(domain), user_alias_name.name, S(name)), 0);
}

} // namespace
