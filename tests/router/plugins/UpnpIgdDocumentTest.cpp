// The UPnP IGD plug-in's documents: the table it answers with, the requests it reads, and the
// address and URL checks that keep it on the one router it was given.

#include "router/plugins/UpnpIgdDocument.h"

#include "router/plugins/RequestFixture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

using namespace qm::upnp;
using qm::upnp::test::Entry;
using qm::upnp::test::RequestXml;

namespace {

const std::string kCameraGb = "\xC9\xE3\xCF\xF1\xBB\xFA";               // "摄像机" in GB2312
const std::string kCameraUtf8 = "\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA"; // the same in UTF-8

// BuildTableDocument takes UTF-8 descriptions and writes GB2312 bytes under a GB2312 declaration;
// parsing with encoding_utf8 forced keeps pugixml from converting, so the raw bytes can be
// compared with kCameraGb.
TEST(UpnpIgdTableDocument, WritesEveryFieldAsTheProgramReadsIt) {
    // The " <&>" suffix checks escaping: after parsing, the three characters must come back
    // literally.
    TPortMapping camera{8080, "TCP", "192.168.77.10", 80, kCameraUtf8 + " <&>", true, "0"};
    // A disabled mapping whose description holds a control character, which comes out as a space.
    TPortMapping off{9000, "UDP", "192.168.77.11", 9001, "game\x01", false, "3600"};
    const std::string text = BuildTableDocument({camera, off});

    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"GB2312\"?>", 0), 0u) << text;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
    const auto root = doc.document_element();
    EXPECT_STREQ(root.name(), "PortForwards");
    EXPECT_STREQ(root.attribute("Count").value(), "2");
    EXPECT_STREQ(root.attribute("MaxCount").value(), "128");

    const auto first = root.first_child();
    std::vector<std::string> names;
    for (auto c = first.first_child(); c; c = c.next_sibling())
        names.push_back(c.name());
    // Children must appear in the same order as in the fixture's requests.
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "IP", "PubPort", "PriPort", "Protocol", "Status",
                                               "OrderId", "isUpdate"}));
    EXPECT_EQ(std::string(first.child_value("Name")), kCameraGb + " <&>");
    EXPECT_STREQ(first.child_value("IP"), "192.168.77.10");
    EXPECT_STREQ(first.child_value("PubPort"), "8080");
    EXPECT_STREQ(first.child_value("PriPort"), "80");
    EXPECT_STREQ(first.child_value("Protocol"), "TCP");
    EXPECT_EQ(std::string(first.child_value("Status")), "\xD3\xD0\xD0\xA7");
    // OrderId is protocol and public port joined by a colon, e.g. TCP and 8080 give "TCP:8080".
    EXPECT_STREQ(first.child_value("OrderId"), "TCP:8080");
    EXPECT_STREQ(first.child_value("isUpdate"), "0");

    const auto second = first.next_sibling();
    // A disabled mapping gets a Status that differs from the enabled one.
    EXPECT_EQ(std::string(second.child_value("Status")), "\xCE\xDE\xD0\xA7");
    EXPECT_STREQ(second.child_value("Name"), "game ");
    EXPECT_STREQ(second.child_value("OrderId"), "UDP:9000");
}

TEST(UpnpIgdTableDocument, EmptyTableAndTablesBeyondTheReportedCapacity) {
    pugi::xml_document doc;
    std::string text = BuildTableDocument({});
    ASSERT_TRUE(doc.load_string(text.c_str()));
    EXPECT_STREQ(doc.document_element().attribute("Count").value(), "0");
    // An empty table is a root with Count "0" and no children.
    EXPECT_FALSE(doc.document_element().first_child());

    // The capacity never reads as smaller than what the router holds.
    std::vector<TPortMapping> many(200, TPortMapping{1000, "TCP", "192.168.77.10", 80, "x", true, "0"});
    text = BuildTableDocument(many);
    ASSERT_TRUE(doc.load_string(text.c_str()));
    // MaxCount is 128 for two mappings but 200 for 200; both cases fit the larger of 128 and the
    // count.
    EXPECT_STREQ(doc.document_element().attribute("MaxCount").value(), "200");
}

