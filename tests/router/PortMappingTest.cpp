/*
 * Tests TPortMapping, which reads the router's port-forward table from GB2312 XML into dsRouter
 * and keeps the wanted mappings in dsNeed. It merges the wanted mappings into the table and writes
 * the request XML, and VerifySetResult compares a sent request with the router's answer. Entry,
 * EntryXml and Doc build documents in the router's element order, so an expected request can be
 * compared with the built one as a string. The Merge helper repeats the dialog's call order: reset
 * marks, parse, check conflicts, mark conflicting entries for deletion if the user agrees, append
 * the wanted mappings, then build the request.
 */
#include "router/PortMapping.h"

#include "RouterTestUtil.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::router;
using routertest::kStatusGb;

// Every field is a string, so tests can supply malformed values. A null pub2 leaves out both
// second-port elements, and a non-null pub2 with a null pri2 writes an empty PriPort2.
struct Entry {
    std::string name, ip, pub, pri, protocol = "TCP", status = kStatusGb, orderId, isUpdate = "0";
    const char* pub2 = nullptr;
    const char* pri2 = nullptr;
};

std::string EntryXml(const Entry& e) {
    std::string x = "<PortForward><Name>" + e.name + "</Name><IP>" + e.ip + "</IP><PubPort>" + e.pub +
                    "</PubPort><PriPort>" + e.pri + "</PriPort>";
    // The second ports are written only together, between PriPort and Protocol, as the router's
    // documents place them.
    if (e.pub2)
        x += std::string("<PubPort2>") + e.pub2 + "</PubPort2><PriPort2>" + (e.pri2 ? e.pri2 : "") +
             "</PriPort2>";
    return x + "<Protocol>" + e.protocol + "</Protocol><Status>" + e.status + "</Status><OrderId>" +
           e.orderId + "</OrderId><isUpdate>" + e.isUpdate + "</isUpdate></PortForward>";
}

// Root attributes are copied as given, so a test can declare a wrong Count or leave out MaxCount.
std::string Doc(const std::vector<Entry>& entries, const std::string& rootAttrs) {
    std::string x = "<?xml version=\"1.0\" encoding=\"GB2312\"?><PortForwards " + rootAttrs + ">";
    for (const auto& e : entries)
        x += EntryXml(e);
    return x + "</PortForwards>";
}

std::string Doc(const std::vector<Entry>& entries) {
    // Count always matches the entries given, and MaxCount is fixed at 32.
    return Doc(entries, "Count=\"" + std::to_string(entries.size()) + "\" MaxCount=\"32\"");
}

const Entry kNas{"NAS", "192.168.1.20", "8080", "80", "TCP", kStatusGb, "7"};
const Entry kCamera{"cam", "192.168.1.10", "81", "81", "TCP+UDP", kStatusGb, "8"};

// Parsing converts the GB2312 name to UTF-8 and drops the blanks inside the address, so " 192.168.
// 1.20 " becomes 192.168.1.20. The code-page status reads as kStatusInEffect, and MaxCount comes
// from the root, here 64.
TEST(ParseRouterReply, ReadsEntriesFromTheChineseCodePage) {
    TPortMapping m;
    Entry spaced = kNas;
    spaced.ip = " 192.168. 1.20 ";
    spaced.name = "\xC2\xB7\xD3\xC9"; // "路由" in GB2312
    ASSERT_TRUE(m.ParseRouterReply(Doc({spaced, kCamera}, "Count=\"2\" MaxCount=\"64\"")));
    EXPECT_EQ(m.MaxCount, 64);
    EXPECT_FALSE(m.TwoPortMode);
    ASSERT_EQ(m.dsRouter.size(), 2u);
    const TMappingRow& r = m.dsRouter[0];
    EXPECT_EQ(r.name, "\xE8\xB7\xAF\xE7\x94\xB1");
    EXPECT_EQ(r.ip, "192.168.1.20");
    EXPECT_EQ(r.pport, 8080);
    EXPECT_EQ(r.prport, 80);
    EXPECT_EQ(r.status, kStatusInEffect);
    EXPECT_EQ(r.orderId, "7");
    EXPECT_FALSE(r.pport2.has_value());
    EXPECT_EQ(m.dsRouter[1].protocol, "TCP+UDP");
}

