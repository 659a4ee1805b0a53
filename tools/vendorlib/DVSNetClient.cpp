// The stand-in vendor search library, libDVSNETClient.so: the three entry points of VendorLibAbi.h over
// the UDP protocol of VendorWire.h, answered by the simulator's vendor-library cameras.
//
// Where requests go: to 255.255.255.255, port 7701, unless the environment says otherwise:
//   QM_VENDORLIB_TARGET  an IPv4 address to send searches and settings to instead (tests: 127.0.0.1)
//   QM_VENDORLIB_PORT    the cameras' port instead of 7701
// Both are read when a search or a setting starts. A broadcast goes out once through every interface
// that can carry one (up, with carrier, broadcast-capable, not loopback or point-to-point, with an IPv4
// address), with that interface's address as sender: Linux would send it out of the default route's
// interface only, or nowhere where there is no default route.
//
// A search runs on one thread of the library: it broadcasts the search at once and again every second
// until its time is up, and reports each answer through the callback from that thread (an answer
// repeated word for word within one search is reported once). Every wait is a poll of at most 50 ms,
// so a stop is seen quickly; the thread only lingers while the callback itself has not returned.

#include "discovery/VendorLibAbi.h"
#include "protocols/PacketInfo.h"
#include "vendorlib/VendorWire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

#define QM_EXPORT __attribute__((visibility("default")))

namespace {

namespace vw = qm::vendorwire;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kSlice{50};
constexpr milliseconds kResend{1000};
constexpr milliseconds kConfigWait{2000};
constexpr int kMinSearchMs = 100;
constexpr int kMaxSearchMs = 60000;
constexpr int kBatch = 64; // datagrams read per wake-up before the stop flag is looked at again

// Results of the entry points besides 0 and the camera's own refusal codes (1, 2).
constexpr int kBadArguments = -1;
constexpr int kBadTarget = -2;
constexpr int kNoSocket = -3;
constexpr int kNoAnswer = -4;

std::optional<sockaddr_in> TargetFromEnvironment() {
    const char* address = std::getenv("QM_VENDORLIB_TARGET");
    const char* portText = std::getenv("QM_VENDORLIB_PORT");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(vw::kVendorPort);
    if (inet_pton(AF_INET, address && *address ? address : "255.255.255.255", &to.sin_addr) != 1)
        return std::nullopt;
    if (portText && *portText) {
        char* end = nullptr;
        const long port = std::strtol(portText, &end, 10);
        if (*end || port < 1 || port > 65535) return std::nullopt;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
    }
    return to;
}

int OpenSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    const int buffer = 1 << 20; // a burst of answers from many cameras at once
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool PlainSend(int fd, const sockaddr_in& to, const std::string& bytes) {
    return sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
}

// The limited broadcast through every interface that carries one; anything else as it is.
bool SendTo(int fd, const sockaddr_in& to, const std::string& bytes) {
    if (to.sin_addr.s_addr != htonl(INADDR_BROADCAST)) return PlainSend(fd, to, bytes);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return PlainSend(fd, to, bytes);
    constexpr unsigned kWanted = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
    std::set<unsigned> done;
    bool any = false;
    for (const ifaddrs* p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || (p->ifa_flags & kWanted) != kWanted ||
            (p->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT)))
            continue;
        sockaddr_in own{};
        std::memcpy(&own, p->ifa_addr, sizeof own);
        const std::string name(p->ifa_name);
        const unsigned index = if_nametoindex(name.substr(0, name.find(':')).c_str());
        if (index == 0 || own.sin_addr.s_addr == 0 || !done.insert(index).second) continue;
        any = qm::net::SendWithPacketInfo(fd, to, bytes.data(), bytes.size(), index, own.sin_addr) || any;
    }
    freeifaddrs(list);
    return any || (done.empty() && PlainSend(fd, to, bytes));
}

