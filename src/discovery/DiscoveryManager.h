#pragma once
// The found-device list and the discovery that keeps it fresh.
//
// Five UDP listener sockets broadcast the searches of every family and receive the answers. Each socket
// has a receive thread that hands what it read to the UI thread through THandOver and waits; decoding,
// merging and aging therefore all run on the UI thread and the list needs no lock. The UI drives the
// 1-second tick by calling Tick(). Cameras of the vendor library's family are found by that library
// (TFind_VendorLib), whose reports reach MergeDevice on the UI thread the same way.

#include "discovery/Broadcast.h"
#include "discovery/CgiSearch.h"
#include "discovery/DevInfo.h"
#include "discovery/VendorLib.h"
#include "protocols/HandOver.h"
#include "protocols/Udp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qm {

struct TDiscoveryConfig {
    // Where every search goes. Tests on loopback point it at 127.0.0.1 and at the simulator's ports.
    std::string searchAddress = "255.255.255.255";
    std::string bindAddress = "0.0.0.0";
    // First port tried by each listener, IdUDPServer1 .. IdUDPServer5.
    std::array<std::uint16_t, 5> firstPort = {10001, 10000, 10002, 7999, 6800};
    int portRange = 1000;
    std::uint16_t moiPort = 10000; // MO_I query, "IMAGIAQUERY,0"
    std::uint16_t sq610Port = 4000;
    std::uint16_t uicamPort = 10139;
    std::uint16_t ctpPort = 7999;
    std::uint16_t binaryPort = 6801;
    // The CGI family's search runs on a socket of its own.
    cgi::TCgiNetConfig cgi;
    // The vendor search library: empty for the one beside the program (TFind_VendorLib::DefaultPath),
    // "-" for none. The library decides itself where its searches go.
    std::string vendorLibrary;
    // The adapters every broadcast goes out through, read again before each search pass so that an
    // adapter that comes up, goes down or changes its address counts from the next pass on. Empty:
    // the computer's own (netenv::ReadBroadcastLinks).
    std::function<TLinks()> links;

    // Everything on 127.0.0.1, listeners from portBase on: for tests and benchmarks, which must never
    // broadcast on a real network.
    static TDiscoveryConfig Loopback(std::uint16_t portBase) {
        TDiscoveryConfig c;
        c.searchAddress = c.bindAddress = "127.0.0.1";
        c.firstPort = {static_cast<std::uint16_t>(portBase + 1), portBase,
                       static_cast<std::uint16_t>(portBase + 2), static_cast<std::uint16_t>(portBase + 100),
                       static_cast<std::uint16_t>(portBase + 200)};
        c.portRange = 50;
        c.cgi.bindAddress = c.cgi.broadcastAddress = "127.0.0.1";
        c.cgi.searchPort = 0;
        c.cgi.settingPort = 0;
        c.vendorLibrary = "-"; // its searches would go to the real network
        return c;
    }
};

// Why the list is empty, as far as discovery can tell.
enum class TSilence {
    Searching,      // too early to say: fewer than a few passes went out
    NoAdapter,      // no adapter can carry a broadcast: nothing was sent
    NothingReturns, // searches went out but not one datagram came back, not even the computer's own
                    // broadcasts: something on this computer (a firewall) drops what arrives
    NoCamera,       // datagrams come back, but no camera answered
};

// The cause, from the search passes since the search began, the pass in which the last datagram came
// back (0: none yet), whether the searches are broadcasts, how many adapters the last pass had, and
// whether this computer's own broadcasts come back to its listeners when nothing filters them (a
// listener holds the port its family's search goes to).
TSilence SilenceCause(int passes, int lastArrivalPass, bool broadcasting, std::size_t adapters, bool echoes);

// Binds sock to the first free port of first .. first + range - 1; false when none binds.
bool BindFirstFreePort(net::TUdpSocket& sock, const std::string& addr, std::uint16_t first, int range);

class TDiscoveryManager {
  public:
    enum class State { Stopped, Running };
    // The listener sockets, named as in the rest of the program.
    enum Server { IdUDPServer1 = 0, IdUDPServer2, IdUDPServer3, IdUDPServer4, IdUDPServer5, kServers };

    TDiscoveryManager(THandOver& ui, TDiscoveryConfig config = {});
    ~TDiscoveryManager();
    TDiscoveryManager(const TDiscoveryManager&) = delete;
    TDiscoveryManager& operator=(const TDiscoveryManager&) = delete;

    // Binds the listeners (a socket without a free port stays closed, the others work), starts their
    // receive threads, loads the vendor search library and resets the tick counter. UI thread.
    void StartDiscovery();
    // Stops the receive threads, closes the listeners, ends the vendor library's search and unloads
    // it, and clears the list. UI thread.
    void StopDiscovery();
    State GetState() const { return state_; }

