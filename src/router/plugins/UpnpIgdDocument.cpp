/*
 * Translates between the port-forward documents exchanged with the program and UPnP port mappings.
 * ParseRequest turns a request document into add and remove actions. BothProtocolKeys remembers
 * which additions were "TCP+UDP", so that TableFromMappings can fold the matching TCP and UDP
 * mappings back into one row. BuildTableDocument writes those rows as a reply document. Names
 * travel as GBK bytes inside the document and as UTF-8 elsewhere, and Convert does that
 * translation with iconv.
 */
#include "router/plugins/UpnpIgdDocument.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iconv.h>
#include <optional>
#include <pugixml.hpp>

namespace qm::upnp {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string WithoutBlanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (kBlanks.find(c) == std::string_view::npos) out += c;
    return out;
}

// Plain decimal digits (blanks around allowed) up to `max`.
std::optional<unsigned long> ParseDecimal(std::string_view text, unsigned long max) {
    text = Trim(text);
    // More than ten characters cannot be a value this code accepts. Digits only: from_chars
    // refuses a sign for an unsigned type. " 80 " gives 80.
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    const auto value = ParseDecimal(text, 65535);
    // Port 0 is refused along with anything above 65535.
    if (!value || *value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::optional<std::vector<std::string>> ParseProtocol(std::string_view text) {
    std::string upper(Trim(text));
    // Only ASCII letters are upper-cased, so "tcp+udp" gives the two protocols TCP and UDP.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    if (upper == "TCP" || upper == "UDP") return std::vector<std::string>{upper};
    if (upper == "TCP+UDP") return std::vector<std::string>{"TCP", "UDP"};
    return std::nullopt;
}

std::string Convert(std::string_view in, const char* to, const char* from) {
    const bool fromUtf8 = std::string_view(from) == "UTF-8";
    std::string out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter: keep what both sides share, ASCII.
        for (unsigned char c : in)
            out += c < 0x80 ? static_cast<char>(c) : '?';
        return out;
    }
    char* src = const_cast<char*>(in.data()); // iconv does not write through it
    std::size_t left = in.size();
    char chunk[256];
    // E2BIG only means the chunk is full. Its bytes are appended and the loop converts the rest
    // into an empty chunk.
    while (left > 0) {
        char* dst = chunk;
        std::size_t room = sizeof chunk;
        const std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(chunk, static_cast<std::size_t>(dst - chunk));
        // Both an invalid sequence (EILSEQ) and a sequence cut off at the end (EINVAL) land here.
        // From UTF-8, "a\xFFb" gives "a?b".
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A sequence that is invalid, cut, or has no counterpart: one "?" for its first byte
            // (and, in UTF-8, for the rest of its character), then go on after it.
            out += '?';
            do {
                ++src;
                --left;
            } while (fromUtf8 && left > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80);
            // Resets the converter's shift state before going on after the skipped bytes.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

// Control characters have no place in a document's text (XML 1.0 cannot even escape most).
std::string WithoutControls(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

struct TStringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
};

} // namespace

std::string GbToUtf8(std::string_view gb) {
    return Convert(gb, "UTF-8", "GBK");
}
std::string Utf8ToGb(std::string_view utf8) {
    return Convert(utf8, "GBK", "UTF-8");
}

std::string SafeDescription(std::string_view utf8) {
    // One byte beyond the limit is copied so the check below can tell whether anything was cut.
    std::string out(utf8.substr(0, std::min(utf8.size(), kMaxDescriptionBytes + 1)));
    if (out.size() > kMaxDescriptionBytes) {
        std::size_t cut = kMaxDescriptionBytes;
        // Back up over continuation bytes so no character is split.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Controls and the XML markup characters become '_', so the description cannot change the
        // structure of a document built around it.
        if (u < 0x20 || u == 0x7F || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') c = '_';
    }
    return out;
}

bool IsDottedIPv4(std::string_view text) {
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        const auto dot = text.find('.', pos);
        const auto part =
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // Each part has one to three digits with no leading zero ("01" is refused). A trailing dot
        // leaves an empty part and is refused.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        // stoi cannot overflow here, since at most three digits reach it.
        if (std::stoi(std::string(part)) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return parts == 4;
}

bool IsRouterAddress(std::string_view text) {
    if (!IsDottedIPv4(text)) return false;
    const int first = std::stoi(std::string(text.substr(0, text.find('.'))));
    // Refuses 0.x.x.x, loopback 127.x.x.x and anything from 224 up (multicast and above).
    return first != 0 && first != 127 && first < 224;
}

std::string UrlHost(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size()) return {};
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != scheme[i]) return {};
    const auto rest = url.substr(scheme.size());
    const auto host = rest.substr(0, rest.find_first_of(":/?#"));
    // User information ("a@b") and bracketed IPv6 hosts are nothing a router's URL of ours holds.
    if (host.find_first_of("@[]") != std::string_view::npos) return {};
    return std::string(host);
}

std::vector<std::string> CandidateDescriptionUrls(std::string_view routerIp,
                                                  const std::vector<std::string>& discovered) {
    std::vector<std::string> urls;
    auto add = [&](const std::string& url) {
        // Only URLs whose host is exactly routerIp are kept, each once. Discovered URLs come
        // first, in the order given.
        if (UrlHost(url) == routerIp && std::find(urls.begin(), urls.end(), url) == urls.end())
            urls.push_back(url);
    };
    for (const auto& url : discovered)
        add(url);
    // Where routers commonly keep their description, for a router that does not answer the search.
    static constexpr std::string_view kUsual[] = {":5000/rootDesc.xml",  ":1900/igd.xml",
                                                  ":1900/rootDesc.xml",  ":49152/description.xml",
                                                  ":52869/picsdesc.xml", ":49000/igddesc.xml"};
    for (auto tail : kUsual)
        add("http://" + std::string(routerIp) + std::string(tail));
    return urls;
}

TRequest ParseRequest(std::string_view document) {
    TRequest request;
    pugi::xml_document doc;
    // The bytes are GB2312; read as UTF-8 pugixml passes them through unchanged.
    if (!doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8)) {
        request.code = 4;
        return request;
    }
    const auto root = doc.document_element();
    // Count may be up to one million; a missing or non-numeric Count fails the document with code
    // 4.
    const auto count = ParseDecimal(root.attribute("Count").value(), 1000000);
    if (std::string_view(root.name()) != "PortForwards" || !count) {
        request.code = 4;
        return request;
    }
    std::vector<pugi::xml_node> entries;
    // Only the first Count element children are taken; elements beyond Count are ignored, and
    // fewer than Count fail the document.
    for (auto child = root.first_child(); child && entries.size() < *count; child = child.next_sibling())
        if (child.type() == pugi::node_element) entries.push_back(child);
    if (entries.size() < *count) {
        request.code = 4;
        return request;
    }

    for (const auto& entry : entries) {
        const std::string_view mark = Trim(entry.child_value("isUpdate"));
        // An empty isUpdate counts as 0, so that entry is skipped.
        const auto update = mark.empty() ? std::optional<unsigned long>(0) : ParseDecimal(mark, 255);
        if (!update) {
            request.code = 7;
            return request;
        }
        // Only marks 1 (add), 3 and 4 (remove) produce actions; any other number is ignored.
        if (*update != 1 && *update != 3 && *update != 4) continue;

        TAction action;
        action.kind = *update == 1 ? TActionKind::Add : TActionKind::Remove;
        action.ip = WithoutBlanks(entry.child_value("IP"));
        const auto protocols = ParseProtocol(entry.child_value("Protocol"));
        const auto pubPort = ParsePort(entry.child_value("PubPort"));
        const auto priPort = ParsePort(entry.child_value("PriPort"));
        // A removal may leave the IP empty, while an addition also needs a valid PriPort.
        const bool ipOk =
            IsDottedIPv4(action.ip) || (action.kind == TActionKind::Remove && action.ip.empty());
        if (!protocols || !pubPort || !ipOk || (action.kind == TActionKind::Add && !priPort)) {
            // The first bad entry ends parsing with code 7; the actions collected before it remain
            // in the returned request.
            request.code = 7;
            return request;
        }
        action.protocols = *protocols;
        action.pubPort = *pubPort;
        action.priPort = priPort.value_or(0);
        if (action.kind == TActionKind::Add) {
            action.description = SafeDescription(GbToUtf8(Trim(entry.child_value("Name"))));
            if (action.description.empty())
                action.description = action.ip + ":" + std::to_string(action.pubPort);
        }
        request.actions.push_back(std::move(action));
    }
    return request;
}

std::vector<TBothKey> BothProtocolKeys(const std::vector<TAction>& actions) {
    std::vector<TBothKey> keys;
    for (const auto& action : actions)
        if (action.kind == TActionKind::Add && action.protocols.size() == 2)
            keys.push_back({action.pubPort, action.ip, action.priPort});
    return keys;
}

std::vector<TPortMapping> TableFromMappings(const std::vector<TPortMapping>& mappings,
                                            const std::vector<TBothKey>& bothKeys) {
    std::vector<TPortMapping> rows = mappings;
    for (const auto& key : bothKeys) {
        auto find = [&](std::string_view protocol) {
            return std::find_if(rows.begin(), rows.end(), [&](const TPortMapping& m) {
                return m.protocol == protocol && m.extPort == key.pubPort && m.client == key.client &&
                       m.intPort == key.priPort;
            });
        };
        auto tcp = find("TCP");
        auto udp = find("UDP");
        // Both the TCP and the UDP mapping with the same ports and client must exist; otherwise
        // the key changes nothing.
        if (tcp == rows.end() || udp == rows.end()) continue;
        // The merged row takes the position of the earlier one, so table order is kept. Erasing
        // the later one leaves the earlier iterator valid.
        auto first = std::min(tcp, udp);
        auto second = std::max(tcp, udp);
        first->protocol = "TCP+UDP";
        // The merged row counts as enabled only when both mappings are enabled.
        first->enabled = tcp->enabled && udp->enabled;
        rows.erase(second);
    }
    return rows;
}

std::string BuildTableDocument(const std::vector<TPortMapping>& rows) {
    pugi::xml_document doc;
    auto declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "GB2312";
    auto root = doc.append_child("PortForwards");
    root.append_attribute("Count") = static_cast<unsigned long long>(rows.size());
    root.append_attribute("MaxCount") =
        static_cast<unsigned long long>(std::max<std::size_t>(kDefaultMaxCount, rows.size()));
    for (const auto& row : rows) {
        auto entry = root.append_child("PortForward");
        auto text = [&](const char* name, const std::string& value) {
            entry.append_child(name).text().set(value.c_str());
        };
        text("Name", Utf8ToGb(WithoutControls(row.description)));
        text("IP", WithoutControls(row.client));
        text("PubPort", std::to_string(row.extPort));
        text("PriPort", std::to_string(row.intPort));
        text("Protocol", row.protocol);
        text("Status", std::string(row.enabled ? kStatusActive : kStatusInactive));
        // For example "TCP:8000".
        text("OrderId", row.protocol + ":" + std::to_string(row.extPort));
        // Every row of the reply is marked unchanged.
        text("isUpdate", "0");
    }
    TStringWriter writer;
    // Saving as UTF-8 writes the text bytes unchanged, so the GBK Name bytes reach the document as
    // they are under the GB2312 declaration.
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.text;
}

} // namespace qm::upnp
