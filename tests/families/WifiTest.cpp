/*
 * Tests Wi-Fi support across the camera families. Two pure helpers come first: the scan-answer
 * parser, and the mapping between CTP security numbers and their names. Next, each family's form
 * validation and what picking a scanned network puts into the form. Families without Wi-Fi must
 * report NotOffered, clear their outputs and send nothing. The last test runs scan, load and write
 * against a local server. It compares the exact request targets and the Authorization header that
 * the MoI and binary dialects send.
 */
#include "families/Ctp/CtpWifi.h"
#include "families/Family.h"
#include "families/MoI/MoIWifi.h"
#include "protocols/HttpFetch.h"
#include "support/HttpTestServer.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace qm;
using family::FamilyOf;
using family::TOutcome;
using family::TWiFi;
using family::TWifiForm;
using family::TWifiFormError;

// ---- Pure parts -------------------------------------------------------------------------------------------

TEST(WifiScanAnswer, EveryEntryKeepsOnlyWhatItsOwnStatementsSay) {
    // The second entry has no security and no mode: it must not inherit the first entry's.
    const std::string answer =
        "var ap_number=5;\r\n"
        "var ap_ssid[0] ='Office';\r\nvar ap_security[0]=4;\r\nvar ap_dbm0[0]='70';\r\n"
        "var ap_mode[0]=1;\r\n"
        "var ap_ssid[1]='Guest';\r\nvar ap_dbm0[1]='40';\r\n"
        "var ap_ssid[2]='Cafe[ch6]';\r\nvar ap_security[2]=x;\r\nvar ap_mode[2]=0;\r\n"
        "var ap_ssid[3]='';\r\nvar ap_security[3]=0;\r\n"
        "var ap_security[4]=2;\r\n"
        "var ap_ssid[9]='NotAnnounced';\r\n";
    // ap_number=5 limits the entries to 0–4, so entry 9 is ignored. Entry 3 has an empty SSID and
    // entry 4 has none, so both are dropped. A missing signal value gives an empty string. A
    // missing or non-numeric security or mode gives nullopt.
    const std::vector<TWiFi> want = {
        {"Office", "70", 4, 1},
        {"Guest", "40", std::nullopt, std::nullopt},
        {"Cafe", "", std::nullopt, 0}, // cut before "[", security not a number
    };
    EXPECT_EQ(family::ParseWifiScanAnswer(answer), want);
    // A negative count gives an empty list. So does an HTML page without var statements, even if
    // it contains an ap_ssid assignment.
    EXPECT_TRUE(family::ParseWifiScanAnswer("var ap_number=-3;").empty());
    EXPECT_TRUE(family::ParseWifiScanAnswer("<html>ap_ssid[0]=1;</html>").empty());
}

