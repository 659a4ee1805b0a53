/*
 * Keeps two tables of port-forward rows, dsNeed for the mappings wanted here and dsRouter for the
 * router's list, and converts them to and from the router's XML documents. ParseRouterReply fills
 * dsRouter from a GB2312 or UTF-8 reply. CheckConflicts matches each wanted row against it: rows
 * already in place become unchanged, and rows whose port another address holds are flagged.
 * MarkConflictsForDeletion marks those router rows for deletion, AppendWantedToRouter adds what is
 * still missing, and BuildRequestXml writes dsRouter back as GBK. VerifySetResult compares a sent
 * document with the router's answer.
 */
#include "router/PortMapping.h"

#include "protocols/ToolsNet.h"
#include "shell/CodePage.h"

#include <algorithm>
#include <charconv>
#include <pugixml.hpp>
#include <sstream>

namespace qm::router {
namespace {

// The Chinese code page of the documents: GBK covers GB2312 and is what such systems write; GB18030
// reads both.
constexpr const char* kWriteCodePage = "GBK";
constexpr const char* kReadCodePage = "GB18030";

// Removes spaces only; tabs stay.
std::string WithoutBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

// Strips spaces and tabs from both ends only.
std::string_view Trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    return t;
}

// Accepts one leading "+" and surrounding blanks, e.g. " +80 " gives 80, while "80x", "" and
// values beyond int give nothing; from_chars also accepts a leading "-".
std::optional<int> Decimal(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Folds only ASCII letters; bytes of 0x80 and above must match exactly.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
               return up(x) == up(y);
           });
}

// The document's text in UTF-8: documents are declared GB2312; one that declares UTF-8 is taken as is.
std::optional<std::string> DecodeDocument(std::string_view bytes) {
    // Only the first 100 bytes are searched, lower-cased, for a UTF-8 declaration written with no
    // blanks around "=". Anything else is read as GB18030.
    std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 100));
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.find("encoding=\"utf-8\"") != std::string::npos ||
        lower.find("encoding='utf-8'") != std::string::npos)
        return cp::IsValidUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    return cp::ToUtf8(bytes, kReadCodePage);
}

bool LoadDocument(std::string_view bytes, pugi::xml_document& doc) {
    auto text = DecodeDocument(bytes);
    if (!text) return false;
    // The text is already UTF-8, so pugixml is told so and does not act on the declared GB2312.
    return static_cast<bool>(
        doc.load_buffer(text->data(), text->size(), pugi::parse_default, pugi::encoding_utf8));
}

// A missing child gives an empty string.
std::string ChildText(const pugi::xml_node& entry, const char* name) {
    return entry.child(name).text().get();
}

// The first count element children of root; none when there are fewer.
std::optional<std::vector<pugi::xml_node>> Entries(const pugi::xml_node& root, int count) {
    std::vector<pugi::xml_node> entries;
    // Comments and text between entries are skipped; the loop stops once count elements are found,
    // so extra entries are ignored and a count of 0 gives an empty list.
    for (pugi::xml_node n = root.first_child(); n && static_cast<int>(entries.size()) < count;
         n = n.next_sibling())
        if (n.type() == pugi::node_element) entries.push_back(n);
    if (static_cast<int>(entries.size()) < count) return std::nullopt;
    return entries;
}

} // namespace

// Counts UTF-8 characters by their lead byte and returns at most n of them. A stray continuation
// byte counts as one character.
std::string CutChars(std::string_view text, std::size_t n) {
    std::size_t chars = 0, i = 0;
    while (i < text.size()) {
        if (chars == n) return std::string(text.substr(0, i));
        unsigned char c = static_cast<unsigned char>(text[i]);
        // E.g. "ab€" with n 2: "a" and "b" are one byte each, and the cut comes before the
        // three-byte 0xE2 lead, giving "ab".
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++chars;
    }
    return std::string(text);
}

// The port must be digits only, so " 80", "+80", "0" and "70000" are refused. The address must be
// dotted IPv4.
bool TPortMapping::AddWantedMapping(std::string_view ip, std::string_view port, std::string_view protocol) {
    std::optional<int> p;
    if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        p = Decimal(port);
    if (!p || *p < 1 || *p > 65535 || !net::IsDottedIPv4(ip)) return false;
    TMappingRow row;
    row.id = nextNeedId_++;
    row.name = CutChars(ip, kNameLen);
    row.ip = CutChars(ip, kIpLen);
    // All four ports take the same value, so public and private ports match in both modes.
    row.pport = row.prport = row.pport2 = row.prport2 = *p;
    row.protocol = CutChars(protocol, kProtocolLen);
    row.status = kStatusInEffect;
    row.isUpdate = cmAdd;
    dsNeed.push_back(std::move(row));
    return true;
}

