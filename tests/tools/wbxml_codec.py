#!/usr/bin/env python3
"""A small WBXML 1.3 encoder for the ActiveSync tests, with the tag tokens of
the published MS-ASWBXML code pages (AirSync, Contacts, Calendar,
FolderHierarchy, Contacts2, AirSyncBase).

usage: wbxml_codec.py encode < doc.xml > doc.wbxml

The input is XML whose elements may carry page="FolderHierarchy" (a page
name or number); an element without it is on its parent's page (the root
on AirSync). Elements with text or children get the content flag, their
text goes as an inline string and an END closes them; an empty element
goes as its bare token. Also importable: encode(element) -> bytes.
"""
import sys
import xml.etree.ElementTree as ET

AIRSYNC = {
    0x05: "Sync", 0x06: "Responses", 0x07: "Add", 0x08: "Change", 0x09: "Delete",
    0x0A: "Fetch", 0x0B: "SyncKey", 0x0C: "ClientId", 0x0D: "ServerId", 0x0E: "Status",
    0x0F: "Collection", 0x10: "Class", 0x12: "CollectionId", 0x13: "GetChanges",
    0x14: "MoreAvailable", 0x15: "WindowSize", 0x16: "Commands", 0x17: "Options",
    0x18: "FilterType", 0x1B: "Conflict", 0x1C: "Collections", 0x1D: "ApplicationData",
    0x1E: "DeletesAsMoves", 0x20: "Supported", 0x21: "SoftDelete", 0x22: "MIMESupport",
    0x23: "MIMETruncation", 0x24: "Wait", 0x25: "Limit", 0x26: "Partial",
    0x27: "ConversationMode", 0x28: "MaxItems", 0x29: "HeartbeatInterval",
}
CONTACTS = {
    0x05: "Anniversary", 0x06: "AssistantName", 0x07: "AssistantPhoneNumber", 0x08: "Birthday",
    0x0C: "Business2PhoneNumber", 0x0D: "BusinessAddressCity", 0x0E: "BusinessAddressCountry",
    0x0F: "BusinessAddressPostalCode", 0x10: "BusinessAddressState", 0x11: "BusinessAddressStreet",
    0x12: "BusinessFaxNumber", 0x13: "BusinessPhoneNumber", 0x14: "CarPhoneNumber",
    0x15: "Categories", 0x16: "Category", 0x17: "Children", 0x18: "Child", 0x19: "CompanyName",
    0x1A: "Department", 0x1B: "Email1Address", 0x1C: "Email2Address", 0x1D: "Email3Address",
    0x1E: "FileAs", 0x1F: "FirstName", 0x20: "Home2PhoneNumber", 0x21: "HomeAddressCity",
    0x22: "HomeAddressCountry", 0x23: "HomeAddressPostalCode", 0x24: "HomeAddressState",
    0x25: "HomeAddressStreet", 0x26: "HomeFaxNumber", 0x27: "HomePhoneNumber", 0x28: "JobTitle",
    0x29: "LastName", 0x2A: "MiddleName", 0x2B: "MobilePhoneNumber", 0x2C: "OfficeLocation",
    0x2D: "OtherAddressCity", 0x2E: "OtherAddressCountry", 0x2F: "OtherAddressPostalCode",
    0x30: "OtherAddressState", 0x31: "OtherAddressStreet", 0x32: "PagerNumber",
    0x33: "RadioPhoneNumber", 0x34: "Spouse", 0x35: "Suffix", 0x36: "Title", 0x37: "WebPage",
    0x38: "YomiCompanyName", 0x39: "YomiFirstName", 0x3A: "YomiLastName", 0x3C: "Picture",
    0x3D: "Alias", 0x3E: "WeightedRank",
}
CALENDAR = {
    0x05: "TimeZone", 0x06: "AllDayEvent", 0x07: "Attendees", 0x08: "Attendee", 0x09: "Email",
    0x0A: "Name", 0x0D: "BusyStatus", 0x0E: "Categories", 0x0F: "Category", 0x11: "DtStamp",
    0x12: "EndTime", 0x13: "Exception", 0x14: "Exceptions", 0x15: "Deleted",
    0x16: "ExceptionStartTime", 0x17: "Location", 0x18: "MeetingStatus", 0x19: "OrganizerEmail",
    0x1A: "OrganizerName", 0x1B: "Recurrence", 0x1C: "Type", 0x1D: "Until", 0x1E: "Occurrences",
    0x1F: "Interval", 0x20: "DayOfWeek", 0x21: "DayOfMonth", 0x22: "WeekOfMonth",
    0x23: "MonthOfYear", 0x24: "Reminder", 0x25: "Sensitivity", 0x26: "Subject",
    0x27: "StartTime", 0x28: "UID", 0x29: "AttendeeStatus", 0x2A: "AttendeeType",
    0x33: "DisallowNewTimeProposal", 0x34: "ResponseRequested", 0x35: "AppointmentReplyTime",
    0x36: "ResponseType", 0x37: "CalendarType", 0x38: "IsLeapMonth", 0x39: "FirstDayOfWeek",
    0x3A: "OnlineMeetingConfLink", 0x3B: "OnlineMeetingExternalLink",
}
FOLDER_HIERARCHY = {
    0x07: "DisplayName", 0x08: "ServerId", 0x09: "ParentId", 0x0A: "Type", 0x0C: "Status",
    0x0E: "Changes", 0x0F: "Add", 0x10: "Delete", 0x11: "Update", 0x12: "SyncKey",
    0x13: "FolderCreate", 0x14: "FolderDelete", 0x15: "FolderUpdate", 0x16: "FolderSync",
    0x17: "Count",
}
CONTACTS2 = {
    0x05: "CustomerId", 0x06: "GovernmentId", 0x07: "IMAddress", 0x08: "IMAddress2",
    0x09: "IMAddress3", 0x0A: "ManagerName", 0x0B: "CompanyMainPhone", 0x0C: "AccountName",
    0x0D: "NickName", 0x0E: "MMS",
}
AIRSYNCBASE = {
    0x05: "BodyPreference", 0x06: "Type", 0x07: "TruncationSize", 0x08: "AllOrNone",
    0x0A: "Body", 0x0B: "Data", 0x0C: "EstimatedDataSize", 0x0D: "Truncated",
    0x0E: "Attachments", 0x0F: "Attachment", 0x10: "DisplayName", 0x11: "FileReference",
    0x12: "Method", 0x13: "ContentId", 0x14: "ContentLocation", 0x15: "IsInline",
    0x16: "NativeBodyType", 0x17: "ContentType", 0x18: "Preview", 0x19: "BodyPartPreference",
    0x1A: "BodyPart", 0x1B: "Status",
}
PAGES = {
    0: ("AirSync", AIRSYNC), 1: ("Contacts", CONTACTS), 4: ("Calendar", CALENDAR),
    7: ("FolderHierarchy", FOLDER_HIERARCHY), 12: ("Contacts2", CONTACTS2),
    17: ("AirSyncBase", AIRSYNCBASE),
}
PAGE_NUMBERS = {name: number for number, (name, _) in PAGES.items()}
TOKENS = {number: {name: token for token, name in tags.items()} for number, (_, tags) in PAGES.items()}


def page_of(value):
    return int(value) if value.isdigit() else PAGE_NUMBERS[value]


def encode(root):
    out = bytearray(b"\x03\x01\x6a\x00")
    state = {"page": 0}

    def element(e, page):
        page = page_of(e.get("page")) if e.get("page") is not None else page
        if page != state["page"]:
            out.extend([0x00, page])
            state["page"] = page
        token = TOKENS[page][e.tag]
        text = e.text or ""
        children = list(e)
        if not text and not children:
            out.append(token)
            return
        out.append(token | 0x40)
        if text:
            out.append(0x03)
            out.extend(text.encode("utf-8"))
            out.append(0x00)
        for c in children:
            element(c, page)
        out.append(0x01)

    element(root, 0)
    return bytes(out)


def main():
    if sys.argv[1:] != ["encode"]:
        sys.exit(__doc__)
    sys.stdout.buffer.write(encode(ET.fromstring(sys.stdin.buffer.read())))


if __name__ == "__main__":
    main()
