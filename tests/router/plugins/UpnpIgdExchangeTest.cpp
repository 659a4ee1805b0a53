// The plug-in's two exports on an in-memory router: what reaches the router, in which order, what
// comes back to the program, and that a refused write leaves the router as it was.

#include "router/plugins/UpnpIgdExchange.h"

#include "router/PluginAbi.h"
#include "router/plugins/RequestFixture.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <pugixml.hpp>

using namespace qm::upnp;
using qm::upnp::test::Entry;
using qm::upnp::test::RequestXml;

namespace {

// Reply codes of the fake port: GetSpecific and Delete return 714 when the pair is absent,
// GetEntry returns 713 once the index reaches the table size, and Add returns 718 when another
// client holds the pair.
constexpr int kNoSuchEntry = 714;
constexpr int kArrayIndexInvalid = 713;
constexpr int kConflict = 718;

// A router with miniupnpd's habits: one mapping per public port and protocol, an update when the
// same client asks again, 718 when another client holds the port.
struct TFakeRouter {
    // Add keeps at most one mapping per public port and protocol, replacing in place or appending,
    // so tests can check both the size and the order of the table after a request.
    std::vector<TPortMapping> table;
    std::string refusedClient; // additions for this client are refused (as a router's deny rule)
    bool unreachable = false;  // every call fails to reach it
    bool endless = false;      // answers every index
    // Counts every call of the four methods, failed ones included, so a test can prove the router
    // was never reached or was asked exactly kMaxTableEntries times.
    int calls = 0;
};

// Each opened port works on the same TFakeRouter, so changes made through one port are seen
// through the next. Every method counts the call first and then fails with -3 when the router is
// unreachable, before it looks at the table.
class TFakePort : public TIgdPort {
  public:
    explicit TFakePort(TFakeRouter& r) : r_(r) {}
    int GetEntry(int index, TPortMapping& out) override {
        ++r_.calls;
        if (r_.unreachable) return -3;
        // Index 0 gives public port 1, index 59999 gives 60000 and index 60000 gives 1 again. With
        // no end of table and a description of kMaxDescriptionBytes, only a cap inside the plug-in
        // can end the walk.
        if (r_.endless) {
            out = {static_cast<std::uint16_t>(1 + index % 60000),
                   "TCP",
                   "192.168.77.10",
                   80,
                   std::string(kMaxDescriptionBytes, 'd'),
                   true,
                   "0"};
            return 0;
        }
        // With two entries, indices 0 and 1 answer and index 2 returns 713, which is how
        // ReadsTheWholeTable gets exactly two rows.
        if (index >= static_cast<int>(r_.table.size())) return kArrayIndexInvalid;
        out = r_.table[static_cast<std::size_t>(index)];
        return 0;
    }
    int GetSpecific(std::uint16_t extPort, const std::string& protocol, TPortMapping& out) override {
        ++r_.calls;
        if (r_.unreachable) return -3;
        const auto it = Find(extPort, protocol);
        if (it == r_.table.end()) return kNoSuchEntry;
        out = *it;
        return 0;
    }
    // The deny rule is checked first (606), then ownership. Another client's mapping on the pair
    // gives 718, the same client's mapping is overwritten at its position, and a new pair is
    // appended at the end.
    int Add(const TPortMapping& m) override {
        ++r_.calls;
        if (r_.unreachable) return -3;
        if (m.client == r_.refusedClient) return 606;
        const auto it = Find(m.extPort, m.protocol);
        if (it != r_.table.end() && it->client != m.client) return kConflict;
        if (it != r_.table.end())
            *it = m;
        else
            r_.table.push_back(m);
        return 0;
    }
    // Removes whatever holds the pair, whichever client it belongs to. Keeping another device's
    // port is therefore left to the plug-in, as RemovalNeverTakesAPortFromAnotherDevice checks.
    int Delete(std::uint16_t extPort, const std::string& protocol) override {
        ++r_.calls;
        if (r_.unreachable) return -3;
        const auto it = Find(extPort, protocol);
        if (it == r_.table.end()) return kNoSuchEntry;
        r_.table.erase(it);
        return 0;
    }

