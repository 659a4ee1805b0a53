#pragma once
// The binary interface of the vendor search library ("lanfind/libDVSNETClient.so" beside the program):
// three entry points with plain C linkage and the platform's C calling convention, and the callback the
// search reports each camera through. Shared by the program's adapter (TFind_VendorLib) and the
// project's stand-in library, so both sides agree on every argument's type and position.
//
// Texts are NUL-terminated byte strings owned by the caller; they and the 6 MAC bytes are valid only
// during the call. Ports are 16-bit values passed in an int (search callback) or an unsigned short
// (configure call).

#ifdef __cplusplus
extern "C" {
#endif

// One camera found by a search, called on a thread of the library. Arguments in order:
//  1 reserved (0)         2 name              3 reserved (0)       4 IP address
//  5 the 6 MAC bytes      6 HTTP port         7 data port          8 netmask
//  9 gateway             10 extra address    11 DNS server        12 auxiliary port
// 13 a value of the camera's own             14 1 when the camera uses DHCP, else 0
// 15 the context given to DVSNET_SearchServers
typedef void (*DVSNET_SearchCallback)(int reserved1, const char* name, int reserved3, const char* ip,
                                      const unsigned char* mac, int httpPort, int dataPort,
                                      const char* netmask, const char* gateway, const char* extra,
                                      const char* dns, int auxPort, int value, int dhcp, void* context);

// Starts a search that lasts searchMs milliseconds and reports every answer through callback. flag is
// 1 and reserved 0. Returns 0 when the search was started. A search started while one runs takes its
// place (new callback, context and time) without waiting for the running one.
typedef int (*DVSNET_SearchServers_t)(int searchMs, int flag, DVSNET_SearchCallback callback, void* context,
                                      int reserved);

// Gives the camera with these 6 MAC bytes new network settings, authorised by the camera account
// user/password. dhcp is 1 for an address by DHCP, else 0. Blocks until the camera answered or a
// time-out passed; 0 only when the camera confirmed that it took the settings.
typedef int (*DVSNET_ConfigServer_t)(const unsigned char* mac, const char* user, const char* password,
                                     const char* name, const char* ip, unsigned short httpPort,
                                     unsigned short dataPort, const char* netmask, const char* gateway,
                                     const char* extra, const char* dns, unsigned short auxPort, int dhcp);

// Ends a running search: when it returns, the callback is not called any more. Must not be called
// while the calling thread keeps the search's callback from returning.
typedef int (*DVSNET_StopSearch_t)(void);

#ifdef __cplusplus
}
#endif
