/*
 * Keeps the found-device list fresh on behalf of the UI thread. StartDiscovery binds five
 * listeners and starts one receive thread each; a thread reads datagrams in batches and hands each
 * batch to the UI thread through RunSync, so decoding and merging run there. Tick and StartSearch
 * send a search pass per family through adapters read anew each pass, and AgeDevices drops cameras
 * whose time to live runs out. The list is list_, which owns the records in display order, plus
 * byMac_, which holds raw pointers keyed by Mac; every add, removal and clear updates both.
 * StopDiscovery must wake and join the threads before the sockets and the eventfd are closed.
 */
#include "discovery/DiscoveryManager.h"

#include "discovery/BinaryWire.h"
#include "discovery/CtpWire.h"
#include "discovery/MoIWire.h"
#include "discovery/SearchRequests.h"

#include <algorithm>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {

namespace {
constexpr std::size_t kDatagramMax = 1024; // longer datagrams are cut
constexpr unsigned kBatch = 32;            // datagrams handed over at once
// Time to live in ticks, given to a record on each answer; with the 1-second tick, an unanswered
// camera leaves after about 10 seconds.
constexpr int kTtl = 10;
// Only a binary-family camera seen for the first time gets this; its next answer resets it to
// kTtl.
constexpr int kTtlBinaryNew = 30;
// Passes without a single datagram back before the silence counts as a cause.
constexpr int kSilentPasses = 3;
} // namespace

// Stops at port 65535, so the cast to uint16 never wraps: first 65000 with range 1000 tries only
// 65000 .. 65535, which is 536 ports.
bool BindFirstFreePort(net::TUdpSocket& sock, const std::string& addr, std::uint16_t first, int range) {
    for (int i = 0; i < range && first + i <= 65535; ++i) {
        // The probe-then-bind of other systems leaves a window in which another program can take the
        // port; binding the real socket directly has none.
        if (sock.Open(addr, static_cast<std::uint16_t>(first + i))) return true;
    }
    return false;
}

// The CGI search is built from config_.cgi after config_ has been moved in; this works because
// config_ is declared before cgiSearch_.
TDiscoveryManager::TDiscoveryManager(THandOver& ui, TDiscoveryConfig config)
    : ui_(ui), config_(std::move(config)), cgiSearch_(std::make_unique<cgi::TCgiSearch>(ui, config_.cgi)) {}

// Stopping here joins the receive threads before the members they use are destroyed.
TDiscoveryManager::~TDiscoveryManager() {
    StopDiscovery();
}

// Sends nothing itself, since searches go out from StartSearch and Tick. A second call while
// running does nothing.
void TDiscoveryManager::StartDiscovery() {
    if (state_ == State::Running) return;
    // Binding order decides who gets a contested port: IdUDPServer2 first.
    static constexpr Server kOrder[] = {IdUDPServer2, IdUDPServer1, IdUDPServer3, IdUDPServer4, IdUDPServer5};
    for (Server s : kOrder) {
        BindFirstFreePort(sockets_[s], config_.bindAddress, config_.firstPort[s], config_.portRange);
        sockets_[s].ReportArrivalInterface();
    }

    stopping_ = false;
    // The eventfd must exist before the threads start, because each thread polls it together with
    // its socket.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Only bound sockets get a thread; a listener that found no free port stays silent.
    for (int s = 0; s < kServers; ++s)
        if (sockets_[s].IsOpen())
            threads_.emplace_back(&TDiscoveryManager::ReceiveLoop, this, static_cast<Server>(s));
    // "-" disables the vendor library and an empty path loads the default one. Its reports go
    // through MergeFound, as the listeners' records do.
    if (config_.vendorLibrary != "-") {
        vendor_ = std::make_unique<TFind_VendorLib>(
            ui_, config_.vendorLibrary.empty() ? TFind_VendorLib::DefaultPath() : config_.vendorLibrary);
        vendor_->SetDeliveryTarget([this](const TDevInfo& r) { MergeFound(r); });
    }
    tickCounter_ = 0;
    // The counters restart, so WhyEmpty reports Searching again until three passes have gone out.
    passes_ = lastArrivalPass_ = 0;
    state_ = State::Running;
}