// TwoPortMode follows only the last entry. With the two-port camera last it is true, and with kNas
// last it turns false again, even though the camera still has second ports.
TEST(ParseRouterReply, SecondPortsFollowTheLastEntry) {
    TPortMapping m;
    Entry two = kCamera;
    two.pub2 = "9000";
    two.pri2 = "9001";
    ASSERT_TRUE(m.ParseRouterReply(Doc({kNas, two})));
    EXPECT_TRUE(m.TwoPortMode);
    EXPECT_FALSE(m.dsRouter[0].pport2.has_value());
    EXPECT_EQ(m.dsRouter[1].pport2, 9000);
    EXPECT_EQ(m.dsRouter[1].prport2, 9001);
    ASSERT_TRUE(m.ParseRouterReply(Doc({two, kNas})));
    EXPECT_FALSE(m.TwoPortMode);
}

TEST(ParseRouterReply, RefusesRepliesThatDoNotHoldWhatTheyDeclare) {
    Entry badPort = kNas;
    badPort.pub = "80a";
    Entry badMark = kNas;
    badMark.isUpdate = "";
    Entry badSecond = kNas;
    badSecond.pub2 = "9000";
    struct Case {
        const char* what;
        std::string doc;
    };
    const Case cases[] = {
        {"not XML", "router says hello"},
        {"cut document", Doc({kNas}).substr(0, 80)},
        {"Count 2, one child", Doc({kNas}, "Count=\"2\" MaxCount=\"32\"")},
        {"no MaxCount", Doc({kNas}, "Count=\"1\"")},
        {"no Count", Doc({kNas}, "MaxCount=\"32\"")},
        {"Count not decimal", Doc({kNas}, "Count=\"one\" MaxCount=\"32\"")},
        {"port not decimal", Doc({badPort})},
        {"isUpdate empty", Doc({badMark})},
        {"second private port missing", Doc({badSecond})},
    };
    for (const Case& c : cases) {
        TPortMapping m;
        // A row is seeded before parsing so that the empty table afterwards proves a failed parse
        // clears what was there.
        m.dsRouter.push_back({});
        EXPECT_FALSE(m.ParseRouterReply(c.doc)) << c.what;
        EXPECT_TRUE(m.dsRouter.empty()) << c.what;
    }
    TPortMapping m;
    // With Count 0 the single child is not read, so the table stays empty and the parse still
    // succeeds.
    EXPECT_TRUE(
        m.ParseRouterReply(Doc({kNas}, "Count=\"0\" MaxCount=\"32\""))); // extra children are not read
    EXPECT_TRUE(m.dsRouter.empty());
}

TEST(AddWantedMapping, TakesOnlyAnAddressAndAPort) {
    TPortMapping m;
    // A valid address and port give one row with isUpdate cmAdd, and the same port is also set as
    // the second private port.
    EXPECT_TRUE(m.AddWantedMapping("192.168.100.100", "65535", "TCP"));
    ASSERT_EQ(m.dsNeed.size(), 1u);
    const TMappingRow& r = m.dsNeed[0];
    EXPECT_EQ(r.pport, 65535);
    EXPECT_EQ(r.prport2, 65535);
    EXPECT_EQ(r.isUpdate, cmAdd);
    EXPECT_EQ(r.status, kStatusInEffect);
    // The port must be a decimal from 1 to 65535, and the address must be four dotted numbers with
    // no blanks. Each refused call leaves dsNeed at one row.
    for (auto [ip, port] : {std::pair{"192.168.1.5", "0"},
                            {"192.168.1.5", "65536"},
                            {"192.168.1.5", "8a"},
                            {"192.168.1.5", ""},
                            {"192.168.1.5", "-1"},
                            {"camera", "80"},
                            {"", "80"},
                            {"192.168.1", "80"},
                            {"192.168.1.5 ", "80"}}) {
        EXPECT_FALSE(m.AddWantedMapping(ip, port, "TCP")) << ip << ":" << port;
    }
    EXPECT_EQ(m.dsNeed.size(), 1u);
}

