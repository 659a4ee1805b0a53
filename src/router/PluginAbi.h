#pragma once
// Call form of a router plug-in: a shared object in the program's "Router" folder, loaded for each
// call and unloaded right after it. A plug-in includes this header and defines the three exports.
//
// Both mapping exports take the router's address, the login name and the password as NUL-terminated
// texts in the ANSI code page (GB2312); the program passes a null pointer for an empty router address
// and for an empty password. `buffer` points to a variable that holds the address of the exchange
// area: QM_PLUGIN_BUFFER_SIZE bytes owned by the program, zero-filled, with the input document copied
// to its start (empty for GetPortForward). The plug-in either writes its output document into that
// area, NUL-terminated and never past QM_PLUGIN_BUFFER_SIZE bytes, or stores in *buffer the address of
// a NUL-terminated document of its own that stays valid until the library is unloaded (static storage).
//
// Result codes (the program reads the low byte): see TPluginResult below.

#ifdef __cplusplus
extern "C" {
#endif

#define QM_PLUGIN_BUFFER_SIZE 102400

// The exports keep default visibility even when a plug-in is built with hidden symbols.
#define QM_PLUGIN_API __attribute__((visibility("default")))

enum TPluginResult {
    qmPluginOk = 0,
    qmPluginLoginRefused = 1,
    qmPluginWrongRouter = 2,
    qmPluginTableUnreadable = 3,
    qmPluginDataFormat = 4,
    qmPluginOtherFailure = 5,
    qmPluginProgramError = 6, // also what the program reports when loading or calling fails
    qmPluginParameterError = 7
};

// GetPortForward: read the router's table; the output is the router's table as a port-mapping
// document. SetPortForward: write the request document found in the buffer; the output is the
// router's table after the change.
typedef unsigned char (*TPortForwardFunc)(const char* routerIp, const char* user, const char* password,
                                          char** buffer);

QM_PLUGIN_API unsigned char GetPortForward(const char* routerIp, const char* user, const char* password,
                                           char** buffer);
QM_PLUGIN_API unsigned char SetPortForward(const char* routerIp, const char* user, const char* password,
                                           char** buffer);

// The plug-in's version: four dotted decimal numbers, each 0..65535 (e.g. "1.0.3.12"), in static
// storage. A plug-in without this export, or with any other form of text, has no version.
typedef const char* (*TPluginVersionFunc)(void);
QM_PLUGIN_API const char* GetPluginVersion(void);

#ifdef __cplusplus
}
#endif

#define QM_PLUGIN_EXPORT_GET "GetPortForward"
#define QM_PLUGIN_EXPORT_SET "SetPortForward"
#define QM_PLUGIN_EXPORT_VERSION "GetPluginVersion"