TEST(WifiCtpSecurity, ScanNumbersAndNamesMatch) {
    struct Case {
        int flag, auth, cipher;
        std::optional<int> index;
    };
    // When the flag field is 0, the result is index 0 whatever the other two fields say.
    // Combinations outside the table give nullopt, not a raw number.
    const Case cases[] = {
        {0, 2, 2, 0},            // not encrypted, whatever else it says
        {1, 0, 0, 1},            // WEP
        {1, 1, 2, 2},            // WPA AES
        {1, 1, 1, 3},            // WPA TKIP
        {1, 2, 2, 4},            // WPA2 AES
        {1, 3, 1, 5},            // WPA2 (or more) TKIP
        {1, 2, 0, std::nullopt}, // a cipher the list does not have: unknown, not "as read"
        {1, -1, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        ctp::TWiFi2 ap;
        ap.ScanField3 = c.flag;
        ap.ScanField4 = c.auth;
        ap.ScanField5 = c.cipher;
        EXPECT_EQ(family::CtpSecurityIndex(ap), c.index) << c.flag << "," << c.auth << "," << c.cipher;
    }
    // Round trip: the names produced for each index 0–5, once stored in a device config, must map
    // back to the same index.
    for (int i = 0; i <= 5; ++i) {
        ctp::TDEVWiFi config;
        std::tie(config.WifiAuthMode, config.WifiEncrypType) = family::CtpSecurityNames(i);
        EXPECT_EQ(family::CtpSecurityIndex(config), i);
    }
    EXPECT_EQ(family::CtpSecurityNames(0), std::make_pair(std::string("NONE"), std::string()));
    EXPECT_EQ(family::CtpSecurityNames(4), std::make_pair(std::string("WPA2PSK"), std::string("AES")));
}

TEST(WifiForm, HalfValidFormsAreRefused) {
    // Every case starts from this fresh, valid WPA form and changes one thing, so the expected
    // error is caused by that change alone.
    auto wpa = [] {
        TWifiForm f;
        f.Ssid = "Office";
        f.Security = 4;
        f.WpaPsk = "goodsecret";
        return f;
    };
    struct Case {
        const char* what;
        int family;
        std::function<void(TWifiForm&)> change;
        TWifiFormError error;
        std::string field;
    };
    // Notable rules: 64 hex digits are a valid key, and an SSID may have at most 32 bytes. Blanks
    // and the characters & % # are unsafe in the HTTP families. A CTP key may contain inner
    // blanks, but not a trailing one or a line break. An unknown mode is an error except for CTP.
    // Field names follow the request parameters, and WEP keys are numbered from 1.
    const Case cases[] = {
        {"valid WPA", dfMoI, [](TWifiForm&) {}, TWifiFormError::None, ""},
        {"64 hex digits", dfCgi, [](TWifiForm& f) { f.WpaPsk = std::string(64, 'a'); }, TWifiFormError::None,
         ""},
        {"no SSID", dfCgi, [](TWifiForm& f) { f.Ssid.clear(); }, TWifiFormError::NoSsid, "ssid"},
        {"33-byte SSID", dfCgi, [](TWifiForm& f) { f.Ssid = std::string(33, 's'); },
         TWifiFormError::SsidTooLong, "ssid"},
        {"blank in SSID", dfCgi, [](TWifiForm& f) { f.Ssid = "My Home"; }, TWifiFormError::UnsafeValue,
         "ssid"},
        {"& in key", dfBinary, [](TWifiForm& f) { f.WpaPsk = "pass&word"; }, TWifiFormError::UnsafeValue,
         "wpa_psk"},
        {"% in WEP key 3", dfMoI, [](TWifiForm& f) { f.Keys[2] = "ab%cd"; }, TWifiFormError::UnsafeValue,
         "key3"},
        {"blank inside a CTP key", dfCtp, [](TWifiForm& f) { f.WpaPsk = "my good key"; },
         TWifiFormError::None, ""},
        {"blank ending a CTP key", dfCtp, [](TWifiForm& f) { f.WpaPsk = "goodsecret "; },
         TWifiFormError::UnsafeValue, "wpa_psk"},
        {"line break in a CTP key", dfCtp, [](TWifiForm& f) { f.WpaPsk = "good\r\nsecret"; },
         TWifiFormError::UnsafeValue, "wpa_psk"},
        {"short WPA key", dfCgi, [](TWifiForm& f) { f.WpaPsk = "short"; }, TWifiFormError::BadShareKey,
         "wpa_psk"},
        {"unknown security", dfMoI, [](TWifiForm& f) { f.Security = -1; }, TWifiFormError::ChooseSecurity,
         ""},
        {"unknown type", dfMoI, [](TWifiForm& f) { f.Mode = -1; }, TWifiFormError::ChooseSecurity, ""},
        {"unknown type, CTP", dfCtp, [](TWifiForm& f) { f.Mode = -1; }, TWifiFormError::None, ""},
        {"wireless off: unknowns do not matter", dfCgi,
         [](TWifiForm& f) {
             // With the wireless switch off, an unknown security and an empty key pass, but an
             // unsafe SSID is still refused in the next case.
             f.Enable = false;
             f.Security = -1;
             f.WpaPsk.clear();
         },
         TWifiFormError::None, ""},
        {"wireless off: still no unsafe value", dfCgi,
         [](TWifiForm& f) {
             f.Enable = false;
             f.Ssid = "a#b";
         },
         TWifiFormError::UnsafeValue, "ssid"},
        {"WEP 128-bit hex key 2", dfMoI,
         [](TWifiForm& f) {
             // Key slot 1 is both the default and the one given 26 hex digits with KeyBits 1, and
             // the form passes.
             f.Security = 1;
             f.DefKey = 1;
             f.KeyBits[1] = 1;
             f.Keys[1] = std::string(26, 'F');
         },
         TWifiFormError::None, ""},
        {"WEP ASCII key of a hex length", dfMoI,
         [](TWifiForm& f) {
             // With KeyFormat 1, a 10-character key is refused as BadWepKey on key1, even though
             // every character is a hex digit.
             f.Security = 1;
             f.KeyFormat = 1;
             f.Keys[0] = "0123456789";
         },
         TWifiFormError::BadWepKey, "key1"},
        {"CTP WEP key in the share key", dfCtp,
         [](TWifiForm& f) {
             // For CTP the WEP key is checked in WpaPsk, and five characters are accepted there.
             f.Security = 1;
             f.WpaPsk = "abcde";
         },
         TWifiFormError::None, ""},
    };
    for (const Case& c : cases) {
        TWifiForm f = wpa();
        c.change(f);
        // Validation goes through the family, so the same form can pass for one family and fail
        // for another.
        const family::TWifiFormCheck check = FamilyOf(c.family).CheckWifiForm(f);
        EXPECT_EQ(check.Error, c.error) << c.what;
        if (c.error != TWifiFormError::None) {
            EXPECT_EQ(check.Field, c.field) << c.what;
        }
    }
}

// ---- What each family offers --------------------------------------------------------------------------

TEST(WifiFamilies, WhatAPickPutsIntoTheForm) {
    struct Case {
        const char* what;
        int family;
        TWiFi network;
        bool joinable;
        std::optional<int> security, mode;
        bool ClearKey;
    };
    // Security 6 makes a network unjoinable for the binary and CTP families, while for a CGI
    // camera it only leaves Security unset. Only the CGI family sets ClearKey. CTP forces mode 0
    // even when the scan had none. The vendor library's family joins nothing.
    const Case cases[] = {
        {"listed WPA2", dfMoI, {"A", "", 4, 1}, true, 4, 1, false},
        {"unjoinable", dfBinary, {"A", "", 6, 0}, false, {}, {}, false},
        {"unknown security and type",
         dfMoI,
         {"A", "", std::nullopt, 7},
         true,
         std::nullopt,
         std::nullopt,
         false},
        // A CGI camera's key is typed anew, and its security 6 is only not one of the list.
        {"CGI", dfCgi, {"A", "", 2, 0}, true, 2, 0, true},
        {"CGI security 6", dfCgi, {"A", "", 6, 0}, true, std::nullopt, 0, true},
        // A CTP camera joins infrastructure networks only.
        {"CTP", dfCtp, {"A", "", 5, std::nullopt}, true, 5, 0, false},
        {"CTP unjoinable", dfCtp, {"A", "", 6, 0}, false, {}, {}, false},
        {"vendor library", dfVendorLib, {"A", "", 0, 0}, false, {}, {}, false},
    };
    for (const Case& c : cases) {
        const std::optional<family::TWifiPick> pick = FamilyOf(c.family).PickWifi(c.network);
        // ASSERT, not EXPECT, so a mismatch in joinability stops the test before pick is read.
        ASSERT_EQ(pick.has_value(), c.joinable) << c.what;
        if (!pick) continue;
        EXPECT_EQ(pick->Security, c.security) << c.what;
        EXPECT_EQ(pick->Mode, c.mode) << c.what;
        EXPECT_EQ(pick->ClearKey, c.ClearKey) << c.what;
    }
}

TEST(WifiFamilies, OnlyTheWizardsFamiliesOfferIt) {
    // The server accepts everything, so the zero request count at the end can only mean that the
    // families without Wi-Fi sent nothing.
    test::HttpTestServer server(test::canned::Always(test::canned::Status(200, "var result=\"ok\";")));
    const family::TCameraAddress at{"", "127.0.0.1", server.Port()};
    for (int code : {dfMoI, dfBinary, dfCgi, dfCtp})
        EXPECT_TRUE(FamilyOf(code).WifiFields().offered) << code;
    EXPECT_TRUE(FamilyOf(dfCtp).WifiFields().ssidFromList);
    EXPECT_FALSE(FamilyOf(dfCtp).WifiFields().wirelessSwitch);
    for (int code : {int{dfVendorLib}, int{dfNone}, 77}) {
        SCOPED_TRACE(code);
        const family::TCameraFamily& f = FamilyOf(code);
        EXPECT_FALSE(f.WifiFields().offered);
        family::TExchange exchange;
        // Both outputs are pre-filled, so the test can prove that NotOffered empties the network
        // list and resets shown, and does not leave old content behind.
        family::TWifiNetworks networks{{"stale", "", 0, 0}};
        std::optional<family::TWifiShown> shown = family::TWifiShown{};
        EXPECT_EQ(f.ScanWifi(at, {"admin", "pw1"}, networks, exchange), TOutcome::NotOffered);
        EXPECT_TRUE(networks.empty());
        EXPECT_EQ(f.LoadWifi(at, {"admin", "pw1"}, {}, shown, exchange), TOutcome::NotOffered);
        EXPECT_FALSE(shown);
        EXPECT_EQ(f.WriteWifi(at, {"admin", "pw1"}, TWifiForm{}, exchange), TOutcome::NotOffered);
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

// ---- The MO_I and binary families' requests -----------------------------------------------------------

TEST(WifiParamsRequests, EachDialectAsksItsOwnPrograms) {
    // Some numbers are outside their lists: wifi_encrypt=9 must load as security -1, and
    // wifi_key3_bits=5 as KeyBits 1. The third WEP key and the old WPA key are read into the form.
    const std::string params = "var wifi_enable=1;\r\nvar wifi_ssid='Office';\r\nvar wifi_mode=0;\r\n"
                               "var wifi_encrypt=9;\r\nvar wifi_authtype=1;\r\nvar wifi_defkey=2;\r\n"
                               "var wifi_keyformat=1;\r\nvar wifi_key3='abcde';\r\nvar wifi_key3_bits=5;\r\n"
                               "var wifi_wpa_psk='oldsecret1';\r\n";
    // The server chooses its reply by the ending of the path, so both dialects' prefixed and
    // unprefixed paths get the same answers. set_wifi.cgi answers that a reboot is required.
    test::HttpTestServer server([&](const test::SeenRequest& req) {
        const std::string path = req.Path();
        if (path.ends_with("get_wifi_scan_result.cgi"))
            return test::canned::Status(
                200, "var ap_number=1;\r\nvar ap_ssid[0]='Office';\r\nvar ap_security[0]=4;\r\n");
        if (path.ends_with("get_params.cgi")) return test::canned::Status(200, params);
        if (path.ends_with("set_wifi.cgi")) return test::canned::Status(200, "var reboot_required=1;\r\n");
        return test::canned::Status(200, "var result=\"ok\";\r\n");
    });
    const family::TCameraAddress at{"", "127.0.0.1", server.Port()};
    const family::TAccount account{"admin", "pw1"};
    TWifiForm form;
    form.Ssid = "Office";
    form.Security = 4;
    form.WpaPsk = "newsecret9";
    // Both dialects append the same query built from the form. It holds every WEP key and bit-size
    // field even when they are empty or zero.
    const std::string written =
        "&channel=5&enable=1&ssid=Office&mode=0&encrypt=4&authtype=0&keyformat=0&defkey=0"
        "&key1=&key2=&key3=&key4=&key1_bits=0&key2_bits=0&key3_bits=0&key4_bits=0"
        "&wpa_psk=newsecret9";
    struct Case {
        int family;
        std::vector<std::string> targets;
    };
    // The MoI dialect sends the scan request twice and uses user/pwd throughout. The binary
    // dialect puts scan, set and reboot under /cgi-bin/ with loginuse/loginpas, but reads the scan
    // result and the parameters with user/pwd. Neither dialect puts credentials in the reboot
    // query.
    const Case cases[] = {
        {dfMoI,
         {// MO_I cameras are asked twice before they scan.
          "/wifi_scan.cgi?user=admin&pwd=pw1&next_url=wireless.htm",
          "/wifi_scan.cgi?user=admin&pwd=pw1&next_url=wireless.htm",
          "/get_wifi_scan_result.cgi?user=admin&pwd=pw1", "/get_params.cgi?user=admin&pwd=pw1",
          "/set_wifi.cgi?next_url=rebootme.htm&user=admin&pwd=pw1" + written,
          "/reboot.cgi?next_url=reboot.htm"}},
        {dfBinary,
         {"/cgi-bin/wifi_scan.cgi?loginuse=admin&loginpas=pw1&next_url=wireless.htm",
          "/get_wifi_scan_result.cgi?user=admin&pwd=pw1", "/get_params.cgi?user=admin&pwd=pw1",
          "/cgi-bin/set_wifi.cgi?next_url=rebootme.htm&loginuse=admin&loginpas=pw1" + written,
          "/cgi-bin/reboot.cgi?next_url=reboot.htm"}},
    };
    // The server keeps every request from both cases, so seen marks where the previous case's
    // requests end.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const family::TCameraFamily& f = FamilyOf(c.family);
        family::TExchange exchange;
        family::TWifiNetworks networks;
        ASSERT_EQ(f.ScanWifi(at, account, networks, exchange), TOutcome::Done);
        // The scan answer had no ap_mode, so the mode stays unset.
        EXPECT_EQ(networks, (family::TWifiNetworks{{"Office", "", 4, std::nullopt}}));
        std::optional<family::TWifiShown> shown;
        ASSERT_EQ(f.LoadWifi(at, account, networks, shown, exchange), TOutcome::Done);
        ASSERT_TRUE(shown);
        // Numbers outside their lists are unknown (security) or the nearest entry (the rest).
        EXPECT_EQ(shown->Form.Security, -1);
        EXPECT_EQ(shown->Form.Ssid, "Office");
        EXPECT_EQ(shown->Form.Keys[2], "abcde");
        EXPECT_EQ(shown->Form.KeyBits[2], 1);
        EXPECT_EQ(shown->Form.DefKey, 2);
        EXPECT_EQ(shown->Form.WpaPsk, "oldsecret1");
        EXPECT_EQ(shown->Listed, -1);
        ASSERT_EQ(f.WriteWifi(at, account, form, exchange), TOutcome::Done);

        const std::vector<test::SeenRequest> requests = server.Requests();
        std::vector<std::string> targets;
        for (std::size_t i = seen; i < requests.size(); ++i) {
            targets.push_back(requests[i].target);
            // Every request, including the reboot that carries no credentials in its query, must
            // send Basic authentication for the account.
            EXPECT_EQ(requests[i].Header("Authorization"), http::BasicAuthValue("admin", "pw1"));
        }
        seen = requests.size();
        EXPECT_EQ(targets, c.targets);
    }
}

} // namespace
