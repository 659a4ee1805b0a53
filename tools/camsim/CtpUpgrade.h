#pragma once
// The CTP cameras' side of the socket firmware upgrade.
//
// On a control session, the bare request line "CMD exit CTP/1.0\r\n" (no header, no body) is answered
// with "CTP/1.0 200 OK" and puts the camera into its upgrade mode. A later connection that begins
// "CMD <digits>\r\n" is then a transfer: requests "<WORD> <n>\r\n" followed by n payload bytes, each
// answered with one line:
//   "CMD 10\r\necho hello"  first, unscrambled                      "REPLY OK"
//   "FILE k\r\n" name " " D  starts a file of D bytes               "REPLY OK"
//   "DATA c\r\n" c bytes     scrambled file data (c <= 1400)        "REPLY OK"
//   "MD5 16\r\n" 16 bytes    MD5 of the scrambled DATA payloads     "REPLY Continue 1" then "REPLY OK"
//                            (wrong digest or not D bytes: "REPLY Error md5")
//   "CMD L\r\n" L bytes      a scrambled command                    "REPLY OK"
// Scrambling: byte i of each payload XOR key[i % 8], key 5e 27 c9 14 8a 63 f0 3d. Anything else gets
// "REPLY Error ..." and the connection is closed. A camera that is not in upgrade mode answers a
// transfer with "REPLY Error notready".
//
// When the client closes a transfer in which every file passed its MD5 check, the camera leaves
// upgrade mode and restarts; a file named "version" carries its new version text. A camera whose
// "upgdrop" is N >= 0 closes the transfer connection without an answer once N data bytes came in.

#include "camsim/Family.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace qm::camsim {

class CtpUpgrade {
  public:
    // The step for the bytes buffered on a connection of camera (see FamilyModule::OnTcpStream).
    StreamStep OnStream(std::string_view buffered, bool peerClosed, std::unique_ptr<TcpStream>& stream,
                        const Camera& camera, ModuleContext& context);
    // Whether the camera is in upgrade mode now.
    bool InUpgradeMode(std::string_view mac) const;
    // " ctp.upgrades=N ctp.upgradefails=N": transfers completed (camera restarted), transfers ended
    // otherwise.
    std::string Stats() const;

  private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> armed_; // MACs in upgrade mode
    std::atomic<long> upgrades_{0};
    std::atomic<long> fails_{0};
};

} // namespace qm::camsim