TEST(UpnpIgdRequest, ReadsTheActionsTheMarksAskFor) {
    // Five entries: mark "0" asks for nothing, "1" adds, "3" and "4" remove.
    const std::string xml = RequestXml({
        Entry{"router's own", "192.168.77.30", "7000", "7000", "UDP", "0"},
        Entry{kCameraGb, " 192.168.77.10 ", "8080", "80", "tcp", "1"},
        Entry{"old", "192.168.77.20", "8080", "81", "TCP+UDP", "3"},
        Entry{"", "192.168.77.11", "554", "554", "UDP", "1"},
        Entry{"gone", "", "9000", "", "TCP", "4"},
    });
    const TRequest request = ParseRequest(xml);
    ASSERT_EQ(request.code, 0);
    // Four actions: the "0" entry yields none, and the others keep their request order.
    ASSERT_EQ(request.actions.size(), 4u);

    const TAction& add = request.actions[0];
    EXPECT_EQ(add.kind, TActionKind::Add);
    // The address is trimmed of spaces, "tcp" becomes "TCP" and the GB2312 name becomes UTF-8.
    EXPECT_EQ(add.ip, "192.168.77.10");
    EXPECT_EQ(add.pubPort, 8080);
    EXPECT_EQ(add.priPort, 80);
    EXPECT_EQ(add.protocols, std::vector<std::string>{"TCP"});
    EXPECT_EQ(add.description, kCameraUtf8);

    const TAction& remove = request.actions[1];
    EXPECT_EQ(remove.kind, TActionKind::Remove);
    EXPECT_EQ(remove.ip, "192.168.77.20");
    // "TCP+UDP" becomes one action for two protocols.
    EXPECT_EQ(remove.protocols, (std::vector<std::string>{"TCP", "UDP"}));

    // The name is formed as address:public port.
    EXPECT_EQ(request.actions[2].description, "192.168.77.11:554"); // an unnamed entry gets a name
    EXPECT_EQ(request.actions[3].kind, TActionKind::Remove);
    EXPECT_EQ(request.actions[3].pubPort, 9000);
    // A removal marked "4" is accepted without an address or private port, and the address stays
    // empty.
    EXPECT_TRUE(request.actions[3].ip.empty());
}

