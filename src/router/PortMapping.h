#pragma once
// The port-mapping exchange with a router plug-in: the wanted mappings (dsNeed), the router's table
// (dsRouter), the merge of both into a request and the check of the router's answer.
//
// Documents are the bytes exchanged with a plug-in: XML declared "GB2312", root "PortForwards" with
// the attributes Count and MaxCount and one "PortForward" element per entry. Texts in the tables are
// UTF-8; they are converted from and to the Chinese code page at the document boundary.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::router {

// Change marks of a row (isUpdate).
enum TChangeMark : int {
    cmUnchanged = 0, // on a wanted row: the router already forwards this port to the camera
    cmAdd = 1,       // a new entry to be added
    cmDelete = 3,    // a router entry to be removed (its port goes to the camera)
    cmDeleted = 4,   // also not expected in the router's table after a write
};

// Status text of an entry in effect ("有效").
inline constexpr const char* kStatusInEffect = "\xE6\x9C\x89\xE6\x95\x88";

// Longest texts a row keeps, in characters; longer values are cut.
inline constexpr std::size_t kNameLen = 20, kIpLen = 32, kProtocolLen = 50, kStatusLen = 10, kOrderIdLen = 50;

struct TMappingRow {
    int id = 0; // row identity in its table, never exchanged
    std::string name;
    std::string ip;
    std::optional<int> pport, prport;
    std::string protocol;
    std::string status;
    int isUpdate = cmUnchanged;
    std::string orderId;
    bool isUse = false; // wanted rows only: the port is taken by another device
    std::optional<int> pport2, prport2;
};

// A mapping a caller wants: the camera's address and one of its ports.
struct TWantedMapping {
    std::string ip;
    std::string port; // decimal text
    std::string protocol = "TCP";
};

class TPortMapping {
  public:
    std::string RouterIP;
    int MaxCount = 0;
    bool TwoPortMode = false;
    std::vector<TMappingRow> dsNeed;
    std::vector<TMappingRow> dsRouter;

    // Appends a wanted row (name and IP = ip, all four ports = port, status in effect, mark cmAdd).
    // Refused (false, nothing added) unless ip is a dotted IPv4 address and port a decimal 1..65535.
    bool AddWantedMapping(std::string_view ip, std::string_view port, std::string_view protocol);

    // Clears what an earlier exchange left on the wanted rows (marks cmAdd, no conflict), so every
    // exchange is judged against the router's table as read now.
    void ResetWantedMarks();

    // Replaces dsRouter with the entries of a read reply and takes MaxCount and TwoPortMode from it.
    // False when the reply is not a document, Count or MaxCount is missing or not decimal, fewer than
    // Count entries are present, or a port or isUpdate is not decimal (dsRouter is then empty).
    bool ParseRouterReply(std::string_view document);

    // Marks each wanted row: cmUnchanged when the router forwards its port and protocol (or
    // "TCP+UDP") to the same address, isUse when to another address. True when any isUse was set.
    bool CheckConflicts();
    // Marks the router entries that hold a conflicting wanted port with cmDelete; clears isUse.
    void MarkConflictsForDeletion();
    // Appends each wanted row that is free of conflict and not already on the router to dsRouter.
    void AppendWantedToRouter();
    // The request document of dsRouter; empty when dsRouter is empty or the document cannot be made
    // (a text that has no form in the Chinese code page).
    std::string BuildRequestXml() const;

    // The router row that serves a wanted row's port and protocol (rows marked for deletion serve
    // nothing); -1 when none.
    int FindRouterRow(const TMappingRow& wanted) const;

  private:
    int nextNeedId_ = 1;
    int nextRouterId_ = 1;
};

// Whether the router's answer S to the request S0 holds every entry that was sent (entries marked
// cmDelete / cmDeleted excepted). Entries are compared by IP, ports, protocol and status, without
// regard to ASCII letter case and blanks. Entries of the answer that were not sent (the router's own,
// or another device's added meanwhile) do not fail the check. False when S is not a document, or
// nothing was sent that could be found.
bool VerifySetResult(std::string_view sent, std::string_view answer);

// Cuts text to at most n characters (UTF-8).
std::string CutChars(std::string_view text, std::size_t n);

} // namespace qm::router