  private:
    // Linear search on port and exact protocol text, so a request for "TCP+UDP" never matches a
    // stored "TCP" or "UDP" entry.
    std::vector<TPortMapping>::iterator Find(std::uint16_t extPort, const std::string& protocol) {
        return std::find_if(r_.table.begin(), r_.table.end(), [&](const TPortMapping& m) {
            return m.extPort == extPort && m.protocol == protocol;
        });
    }
    // Refers to the fixture's router, which lives as long as the test that creates the ports.
    TFakeRouter& r_;
};

// The program's side of a call: a zero-filled area with the input document at its start.
class UpnpIgdExchange : public ::testing::Test {
  protected:
    // Zero-filled so a test can tell whether the plug-in wrote here: area[0] stays 0 when the
    // answer went elsewhere.
    std::vector<char> area = std::vector<char>(QM_PLUGIN_BUFFER_SIZE, 0);
    // Passed by address because the exports may repoint it; tests compare it with area.data() to
    // learn where the answer lies.
    char* buffer = area.data();
    TFakeRouter router;
    int opened = 0;

    // Each call of the returned opener counts one opening and hands out a new port onto the same
    // router; the router address argument is ignored.
    TIgdOpener Opener() {
        return [this](const std::string&) -> std::unique_ptr<TIgdPort> {
            ++opened;
            return std::make_unique<TFakePort>(router);
        };
    }
    // The assertion leaves room for the terminating NUL that memcpy copies, so area.size() - 1
    // bytes is the longest document accepted.
    void Put(const std::string& document) {
        ASSERT_LT(document.size(), area.size());
        std::memcpy(area.data(), document.c_str(), document.size() + 1);
    }
    unsigned char Set(const std::string& request) {
        Put(request);
        return RunSetPortForward("192.168.77.1", &buffer, Opener());
    }
    // The answer's rows as "IP/PubPort/PriPort/Protocol/Status".
    std::vector<std::string> AnswerRows() const {
        // Parses whatever buffer points at now, the area or the plug-in's own storage. Status
        // becomes "on" only when it equals one fixed encoded text; any other value reads as "off".
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(buffer));
        std::vector<std::string> rows;
        for (auto e = doc.document_element().first_child(); e; e = e.next_sibling())
            rows.push_back(std::string(e.child_value("IP")) + "/" + e.child_value("PubPort") + "/" +
                           e.child_value("PriPort") + "/" + e.child_value("Protocol") + "/" +
                           (std::string(e.child_value("Status")) == "\xD3\xD0\xD0\xA7" ? "on" : "off"));
        // Count must agree with the number of child elements, e.g. "2" for the two rows of
        // ReadsTheWholeTable.
        EXPECT_EQ(std::to_string(rows.size()), doc.document_element().attribute("Count").value());
        return rows;
    }
};

// kOther is enabled TCP and kGame disabled UDP, so the answer rows read "on" and "off"
// respectively.
const TPortMapping kOther{8080, "TCP", "192.168.77.20", 80, "nvr", true, "0"};
const TPortMapping kGame{7000, "UDP", "192.168.77.30", 7000, "game", false, "0"};

// A two-row answer fits into the area, so buffer must not be repointed. Rows follow the router's
// index order.
TEST_F(UpnpIgdExchange, ReadsTheWholeTable) {
    router.table = {kOther, kGame};
    ASSERT_EQ(RunGetPortForward("192.168.77.1", &buffer, Opener()), qmPluginOk);
    EXPECT_EQ(buffer, area.data());
    EXPECT_EQ(AnswerRows(),
              (std::vector<std::string>{"192.168.77.20/8080/80/TCP/on", "192.168.77.30/7000/7000/UDP/off"}));
}