std::uint16_t NewToken() {
    static std::atomic<unsigned> next{std::random_device{}()};
    return static_cast<std::uint16_t>(next.fetch_add(0x9E37));
}

// One search thread and what it is asked to do. A new search while it runs replaces the request.
struct Run {
    std::atomic<bool> stop{false};
    std::mutex mutex; // guards the fields below
    DVSNET_SearchCallback callback = nullptr;
    void* context = nullptr;
    sockaddr_in target{};
    std::uint16_t token = 0;
    Clock::time_point deadline;
    bool restart = false;  // a new request: send the search at once, forget what was reported
    bool finished = false; // the thread has ended its work and calls nothing any more
    bool ended = false;    // the thread is about to return
    std::condition_variable endedChanged;
};

void SearchLoop(const std::shared_ptr<Run>& run, int fd) {
    std::set<std::string> reported;
    Clock::time_point nextSend = Clock::now();
    std::string buffer(2048, '\0');
    while (!run->stop) {
        DVSNET_SearchCallback callback;
        void* context;
        sockaddr_in target;
        std::uint16_t token;
        Clock::time_point deadline;
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard lock(run->mutex);
            if (run->restart) {
                run->restart = false;
                reported.clear();
                nextSend = now;
            }
            if (now >= run->deadline) {
                run->finished = true;
                break;
            }
            callback = run->callback;
            context = run->context;
            target = run->target;
            token = run->token;
            deadline = run->deadline;
        }
        if (now >= nextSend) {
            SendTo(fd, target, vw::EncodeSearch(token)); // a failed send is tried again a second later
            nextSend = now + kResend;
        }
        const auto wait = std::min({kSlice, std::chrono::ceil<milliseconds>(deadline - now),
                                    std::chrono::ceil<milliseconds>(nextSend - now)});
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<long>(wait.count(), 1))) <= 0) continue;
        for (int i = 0; i < kBatch && !run->stop; ++i) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0) break;
            const std::string_view datagram(buffer.data(), static_cast<std::size_t>(n));
            const auto header = vw::ReadHeader(datagram);
            if (!header || header->token != token) continue;
            const auto v = vw::DecodeSearchAnswer(datagram);
            if (!v || !reported.insert(std::string(datagram)).second) continue;
            callback(0, v->name.c_str(), 0, v->ip.c_str(), v->mac.data(), v->httpPort, v->dataPort,
                     v->netmask.c_str(), v->gateway.c_str(), v->extra.c_str(), v->dns.c_str(), v->auxPort,
                     v->value, v->dhcp ? 1 : 0, context);
        }
    }
    close(fd);
    {
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->ended = true;
    }
    run->endedChanged.notify_all();
}

// The library's one search.
struct Searcher {
    std::mutex mutex; // guards run and thread
    std::shared_ptr<Run> run;
    std::thread thread;

    // Ends the search and waits for its thread, unless the caller is that thread (a callback that
    // stops the search): the thread then ends by itself after the callback. With a limit, a thread
    // that has not ended by then is let go.
    void Stop(std::optional<milliseconds> limit = std::nullopt) {
        std::shared_ptr<Run> ending;
        std::thread t;
        {
            std::lock_guard lock(mutex);
            ending = std::move(run);
            t = std::move(thread);
        }
        if (ending) ending->stop = true;
        if (!t.joinable()) return;
        bool ended = true;
        if (limit && ending) {
            std::unique_lock lock(ending->mutex);
            ended = ending->endedChanged.wait_for(lock, *limit, [&] { return ending->ended; });
        }
        if (!ended || t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }

    // Unloaded, or the process ends, with a search still running (DVSNET_StopSearch was not called):
    // the thread normally ends within one wait; one held in a callback by a caller that is itself
    // ending is let go rather than waited for without end.
    ~Searcher() { Stop(milliseconds(2000)); }
};

Searcher searcher;

} // namespace

