#pragma once
// Request documents as the program writes them, for the plug-in's tests.

#include <string>
#include <vector>

namespace qm::upnp::test {

struct Entry {
    std::string name, ip, pubPort, priPort, protocol, isUpdate;
    std::string status = "\xD3\xD0\xD0\xA7";
};

// Count is the number of entries unless `count` is given.
inline std::string RequestXml(const std::vector<Entry>& entries, int count = -1) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"GB2312\"?><PortForwards>";
    for (const auto& e : entries) {
        xml += "<PortForward><Name>" + e.name + "</Name><IP>" + e.ip + "</IP><PubPort>" + e.pubPort +
               "</PubPort><PriPort>" + e.priPort + "</PriPort><Protocol>" + e.protocol +
               "</Protocol><Status>" + e.status + "</Status><OrderId></OrderId><isUpdate>" + e.isUpdate +
               "</isUpdate></PortForward>";
    }
    xml += "</PortForwards>";
    // The program sets the root's attributes after its children.
    const std::string attributes = " Count=\"" +
                                   std::to_string(count < 0 ? static_cast<int>(entries.size()) : count) +
                                   "\" MaxCount=\"128\"";
    xml.insert(xml.find("<PortForwards") + 13, attributes);
    return xml;
}

} // namespace qm::upnp::test
