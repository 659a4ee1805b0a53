/*
 * Builds the adapter records from the system's IPv4 interface addresses and finds the adapter a
 * camera belongs to. The camera is matched first by the interface index its answer arrived on,
 * then by subnet.
 */
#include "netenv/Net2.h"

#include "netenv/NetSources.h"

#include <arpa/inet.h>
#include <cstdint>
#include <iterator>
#include <optional>

namespace qm {

bool GetNetCards(std::vector<TNET_CARD>& cards, const std::filesystem::path& root) {
    const auto addrs = netenv::ReadInterfaceAddresses();
    // Returns before cards is touched, so a failed read appends nothing.
    if (!addrs) return false;
    std::vector<TNET_CARD> found = netenv::BuildNetCards(netenv::SelectAdapters(*addrs), root);
    // Moves the new records behind those already present.
    cards.insert(cards.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
}

namespace {
std::optional<std::uint32_t> Dotted(const std::string& text) {
    in_addr a{};
    // Only the dotted four-part form is accepted; any other text gives none.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}
} // namespace

int AdapterOfCamera(const std::vector<TNET_CARD>& cards, unsigned index, const std::string& ip) {
    // Index 0 means not known and skips this search entirely.
    for (std::size_t i = 0; index != 0 && i < cards.size(); ++i)
        if (cards[i].Index == index) return static_cast<int>(i);
    const auto cam = Dotted(ip);
    for (std::size_t i = 0; cam && i < cards.size(); ++i) {
        const auto own = Dotted(cards[i].IPAddress);
        const auto mask = Dotted(cards[i].SubnetMask);
        if (own && mask && *mask != 0 && (*own & *mask) == (*cam & *mask)) return static_cast<int>(i);
    }
    return -1;
}

void FreeNetCards(std::vector<TNET_CARD>* cards) {
    if (cards) FreeNetCards(*cards);
}

void FreeNetCards(std::vector<TNET_CARD>& cards) {
    cards.clear();
    // Asks to release the storage as well as the records.
    cards.shrink_to_fit();
}

} // namespace qm
