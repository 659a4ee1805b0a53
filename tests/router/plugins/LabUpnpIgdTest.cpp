// The UPnP IGD plug-in against the lab router's miniupnpd, called as the program calls it: through
// the plug-in host, restricted as it runs for the program. Runs in the lab's PC namespace (qm-lab run
// --router); the mappings are checked with miniupnpc's upnpc.

#include "router/PluginHost.h"
#include "router/plugins/RequestFixture.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <string>
#include <vector>

using qm::upnp::test::Entry;
using qm::upnp::test::RequestXml;

namespace {

// Unset and empty variables both come back as null, so SetUp skips the tests when either lab
// variable is blank instead of calling the plug-in with an empty address.
const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// One plug-in call's result: the return code, the text left in the exchange buffer, and the rows
// parsed from it; rows stays empty unless the code is qmPluginOk.
struct TAnswer {
    unsigned char code = 0xFF;
    std::string document;
    std::vector<Entry> rows;
};

// Tests reach the router through Call, which runs the plug-in in the plug-in host, and check the
// router's side separately through Listed, so an answer that reports a mapping the router lacks
// does not pass.
class LabUpnpIgd : public ::testing::Test {
  protected:
    // Both variables must be non-empty or every test is skipped; hostPath comes from the build's
    // QM_PLUGIN_HOST.
    void SetUp() override {
        router = Env("QM_LAB_ROUTER");
        upnpUrl = Env("QM_LAB_UPNP_URL");
        if (!router || !upnpUrl) GTEST_SKIP() << "not in a lab with a router (qm-lab run --router)";
        host.hostPath = QM_PLUGIN_HOST;
    }

    // The request goes into answer.document, which CallRouterPlugin uses as the exchange buffer
    // both ways, so on return it holds the plug-in's answer; a host fault is recorded as a
    // failure, but the call still returns its code.
    TAnswer Call(const char* exportName, const std::string& request) {
        TAnswer answer;
        answer.document = request;
        const qm::router::TPluginOutcome out = qm::router::CallRouterPlugin(
            QM_UPNP_IGD_PATH, exportName, {router, "admin", ""}, answer.document, host);
        EXPECT_EQ(out.fault, qm::router::THostFault::None) << out.why;
        // Restricted as for the program, and it still reaches the router.
        if (out.sandbox != lastSandbox) std::printf("plug-in host restrictions: %s\n", out.sandbox.c_str());
        // The restrictions line is printed only when the description changes from the previous
        // call, so a run with steady restrictions prints it once.
        lastSandbox = out.sandbox;
        answer.code = static_cast<unsigned char>(out.code);
        // A failing code returns before parsing, so rows stays empty and document holds whatever
        // the buffer was left with.
        if (answer.code != qmPluginOk) return answer;
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(answer.document.c_str())) << answer.document;
        const auto root = doc.document_element();
        // Each child of the root becomes one row, whatever its name; a missing field reads as an
        // empty string through child_value.
        for (auto e = root.first_child(); e; e = e.next_sibling())
            answer.rows.push_back(Entry{e.child_value("Name"), e.child_value("IP"), e.child_value("PubPort"),
                                        e.child_value("PriPort"), e.child_value("Protocol"),
                                        e.child_value("isUpdate"), e.child_value("Status")});
        // Count must equal the number of rows, compared as decimal text, e.g. "1" for one row.
        EXPECT_EQ(std::to_string(answer.rows.size()), root.attribute("Count").value());
        return answer;
    }

    // miniupnpd's mappings as upnpc lists them.
    std::string Listed() const {
        // The URL is single-quoted for the shell, and stderr is merged so upnpc's own errors show
        // up in the failure messages that print the listing.
        const std::string command = std::string("upnpc -u '") + upnpUrl + "' -l 2>&1";
        std::string out;
        // If the pipe cannot be opened the listing is empty, so find() returns npos for every
        // pattern.
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::array<char, 512> chunk;
            std::size_t n;
            // Reads 512-byte chunks until fread returns 0 at end of output.
            while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
                out.append(chunk.data(), n);
            pclose(pipe);
        }
        return out;
    }

    // Read by Call at call time, so a test may point it elsewhere after SetUp.
    const char* router = nullptr;
    const char* upnpUrl = nullptr;
    qm::router::TPluginHostOptions host;
    std::string lastSandbox;
};

// Same bytes as the default Status of a fixture Entry, so a row's status is compared with what a
// request sends.
const std::string kActive = "\xD3\xD0\xD0\xA7";