extern "C" {

QM_EXPORT int DVSNET_SearchServers(int searchMs, int flag, DVSNET_SearchCallback callback, void* context,
                                   int reserved) {
    (void)flag;
    (void)reserved;
    if (!callback) return kBadArguments;
    const auto target = TargetFromEnvironment();
    if (!target) return kBadTarget;
    const auto deadline = Clock::now() + milliseconds(std::clamp(searchMs, kMinSearchMs, kMaxSearchMs));

    std::lock_guard lock(searcher.mutex);
    if (searcher.run) {
        std::lock_guard runLock(searcher.run->mutex);
        if (!searcher.run->finished) {
            // Taken over by the running thread: no waiting here, as that thread may itself be waiting
            // for the caller to let its callback return.
            searcher.run->callback = callback;
            searcher.run->context = context;
            searcher.run->target = *target;
            searcher.run->token = NewToken();
            searcher.run->deadline = deadline;
            searcher.run->restart = true;
            return 0;
        }
    }
    // The previous thread has finished its work (or there was none): joining it does not wait.
    if (searcher.thread.joinable()) searcher.thread.join();
    const int fd = OpenSocket();
    if (fd < 0) return kNoSocket;
    auto run = std::make_shared<Run>();
    run->callback = callback;
    run->context = context;
    run->target = *target;
    run->token = NewToken();
    run->deadline = deadline;
    searcher.run = run;
    searcher.thread = std::thread([run, fd] { SearchLoop(run, fd); });
    return 0;
}

QM_EXPORT int DVSNET_ConfigServer(const unsigned char* mac, const char* user, const char* password,
                                  const char* name, const char* ip, unsigned short httpPort,
                                  unsigned short dataPort, const char* netmask, const char* gateway,
                                  const char* extra, const char* dns, unsigned short auxPort, int dhcp) {
    if (!mac) return kBadArguments;
    const auto text = [](const char* p) { return p ? std::string(p) : std::string(); };
    vw::Setting setting;
    std::copy(mac, mac + 6, setting.values.mac.begin());
    setting.values.name = text(name);
    setting.values.ip = text(ip);
    setting.values.netmask = text(netmask);
    setting.values.gateway = text(gateway);
    setting.values.extra = text(extra);
    setting.values.dns = text(dns);
    setting.values.httpPort = httpPort;
    setting.values.dataPort = dataPort;
    setting.values.auxPort = auxPort;
    setting.values.dhcp = dhcp == 1;
    setting.user = text(user);
    setting.password = text(password);

    const auto target = TargetFromEnvironment();
    if (!target) return kBadTarget;
    const int fd = OpenSocket();
    if (fd < 0) return kNoSocket;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    const std::uint16_t token = NewToken();
    if (!SendTo(fd, *target, vw::EncodeSetting(token, setting))) return kNoSocket;

    const auto deadline = Clock::now() + kConfigWait;
    std::string buffer(2048, '\0');
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return kNoAnswer;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return kNoAnswer;
        if (ready <= 0) continue;
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) continue;
        const std::string_view datagram(buffer.data(), static_cast<std::size_t>(n));
        const auto header = vw::ReadHeader(datagram);
        const auto answer = vw::DecodeSettingAnswer(datagram);
        // Answers to someone else's setting, or from another camera, are not ours.
        if (!header || header->token != token || !answer || answer->mac != setting.values.mac) continue;
        return answer->status == vw::kTaken ? 0 : answer->status;
    }
}

QM_EXPORT int DVSNET_StopSearch(void) {
    searcher.Stop();
    return 0;
}

} // extern "C"

static_assert(std::is_same_v<decltype(&DVSNET_SearchServers), DVSNET_SearchServers_t>);
static_assert(std::is_same_v<decltype(&DVSNET_ConfigServer), DVSNET_ConfigServer_t>);
static_assert(std::is_same_v<decltype(&DVSNET_StopSearch), DVSNET_StopSearch_t>);
