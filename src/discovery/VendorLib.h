#pragma once
// The adapter for the vendor search library, the only way cameras of the dfVendorLib family are found
// and given network settings. The library is a shared object beside the program
// ("lanfind/libDVSNETClient.so", entry points in VendorLibAbi.h); this adapter loads it, starts its
// search, turns every camera it reports into a TDevInfo and hands that to the UI thread, and passes new
// settings back to it.
//
// The library reports cameras on a thread of its own. Each report is handed to the UI thread through
// THandOver::RunSync and the library's thread waits until the delivery target has run there. At
// destruction (UI thread) waiting reports are cancelled first, then the library's search is stopped,
// and only then is the library unloaded, so no library thread is left inside the hand-over or inside
// the unloaded code.

#include "discovery/DevInfo.h"
#include "discovery/VendorLibAbi.h"
#include "protocols/HandOver.h"

#include <atomic>
#include <functional>
#include <string>

namespace qm {

class TFind_VendorLib {
  public:
    // Receives each camera found, on the UI thread; it copies what it keeps.
    using Delivery = std::function<void(const TDevInfo&)>;

    // Loads the library at libraryPath. A missing library, or one without the search and configure
    // entry points, leaves the adapter without one: Search and Configure then report failure.
    // ui must outlive the adapter; construction and destruction run on the UI thread.
    TFind_VendorLib(THandOver& ui, const std::string& libraryPath);
    ~TFind_VendorLib();
    TFind_VendorLib(const TFind_VendorLib&) = delete;
    TFind_VendorLib& operator=(const TFind_VendorLib&) = delete;

    // "lanfind/libDVSNETClient.so" in the first of the program's folders that has "lanfind" (ProgramDirOf).
    static std::string DefaultPath();

    bool Loaded() const { return handle_ != nullptr; }

    // Set once, before the first Search.
    void SetDeliveryTarget(Delivery target) { target_ = std::move(target); }

    // Starts the library's search (3000 ms); true when the library started it. A library without a
    // stop entry point is never asked to search: its thread could not be ended before unloading.
    // UI thread.
    bool Search();

    // Writes next's network settings into the camera whose MAC next.Mac holds as 12 hex digits, with
    // the account in next.LoginUser / next.LoginPassword. True only when the library reports that the
    // camera took them; false without a call when next.Mac is not 12 hex digits. Blocks the calling
    // thread for as long as the library waits for the camera.
    bool Configure(const TDevInfo& next);

    // Fills out with the record one search callback describes; false (out untouched) for a callback
    // without MAC bytes, which names no camera.
    static bool RecordFromReport(const char* name, const char* ip, const unsigned char* mac, int httpPort,
                                 int dataPort, const char* netmask, const char* gateway, const char* extra,
                                 const char* dns, int auxPort, int value, int dhcp, TDevInfo& out);

  private:
    static void Report(int reserved1, const char* name, int reserved3, const char* ip,
                       const unsigned char* mac, int httpPort, int dataPort, const char* netmask,
                       const char* gateway, const char* extra, const char* dns, int auxPort, int value,
                       int dhcp, void* context);

    THandOver& ui_;
    void* handle_ = nullptr;
    DVSNET_SearchServers_t search_ = nullptr;
    DVSNET_ConfigServer_t configure_ = nullptr;
    DVSNET_StopSearch_t stop_ = nullptr;
    Delivery target_;
    std::atomic<bool> cancel_{false}; // raised at destruction: reports waiting for the UI thread return
};

} // namespace qm