// Full round trip: read, add, read back, remove; the first check expects the router to start with
// no mappings.
TEST_F(LabUpnpIgd, AddsAndRemovesTheCamerasMapping) {
    const TAnswer empty = Call(QM_PLUGIN_EXPORT_GET, "");
    ASSERT_EQ(empty.code, qmPluginOk);
    EXPECT_TRUE(empty.rows.empty()) << empty.document;

    // Fields are name, address, public port, private port, protocol and mark; mark "1" asks for an
    // add, Status keeps its default.
    const Entry camera{"192.168.77.10:8080", "192.168.77.10", "8080", "80", "TCP", "1"};
    const TAnswer added = Call(QM_PLUGIN_EXPORT_SET, RequestXml({camera}));
    ASSERT_EQ(added.code, qmPluginOk);
    ASSERT_EQ(added.rows.size(), 1u) << added.document;
    // What the program checks after a write: address, ports, protocol and status as sent.
    EXPECT_EQ(added.rows[0].ip, "192.168.77.10");
    EXPECT_EQ(added.rows[0].pubPort, "8080");
    EXPECT_EQ(added.rows[0].priPort, "80");
    EXPECT_EQ(added.rows[0].protocol, "TCP");
    EXPECT_EQ(added.rows[0].status, kActive);
    EXPECT_EQ(added.rows[0].name, "192.168.77.10:8080");
    // upnpc lists a mapping as public port->address:private port, so this pattern shows the router
    // really holds it.
    EXPECT_NE(Listed().find("8080->192.168.77.10:80"), std::string::npos) << Listed();

    const TAnswer read = Call(QM_PLUGIN_EXPORT_GET, "");
    ASSERT_EQ(read.code, qmPluginOk);
    ASSERT_EQ(read.rows.size(), 1u);
    // A read marks every row "0", so the row can be sent back as it is.
    EXPECT_EQ(read.rows[0].isUpdate, "0");

    Entry remove = read.rows[0];
    // Re-marking the row read back as "3" asks for its removal.
    remove.isUpdate = "3";
    const TAnswer removed = Call(QM_PLUGIN_EXPORT_SET, RequestXml({remove}));
    ASSERT_EQ(removed.code, qmPluginOk);
    EXPECT_TRUE(removed.rows.empty()) << removed.document;
    EXPECT_EQ(Listed().find("192.168.77.10:80"), std::string::npos) << Listed();
}

TEST_F(LabUpnpIgd, BothProtocolsAreMappedAndRemovedTogether) {
    // One request entry for both protocols.
    const Entry both{"cam rtsp", "192.168.77.10", "5554", "554", "TCP+UDP", "1"};
    const TAnswer added = Call(QM_PLUGIN_EXPORT_SET, RequestXml({both}));
    ASSERT_EQ(added.code, qmPluginOk);
    ASSERT_EQ(added.rows.size(), 1u) << added.document;
    // It is answered as one row because the request named both protocols in one entry.
    EXPECT_EQ(added.rows[0].protocol, "TCP+UDP");
    const std::string listed = Listed();
    // On the router the entry becomes two mappings, one per protocol, each listed on its own line.
    EXPECT_NE(listed.find("TCP  5554->192.168.77.10:554"), std::string::npos) << listed;
    EXPECT_NE(listed.find("UDP  5554->192.168.77.10:554"), std::string::npos) << listed;

    Entry remove = both;
    remove.isUpdate = "3";
    const TAnswer removed = Call(QM_PLUGIN_EXPORT_SET, RequestXml({remove}));
    ASSERT_EQ(removed.code, qmPluginOk);
    EXPECT_TRUE(removed.rows.empty()) << removed.document;
    // No mapping on port 5554 remains for either protocol.
    EXPECT_EQ(Listed().find("5554->"), std::string::npos);
}

TEST_F(LabUpnpIgd, ARefusedMappingLeavesTheRouterAsItWas) {
    // The router maps only to its own LAN: the second entry is refused, the first taken back.
    const TAnswer answer =
        Call(QM_PLUGIN_EXPORT_SET, RequestXml({Entry{"cam", "192.168.77.10", "8081", "80", "TCP", "1"},
                                               Entry{"elsewhere", "10.9.9.9", "8082", "80", "TCP", "1"}}));
    // The whole write fails with qmPluginOtherFailure, and the checks below require that neither
    // port is mapped afterwards, not even the first entry's.
    EXPECT_EQ(answer.code, qmPluginOtherFailure);
    const std::string listed = Listed();
    EXPECT_EQ(listed.find("8081->"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("8082->"), std::string::npos) << listed;
}

TEST_F(LabUpnpIgd, NoRouterAtTheAddress) {
    // A LAN address where nothing answers (the search finds only the router, which is elsewhere).
    router = "192.168.77.99";
    EXPECT_EQ(Call(QM_PLUGIN_EXPORT_GET, "").code, qmPluginTableUnreadable);
}

} // namespace
