#pragma once
// The CGI family's search and network setting: the sockets and the receive thread around CgiWire.
//
// The search broadcasts "DH" 0x0101 from a socket of its own and listens for answers on a short-lived
// receive thread; each decoded record is handed to the UI thread through THandOver::RunSync and the
// thread waits until the receiver has run. Stop() ends a running thread within one wait slice, also
// while it waits for a UI thread that is itself the one stopping, and joins it.

#include "discovery/Broadcast.h"
#include "discovery/DevInfo.h"
#include "protocols/HandOver.h"
#include "protocols/Udp.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace qm::cgi {

struct TCgiNetConfig {
    std::string bindAddress = "0.0.0.0";
    std::string broadcastAddress = "255.255.255.255";
    std::uint16_t cameraPort = 8600;  // where searches and settings go
    std::uint16_t searchPort = 3565;  // local port of the search socket (0: any)
    std::uint16_t settingPort = 8600; // local port of the setting socket (0: any)
    // The search's receive thread ends after idleSlices waits of slice without data (not necessarily
    // in a row), so about 300 ms after the last answer.
    std::chrono::milliseconds slice{30};
    int idleSlices = 10;
    // How long a setting waits for the camera's confirmation in all. Cameras confirm after applying the
    // settings, which can take longer than one slice.
    std::chrono::milliseconds settingWait{2000};
};

class TCgiSearch {
  public:
    using Receiver = std::function<void(const TDevInfo&)>;

    // ui must outlive the object; Stop() and the destructor run on the UI thread.
    explicit TCgiSearch(THandOver& ui, TCgiNetConfig config = {});
    ~TCgiSearch();
    TCgiSearch(const TCgiSearch&) = delete;
    TCgiSearch& operator=(const TCgiSearch&) = delete;

    // One search pass: binds the search port, broadcasts the search (through each of links, see
    // SendToLinks) and starts the receive thread, which hands every decoded answer to receiver on the
    // UI thread with the adapter it arrived on (receiver may be empty: answers are then read and
    // dropped). The receiver copies what it keeps. False, and nothing started, when the previous pass
    // is still listening, the port cannot be bound or no send went out. UI thread.
    bool SearchCgiCameras(Receiver receiver, const TLinks& links = {});

    // Whether a receive thread is still listening.
    bool Running() const { return thread_.joinable() && !finished_; }

    // Ends the receive thread (a pending hand-over is dropped) and joins it. UI thread.
    void Stop();

  private:
    void ReceiveLoop(net::TUdpSocket socket, Receiver receiver);

    THandOver& ui_;
    TCgiNetConfig config_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};  // raised by Stop(); seen within one slice
    std::atomic<bool> finished_{true}; // the receive thread has closed its socket
};

// Writes network settings into the camera newRecord names (by its MAC): broadcasts the 0x0102 setting
// from a socket bound to config.settingPort and waits up to config.settingWait for the camera's 0x0802
// answer, skipping every other datagram (our own broadcast comes back to this socket). current is the
// camera's record before the change. The broadcast goes out through each of links (see SendToLinks).
// Blocks the calling thread.
enum class TSettingAnswer {
    Taken,    // the camera confirmed the settings
    Refused,  // the camera answered that it did not take them
    NoAnswer, // nothing came back in time
    NotSent,  // the settings cannot be written, or the socket could not be bound or send
};
TSettingAnswer SetCgiNetwork(std::string_view user, std::string_view password, const TDevInfo& newRecord,
                             const TDevInfo& current, const TCgiNetConfig& config = {},
                             const TLinks& links = {});

} // namespace qm::cgi