// The merge of the wanted mappings into the router's table, as the dialog runs it.
std::string Merge(TPortMapping& m, const std::string& reply, bool agree, bool* asked = nullptr) {
    // Marks are reset first, so the result of an earlier merge cannot hide a mapping the router
    // has since lost.
    m.ResetWantedMarks();
    EXPECT_TRUE(m.ParseRouterReply(reply));
    bool conflict = m.CheckConflicts();
    if (asked) *asked = conflict;
    if (conflict) {
        if (!agree) return {};
        m.MarkConflictsForDeletion();
    }
    m.AppendWantedToRouter();
    return m.BuildRequestXml();
}

TEST(Merge, NewPortIsAddedBehindTheRoutersEntries) {
    TPortMapping m;
    ASSERT_TRUE(m.AddWantedMapping("192.168.100.100", "65535", "TCP"));
    const std::string request = Merge(m, Doc({kNas}), true);
    Entry added{"192.168.100.100:6553", "192.168.100.100", "65535", "65535", "TCP", kStatusGb, "", "1"};
    EXPECT_EQ(request, Doc({kNas, added})); // the name is cut to 20 characters
}

TEST(Merge, PortAlreadyForwardedToTheCameraLeavesTheTableUnchanged) {
    TPortMapping m;
    ASSERT_TRUE(m.AddWantedMapping("192.168.1.10", "81", "TCP"));
    bool asked = true;
    // An entry with the same address and port already serves the mapping. The request then equals
    // the router's table, and no question is asked.
    EXPECT_EQ(Merge(m, Doc({kNas, kCamera}), true, &asked), Doc({kNas, kCamera}));
    EXPECT_FALSE(asked);
    EXPECT_EQ(m.dsNeed[0].isUpdate, cmUnchanged);
}

TEST(Merge, PortOfAnotherDeviceIsTakenOnlyWhenTheUserAgrees) {
    TPortMapping m;
    ASSERT_TRUE(m.AddWantedMapping("192.168.1.30", "81", "TCP"));
    bool asked = false;
    // Public port 81 already goes to another address, so there is a conflict and a refusal yields
    // no request.
    EXPECT_EQ(Merge(m, Doc({kNas, kCamera}), false, &asked), "");
    EXPECT_TRUE(asked);

    Entry removed = kCamera;
    removed.isUpdate = "3";
    Entry added{"192.168.1.30:81", "192.168.1.30", "81", "81", "TCP", kStatusGb, "", "1"};
    // On agreement the camera's entry is sent with isUpdate 3 and the new entry follows it.
    EXPECT_EQ(Merge(m, Doc({kNas, kCamera}), true, &asked), Doc({kNas, removed, added}));
    EXPECT_TRUE(asked); // asked again: a refusal is not remembered
    EXPECT_FALSE(m.dsNeed[0].isUse);
}

TEST(Merge, MarksOfAnEarlierExchangeDoNotHideALostMapping) {
    TPortMapping m;
    ASSERT_TRUE(m.AddWantedMapping("192.168.1.10", "81", "TCP"));
    Merge(m, Doc({kCamera}), true);
    ASSERT_EQ(m.dsNeed[0].isUpdate, cmUnchanged);
    // The router has lost the mapping meanwhile: the request must hold it again.
    Entry added{"192.168.1.10:81", "192.168.1.10", "81", "81", "TCP", kStatusGb, "", "1"};
    // The router's table no longer has the camera's entry, so the reset marks let the entry be
    // added again.
    EXPECT_EQ(Merge(m, Doc({kNas}), true), Doc({kNas, added}));
}

TEST(Merge, AnEntryMarkedForDeletionDoesNotServeThePort) {
    // The camera's port on an entry the table already marks for deletion: the request must add the
    // camera's own entry, not only send the deletion on.
    TPortMapping m;
    ASSERT_TRUE(m.AddWantedMapping("192.168.1.10", "81", "TCP"));
    Entry leaving = kCamera;
    leaving.isUpdate = "3";
    Entry added{"192.168.1.10:81", "192.168.1.10", "81", "81", "TCP", kStatusGb, "", "1"};
    // An entry already marked 3 is passed on unchanged and does not count as serving port 81.
    EXPECT_EQ(Merge(m, Doc({kNas, leaving}), true), Doc({kNas, leaving, added}));
}