// Code 4 covers document-level problems (no XML, wrong root, missing or non-decimal Count, fewer
// entries than Count); code 7 covers a bad value in an entry the request acts on.
TEST(UpnpIgdRequest, RefusesWhatIsNotADocumentOrNotAValueARouterTakes) {
    const Entry good{"cam", "192.168.77.10", "8080", "80", "TCP", "1"};
    // Builds a one-entry request that differs from the valid one in a single field, so each case
    // tests just that change.
    auto with = [&](auto change) {
        Entry e = good;
        change(e);
        return RequestXml({e});
    };
    struct TCase {
        const char* what;
        std::string document;
        unsigned char code;
    };
    const TCase cases[] = {
        {"empty", "", 4},
        {"not XML", "<PortForwards Count=\"1\"><PortForward>", 4},
        {"other root", "<Rules Count=\"0\" MaxCount=\"1\"/>", 4},
        {"no Count", "<PortForwards MaxCount=\"1\"/>", 4},
        {"Count not decimal", "<PortForwards Count=\"x1\" MaxCount=\"1\"/>", 4},
        {"fewer entries than Count", RequestXml({good}, 2), 4},
        {"port 0", with([](Entry& e) { e.pubPort = "0"; }), 7},
        {"port beyond 65535", with([](Entry& e) { e.priPort = "65536"; }), 7},
        {"port not decimal", with([](Entry& e) { e.pubPort = "80a"; }), 7},
        {"private port missing", with([](Entry& e) { e.priPort = ""; }), 7},
        {"address not dotted", with([](Entry& e) { e.ip = "camera.local"; }), 7},
        {"address with five parts", with([](Entry& e) { e.ip = "192.168.77.10.1"; }), 7},
        {"address missing", with([](Entry& e) { e.ip = ""; }), 7},
        {"unknown protocol", with([](Entry& e) { e.protocol = "ICMP"; }), 7},
        {"mark not decimal", with([](Entry& e) { e.isUpdate = "yes"; }), 7},
        {"removal of a bad address", with([](Entry& e) {
             // A removal may omit the address, but one that is given must still be dotted: "1.2.3"
             // fails with 7.
             e.ip = "1.2.3";
             e.isUpdate = "3";
         }),
         7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRequest(c.document).code, c.code) << c.what;

    // Entries that ask for nothing are never judged; entries beyond Count are never read.
    EXPECT_EQ(ParseRequest(with([](Entry& e) {
                  // Junk under mark "0" still parses with code 0.
                  e.ip = "junk";
                  e.isUpdate = "0";
              })).code,
              0);
    // With Count 1, the junk second entry is never read.
    EXPECT_EQ(ParseRequest(RequestXml({good, Entry{"x", "junk", "1", "1", "TCP", "1"}}, 1)).code, 0);
}

TEST(UpnpIgdRequest, DescriptionsAreSafeForTheRouter) {
    // XML specials would end up unescaped in a SOAP request; control characters and overlong
    // names are cut down, never in the middle of a character.
    EXPECT_EQ(SafeDescription("a<b>&\"c'\n"), "a_b___c__");
    std::string longName(62, 'x');
    longName += kCameraUtf8; // 3-byte characters straddle the limit
    const std::string cut = SafeDescription(longName);
    // The first 3-byte character would run past the limit, so it is dropped whole rather than
    // split, leaving only the 62 x's.
    EXPECT_EQ(cut, std::string(62, 'x'));
    // Plain ASCII is cut to at most kMaxDescriptionBytes.
    EXPECT_LE(SafeDescription(std::string(200, 'y')).size(), kMaxDescriptionBytes);
}

TEST(UpnpIgdText, GbConversionSurvivesBrokenBytes) {
    EXPECT_EQ(GbToUtf8(kCameraGb), kCameraUtf8);
    EXPECT_EQ(Utf8ToGb(kCameraUtf8), kCameraGb);
    // A byte that starts no GB2312 character becomes one '?', and the characters after it still
    // convert.
    EXPECT_EQ(GbToUtf8("ab\xFF"
                       "c"),
              "ab?c");
    // A lead byte at the very end, with no second byte, also becomes '?'.
    EXPECT_EQ(GbToUtf8("cut\xC9"), "cut?");
    // The 4-byte emoji becomes a single '?'.
    EXPECT_EQ(Utf8ToGb("\xE2\x82\xAC\xF0\x9F\x98\x80"), "\x80?"); // euro sign exists in GBK, the emoji not
}

// IsDottedIPv4 wants exactly four decimal parts of 0 to 255, with no leading zeros, signs, spaces
// or empty parts; IsRouterAddress also rejects the unspecified, broadcast, multicast and loopback
// cases listed, and each case it accepts here is also dotted.
TEST(UpnpIgdAddress, OnlyAPlainRouterAddressIsAccepted) {
    struct TCase {
        const char* text;
        bool dotted;
        bool router;
    };
    const TCase cases[] = {
        {"192.168.77.1", true, true},
        {"10.0.0.138", true, true},
        {"0.0.0.0", true, false},
        {"255.255.255.255", true, false},
        {"239.255.255.250", true, false},
        {"127.0.0.1", true, false},
        {"192.168.1", false, false},
        {"192.168.1.1.", false, false},
        {"192.168.01.1", false, false},
        {"192.168.1.256", false, false},
        {" 192.168.1.1", false, false},
        {"router", false, false},
        {"", false, false},
        {"1..2.3", false, false},
        {"-1.2.3.4", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDottedIPv4(c.text), c.dotted) << c.text;
        EXPECT_EQ(IsRouterAddress(c.text), c.router) << c.text;
    }
}

TEST(UpnpIgdAddress, DescriptionUrlsStayOnTheRouter) {
    // UrlHost returns the host only for plain http (the scheme in any case) with a dotted IPv4
    // host; port and path are optional.
    EXPECT_EQ(UrlHost("http://192.168.77.1:5000/rootDesc.xml"), "192.168.77.1");
    EXPECT_EQ(UrlHost("HTTP://192.168.77.1/x"), "192.168.77.1");
    EXPECT_EQ(UrlHost("http://192.168.77.1"), "192.168.77.1");
    // A user part, https and a bracketed IPv6 host all give "", so the text before '@' cannot pass
    // for the host.
    EXPECT_EQ(UrlHost("http://192.168.77.1@10.0.0.1/x"), "");
    EXPECT_EQ(UrlHost("https://192.168.77.1/x"), "");
    EXPECT_EQ(UrlHost("http://[fe80::1]:5000/"), "");

    // The list mixes another host, a duplicate and a user-part trick with two URLs that are really
    // on the router.
    const auto urls = CandidateDescriptionUrls(
        "192.168.77.1", {"http://192.168.77.5:49152/desc.xml", "http://192.168.77.1:2869/igd.xml",
                         "http://192.168.77.1:2869/igd.xml", "http://192.168.77.1@192.168.77.5/x",
                         "http://192.168.77.1:5000/rootDesc.xml"});
    // At least the two surviving URLs plus one more; every URL must be on the router and none
    // repeated.
    ASSERT_GE(urls.size(), 3u);
    EXPECT_EQ(urls[0], "http://192.168.77.1:2869/igd.xml"); // what answered comes first
    // The second URL given that survives keeps the next place.
    EXPECT_EQ(urls[1], "http://192.168.77.1:5000/rootDesc.xml");
    for (const auto& url : urls)
        EXPECT_EQ(UrlHost(url), "192.168.77.1") << url;
    for (std::size_t i = 0; i < urls.size(); ++i)
        for (std::size_t j = i + 1; j < urls.size(); ++j)
            EXPECT_NE(urls[i], urls[j]);
}

TEST(UpnpIgdTableRows, BothProtocolsShareARowOnlyWhereTheRequestAskedForIt) {
    // Two pairs share a port, address and private port across TCP and UDP, at positions 1 and 4
    // and at positions 2 and 3.
    const std::vector<TPortMapping> mappings = {
        {7000, "UDP", "192.168.77.30", 7000, "a", true, "0"},
        {8080, "UDP", "192.168.77.10", 80, "cam", true, "0"},
        {554, "TCP", "192.168.77.11", 554, "b", true, "0"},
        {554, "UDP", "192.168.77.11", 554, "b", true, "0"},
        {8080, "TCP", "192.168.77.10", 80, "cam", true, "0"},
    };
    // Without a request's key a pair stays two rows: the program matches rows by protocol.
    EXPECT_EQ(TableFromMappings(mappings).size(), 5u);

    // Only the key (8080, .10, 80) matches a pair; the pair at 1 and 4 merges into row 1, the 554
    // pair has no key and stays as rows 2 and 3, and the .99 key matches nothing, giving four
    // rows.
    const auto rows = TableFromMappings(mappings, {{8080, "192.168.77.10", 80}, {8080, "192.168.77.99", 80}});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].protocol, "TCP+UDP");
    EXPECT_EQ(rows[1].extPort, 8080);
    EXPECT_EQ(rows[2].protocol, "TCP");
    EXPECT_EQ(rows[3].protocol, "UDP");
}

} // namespace
