#pragma once
// What the program does with one kind of camera. Five families are found on the LAN, each by its own
// search and each reached its own way afterwards: MO_I and binary cameras by setting datagrams and
// plain CGI requests, CGI cameras by the CGI client, CTP cameras by the control session, and the
// vendor library's cameras through that library. Each family is one class in a folder of its own
// (MoI/, Binary/, Cgi/, Ctp/, VendorLib/); the windows ask FamilyOf(camera) and show the answer.
//
// What a family does not do is answered, not missing: "NotOffered" for an exchange, false or empty
// for a question. Exchanges run on a worker (never on a window's thread), take everything by value
// or const reference, and stop at their next safe point once the exchange's cancel flag is raised.

#include "discovery/Broadcast.h"
#include "discovery/DevInfo.h"
#include "families/Wifi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {
class TCancelFlag;
class TDiscoveryManager;
class TFind_VendorLib;
namespace cgi {
class TCgiCamera;
}
namespace ctp {
class TCtpPool;
}
} // namespace qm

namespace qm::family {

// How an exchange with a camera ended, in the terms the user is told.
enum class TOutcome {
    Done,
    NotOffered,    // the family has no such exchange
    NoConnection,  // the camera did not answer (or could not be reached)
    Account,       // the camera refused the account
    UnsafeAccount, // the account cannot be carried by the family's requests; nothing was sent
    Refused,       // the camera answered, but did not do what it was asked
    Cancelled,     // the wait was cancelled before the exchange ended
};

struct TAccount {
    std::string user, password; // trimmed by the caller
};

// The account a camera of the family leaves the factory with. A password that the option file may
// change is named by its key in the "[Account]" section.
struct TFactoryAccount {
    std::string user = "admin";
    std::string password;
    std::string passwordOption; // empty: none
};

// What one exchange works with: the program's long-lived clients (each may be null where a caller
// knows the family does not need it), the wait's cancel flag, and for setting datagrams the adapters
// to send them through (the discovery manager's LinksFor(camera), taken on the manager's thread).
struct TExchange {
    cgi::TCgiCamera* cgi = nullptr;
    ctp::TCtpPool* ctp = nullptr;
    const TDiscoveryManager* discovery = nullptr; // its listeners send the setting datagrams
    TLinks links;
    TFind_VendorLib* vendorLib = nullptr;
    const TCancelFlag* cancel = nullptr;
    bool Cancelled() const;
};

// Where a camera's web and control server is: its address as the lists show it.
struct TCameraAddress {
    std::string mac; // key of the CGI client's caches; may be empty
    std::string host;
    std::uint16_t port = 80;
};

// A camera's LAN address as the windows show it, "http://host[:port][/...]", split into a dotted IPv4
// host and a port (80 when none is given, unless portRequired); none for anything else.
std::optional<TCameraAddress> ParseLanUrl(std::string_view url, bool portRequired = false);

// How firmware reaches a camera of the family.
enum class TUpgradeRoute {
    None,       // the program offers no upgrade
    CtpSession, // a package over the control session
    HttpUpload, // a file uploaded to the camera's web server
};

// Where the DDNS check learns the camera's DDNS account.
enum class TDdnsSource {
    Record,         // the found record carries it; nothing is asked
    CameraSettings, // read from the camera's settings, then the service is asked
    CameraState,    // the camera's own DDNS client reports whether it is registered
};

// Why the camera's DDNS settings could not be read, or are not fit for the check.
enum class TDdnsFault {
    None,
    NoService,    // the settings name no DDNS service
    OtherService, // another service than the maker's
    NoServer,     // no server (or port) for the service
    NoUser,       // no DDNS user
    Refused,      // the camera refused the account (or its answer holds no settings)
    NoAnswer,     // the camera did not answer
};

struct TDdnsAccount {
    TDdnsFault fault = TDdnsFault::None;
    std::string host, user, password; // the service's host and the camera's account there
};

struct TDdnsState {
    TDdnsFault fault = TDdnsFault::None;
    int state = 5; // the camera's DDNS client: 0 registered, 1 and 4 no server, 3 not registered
};

// The DDNS account a user types for a camera.
struct TDdnsEntry {
    std::string account, password, server;
};

// Which fields of the advanced window's editor apply to the family.
struct TEditorFields {
    bool nameEditable = true; // the name is part of the family's setting
    bool ipMode = true;       // the family's setting carries the address mode
    bool pppoe = true;        // dial-up is one of its address modes
    bool ddnsPassword = true; // its DDNS password is shown
    bool dataPort = false;    // its second (data) port is shown and written
};

class TCameraFamily {
  public:
    virtual ~TCameraFamily() = default;

    // ---- Identity --------------------------------------------------------------------------------
    virtual std::int32_t Code() const = 0;
    // The family's letter in the lists ("F", "H", "E", "T"); empty for none.
    std::string_view SeriesLetter() const { return qm::SeriesLetter(Code()); }
    // Whether the wizard's camera list shows it (the vendor library's cameras only the advanced window).
    virtual bool InWizard() const { return true; }
    virtual TFactoryAccount FactoryAccount() const { return {}; }
    // The longest user name and password its account takes.
    virtual int AccountMaxLength() const { return 63; }
    virtual TEditorFields EditorFields() const { return {}; }

