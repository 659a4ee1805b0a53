/*
 * Checks the family table and the families' account checks. Each family code, and also the unknown
 * code 77, maps to a shared TCameraFamily object whose capability flags, upgrade route, firmware
 * extension and factory account must match a row of the table. Account checks are sent to a local
 * HttpTestServer to see which answers count as acceptance, that an unsafe password sends nothing,
 * and that a check waiting on a silent camera ends when another thread raises the cancel flag. The
 * last test splits LAN URLs into host and port, and refuses the malformed ones.
 */
#include "families/Family.h"

#include "protocols/CancelFlag.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace qm;
using family::FamilyOf;
using family::TOutcome;
using family::TUpgradeRoute;

TEST(Families, EachCodeAnswersForItsKindOfCamera) {
    struct Row {
        std::int32_t code;
        const char* letter;
        bool inWizard, wizardWrites, dataPort, carriesLogin, checksFirst;
        TUpgradeRoute route;
        const char* extension;
        const char* factoryPassword;
    };
    // The code 77 is no known family, and it must behave exactly like dfNone: empty letter, no
    // wizard and no upgrade route. Both Ctp and the vendor library carry a built-in factory
    // password; the others have an empty one.
    const Row rows[] = {
        {dfMoI, "F", true, true, false, false, false, TUpgradeRoute::HttpUpload, "bin", ""},
        {dfBinary, "H", true, true, true, true, false, TUpgradeRoute::HttpUpload, "bin", ""},
        {dfCgi, "T", true, true, false, false, true, TUpgradeRoute::HttpUpload, "bin", ""},
        {dfCtp, "E", true, true, false, true, false, TUpgradeRoute::CtpSession, "pk2", "tulve"},
        {dfVendorLib, "H", false, false, false, true, false, TUpgradeRoute::None, "bin", "tulve"},
        {dfNone, "", false, false, false, false, false, TUpgradeRoute::None, "bin", ""},
        {77, "", false, false, false, false, false, TUpgradeRoute::None, "bin", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        const family::TCameraFamily& f = FamilyOf(r.code);
        EXPECT_EQ(f.SeriesLetter(), r.letter);
        EXPECT_EQ(f.InWizard(), r.inWizard);
        EXPECT_EQ(f.WizardWritesNetwork(), r.wizardWrites);
        EXPECT_EQ(f.MapsDataPort(), r.dataPort);
        EXPECT_EQ(f.SettingCarriesLogin(), r.carriesLogin);
        EXPECT_EQ(f.ChecksAccountFirst(), r.checksFirst);
        EXPECT_EQ(f.UpgradeRoute(), r.route);
        EXPECT_EQ(f.FirmwareExtension(), r.extension);
        EXPECT_EQ(f.FactoryAccount().user, "admin");
        EXPECT_EQ(f.FactoryAccount().password, r.factoryPassword);
        // A built-in password can be changed in the option file.
        EXPECT_EQ(f.FactoryAccount().password.empty(), f.FactoryAccount().passwordOption.empty());
    }
    TDevInfo ctpCamera;
    ctpCamera.Family = dfCtp;
    // Looking a family up through a device record uses its Family field. The address comparison
    // shows that the same shared object is returned, not a copy.
    EXPECT_EQ(&FamilyOf(ctpCamera), &FamilyOf(dfCtp));
}

TEST(Families, WhatAFamilyLacksIsNotOffered) {
    family::TExchange exchange;
    TDevInfo cam;
    for (std::int32_t code : {std::int32_t{dfNone}, std::int32_t{77}}) {
        cam.Family = code;
        // The same object serves as both the old and the new record. Any family that offers
        // nothing must return NotOffered before it looks at them.
        EXPECT_EQ(FamilyOf(code).WriteNetwork(cam, cam, {"admin", ""}, exchange), TOutcome::NotOffered);
        EXPECT_EQ(FamilyOf(code).CheckAccount({"", "127.0.0.1", 80}, {"admin", ""}, exchange),
                  TOutcome::NotOffered);
        // Port 1 on loopback normally has no listener, so the families that offer nothing must
        // simply report no answer.
        EXPECT_FALSE(FamilyOf(code).WebAnswers("http://127.0.0.1:1", exchange));
    }
    // The vendor library's cameras are only written through the library; without it nothing is sent.
    EXPECT_EQ(FamilyOf(dfVendorLib).WriteNetwork(cam, cam, {"admin", "x"}, exchange), TOutcome::NotOffered);
    EXPECT_EQ(FamilyOf(dfVendorLib).CheckAccount({"", "127.0.0.1", 80}, {"admin", ""}, exchange),
              TOutcome::NotOffered);
}

TEST(Families, ParamsAccountCheckOfTheMoIAndBinaryFamilies) {
    auto reply = [](int status, std::string body, std::string location = {}) {
        test::Reply r;
        r.status = status;
        r.body = std::move(body);
        if (!location.empty()) r.headers = {{"Location", location}};
        return r;
    };
    // The server picks its reply by a substring of the request target. Any password not named
    // below gets a 401.
    test::HttpTestServer server([reply](const test::SeenRequest& req) {
        auto has = [&](const char* pwd) { return req.target.find(pwd) != std::string::npos; };
        // Only a 200 page that defines a variable with a value counts as the account being
        // accepted.
        if (has("pwd=good")) return reply(200, "var ip=\"1.2.3.4\";");
        // Answers that are no acceptance: a page that merely mentions "var", "Auth Failed", a redirect
        // to a page that would pass.
        if (has("pwd=page")) return reply(200, "<script>var x=1;</script>");
        if (has("pwd=authfailed")) return reply(200, "var result=\"Auth Failed\";");
        // The redirect points at a URL that would pass. The check must not follow it, so the
        // result stays Account.
        if (has("pwd=moved")) return reply(302, "", "/get_params.cgi?user=admin&pwd=good");
        return reply(401, "no");
    });
    family::TExchange exchange;
    const family::TCameraAddress at{"", "127.0.0.1", server.Port()};
    for (std::int32_t code : {std::int32_t{dfMoI}, std::int32_t{dfBinary}}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(FamilyOf(code).CheckAccount(at, {"admin", "good"}, exchange), TOutcome::Done);
        for (const char* refused : {"bad", "page", "authfailed", "moved"})
            EXPECT_EQ(FamilyOf(code).CheckAccount(at, {"admin", refused}, exchange), TOutcome::Account)
                << refused;
    }
    // The request count is taken before the unsafe password, so the test can show that refusing it
    // sent nothing.
    const std::size_t sent = server.RequestCount();
    // A value that would change the request is refused without a request.
    EXPECT_EQ(FamilyOf(dfMoI).CheckAccount(at, {"admin", "a&b=c"}, exchange), TOutcome::UnsafeAccount);
    EXPECT_EQ(server.RequestCount(), sent);
}

TEST(Families, ACancelledCheckEndsBeforeTheCameraAnswers) {
    // A silent reply never answers, so the check can only end through the cancel flag.
    test::Reply silence;
    silence.kind = test::Reply::Kind::Silence;
    test::HttpTestServer server([silence](const test::SeenRequest&) { return silence; });
    TCancelFlag cancel;
    family::TExchange exchange;
    exchange.cancel = &cancel;
    // Raising the flag only after the server has seen the request means the cancel lands while the
    // check is waiting for a reply, and not before it starts. The 5-second wait bounds a hang.
    std::thread raiser([&] {
        server.WaitForRequests(1, std::chrono::seconds(5));
        cancel.Raise();
    });
    EXPECT_EQ(FamilyOf(dfMoI).CheckAccount({"", "127.0.0.1", server.Port()}, {"admin", "pw"}, exchange),
              TOutcome::Cancelled);
    // The thread uses the stack's cancel flag and server, so it is joined before they go out of
    // scope.
    raiser.join();
    EXPECT_TRUE(exchange.Cancelled());
}

} // namespace