// Order matters. The stop flag and the eventfd write end every poll, and CancelWaiters releases a
// thread blocked in RunSync. Only after every thread is joined are the sockets and the eventfd
// closed, so no thread waits on a closed descriptor.
void TDiscoveryManager::StopDiscovery() {
    if (state_ == State::Stopped) return;
    stopping_ = true;
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    }
    ui_.CancelWaiters();
    cgiSearch_->Stop();
    for (auto& t : threads_)
        t.join();
    threads_.clear();
    // Cancels a report waiting for this thread, stops the library's search, then unloads it.
    vendor_.reset();
    for (auto& s : sockets_)
        s.Close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    state_ = State::Stopped;
    // Clearing raises DevicesChanged, so the window empties on stop.
    ClearDevices();
}

// poll waits without timeout on the socket and the eventfd. EINTR retries, and any other poll
// error ends this thread for good.
void TDiscoveryManager::ReceiveLoop(Server s) {
    const int fd = sockets_[s].Fd();
    // One buffer of 32 slots of 1024 bytes is reused for every batch. It stays valid only because
    // RunSync blocks until the UI thread has ingested the batch.
    std::vector<std::uint8_t> buffers(kBatch * kDatagramMax);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    // Each message gets its own control buffer, from which ArrivalInterface reads the interface
    // the datagram came in on.
    alignas(cmsghdr) unsigned char controls[kBatch][net::kArrivalControlSize];
    while (!stopping_) {
        pollfd pfd[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(pfd, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A wake on the eventfd means StopDiscovery is running, so the thread leaves without
        // reading further.
        if (stopping_ || (pfd[1].revents & POLLIN)) return;
        if (!(pfd[0].revents & POLLIN)) continue;
        // The headers are rebuilt each round because recvmmsg writes msg_len and msg_controllen
        // back into them.
        for (unsigned i = 0; i < kBatch; ++i) {
            iov[i] = {buffers.data() + i * kDatagramMax, kDatagramMax};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_control = controls[i];
            msgs[i].msg_hdr.msg_controllen = sizeof controls[i];
        }
        // MSG_DONTWAIT means a read that finds nothing returns at once; zero or an error just goes
        // back to poll.
        int n = ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) continue;
        // Wait until the UI thread has decoded and merged this batch before reading the next.
        ui_.RunSync(
            [&] {
                for (int i = 0; i < n; ++i)
                    Ingest({buffers.data() + i * kDatagramMax,
                            std::min<std::size_t>(msgs[i].msg_len, kDatagramMax)},
                           net::ArrivalInterface(msgs[i].msg_hdr));
            },
            &stopping_);
    }
}

// Every datagram counts as an arrival for WhyEmpty, even one that decodes to nothing, since the
// computer's own search echoes show that the listeners receive at all.
void TDiscoveryManager::Ingest(std::span<const std::uint8_t> datagram, unsigned ifindex) {
    ++ingested_;
    lastArrivalPass_ = passes_;
    if (auto record = DecodeReply(datagram, ifindex)) {
        // The arrival interface is stored so that settings for this camera later go out through
        // the same adapter.
        record->AdapterIndex = ifindex;
        MergeFound(*record);
    }
}

// FindByMac returns the stored copy, so DeviceAdded sees the time to live and adapter the list
// holds.
void TDiscoveryManager::MergeFound(const TDevInfo& record) {
    if (MergeDevice(record) && DeviceAdded) {
        if (const TDevInfo* added = FindByMac(record.Mac)) DeviceAdded(*added);
    }
}

void TDiscoveryManager::Send(Server s, std::uint16_t port, std::span<const std::uint8_t> data) {
    // Errors are ignored, step by step, and adapter by adapter.
    SendToLinks(sockets_[s], links_, config_.searchAddress, port, data);
}

void TDiscoveryManager::Send(Server s, std::uint16_t port, std::string_view text) {
    // Search texts go out as their bytes, without a terminating zero.
    Send(s, port, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool TDiscoveryManager::SendSetting(Server s, std::uint16_t port, std::span<const std::uint8_t> data,
                                    const TDevInfo& camera) const {
    return SendSetting(s, port, data, LinksFor(camera));
}

bool TDiscoveryManager::SendSetting(Server s, std::uint16_t port, std::span<const std::uint8_t> data,
                                    const TLinks& links) const {
    // The socket is checked first, so a closed listener fails without trying any adapter.
    return sockets_[s].IsOpen() && SendToLinks(sockets_[s], links, config_.searchAddress, port, data);
}

// A configured links function replaces reading the computer's adapters, as tests do.
void TDiscoveryManager::RefreshLinks() {
    links_ = config_.links ? config_.links() : netenv::ReadBroadcastLinks();
}

// Index 0 means not known and never counts as present, so a record without an adapter takes the
// first real one that arrives.
bool TDiscoveryManager::HasLink(std::uint32_t index) const {
    return index != 0 &&
           std::any_of(links_.begin(), links_.end(), [&](const auto& l) { return l.Index == index; });
}

// Listener ports come first in the order given, skipping closed ones (port 0). CGI ports are added
// only when they are nonzero and not already listed; Loopback sets both to 0.
std::vector<std::uint16_t> TDiscoveryManager::AnswerPorts() const {
    std::vector<std::uint16_t> ports;
    for (Server s : {IdUDPServer2, IdUDPServer1, IdUDPServer3, IdUDPServer4, IdUDPServer5})
        if (std::uint16_t p = ListenerPort(s)) ports.push_back(p);
    for (std::uint16_t p : {config_.cgi.searchPort, config_.cgi.settingPort})
        if (p != 0 && std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
    return ports;
}

// Traced: 2 passes give Searching. 5 passes on broadcast with no adapter give NoAdapter. 5 passes
// with the last arrival in pass 1 and echoes expected give 5 - 1 = 4 >= 3, so NothingReturns.
// Without expected echoes the same silence yields NoCamera, since no datagram of the computer's
// own had to come back.
TSilence SilenceCause(int passes, int lastArrivalPass, bool broadcasting, std::size_t adapters, bool echoes) {
    if (passes < kSilentPasses) return TSilence::Searching;
    if (broadcasting && adapters == 0) return TSilence::NoAdapter;
    // Without a filter, the MO_I and CTP searches come back to this computer's own listeners at once.
    if (echoes && passes - lastArrivalPass >= kSilentPasses) return TSilence::NothingReturns;
    return TSilence::NoCamera;
}

// Echoes are expected when IdUDPServer2 holds the MO_I search port or IdUDPServer4 holds the CTP
// one. Only searches aimed at the limited broadcast address count as broadcasting.
TSilence TDiscoveryManager::WhyEmpty() const {
    const bool echoes =
        ListenerPort(IdUDPServer2) == config_.moiPort || ListenerPort(IdUDPServer4) == config_.ctpPort;
    return SilenceCause(passes_, lastArrivalPass_, config_.searchAddress == kLimitedBroadcast, links_.size(),
                        echoes);
}

// Adapters are read before passes_ counts up, so an adapter change applies from this pass on.
void TDiscoveryManager::SearchPass(int tick, bool withVendor) {
    RefreshLinks();
    ++passes_;
    // The IMAGIA query goes out only on ticks 0, 3, 6 and so on, from IdUDPServer1 to the MO_I
    // port.
    if (tick % 3 == 0) Send(IdUDPServer1, config_.moiPort, search::kImagiaQuery);
    // The CGI search runs only while started. Its records mark an arrival and go straight to
    // MergeDevice, so DeviceAdded is not raised for them.
    if (state_ == State::Running)
        cgiSearch_->SearchCgiCameras(
            [this](const TDevInfo& r) {
                lastArrivalPass_ = passes_;
                MergeDevice(r);
            },
            links_);
    Send(IdUDPServer1, config_.sq610Port, search::Sq610Query());
    Send(IdUDPServer2, config_.moiPort, search::MoISearch());
    Send(IdUDPServer3, config_.uicamPort, search::kUicamQuery);
    Send(IdUDPServer4, config_.ctpPort, ctp::kSearchText);
    Send(IdUDPServer5, config_.binaryPort, search::BinarySearch());
    // The vendor search starts only when asked for and when a library is loaded; Tick never asks.
    if (withVendor && vendor_) vendor_->Search();
}

// Resetting the counters makes WhyEmpty judge the new search on its own passes.
void TDiscoveryManager::StartSearch() {
    ClearDevices();
    passes_ = lastArrivalPass_ = 0;
    SearchPass(0, true);
}

// While paused nothing is sent and nothing ages, so cameras stay listed through a firmware
// upgrade.
void TDiscoveryManager::Tick() {
    if (tickPaused_) return;
    SearchPass(tickCounter_, false);
    AgeDevices();
    // DevicesChanged is raised every tick, even when nothing changed, so the window refreshes each
    // second.
    Changed();
    ++tickCounter_;
}

// Dispatches by the leading bytes: "MO_I", "REPLY", or 0x10 0x10 followed by at least one more
// byte. Anything else gives nothing.
std::optional<TDevInfo> TDiscoveryManager::DecodeReply(std::span<const std::uint8_t> datagram,
                                                       unsigned ifindex) {
    // The view is cut again, so a caller passing a longer span is held to 1024 bytes, like the
    // listeners are.
    datagram = datagram.first(std::min(datagram.size(), kDatagramMax));
    auto startsWith = [&](std::string_view magic) {
        return datagram.size() >= magic.size() && std::equal(magic.begin(), magic.end(), datagram.begin());
    };
    if (startsWith("MO_I")) {
        auto r = moi::DecodeMoI(datagram);
        // A MO_I answer that decodes but that IsAccepted refuses is dropped like an undecodable
        // one.
        if (r && moi::IsAccepted(*r)) return r;
        return std::nullopt;
    }
    if (startsWith("REPLY")) return ctp::DecodeReply(datagram);
    if (datagram.size() > 2 && datagram[0] == 0x10 && datagram[1] == 0x10) {
        binary::TBinaryReply reply = binary::DecodeBinary(datagram);
        // The camera's exchange goes on: its device block after an announcement, its DDNS block after that.
        if (!reply.answer.empty())
            SendToLinks(sockets_[IdUDPServer5], qm::LinksFor(links_, ifindex), config_.searchAddress,
                        config_.binaryPort, reply.answer);
        // A device block is merged at once. A DDNS block only completes a camera already stored
        // under its MAC whose record AcceptsDdns; otherwise it yields nothing.
        if (reply.device) return reply.device;
        if (reply.ddns) {
            const TDevInfo* stored = FindByMac(reply.ddns->Mac);
            if (stored && binary::AcceptsDdns(*stored)) return binary::WithDdns(*stored, *reply.ddns);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A known MAC refreshes the time to live every time and returns false. The whole record is
// replaced only when an address, name, port, family or mode field differs; otherwise only changed
// DDNS texts are copied.
bool TDiscoveryManager::MergeDevice(const TDevInfo& r) {
    if (r.Family == dfNone) return false;
    auto it = byMac_.find(r.Mac);
    if (it != byMac_.end()) {
        TDevInfo& s = *it->second;
        s.TimeToLive = kTtl;
        // A camera that answers through two adapters stays on the one it was first found through,
        // unless that one is gone.
        if (r.AdapterIndex != 0 && s.AdapterIndex != r.AdapterIndex && !HasLink(s.AdapterIndex))
            s.AdapterIndex = r.AdapterIndex;
        bool differs = s.IP != r.IP || s.Name != r.Name || s.HttpPort != r.HttpPort || s.Family != r.Family ||
                       s.Netmask != r.Netmask || s.Gateway != r.Gateway || s.Dns1 != r.Dns1 ||
                       s.Dns2 != r.Dns2 || s.DataPort != r.DataPort || s.IpMode != r.IpMode;
        if (differs) {
            // The adapter is kept across the replacement when the new record carries 0.
            const std::uint32_t adapter = s.AdapterIndex;
            s = r;
            s.TimeToLive = kTtl;
            if (r.AdapterIndex == 0) s.AdapterIndex = adapter;
            Changed();
        } else if ((s.DdnsUser != r.DdnsUser || s.DdnsPassword != r.DdnsPassword ||
                    s.DdnsServer != r.DdnsServer) &&
                   !r.DdnsUser.empty()) {
            // DDNS texts are copied only when the new user is nonempty, so an answer without DDNS
            // data never blanks stored ones. This raises DdnsChanged, not DevicesChanged.
            s.DdnsUser = r.DdnsUser;
            s.DdnsPassword = r.DdnsPassword;
            s.DdnsServer = r.DdnsServer;
            if (DdnsChanged) DdnsChanged(s);
        }
        return false;
    }
    auto copy = std::make_unique<TDevInfo>(r);
    copy->TimeToLive = r.Family == dfBinary ? kTtlBinaryNew : kTtl;
    // The map key is the copy's own Mac. The pointer targets the heap record, which stays put when
    // list_ grows or is sorted.
    byMac_.emplace(copy->Mac, copy.get());
    list_.push_back(std::move(copy));
    Changed();
    return true;
}

void TDiscoveryManager::AgeDevices() {
    bool removed = false;
    for (auto& rec : list_) {
        // Vendor-library records never age here.
        if (rec->Family == dfVendorLib) continue;
        if (--rec->TimeToLive <= 0) {
            // The map entry goes first, while rec->Mac still exists.
            byMac_.erase(rec->Mac);
            rec.reset();
            removed = true;
        }
    }
    if (removed) {
        // Expired records were nulled in place and are erased in one sweep after the loop, so the
        // iteration itself never shifts elements.
        std::erase(list_, nullptr);
        Changed();
    }
}

// The transparent hash and equal_to<> let a string_view be looked up without building a
// std::string.
const TDevInfo* TDiscoveryManager::FindByMac(std::string_view mac) const {
    auto it = byMac_.find(mac);
    return it == byMac_.end() ? nullptr : it->second;
}

// This is a linear search that returns the first record in list order with exactly that address
// text.
const TDevInfo* TDiscoveryManager::FindByIp(std::string_view ip) const {
    for (const auto& rec : list_)
        if (rec->IP == ip) return rec.get();
    return nullptr;
}

// The pointer is only compared, never read, so a pointer to a record that has since been removed
// gives -1.
int TDiscoveryManager::IndexOfRecord(const TDevInfo* record) const {
    for (std::size_t i = 0; i < list_.size(); ++i)
        if (list_[i].get() == record) return static_cast<int>(i);
    return -1;
}

void TDiscoveryManager::RemoveDevice(const TDevInfo* record) {
    int i = IndexOfRecord(record);
    if (i < 0) return;
    // The map entry is erased before the list element, since that element's Mac is the key being
    // looked up.
    byMac_.erase(list_[i]->Mac);
    list_.erase(list_.begin() + i);
    Changed();
}

// Raises DevicesChanged even when the list was already empty.
void TDiscoveryManager::ClearDevices() {
    list_.clear();
    byMac_.clear();
    Changed();
}

// stable_sort keeps the current order among equal rows, so sorting by one column after another
// keeps the earlier order within ties. byMac_ pointers stay valid because only the owners move.
void TDiscoveryManager::SortDevices(const std::function<bool(const TDevInfo&, const TDevInfo&)>& less) {
    std::stable_sort(list_.begin(), list_.end(), [&](const auto& a, const auto& b) { return less(*a, *b); });
}

void TDiscoveryManager::Changed() {
    if (DevicesChanged) DevicesChanged();
}

} // namespace qm