void TPortMapping::ResetWantedMarks() {
    for (auto& row : dsNeed) {
        row.isUpdate = cmAdd;
        row.isUse = false;
    }
}

bool TPortMapping::ParseRouterReply(std::string_view document) {
    // dsRouter is emptied even when parsing fails, while MaxCount and TwoPortMode change only on
    // success.
    dsRouter.clear();
    pugi::xml_document doc;
    if (!LoadDocument(document, doc)) return false;
    pugi::xml_node root = doc.document_element();
    if (!root) return false;
    auto count = Decimal(root.attribute("Count").value());
    auto maxCount = Decimal(root.attribute("MaxCount").value());
    // Both attributes must be present and numeric and Count not negative; MaxCount has no range
    // check.
    if (!root.attribute("Count") || !root.attribute("MaxCount") || !count || !maxCount || *count < 0)
        return false;
    // Fewer element children than Count fails the whole reply.
    auto entries = Entries(root, *count);
    if (!entries) return false;

    std::vector<TMappingRow> rows;
    bool twoPorts = TwoPortMode;
    for (const pugi::xml_node& entry : *entries) {
        TMappingRow row;
        row.id = nextRouterId_++;
        row.name = CutChars(ChildText(entry, "Name"), kNameLen);
        row.ip = CutChars(WithoutBlanks(ChildText(entry, "IP")), kIpLen);
        row.pport = Decimal(ChildText(entry, "PubPort"));
        row.prport = Decimal(ChildText(entry, "PriPort"));
        row.protocol = CutChars(ChildText(entry, "Protocol"), kProtocolLen);
        row.status = CutChars(ChildText(entry, "Status"), kStatusLen);
        row.orderId = CutChars(ChildText(entry, "OrderId"), kOrderIdLen);
        auto isUpdate = Decimal(ChildText(entry, "isUpdate"));
        // Name, protocol, status and order id may be empty, but both ports and isUpdate must be
        // numbers.
        if (!row.pport || !row.prport || !isUpdate) return false;
        row.isUpdate = *isUpdate;
        const std::string pub2 = ChildText(entry, "PubPort2");
        // Each entry sets the mode, so the last entry's PubPort2 decides it; with Count 0 the
        // previous mode stays.
        twoPorts = !pub2.empty();
        if (twoPorts) {
            row.pport2 = Decimal(pub2);
            row.prport2 = Decimal(ChildText(entry, "PriPort2"));
            if (!row.pport2 || !row.prport2) return false;
        }
        rows.push_back(std::move(row));
    }
    // The rows are committed only after every entry parsed.
    dsRouter = std::move(rows);
    MaxCount = *maxCount;
    TwoPortMode = twoPorts;
    return true;
}

// Matches on public port alone, not address or private port. An exact protocol wins over a
// "TCP+UDP" entry, e.g. wanted 80/tcp with only 80 "TCP+UDP" present returns that row.
int TPortMapping::FindRouterRow(const TMappingRow& wanted) const {
    // An entry on its way out serves nothing.
    auto serves = [&](const TMappingRow& row, std::string_view protocol) {
        return row.isUpdate != cmDelete && row.isUpdate != cmDeleted && row.pport == wanted.pport &&
               EqualsNoCaseAscii(row.protocol, protocol);
    };
    for (std::size_t i = 0; i < dsRouter.size(); ++i)
        if (serves(dsRouter[i], wanted.protocol)) return static_cast<int>(i);
    for (std::size_t i = 0; i < dsRouter.size(); ++i)
        if (serves(dsRouter[i], "TCP+UDP")) return static_cast<int>(i);
    return -1;
}

bool TPortMapping::CheckConflicts() {
    bool conflict = false;
    for (auto& wanted : dsNeed) {
        int i = FindRouterRow(wanted);
        if (i < 0) continue;
        // Another address holds the port: the wanted row is flagged isUse and left out of
        // AppendWantedToRouter. The same address means the mapping is in place and is marked
        // unchanged.
        if (dsRouter[i].ip != wanted.ip) {
            wanted.isUse = true;
            conflict = true;
        } else {
            wanted.isUpdate = cmUnchanged;
        }
    }
    return conflict;
}

void TPortMapping::MarkConflictsForDeletion() {
    for (auto& wanted : dsNeed) {
        if (!wanted.isUse) continue;
        // The router row is looked up again and marked only if it still holds another address.
        // Clearing isUse lets AppendWantedToRouter add the wanted row.
        int i = FindRouterRow(wanted);
        if (i >= 0 && dsRouter[i].ip != wanted.ip) dsRouter[i].isUpdate = cmDelete;
        wanted.isUse = false;
    }
}