// Each bad address or buffer is refused by both exports. Then a Count of 3 with no children and a
// public port of 80800, above 65535, are refused as well. opened and calls staying 0 proves that
// none of these reached the router.
TEST_F(UpnpIgdExchange, BadArgumentsAndRequestsNeverReachTheRouter) {
    // A buffer variable that holds null, unlike the case with no variable at all.
    char* none = nullptr;
    struct TCase {
        const char* what;
        const char* routerIp;
        char** buffer;
    };
    const TCase cases[] = {
        {"no router address", nullptr, &buffer},
        {"router address not dotted", "router.lan", &buffer},
        {"broadcast as router", "255.255.255.255", &buffer},
        {"no buffer variable", "192.168.77.1", nullptr},
        {"no buffer", "192.168.77.1", &none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunGetPortForward(c.routerIp, c.buffer, Opener()), qmPluginParameterError) << c.what;
        EXPECT_EQ(RunSetPortForward(c.routerIp, c.buffer, Opener()), qmPluginParameterError) << c.what;
    }
    EXPECT_EQ(Set("<PortForwards Count=\"3\"/>"), qmPluginDataFormat);
    EXPECT_EQ(Set(RequestXml({Entry{"cam", "192.168.77.10", "80800", "80", "TCP", "1"}})),
              qmPluginParameterError);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(router.calls, 0);
}

// With no NUL inside the area, the request has no end there and must be refused as malformed.
TEST_F(UpnpIgdExchange, ARequestFillingTheWholeAreaIsNotReadBeyondIt) {
    std::fill(area.begin(), area.end(), 'A'); // no NUL anywhere
    EXPECT_EQ(RunSetPortForward("192.168.77.1", &buffer, Opener()), qmPluginDataFormat);
}

// An opener that returns no port and a router that fails every call both end in
// qmPluginTableUnreadable. The empty request is put in place so that Set gets past parsing to the
// opener.
TEST_F(UpnpIgdExchange, NoRouterOrAnUnreadableTable) {
    auto none = [](const std::string&) { return std::unique_ptr<TIgdPort>(); };
    EXPECT_EQ(RunGetPortForward("192.168.77.1", &buffer, none), qmPluginTableUnreadable);
    Put(RequestXml({}));
    EXPECT_EQ(RunSetPortForward("192.168.77.1", &buffer, none), qmPluginTableUnreadable);
    router.unreachable = true;
    EXPECT_EQ(RunGetPortForward("192.168.77.1", &buffer, Opener()), qmPluginTableUnreadable);
}

// Status 3 asks to remove nvr's mapping and status 1 asks to add the camera's on the same port.
// Only with the removal first does the addition avoid 718. The camera's mapping then lands at
// index 1, after kGame.
TEST_F(UpnpIgdExchange, PortGivenUpToTheCameraIsFreedBeforeTheCameraGetsIt) {
    // The program's request after the user agreed to take port 8080 from another device.
    router.table = {kGame, kOther};
    const auto code = Set(RequestXml({
        Entry{"game", "192.168.77.30", "7000", "7000", "UDP", "0", "\xCE\xDE\xD0\xA7"},
        Entry{"nvr", "192.168.77.20", "8080", "80", "TCP", "3"},
        Entry{"192.168.77.10:8080", "192.168.77.10", "8080", "80", "TCP", "1"},
    }));
    ASSERT_EQ(code, qmPluginOk);
    // The removed nvr row is absent from the answer, and the camera's row is on.
    EXPECT_EQ(AnswerRows(),
              (std::vector<std::string>{"192.168.77.30/7000/7000/UDP/off", "192.168.77.10/8080/80/TCP/on"}));
    ASSERT_EQ(router.table.size(), 2u);
    EXPECT_EQ(router.table[1].description, "192.168.77.10:8080");
}

// Steps: remove nvr, add cam on 8080 for TCP and UDP, then add cam2, which the deny rule refuses
// with 606. The router must end as it began: nvr's mapping is back with its description, and
// neither of cam's additions remains.
TEST_F(UpnpIgdExchange, ARefusedAdditionPutsTheRouterBack) {
    router.table = {kOther, kGame};
    router.refusedClient = "192.168.77.11";
    const auto code = Set(RequestXml({
        Entry{"nvr", "192.168.77.20", "8080", "80", "TCP", "3"},
        Entry{"cam", "192.168.77.10", "8080", "80", "TCP+UDP", "1"},
        Entry{"cam2", "192.168.77.11", "8081", "80", "TCP", "1"},
    }));
    EXPECT_EQ(code, qmPluginOtherFailure);
    ASSERT_EQ(router.table.size(), 2u);
    EXPECT_TRUE(std::any_of(router.table.begin(), router.table.end(), [](const TPortMapping& m) {
        return m.extPort == 8080 && m.protocol == "TCP" && m.client == "192.168.77.20" &&
               m.description == "nvr";
    }));
    EXPECT_TRUE(std::none_of(router.table.begin(), router.table.end(),
                             [](const TPortMapping& m) { return m.client == "192.168.77.10"; }));
}