// Since the router's last entry has second ports, every entry is written with them. kNas gets
// empty values, and each new entry repeats its own port in both.
TEST(Merge, SecondPortsAreWrittenForEveryEntryWhenTheRouterUsesThem) {
    TPortMapping m;
    ASSERT_TRUE(m.AddWantedMapping("192.168.1.40", "85", "TCP"));
    ASSERT_TRUE(m.AddWantedMapping("192.168.1.40", "9000", "TCP")); // the second port of a two-port camera
    Entry two = kCamera;
    two.pub2 = "82";
    two.pri2 = "83";
    Entry plain = kNas;
    // Empty strings, not null, so the expected kNas entry carries empty second-port elements.
    plain.pub2 = "";
    plain.pri2 = "";
    Entry a{"192.168.1.40:85", "192.168.1.40", "85", "85", "TCP", kStatusGb, "", "1", "85", "85"};
    Entry b{"192.168.1.40:9000", "192.168.1.40", "9000", "9000", "TCP", kStatusGb, "", "1", "9000", "9000"};
    EXPECT_EQ(Merge(m, Doc({kNas, two}), true), Doc({plain, two, a, b}));
}

TEST(BuildRequestXml, EmptyTableOrTextWithoutChineseFormGivesNothing) {
    TPortMapping m;
    // With no rows there is nothing to send.
    EXPECT_EQ(m.BuildRequestXml(), "");
    ASSERT_TRUE(m.ParseRouterReply(Doc({kNas})));
    m.dsRouter[0].name = "\xF0\x9F\x98\x80"; // an emoji has no GBK form
    // A name without a GBK form makes the whole request empty rather than sending the text
    // garbled.
    EXPECT_EQ(m.BuildRequestXml(), "");
}

// Each entry sent, except those marked 3, must come back, compared without regard to protocol
// case, blanks in the address, isUpdate or order. Extra router entries are allowed, while a
// changed port or a Count the children do not meet fails.
TEST(VerifySetResult, EverySentEntryMustComeBack) {
    Entry removed = kCamera;
    removed.isUpdate = "3";
    Entry added{"192.168.1.30:81", "192.168.1.30", "81", "81", "TCP", kStatusGb, "", "1"};
    const std::string sent = Doc({kNas, removed, added});
    Entry addedAsRouterSays = added;
    addedAsRouterSays.isUpdate = "0";
    addedAsRouterSays.protocol = "tcp";
    addedAsRouterSays.ip = "192.168.1. 30";
    Entry other{"other", "192.168.1.99", "22", "22", "TCP", kStatusGb, "", "0"};
    struct Case {
        const char* what;
        std::string answer;
        bool ok;
    };
    const Case cases[] = {
        {"answer as sent", sent, true},
        {"deleted entry gone, letters and blanks differ", Doc({kNas, addedAsRouterSays}), true},
        {"order differs", Doc({addedAsRouterSays, kNas}), true},
        {"an extra entry of the router in front", Doc({other, kNas, addedAsRouterSays}), true},
        {"the new entry missing", Doc({kNas}), false},
        {"the new entry on another port",
         Doc({kNas, Entry{"x", "192.168.1.30", "82", "81", "TCP", kStatusGb, "", "0"}}), false},
        {"not a document", "error", false},
        {"fewer entries than declared", Doc({kNas, addedAsRouterSays}, "Count=\"3\" MaxCount=\"32\""), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerifySetResult(sent, c.answer), c.ok) << c.what;

    // Two equal entries sent need two back; nothing checkable sent is no success.
    EXPECT_FALSE(VerifySetResult(Doc({kNas, kNas}), Doc({kNas})));
    EXPECT_TRUE(VerifySetResult(Doc({kNas, kNas}), Doc({kNas, kNas})));
    // When only a deletion was sent there is nothing to find in the answer, and that counts as no
    // success.
    EXPECT_FALSE(VerifySetResult(Doc({removed}), Doc({})));
}

} // namespace
