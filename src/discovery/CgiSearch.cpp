/*
 * Runs the family's UDP search and network-setting exchanges. SearchCgiCameras opens the search
 * port, broadcasts the request through the links and hands the socket to a background thread. That
 * thread's ReceiveLoop decodes each answer and passes it to the receiver through the hand-over's
 * RunSync. Stop raises the cancel flag, releases waiting hand-overs and joins the thread.
 * SetCgiNetwork blocks the caller: it broadcasts one setting datagram and waits up to settingWait
 * for the camera's verdict.
 */
#include "discovery/CgiSearch.h"

#include "discovery/CgiWire.h"

#include <array>
#include <cerrno>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace qm::cgi {

namespace {

enum class Wait { Data, Timeout, Error };

// An interrupted poll is retried with the whole limit again. A wake-up without POLLIN, such as
// POLLERR, counts as Error.
Wait WaitReadable(int fd, std::chrono::milliseconds limit) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(limit.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Wait::Error;
        if (n == 0) return Wait::Timeout;
        return (p.revents & POLLIN) ? Wait::Data : Wait::Error;
    }
}

// One datagram into buf; its length, or none on an error other than "nothing there after all".
std::optional<std::size_t> ReadDatagram(const net::TUdpSocket& socket, std::span<std::uint8_t> buf,
                                        unsigned* ifindex) {
    long n = socket.ReceiveFrom(buf, ifindex);
    if (n >= 0) return static_cast<std::size_t>(n);
    // Having nothing to read gives length 0 instead of none, so the callers keep waiting instead
    // of ending.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return std::nullopt;
}

} // namespace

TCgiSearch::TCgiSearch(THandOver& ui, TCgiNetConfig config) : ui_(ui), config_(std::move(config)) {}

TCgiSearch::~TCgiSearch() {
    Stop();
}

bool TCgiSearch::SearchCgiCameras(Receiver receiver, const TLinks& links) {
    if (thread_.joinable()) {
        // The previous pass still holds the search port: this pass is skipped.
        if (!finished_) return false;
        // The finished thread is joined first, because assigning to a joinable std::thread calls
        // std::terminate.
        thread_.join();
    }
    net::TUdpSocket socket;
    if (!socket.Open(config_.bindAddress, config_.searchPort)) return false;
    socket.ReportArrivalInterface();
    if (!SendToLinks(socket, links, config_.broadcastAddress, config_.cameraPort, SearchRequest()))
        return false;
    // Both flags are reset before the thread starts, so the new loop does not see the previous
    // pass's state.
    cancel_ = false;
    finished_ = false;
    thread_ = std::thread(&TCgiSearch::ReceiveLoop, this, std::move(socket), std::move(receiver));
    return true;
}

void TCgiSearch::Stop() {
    if (!thread_.joinable()) return;
    cancel_ = true;
    // Without this, a caller of Stop on the hand-over's side could wait on a loop that is itself
    // waiting on that caller.
    ui_.CancelWaiters(); // a hand-over that waits for us is dropped
    thread_.join();
}

void TCgiSearch::ReceiveLoop(net::TUdpSocket socket, Receiver receiver) {
    std::array<std::uint8_t, kDatagramMax> buf;
    int idle = 0;
    // idle is never reset after an answer, so the pass ends after idleSlices silent slices in
    // total. For example, 6 slices of 500 ms end it after 3 s of silence.
    while (!cancel_ && idle < config_.idleSlices) {
        Wait w = WaitReadable(socket.Fd(), config_.slice);
        if (w == Wait::Error) break;
        if (w == Wait::Timeout) {
            ++idle;
            continue;
        }
        unsigned ifindex = 0;
        auto len = ReadDatagram(socket, buf, &ifindex);
        if (!len) break;
        auto record = DecodeSearchAnswer(std::span(buf).first(*len));
        if (!record || !receiver) continue;
        record->AdapterIndex = ifindex;
        // RunSync returning false (cancelled) ends the pass.
        if (!ui_.RunSync([&] { receiver(*record); }, &cancel_)) break;
    }
    socket.Close();
    // Set after Close, so a later pass that joins this thread can reopen the search port.
    finished_ = true;
}

TSettingAnswer SetCgiNetwork(std::string_view user, std::string_view password, const TDevInfo& newRecord,
                             [[maybe_unused]] const TDevInfo& current, const TCgiNetConfig& config,
                             const TLinks& links) {
    auto datagram = BuildSetting(user, password, newRecord);
    if (!datagram) return TSettingAnswer::NotSent;
    net::TUdpSocket socket;
    if (!socket.Open(config.bindAddress, config.settingPort)) return TSettingAnswer::NotSent;
    if (!SendToLinks(socket, links, config.broadcastAddress, config.cameraPort, *datagram))
        return TSettingAnswer::NotSent;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + config.settingWait;
    std::array<std::uint8_t, kDatagramMax> buf;
    for (;;) {
        // Rounding up keeps a remainder such as 0.4 ms from becoming 0, which would end the wait
        // early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return TSettingAnswer::NoAnswer;
        Wait w = WaitReadable(socket.Fd(), left);
        if (w == Wait::Error) return TSettingAnswer::NoAnswer;
        if (w == Wait::Timeout) continue; // the deadline check ends it
        auto len = ReadDatagram(socket, buf, nullptr);
        if (!len) return TSettingAnswer::NoAnswer;
        // Our own broadcast and anything else that is not the camera's answer is skipped.
        if (auto taken = DecodeSettingAnswer(std::span(buf).first(*len)))
            return *taken ? TSettingAnswer::Taken : TSettingAnswer::Refused;
    }
}

} // namespace qm::cgi