TEST(Families, LanAddressesAreSplitIntoHostAndPort) {
    const struct {
        const char* url;
        bool portRequired;
        const char* host; // nullptr: refused
        std::uint16_t port;
    } cases[] = {
        {"http://192.168.1.20:8001", false, "192.168.1.20", 8001},
        {"http://192.168.1.20", false, "192.168.1.20", 80},
        {"http://192.168.1.20/index.htm", false, "192.168.1.20", 80},
        {"http://192.168.1.20", true, nullptr, 0}, // the family needs the port
        {"http://192.168.1.20:0", false, nullptr, 0},
        {"http://192.168.1.20:65536", false, nullptr, 0},
        {"http://192.168.1.20:", false, nullptr, 0},
        {"http://192.168.1.20:8a", false, nullptr, 0},
        {"http://camera.local:80", false, nullptr, 0}, // an address, not a name
        {"http://evil.example#@192.168.1.20", false, nullptr, 0},
        {"https://192.168.1.20", false, nullptr, 0},
        {"192.168.1.20:80", false, nullptr, 0},
    };
    for (const auto& c : cases) {
        // Among the refused cases: a missing port when the family needs one, port 0, port 65536,
        // an empty or non-numeric port, a host name instead of an address, a fragment and userinfo
        // trick, https, and an address with no scheme. Any path after the host is ignored, and
        // port 80 is taken when none is given.
        const auto at = qm::family::ParseLanUrl(c.url, c.portRequired);
        if (!c.host) {
            EXPECT_FALSE(at) << c.url;
            continue;
        }
        ASSERT_TRUE(at) << c.url;
        EXPECT_EQ(at->host, c.host) << c.url;
        EXPECT_EQ(at->port, c.port) << c.url;
    }
}