void TPortMapping::AppendWantedToRouter() {
    for (const auto& wanted : dsNeed) {
        // Rows still in conflict, and rows already on the router, are not added.
        if (wanted.isUse || wanted.isUpdate == cmUnchanged) continue;
        TMappingRow row;
        row.id = nextRouterId_++;
        row.ip = wanted.ip;
        row.pport = wanted.pport;
        row.prport = wanted.prport;
        row.protocol = wanted.protocol;
        if (TwoPortMode) {
            row.pport2 = wanted.pport2;
            row.prport2 = wanted.prport2;
        }
        row.status = kStatusInEffect;
        row.isUpdate = wanted.isUpdate;
        row.name = CutChars(wanted.ip + ":" + (wanted.pport ? std::to_string(*wanted.pport) : std::string()),
                            kNameLen);
        dsRouter.push_back(std::move(row));
    }
}

std::string TPortMapping::BuildRequestXml() const {
    // An empty table gives an empty request.
    if (dsRouter.empty()) return {};
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    // Declared GB2312 while the bytes are converted to GBK below.
    decl.append_attribute("encoding") = "GB2312";
    pugi::xml_node root = doc.append_child("PortForwards");
    auto number = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string(); };
    for (const auto& row : dsRouter) {
        pugi::xml_node pf = root.append_child("PortForward");
        auto add = [&pf](const char* name, const std::string& value) {
            pugi::xml_node n = pf.append_child(name);
            // An empty value leaves the element empty; format_no_empty_element_tags writes it as
            // an open and close tag.
            if (!value.empty()) n.text().set(value.c_str());
        };
        add("Name", row.name);
        add("IP", row.ip);
        add("PubPort", number(row.pport));
        add("PriPort", number(row.prport));
        if (TwoPortMode) {
            add("PubPort2", number(row.pport2));
            add("PriPort2", number(row.prport2));
        }
        add("Protocol", row.protocol);
        add("Status", row.status);
        add("OrderId", row.orderId);
        add("isUpdate", std::to_string(row.isUpdate));
    }
    // Count covers every row, including rows marked for deletion.
    root.append_attribute("Count") = static_cast<int>(dsRouter.size());
    root.append_attribute("MaxCount") = MaxCount;

    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_empty_element_tags, pugi::encoding_utf8);
    auto bytes = cp::FromUtf8(out.str(), kWriteCodePage);
    // A failed conversion to GBK gives an empty request.
    return bytes ? *bytes : std::string();
}

namespace {

// The comparison keys of the first Count entries; entries marked 3 or 4 have none. complete is false
// when the document could not be read to its end (the keys read so far are kept).
std::vector<std::string> EntryKeys(std::string_view document, bool& complete) {
    complete = false;
    std::vector<std::string> keys;
    pugi::xml_document doc;
    if (!LoadDocument(document, doc)) return keys;
    pugi::xml_node root = doc.document_element();
    auto count = Decimal(root.attribute("Count").value());
    if (!root || !root.attribute("Count") || !count) return keys;
    int seen = 0;
    for (pugi::xml_node n = root.first_child(); n && seen < *count; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        ++seen;
        // Entries marked 3 or 4 still count toward Count, even though they give no key.
        std::string mark(Trim(ChildText(n, "isUpdate")));
        if (mark == "3" || mark == "4") continue;
        std::string key = ChildText(n, "IP") + "/" + ChildText(n, "PubPort") + "/" + ChildText(n, "PriPort") +
                          "/" + ChildText(n, "Protocol") + "/" + ChildText(n, "Status");
        key = WithoutBlanks(key);
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
        keys.push_back(std::move(key));
    }
    complete = seen == *count;
    return keys;
}

} // namespace

bool VerifySetResult(std::string_view sent, std::string_view answer) {
    bool complete = false;
    std::vector<std::string> expected = EntryKeys(sent, complete);
    std::vector<std::string> got = EntryKeys(answer, complete);
    if (!complete) return false;
    bool matched = false;
    // Each answer key uses up one sent key, so duplicates must appear as often in the answer as
    // were sent.
    for (const auto& key : got) {
        auto it = std::find(expected.begin(), expected.end(), key);
        // An entry that was not sent is the router's own business: it says nothing about the sent ones.
        if (it == expected.end()) continue;
        expected.erase(it);
        matched = true;
    }
    // True only when at least one key matched and no sent key is left; a sent document with no
    // keys therefore never verifies.
    return matched && expected.empty();
}

} // namespace qm::router
