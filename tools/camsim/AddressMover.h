#pragma once
// Moves simulated cameras' IPv4 addresses on one interface of a lab's camera namespace, where each
// camera was given an address of its own (qm-lab --cam-ips). Talks to the kernel over rtnetlink;
// nothing is executed. It works only inside a network namespace that qm-lab made (one named
// "qmlab-..." under /run/netns), so it can never change the addresses of a real machine.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qm::camsim {

// True for a dotted IPv4 address "a.b.c.d" with four decimal numbers 0..255, nothing else.
bool IsDottedIpv4(std::string_view text);

// The prefix length of a contiguous dotted netmask ("255.255.255.0" -> 24); none otherwise.
std::optional<int> PrefixLength(std::string_view netmask);

class AddressMover {
  public:
    // A mover for interface device; none (with *error) when it does not exist or this process does
    // not run in a qm-lab network namespace.
    static std::optional<AddressMover> Open(const std::string& device, std::string* error);

    const std::string& device() const { return device_; }

    // The namespace's own address on the interface (qm-lab passes it as QM_LAB_OWN_ADDRESS). When it
    // is known, every other address present counts as a camera's, also one that is the only address
    // of its subnet (a camera at a factory address outside the lab's network).
    void SetOwnAddress(std::string ip) { own_ = std::move(ip); }

    // Whether ip is a camera's own address on the interface: present there, and either a secondary
    // address (one of several in its subnet, as the lab adds them), one this mover added, or any but
    // the namespace's own address when that is known. The namespace's own address never counts.
    bool IsCameraAddress(const std::string& ip, std::string* error = nullptr) const;
    // Removes a camera's own address; false (nothing changed) when ip is not one.
    bool Remove(const std::string& ip, std::string* error);
    // Adds ip/prefix to the interface; an address already there counts as added.
    bool Add(const std::string& ip, int prefix, std::string* error);

  private:
    AddressMover(std::string device, int index) : device_(std::move(device)), index_(index) {}

    std::string device_;
    std::string own_;
    int index_ = 0;
    std::set<std::string> added_;
};

} // namespace qm::camsim
