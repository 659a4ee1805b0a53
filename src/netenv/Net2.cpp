#include "netenv/Net2.h"

#include "netenv/NetSources.h"

#include <iterator>

namespace qm {

bool GetNetCards(std::vector<TNET_CARD>& cards, const std::filesystem::path& root) {
    const auto addrs = netenv::ReadInterfaceAddresses();
    if (!addrs) return false;
    std::vector<TNET_CARD> found = netenv::BuildNetCards(netenv::SelectAdapters(*addrs), root);
    cards.insert(cards.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
}

void FreeNetCards(std::vector<TNET_CARD>* cards) {
    if (cards) FreeNetCards(*cards);
}

void FreeNetCards(std::vector<TNET_CARD>& cards) {
    cards.clear();
    cards.shrink_to_fit();
}

} // namespace qm
