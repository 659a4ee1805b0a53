#pragma once
// The notice over an empty camera list: why nothing was found, when discovery can tell.

#include <QString>

namespace qm {

class TDiscoveryManager;

// `plain` (the window's own "no camera" text) while it is too early to say or when answers come
// back but no camera is among them; the cause in the user's language when no adapter can carry a
// search or when nothing at all comes back (with the UDP ports a firewall must let in).
QString EmptyListNotice(const TDiscoveryManager* discovery, const QString& plain);

} // namespace qm
