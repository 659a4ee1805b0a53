// Prints the adapter records of the network namespace it runs in, one line each, fields joined by
// "|" in record order. Usage: netenv_lab_probe [ROOT]
#include "netenv/Net2.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<qm::TNET_CARD> cards;
    if (!qm::GetNetCards(cards, argc > 1 ? argv[1] : "/")) {
        std::cerr << "GetNetCards failed\n";
        return 1;
    }
    for (const qm::TNET_CARD& c : cards) {
        std::cout << c.Description << '|' << c.MacAddress << '|' << c.DefaultGateway << '|' << c.IPAddress
                  << '|' << c.SubnetMask << '|' << c.NameServer1 << '|' << c.NameServer2 << '|'
                  << c.ConnectionName << '|' << (c.EnableDHCP ? 1 : 0) << '\n';
    }
    qm::FreeNetCards(cards);
    return 0;
}