// The camera's own 8080 mapping is overwritten without conflict, then cam2 is refused. The old
// intPort 81 and description "before" must be written back.
TEST_F(UpnpIgdExchange, AnUpdatedMappingIsRestoredWhenALaterStepFails) {
    router.table = {{8080, "TCP", "192.168.77.10", 81, "before", true, "0"}};
    router.refusedClient = "192.168.77.11";
    const auto code = Set(RequestXml({
        Entry{"cam", "192.168.77.10", "8080", "80", "TCP", "1"},
        Entry{"cam2", "192.168.77.11", "8081", "80", "TCP", "1"},
    }));
    EXPECT_EQ(code, qmPluginOtherFailure);
    ASSERT_EQ(router.table.size(), 1u);
    EXPECT_EQ(router.table[0].intPort, 81);
    EXPECT_EQ(router.table[0].description, "before");
}

TEST_F(UpnpIgdExchange, RemovalNeverTakesAPortFromAnotherDevice) {
    // Since the program read the table, port 8080 went to 192.168.77.21.
    router.table = {{8080, "TCP", "192.168.77.21", 80, "new owner", true, "0"}};
    const auto code = Set(RequestXml({
        Entry{"nvr", "192.168.77.20", "8080", "80", "TCP", "3"},
        Entry{"cam", "192.168.77.10", "8080", "80", "TCP", "1"},
    }));
    EXPECT_EQ(code, qmPluginOtherFailure);
    ASSERT_EQ(router.table.size(), 1u);
    EXPECT_EQ(router.table[0].client, "192.168.77.21");
}

// Both protocols get 714 on deletion; the request still succeeds and the answer has no rows.
TEST_F(UpnpIgdExchange, RemovingWhatIsAlreadyGoneSucceeds) {
    EXPECT_EQ(Set(RequestXml({Entry{"nvr", "192.168.77.20", "8080", "80", "TCP+UDP", "3"}})), qmPluginOk);
    EXPECT_TRUE(AnswerRows().empty());
}

// TCP+UDP becomes two router entries, one per protocol, so the table grows from 1 to 3, yet the
// answer folds them back into one row.
TEST_F(UpnpIgdExchange, BothProtocolsMapBothAndAnswerAsOneRow) {
    router.table = {kGame};
    ASSERT_EQ(Set(RequestXml({
                  Entry{"game", "192.168.77.30", "7000", "7000", "UDP", "0", "\xCE\xDE\xD0\xA7"},
                  Entry{"cam", "192.168.77.10", "554", "554", "TCP+UDP", "1"},
              })),
              qmPluginOk);
    EXPECT_EQ(router.table.size(), 3u);
    EXPECT_EQ(AnswerRows(), (std::vector<std::string>{"192.168.77.30/7000/7000/UDP/off",
                                                      "192.168.77.10/554/554/TCP+UDP/on"}));
}

// The walk stops after exactly kMaxTableEntries GetEntry calls. Full-length descriptions make the
// answer too large for the area, so buffer is repointed to the plug-in's storage.
TEST_F(UpnpIgdExchange, AnEndlessTableIsCutAndALargeAnswerComesFromThePlugInsOwnStorage) {
    router.endless = true;
    ASSERT_EQ(RunGetPortForward("192.168.77.1", &buffer, Opener()), qmPluginOk);
    EXPECT_EQ(router.calls, kMaxTableEntries);
    // The answer does not fit into the program's area: the area stays untouched.
    EXPECT_NE(buffer, area.data());
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(AnswerRows().size(), static_cast<std::size_t>(kMaxTableEntries));
}

} // namespace
