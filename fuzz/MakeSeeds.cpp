// Writes the seed corpora of the fuzz targets into a folder (qm-fuzz-seeds DIR; DIR/NAME/ per target):
// datagrams and answers from the camera simulator's encoders, documents and files as the program and
// its peers write them, small. The corpora in the repository were made by it; run it again after a
// wire format changes and commit what changed.

#include "FuzzInput.h"
#include "camsim/BinaryFamily.h"
#include "camsim/Camera.h"
#include "camsim/CgiFamily.h"
#include "camsim/CtpFamily.h"
#include "camsim/MoiFamily.h"
#include "router/HostWire.h"
#include "router/PortMapping.h"
#include "shell/CodePage.h"
#include "shell/Oem.h"
#include "upgrade/UpgradePackage.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace qm;
using camsim::Family;

namespace {

// Seeds collected per target name as (file name, bytes) pairs; nothing is written until main has
// called every builder, and the map's key order decides the order the target folders are written
// in. Two seeds with the same name in one target would end as one file, the later one.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> seeds;

void Seed(const std::string& target, const std::string& name, std::string bytes) {
    seeds[target].emplace_back(name, std::move(bytes));
}

// A seed of a target whose first byte chooses the reader.
void Picked(const std::string& target, const std::string& name, unsigned which, std::string_view rest) {
    // The chosen byte goes first because Pick takes input[0] % count; a value below the target's
    // count therefore selects that reader unchanged, e.g. 7 of the cgi target's 8 selects
    // Versions.
    Seed(target, name, std::string(1, static_cast<char>(which)) + std::string(rest));
}

// Two texts for the readers that take a second one after a 0 byte.
std::string Pair(std::string_view first, std::string_view second) {
    // The 0 byte is part of the returned string, so the pair keeps both texts and the boundary
    // between them.
    return std::string(first) + '\0' + std::string(second);
}

// Built in the layout the discovery target's VendorReport reads: "VL", 6 MAC bytes, 4 bytes of
// ports and flags, then six fields each ended by a 0 byte.
std::string VendorReport(const camsim::Camera& c) {
    std::string r = "VL";
    r += std::string("\x02\x00\x5E\x10\x00\x07", 6);
    r += std::string("\x00\x50\x00\x01", 4);
    // The six fields are name, ip, netmask, gateway, extra and dns; the extra field is filled with
    // the camera's name.
    for (const std::string* f : {&c.name, &c.ip, &c.netmask, &c.gateway, &c.name, &c.dns1}) {
        r += *f;
        r += '\0';
    }
    return r;
}

// One camera per family, all derived with index 1 at the same address, gives a discovery seed per
// family and one "all-families" seed of every family's datagrams in this order.
void Datagrams() {
    std::vector<std::string> mixed;
    const std::pair<Family, const char*> families[] = {{Family::MoI, "moi"},
                                                       {Family::Ctp, "ctp"},
                                                       {Family::Cgi, "cgi"},
                                                       {Family::Binary, "binary"},
                                                       {Family::Vendor, "vendor"}};
    for (const auto& [family, name] : families) {
        const camsim::Camera c = camsim::DeriveCamera(family, 1, "192.168.1.71");
        std::vector<std::string> sequence;
        switch (family) {
        case Family::MoI:
            sequence = {camsim::EncodeMoiAnswer(c)};
            break;
        case Family::Ctp:
            sequence = {camsim::EncodeCtpReply(c)};
            break;
        case Family::Cgi:
            sequence = {camsim::EncodeCgiAnswer(c), camsim::EncodeCgiSettingAnswer(1)};
            break;
        case Family::Binary:
            sequence = {camsim::EncodeBinaryAnnouncement(c), camsim::EncodeBinaryDeviceAnswer(c),
                        camsim::EncodeBinaryDdnsAnswer(c)};
            // The binary exchange target gets the announcement, device and DDNS answers in
            // protocol order, and a second order in which a DDNS block arrives before any device
            // block has been stored, so its look-up by MAC finds nothing the first time.
            Seed("binary_exchange", "exchange", fuzz::ChunkText(sequence));
            Seed("binary_exchange", "ddns-first",
                 fuzz::ChunkText({camsim::EncodeBinaryDdnsAnswer(c), camsim::EncodeBinaryDeviceAnswer(c),
                                  camsim::EncodeBinaryDdnsAnswer(c)}));
            break;
        case Family::Vendor:
            sequence = {VendorReport(c)};
            break;
        }
        // The same camera again with another address: the list must update, not add.
        const camsim::Camera moved = camsim::DeriveCamera(family, 1, "192.168.1.72");
        // Only the MO_I and CTP sequences get the moved camera appended; the other families' seeds
        // hold one address.
        if (family == Family::MoI) sequence.push_back(camsim::EncodeMoiAnswer(moved));
        if (family == Family::Ctp) sequence.push_back(camsim::EncodeCtpReply(moved));
        Seed("discovery", name, fuzz::ChunkText(sequence));
        mixed.insert(mixed.end(), sequence.begin(), sequence.end());
    }
    // Each message in the mixed sequence keeps its own length prefix, so the target can still
    // split the mixed seed into the same datagrams.
    Seed("discovery", "all-families", fuzz::ChunkText(mixed));
}

void CgiAnswers() {
    // Case 0 of the cgi target, the bare grammar: quote and escape forms, an indexed name, a line
    // with no statement and spaces around a value.
    Picked("cgi", "grammar", 0,
           "var alias=\"Hof\";\r\nvar ip='192.168.1.90';\r\nvar port=81;\r\nvar name=\"a\\\"b\\x41\";\r\n"
           "var x[1]=-7;\r\nbroken line\r\nvar y= spaced ;\r\n");
    const std::string scan =
        "var ap_number=2;\r\nvar ap_ssid[0]='HomeNet';\r\nvar ap_mac[0]='02:AC:00:00:00:01';\r\n"
        "var ap_security[0]=4;\r\nvar ap_dbm0[0]='82';\r\nvar ap_dbm1[0]='82';\r\n"
        "var ap_mode[0]=0;\r\nvar ap_ssid[1] ='Guest';\r\nvar ap_security[1]=0;\r\n"
        "var ap_dbm0[1]='64';\r\nvar ap_mode[1]=1;\r\n";
    Picked("cgi", "scan", 1, scan);
    const std::string params = "var wifi_enable=1;\r\nvar wifi_ssid='HomeNet';\r\nvar wifi_mode=0;\r\n"
                               "var wifi_encrypt=4;\r\nvar wifi_authtype=0;\r\nvar wifi_defkey=0;\r\n"
                               "var wifi_keyformat=0;\r\nvar wifi_key1='';\r\nvar wifi_key1_bits=0;\r\n"
                               "var wifi_wpa_psk='secret12';\r\n";
    Picked("cgi", "params", 2, params);
    Picked("cgi", "factory", 3,
           "var factory_index=10;\r\nvar factory_server=\"ddns.example.test\";\r\nvar factory_port=808;\r\n"
           "var factory_user=\"cam42\";\r\nvar factory_passwd=\"pw\";\r\n");
    // The same scan and settings texts also go to the MO_I readers, cases 4 and 5, so one grammar
    // feeds two decoders.
    Picked("cgi", "moi-scan", 4, scan);
    Picked("cgi", "moi-params", 5, params);
    Picked("cgi", "moi-ddns", 6,
           "var ddns_service=7;\r\nvar ddns_proxy_svr=\"ddns.example.test\";\r\nvar ddns_proxy_port=808;\r\n"
           "var ddns_user=\"cam42\";\r\nvar ddns_pwd=\"pw\";\r\n");
    // Versions splits at the first newline, so this compares two versions in both orders and each
    // with itself.
    Picked("cgi", "versions", 7, "48.2.0.121\n48.10.0.1");
}

void CtpReplies() {
    const camsim::Camera c = camsim::DeriveCamera(Family::Ctp, 1, "192.168.1.71");
    // Case 0 of the ctp target reads the rest as a stream to frame; case 1 hands it straight to
    // the body readers.
    Picked("ctp", "status", 0, camsim::EncodeCtpAnswer(200, "OK", "-status 0\r\n\r\n"));
    Picked("ctp", "wifi", 0,
           camsim::EncodeCtpAnswer(200, "OK",
                                   "-enable 1\r\n-ssid HomeNet\r\n-authmode WPA2PSK\r\n"
                                   "-encryptype AES\r\n-key secret12\r\n-dhcpen 1\r\n\r\n"));
    std::string scan;
    std::size_t index = 0;
    const auto points = camsim::ParseAccessPoints(camsim::kDefaultAccessPoints).value();
    for (const camsim::AccessPoint& ap : points)
        scan += camsim::EncodeCtpScanLine(ap, index++);
    Picked("ctp", "scan", 0, camsim::EncodeCtpAnswer(200, "OK", scan));
    // Two replies back to back: only the first is parsed, so the stream-length cut sees more bytes
    // after a complete reply.
    Picked("ctp", "two-replies", 0,
           camsim::EncodeCtpAnswer(401, "Unauthorized", "") +
               camsim::EncodeCtpAnswer(200, "OK", "-status 3\r\n"));
    Picked("ctp", "search-answer", 1, camsim::EncodeCtpReply(c));
    // The scan lines without a reply around them, so DecodeWifiScan is reached without the framing
    // first.
    Picked("ctp", "scan-body", 1, scan);
}

void Documents() {
    const std::string status = *cp::FromUtf8(router::kStatusInEffect, "GBK");
    // Each entry uses one port for both public and private port and protocol:port as its order id;
    // mark fills the isUpdate element.
    auto entry = [&](const std::string& name, const std::string& ip, const std::string& port,
                     const std::string& protocol, const std::string& mark) {
        return "<PortForward><Name>" + name + "</Name><IP>" + ip + "</IP><PubPort>" + port +
               "</PubPort><PriPort>" + port + "</PriPort><Protocol>" + protocol + "</Protocol><Status>" +
               status + "</Status><OrderId>" + protocol + ":" + port + "</OrderId><isUpdate>" + mark +
               "</isUpdate></PortForward>";
    };
    const std::string table =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?><PortForwards Count=\"2\" MaxCount=\"32\">" +
        entry("NAS", "192.168.1.20", "8080", "TCP", "0") +
        entry("cam", "192.168.1.10", "81", "TCP+UDP", "0") + "</PortForwards>";
    Picked("port_mapping", "table", 0, table);
    const std::string request =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?><PortForwards Count=\"3\" MaxCount=\"32\">" +
        entry("NAS", "192.168.1.20", "8080", "TCP", "0") +
        entry("cam", "192.168.1.10", "81", "TCP+UDP", "1") + entry("old", "192.168.1.11", "82", "UDP", "3") +
        "</PortForwards>";
    // The verify reader takes the request and the table as two texts after a 0 byte, the same form
    // Pair builds.
    Picked("port_mapping", "verify", 1, request + std::string(1, '\0') + table);
    Picked("port_mapping", "request", 2, request);
    Picked("port_mapping", "texts", 3, status + " camera <1>");

    router::wire::TReply reply;
    reply.document = table;
    reply.sandbox = "landlock:6 seccomp";
    Picked("plugin_frames", "reply", 0, router::wire::Encode(reply));
    // Replaced by aggregate initialisation in field order, leaving the document empty.
    reply = {1, 6, "", "the plug-in crashed", ""};
    Picked("plugin_frames", "refused", 0, router::wire::Encode(reply));
    router::wire::TRequest asked;
    asked.op = router::wire::TOp::Set;
    asked.library = "/usr/lib/quillmoor/Router/upnp_igd.so";
    asked.routerIp = "192.168.1.1";
    asked.user = "admin";
    asked.document = request;
    // Case 1 of the plugin_frames target reads request frames; case 0 reads replies.
    Picked("plugin_frames", "request", 1, router::wire::Encode(asked));
}

void Packages() {
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    const std::string cmd = "flash rootfs";
    const std::vector<upgrade::TPackageEntry> entries = {
        {"FILE", "rootfs.img", data}, {"CMD ", "", {cmd.begin(), cmd.end()}}, {"NOTE", "", {1, 2, 3}}};
    const auto package = upgrade::BuildPackage(entries);
    Seed("upgrade_package", "package", std::string(package.begin(), package.end()));
    // Written without a chosen byte: the upgrade target reads the whole input.
    Seed("upgrade_package", "moi-system", "BNEG" + std::string(60, '\x11'));
    Seed("upgrade_package", "reply", "REPLY Continue 1\r\n");
}

void Replies() {
    // The seed name is derived from the reply: "1203.0.113.5:81" has '2' second and '1' first, so
    // "online"; "0IDS_SERVER_NOID" gives its text after the first character;
    // "1ERRIDS_SERVER_NOAUTH" has 'E' second, so "noauth".
    for (const char* reply :
         {"1203.0.113.5:81", "0IDS_SERVER_NOID", "0IDS_SERVER_OFFLINE", "1ERRIDS_SERVER_NOAUTH"})
        Picked("ddns", reply[1] == 'E' ? "noauth" : reply[0] == '1' ? "online" : reply + 1, 0, reply);
    // Case 1 decodes and then checks that re-encoding round-trips; case 2 encodes any text.
    Picked("ddns", "base64", 1, "Y2FtNDI6cHc=");
    Picked("ddns", "plain", 2, "cam42:pw");
}

void Files() {
    // Sections and keys with spaces, quotes and a lower-case repeat of a section name.
    Picked("ini", "language", 0,
           "[Global]\r\nLanguage=English\r\nFontName=Tahoma\r\n\r\n[StrRes]\r\nIDS_SET_DONE=Done.$nAgain?\r\n"
           "IDS_X = \"quoted value\" \r\n[strres]\r\nIDS_Y=1\r\n");
    // The second catalogue entry has only a name and a path that climbs out of its folder, while
    // Count says 2.
    Picked("ini", "catalogue", 1,
           "[Router]\r\nCount=2\r\n[ROUTER]\r\nRcnName1=" + *cp::FromUtf8("路由器", "GB18030") +
               "\r\nRenName1=UPnP IGD router\r\nrpath1=upnp_igd.so\r\nsha2561=00ff\r\nVersion1=1.0.0.2\r\n"
               "RenName2=Bad\r\nrpath2=../x.so\r\n");
    Picked("ini", "big5", 3, "[Global]\r\nLanguage=" + *cp::FromUtf8("繁體中文", "BIG5") + "\r\n");
    Picked("ini", "option", 0, "[Setting]\r\nLang=en\r\nAdvanced=0\r\n[PluginTrust]\r\nab12=1\r\n");
    // Section, key and value are each enciphered with the one-argument Cipher and written as
    // hexadecimal.
    const std::string key = oem::Hex(oem::Cipher("title"));
    Picked("ini", "oem", 0,
           "[" + oem::Hex(oem::Cipher("Setting")) + "]\r\n" + key + "=" +
               oem::Hex(oem::Cipher("Camera Tool")) + "\r\n");
    // The cipher target takes the first two bytes as a big-endian key, here 0x7C73, and the rest
    // as text.
    Seed("cipher", "text", "\x7C\x73" + std::string("Camera Tool"));
    // With key 1, the text is itself hexadecimal, so the target's Unhex branch succeeds and its
    // result is deciphered.
    Seed("cipher", "hex", std::string("\x00\x01", 2) + oem::Hex("Setting"));

    // Each netenv reader is chosen by the first byte; cases 1 to 4 take two texts joined by a 0
    // byte.
    Picked("netenv", "routes", 0,
           "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
           "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
           "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    Picked("netenv", "resolv", 1,
           Pair("# generated\nnameserver 127.0.0.53\noptions edns0\n",
                "nameserver 192.168.1.1\nnameserver ::1\n"));
    Picked(
        "netenv", "nm-profile", 2,
        Pair("[connection]\nid=Wired 1\nuuid=0123-abcd\ntype=ethernet\n[ipv4]\nmethod=auto\n", "connection"));
    Picked("netenv", "dhclient", 3,
           Pair("lease {\n  interface \"eth0\";\n  fixed-address 192.168.1.50;\n}\n", "192.168.1.50"));
    Picked("netenv", "lease-name", 4, Pair("internal-0123-abcd-eth0.lease", "eth0"));
    Picked("netenv", "mac", 5, "02:00:5e:10:00:ab\n");
}

} // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output folder; anything else exits with 2 before any seed is
    // built.
    if (argc != 2) {
        std::fprintf(stderr, "usage: qm-fuzz-seeds DIR\n");
        return 2;
    }
    Datagrams();
    CgiAnswers();
    CtpReplies();
    Documents();
    Packages();
    Replies();
    Files();
    // Each target gets its own subfolder, created with any missing parents, and every seed is
    // written in binary mode with its exact size so embedded 0 bytes are kept.
    for (const auto& [target, files] : seeds) {
        const fs::path dir = fs::path(argv[1]) / target;
        fs::create_directories(dir);
        for (const auto& [name, bytes] : files)
            std::ofstream(dir / name, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