    // One pass of search requests; send errors are ignored step by step. withVendor also starts the
    // vendor library's search.
    void SearchPass(int tick, bool withVendor);
    // Clears the list, then SearchPass(0, true).
    void StartSearch();
    // The 1-second tick: SearchPass(counter, false), AgeDevices, DevicesChanged, counter + 1.
    // Does nothing while paused (a firmware upgrade runs).
    void Tick();
    void SetTickPaused(bool paused) { tickPaused_ = paused; }

    // Classifies and decodes one received datagram (at most 1024 bytes are looked at). ifindex: the
    // interface it arrived on (0: not known); a binary-family follow-up goes back out through it.
    std::optional<TDevInfo> DecodeReply(std::span<const std::uint8_t> datagram, unsigned ifindex = 0);
    // True when the record was added as a new camera. Records of family -1 are ignored.
    bool MergeDevice(const TDevInfo& record);
    // Counts down every record's time to live (vendor-library records excepted) and drops expired ones.
    void AgeDevices();

    const TDevInfo* FindByMac(std::string_view mac) const;
    const TDevInfo* FindByIp(std::string_view ip) const;
    // Position of a stored record, -1 when it is no longer in the list.
    int IndexOfRecord(const TDevInfo* record) const;
    void RemoveDevice(const TDevInfo* record);
    void ClearDevices();

    std::size_t Count() const { return list_.size(); }
    const TDevInfo& At(std::size_t i) const { return *list_[i]; }
    // Reorders the list (the advanced window keeps it sorted by the user's column).
    void SortDevices(const std::function<bool(const TDevInfo&, const TDevInfo&)>& less);

    // A listener socket, for the setting commands that must go out from it (closed when unbound).
    const net::TUdpSocket& Socket(Server s) const { return sockets_[s]; }
    // Sends a setting meant for `camera` from listener s to the search address: through the adapter
    // the camera was found through, or through every adapter when that is not known. False when the
    // listener is closed or no send went out.
    bool SendSetting(Server s, std::uint16_t port, std::span<const std::uint8_t> data,
                     const TDevInfo& camera) const;
    // The same through the adapters given (see LinksFor).
    bool SendSetting(Server s, std::uint16_t port, std::span<const std::uint8_t> data,
                     const TLinks& links) const;
    // The adapters of the last search pass, and those a datagram for `camera` goes out through.
    const TLinks& Links() const { return links_; }
    TLinks LinksFor(const TDevInfo& camera) const { return qm::LinksFor(links_, camera.AdapterIndex); }
    // Why nothing was found (meaningful while the list is empty); see TSilence.
    TSilence WhyEmpty() const;
    // The local UDP ports the cameras' answers come back to, for a firewall rule: the bound listeners
    // (IdUDPServer2, 1, 3, 4, 5), then the CGI family's search and setting ports.
    std::vector<std::uint16_t> AnswerPorts() const;
    const TDiscoveryConfig& Config() const { return config_; }
    // The vendor library's adapter, for writing settings into its cameras: from StartDiscovery to
    // StopDiscovery, null otherwise or when no library is configured.
    TFind_VendorLib* VendorLib() { return vendor_.get(); }
    // Local port of a listener, 0 when it is closed.
    std::uint16_t ListenerPort(Server s) const { return sockets_[s].IsOpen() ? sockets_[s].LocalPort() : 0; }
    int TickCounter() const { return tickCounter_; }
    // Datagrams read from the listener sockets and decoded so far.
    std::uint64_t Ingested() const { return ingested_; }

    // Events, raised on the UI thread.
    std::function<void()> DevicesChanged;
    std::function<void(const TDevInfo&)> DdnsChanged;
    // A record from a listener socket or from the vendor library was added as a new camera.
    std::function<void(const TDevInfo&)> DeviceAdded;

  private:
    void ReceiveLoop(Server s);
    void Ingest(std::span<const std::uint8_t> datagram, unsigned ifindex);
    void RefreshLinks();
    bool HasLink(std::uint32_t index) const;
    // MergeDevice, then DeviceAdded when the record was new.
    void MergeFound(const TDevInfo& record);
    void Send(Server s, std::uint16_t port, std::span<const std::uint8_t> data);
    void Send(Server s, std::uint16_t port, std::string_view text);
    void Changed();

    THandOver& ui_;
    TDiscoveryConfig config_;
    std::unique_ptr<cgi::TCgiSearch> cgiSearch_;
    std::unique_ptr<TFind_VendorLib> vendor_; // StartDiscovery .. StopDiscovery
    State state_ = State::Stopped;
    std::array<net::TUdpSocket, kServers> sockets_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    int wakeFd_ = -1; // eventfd that ends the receive threads' waits
    int tickCounter_ = 0;
    std::uint64_t ingested_ = 0;
    bool tickPaused_ = false;
    TLinks links_;
    // Search passes since the start or the last StartSearch, and the pass in which the last datagram
    // arrived: what WhyEmpty reads.
    int passes_ = 0;
    int lastArrivalPass_ = 0;

    std::vector<std::unique_ptr<TDevInfo>> list_;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, TDevInfo*, TextHash, std::equal_to<>> byMac_;
};

} // namespace qm