    // ---- Network settings ------------------------------------------------------------------------
    // Whether the wizard's IP step writes its settings (else only the advanced window's editor does).
    virtual bool WizardWritesNetwork() const { return true; }
    // Whether the account is tried at the camera's current address before its settings are written.
    virtual bool ChecksAccountFirst() const { return false; }
    // Whether the setting carries the account as the new record's login (LoginUser / LoginPassword).
    virtual bool SettingCarriesLogin() const { return false; }
    // Writes next (a copy of found with the new values) to the camera found, through the adapter it
    // was found through. Done when the setting went out, and for families whose camera confirms it,
    // when it did.
    virtual TOutcome WriteNetwork(const TDevInfo& found, const TDevInfo& next, const TAccount& account,
                                  TExchange& exchange) const;

    // ---- Account and web check -------------------------------------------------------------------
    // Whether the address of an account check must name its port (no default port for the family).
    virtual bool AddressNeedsPort() const { return false; }
    // Done when the camera at address accepted the account.
    virtual TOutcome CheckAccount(const TCameraAddress& address, const TAccount& account,
                                  TExchange& exchange) const;
    // Whether the camera answers at its (new) LAN address "http://host[:port]" after a restart.
    virtual bool WebAnswers(const std::string& lanUrl, TExchange& exchange) const;

    // ---- DDNS ------------------------------------------------------------------------------------
    virtual TDdnsSource DdnsSource() const { return TDdnsSource::Record; }
    // For CameraSettings (Record: the record's own server, user and password). lanUrl is the camera's
    // "http://host[:port]".
    virtual TDdnsAccount ReadDdnsAccount(const TDevInfo& camera, const std::string& lanUrl,
                                         const TAccount& account, TExchange& exchange) const;
    // For CameraState (else NoAnswer).
    virtual TDdnsState ReadDdnsState(const TDevInfo& camera, const TAccount& account,
                                     TExchange& exchange) const;
    // Whether the wizard can write a DDNS account into the camera, and the writing (the camera then
    // registers itself anew).
    virtual bool WritesDdns() const { return false; }
    virtual TOutcome WriteDdns(const std::string& lanUrl, const TAccount& account, const TDdnsEntry& entry,
                               TExchange& exchange) const;

    // ---- Internet and port mapping ---------------------------------------------------------------
    // The camera's address on the Internet: "http://" + DdnsUser + the DDNS server's domain (from its
    // first "." up to a ":"), with ":" + HttpPort when the port is mapped one to one and not 80. A server
    // without a domain gives defaultDomain (".example.net"), or nothing when that is empty. Nothing
    // without user or server, or when either holds a character a host name cannot (the address goes
    // to the browser: "evil.example/#" must not open another host).
    virtual std::string InternetAddress(const TDevInfo& camera, std::string_view defaultDomain) const;
    // Whether the router must also forward the camera's data port (besides its web port).
    virtual bool MapsDataPort() const { return false; }

    // ---- Upgrade ---------------------------------------------------------------------------------
    virtual TUpgradeRoute UpgradeRoute() const { return TUpgradeRoute::None; }
    // The extension of the files the upgrade dialog offers ("bin", "pk2").
    virtual std::string_view FirmwareExtension() const { return "bin"; }

    // ---- Wi-Fi -----------------------------------------------------------------------------------
    // Which parts of the Wi-Fi form apply (a family without Wi-Fi answers none).
    virtual TWifiFields WifiFields() const { return {}; }
    // The access points the camera sees now, into networks (emptied first; as many as the camera
    // listed, also when the scan then failed).
    virtual TOutcome ScanWifi(const TCameraAddress& address, const TAccount& account, TWifiNetworks& networks,
                              TExchange& exchange) const;
    // The camera's current wireless settings, named against its latest scan (scanned). Done with shown
    // empty: the camera answered, but the family shows nothing of its answer.
    virtual TOutcome LoadWifi(const TCameraAddress& address, const TAccount& account,
                              const TWifiNetworks& scanned, std::optional<TWifiShown>& shown,
                              TExchange& exchange) const;
    // What a click on the scanned network puts into the form; none: a network the camera cannot join
    // (the form is left as it is).
    virtual std::optional<TWifiPick> PickWifi(const TWiFi&) const { return std::nullopt; }
    // Whether the family's requests can write the form (see CheckWifiFormWith).
    virtual TWifiFormCheck CheckWifiForm(const TWifiForm&) const { return {}; }
    // Writes the form (checked by CheckWifiForm) and asks the camera to restart with it: Done when the
    // camera took it and the restart request went out; Refused when it did not take it. A value the
    // requests cannot carry is refused without sending anything (UnsafeAccount for the account).
    virtual TOutcome WriteWifi(const TCameraAddress& address, const TAccount& account, const TWifiForm& form,
                               TExchange& exchange) const;
};

// The family of a record's code; a family that offers nothing for a code without one.
const TCameraFamily& FamilyOf(std::int32_t code);
inline const TCameraFamily& FamilyOf(const TDevInfo& camera) {
    return FamilyOf(camera.Family);
}

} // namespace qm::family
